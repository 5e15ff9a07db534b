#include "features/chat/views/rooms/room_list_model.h"

#include "core/widgets/lists/list_roles.h"
#include "features/chat/views/chat_format.h"
#include "features/chat/views/rooms/chat_list_format.h"

#include <QtCore/QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

QString MirtRoomListModel::keyOf(qint64 roomId) { return u"chatRoomTile_"_s + QString::number(roomId); }

std::optional<qint64> MirtRoomListModel::roomIdOfKey(const QString& key) {
    static const QString prefix = u"chatRoomTile_"_s;
    if (!key.startsWith(prefix)) return std::nullopt;
    bool ok = false;
    const qint64 id = QStringView(key).mid(prefix.size()).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return id;
}

QList<MirtRoomView> MirtRoomListModel::rooms() const {
    QList<MirtRoomView> out;
    out.reserve(_rooms.size());
    for (const auto& room : _rooms) out.append(*room);
    return out;
}

void MirtRoomListModel::setRooms(const QList<MirtRoomView>& rooms) {
    // An unchanged list compares each row once below and signals nothing.
    // Row by row, so that the view keeps its current row, scroll place and hover through a
    // reorder: rooms gone are removed, then each place is filled by a move or an insert.
    QSet<qint64> wanted;
    wanted.reserve(rooms.size());
    for (const auto& room : rooms) wanted.insert(room.id);
    for (int row = int(_rooms.size()) - 1; row >= 0;) {
        if (wanted.contains(_rooms[row]->id)) {
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && !wanted.contains(_rooms[first - 1]->id)) --first;
        beginRemoveRows({}, first, row);
        _rooms.remove(first, row - first + 1);
        endRemoveRows();
        row = first - 1;
    }
    const auto rowOf = [this](qint64 id, int from) {
        for (int row = from; row < _rooms.size(); ++row) {
            if (_rooms[row]->id == id) return row;
        }
        return -1;
    };
    QList<bool> changed(rooms.size(), false);
    for (int row = 0; row < rooms.size(); ++row) {
        const qint64 id = rooms[row].id;
        if (row < _rooms.size() && _rooms[row]->id == id) {
            changed[row] = !(*_rooms[row] == rooms[row]);
            continue;
        }
        // The room here moved down when the next one is the one wanted here: one move takes
        // it to its new place, rather than one for each room that passes it.
        if (row + 1 < _rooms.size() && _rooms[row + 1]->id == id) {
            const qint64 down = _rooms[row]->id;
            int to = row + 1;
            while (to < rooms.size() && rooms[to].id != down) ++to;
            to = std::min(to, int(_rooms.size()) - 1);
            beginMoveRows({}, row, row, {}, to + 1);
            _rooms.move(row, to);
            endMoveRows();
            changed[row] = !(*_rooms[row] == rooms[row]);
            continue;
        }
        const int from = rowOf(id, row + 1);
        if (from < 0) {
            beginInsertRows({}, row, row);
            _rooms.insert(row, std::make_shared<const MirtRoomView>(rooms[row]));
            endInsertRows();
            continue;
        }
        beginMoveRows({}, from, from, {}, row);
        _rooms.move(from, row);
        endMoveRows();
        changed[row] = !(*_rooms[row] == rooms[row]);
    }
    for (int row = 0; row < rooms.size(); ++row) {
        if (!changed[row]) continue;
        int last = row;
        while (last + 1 < rooms.size() && changed[last + 1]) ++last;
        for (int i = row; i <= last; ++i) _rooms[i] = std::make_shared<const MirtRoomView>(rooms[i]);
        Q_EMIT dataChanged(index(row), index(last));
        row = last;
    }
}

void MirtRoomListModel::setContext(const MirtRoomTileContext& context) {
    if (context == _context) return;
    _context = context;
    if (!_rooms.isEmpty()) Q_EMIT dataChanged(index(0), index(int(_rooms.size()) - 1));
}

const MirtRoomView* MirtRoomListModel::roomAt(int row) const {
    if (row < 0 || row >= _rooms.size()) return nullptr;
    return _rooms[row].get();
}

int MirtRoomListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_rooms.size());
}

Qt::ItemFlags MirtRoomListModel::flags(const QModelIndex& index) const {
    const auto flags = QAbstractListModel::flags(index);
    return index.isValid() ? flags | Qt::ItemIsDragEnabled : flags;
}

QVariant MirtRoomListModel::data(const QModelIndex& index, int role) const {
    const MirtRoomView* room = index.isValid() ? roomAt(index.row()) : nullptr;
    if (!room) return {};
    switch (role) {
    case MirtListRole::key: return keyOf(room->id);
    case Qt::DisplayRole: return room->name;
    case Qt::AccessibleTextRole: {
        QStringList parts{room->name};
        const QString preview =
            mirtRoomPreview(*room, _context.blockedUserIds, _context.myUserId);
        if (!preview.isEmpty()) parts << preview;
        const auto marks = mirtRoomTileMarks(*room, _context.now, _context.defaultNotifyMode);
        if (marks.badge) {
            parts << (marks.badge->mention
                          ? QString::number(marks.badge->count) + u" 則提到你的未讀"_s
                          : mirtUnreadLabel(marks.badge->count));
        }
        return parts.join(u"，"_s);
    }
    default: return {};
    }
}
