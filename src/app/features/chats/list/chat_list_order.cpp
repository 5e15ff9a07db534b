#include "features/chats/list/chat_list_order.h"

#include "features/chat/views/chat_format.h"

#include <QtCore/QHash>

#include <algorithm>

const QList<MirtRoomView>& ChatListOrder::shown(const QList<MirtRoomView>& rooms,
                                                const Filter& filter) {
    // Most renders (presence, the clock, the selection) bring the very same list.
    if (_valid && filter == _filter && rooms.isSharedWith(_rooms)) return _shown;
    // Unfiltered, the list arrives in its order already (the database keeps it so): when the
    // few rooms that changed sit right by their neighbours, the list is shown as it came.
    const bool whole = !filter.category && filter.query.isEmpty();
    if (_valid && filter == _filter && whole && _roomsInOrder && arrivesInOrder(rooms)) {
        _rooms = rooms;
        _shown = rooms;
        return _shown;
    }
    if (!_valid || filter != _filter || !replaceChanged(rooms)) {
        _shown = filterMirtRooms(
            filterMirtRoomsByCategory(sortMirtRooms(rooms), filter.category, filter.categoryIds),
            filter.query);
        _filter = filter;
        _valid = true;
    }
    _rooms = rooms;
    // Unfiltered and in order as given: say so, and share the list rather than hold a copy.
    _roomsInOrder = whole && sameIds(_shown, _rooms);
    if (_roomsInOrder) _shown = _rooms;
    return _shown;
}

bool ChatListOrder::sameIds(const QList<MirtRoomView>& a, const QList<MirtRoomView>& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id) return false;
    }
    return true;
}

bool ChatListOrder::arrivesInOrder(const QList<MirtRoomView>& rooms) const {
    // The previous list was in order: rooms kept unchanged and in the same order stay in order
    // among themselves, so only a changed room's two neighbours need a look.
    QHash<qint64, qsizetype> oldIndex;
    oldIndex.reserve(_rooms.size());
    for (qsizetype i = 0; i < _rooms.size(); ++i) oldIndex.insert(_rooms[i].id, i);
    QList<qsizetype> changed;
    qsizetype lastKept = -1;
    for (qsizetype i = 0; i < rooms.size(); ++i) {
        const auto it = oldIndex.constFind(rooms[i].id);
        if (it == oldIndex.cend() || !(_rooms[*it] == rooms[i])) {
            changed.append(i);
            if (changed.size() > kMaxReplaced) return false;
            continue;
        }
        if (*it < lastKept) return false;
        lastKept = *it;
    }
    for (const qsizetype i : std::as_const(changed)) {
        if (i > 0 && !mirtRoomBefore(rooms[i - 1], rooms[i])) return false;
        if (i + 1 < rooms.size() && !mirtRoomBefore(rooms[i], rooms[i + 1])) return false;
    }
    return true;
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
