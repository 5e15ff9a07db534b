#include "features/chats/list/chat_list_order.h"

#include "features/chat/views/chat_format.h"

#include <QtCore/QHash>

#include <algorithm>

const QList<MirtRoomView>& ChatListOrder::shown(const QList<MirtRoomView>& rooms,
                                                const Filter& filter) {
    // Most renders (presence, the clock, the selection) bring the very same list.
    if (_valid && filter == _filter && rooms.isSharedWith(_rooms)) return _shown;
    if (!_valid || filter != _filter || !replaceChanged(rooms)) {
        _shown = filterMirtRooms(
            filterMirtRoomsByCategory(sortMirtRooms(rooms), filter.category, filter.categoryIds),
            filter.query);
        _filter = filter;
        _valid = true;
    }
    _rooms = rooms;
    return _shown;
}

bool ChatListOrder::replaceChanged(const QList<MirtRoomView>& rooms) {
    QHash<qint64, const MirtRoomView*> before;
    before.reserve(_rooms.size());
    for (const auto& room : std::as_const(_rooms)) before.insert(room.id, &room);
    QSet<qint64> replaced;
    QList<const MirtRoomView*> changed;
    for (const auto& room : rooms) {
        const auto it = before.find(room.id);
        if (it == before.end() || !(**it == room)) {
            replaced.insert(room.id);
            changed.append(&room);
            if (changed.size() > kMaxReplaced) return false;
        }
        if (it != before.end()) before.erase(it);
    }
    // What is left is gone.
    if (changed.size() + before.size() > kMaxReplaced) return false;
    for (auto it = before.cbegin(); it != before.cend(); ++it) replaced.insert(it.key());
    if (replaced.isEmpty()) return true;

    _shown.removeIf([&replaced](const MirtRoomView& room) { return replaced.contains(room.id); });
    for (const MirtRoomView* room : std::as_const(changed)) {
        const QList<MirtRoomView> one{*room};
        if (filterMirtRooms(filterMirtRoomsByCategory(one, _filter.category, _filter.categoryIds),
                            _filter.query)
                .isEmpty()) {
            continue;
        }
        _shown.insert(std::lower_bound(_shown.cbegin(), _shown.cend(), *room, mirtRoomBefore),
                      *room);
    }
    return true;
}
