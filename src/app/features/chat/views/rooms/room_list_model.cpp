#include "features/chat/views/rooms/room_list_model.h"

#include "core/widgets/lists/list_roles.h"
#include "features/chat/views/chat_format.h"
#include "features/chat/views/rooms/chat_list_format.h"

#include <QtCore/QSet>

#include <algorithm>
#include <vector>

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
    // Rooms gone are removed, then the rest take their new order: a few moves as moves, many
    // as one layout change that carries the view's current row, hover and scroll place with
    // their rooms; last, the rows whose room changed are told (an unchanged list only compares).
    if (!sameOrder(rooms)) removeGone(rooms);
    if (!sameOrder(rooms)) {
        if (movesNeeded(rooms) <= kMaxRowMoves) {
            moveRowByRow(rooms);
        } else {
            reorderAtOnce(rooms);
        }
    }
    for (int row = 0; row < rooms.size(); ++row) {
        if (*_rooms[row] == rooms[row]) continue;
        int last = row;
        while (last + 1 < rooms.size() && !(*_rooms[last + 1] == rooms[last + 1])) ++last;
        for (int i = row; i <= last; ++i) _rooms[i] = std::make_shared<const MirtRoomView>(rooms[i]);
        Q_EMIT dataChanged(index(row), index(last));
        row = last;
    }
}

void MirtRoomListModel::removeGone(const QList<MirtRoomView>& rooms) {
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
}

bool MirtRoomListModel::sameOrder(const QList<MirtRoomView>& rooms) const {
    if (rooms.size() != _rooms.size()) return false;
    for (int row = 0; row < rooms.size(); ++row) {
        if (_rooms[row]->id != rooms[row].id) return false;
    }
    return true;
}

int MirtRoomListModel::movesNeeded(const QList<MirtRoomView>& rooms) const {
    // Rows that keep their relative order need no move: the longest run of kept rows whose new
    // places rise; every other kept row moves once (new rooms are inserts, not moves).
    QHash<qint64, int> place;
    place.reserve(rooms.size());
    for (int row = 0; row < rooms.size(); ++row) place.insert(rooms[row].id, row);
    std::vector<int> tails;
    for (const auto& room : _rooms) {
        const int to = place.value(room->id);
        const auto it = std::lower_bound(tails.begin(), tails.end(), to);
        if (it == tails.end()) {
            tails.push_back(to);
        } else {
            *it = to;
        }
    }
    return int(_rooms.size()) - int(tails.size());
}

void MirtRoomListModel::moveRowByRow(const QList<MirtRoomView>& rooms) {
    for (int row = 0; row < rooms.size(); ++row) {
        const qint64 id = rooms[row].id;
        if (row < _rooms.size() && _rooms[row]->id == id) continue;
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
            continue;
        }
        int from = row + 1;
        while (from < _rooms.size() && _rooms[from]->id != id) ++from;
        if (from >= _rooms.size()) {
            beginInsertRows({}, row, row);
            _rooms.insert(row, std::make_shared<const MirtRoomView>(rooms[row]));
            endInsertRows();
            continue;
        }
        beginMoveRows({}, from, from, {}, row);
        _rooms.move(from, row);
        endMoveRows();
    }
}

void MirtRoomListModel::reorderAtOnce(const QList<MirtRoomView>& rooms) {
    QHash<qint64, int> oldRow;
    oldRow.reserve(_rooms.size());
    for (int row = 0; row < _rooms.size(); ++row) oldRow.insert(_rooms[row]->id, row);
    // New rooms join at the end first, so that the layout change only reorders.
    QList<const MirtRoomView*> added;
    for (const auto& room : rooms) {
        if (!oldRow.contains(room.id)) added.append(&room);
    }
    if (!added.isEmpty()) {
        const int first = int(_rooms.size());
        beginInsertRows({}, first, first + int(added.size()) - 1);
        for (const MirtRoomView* room : std::as_const(added)) {
            oldRow.insert(room->id, int(_rooms.size()));
            _rooms.append(std::make_shared<const MirtRoomView>(*room));
        }
        endInsertRows();
    }
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    QList<int> newRow(_rooms.size());
    QList<std::shared_ptr<const MirtRoomView>> next;
    next.reserve(rooms.size());
    for (int row = 0; row < rooms.size(); ++row) {
        const int from = oldRow.value(rooms[row].id);
        newRow[from] = row;
        next.append(_rooms[from]);
    }
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& at : before) after.append(index(newRow[at.row()], at.column()));
    _rooms = std::move(next);
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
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
