#include "features/chat/views/rooms/room_list_model.h"

#include "core/widgets/lists/list_roles.h"
#include "features/chat/views/chat_format.h"
#include "features/chat/views/rooms/chat_list_format.h"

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

void MirtRoomListModel::setRooms(const QList<MirtRoomView>& rooms) {
    bool sameRows = rooms.size() == _rooms.size();
    for (qsizetype i = 0; sameRows && i < rooms.size(); ++i) sameRows = rooms[i].id == _rooms[i].id;
    if (!sameRows) {
        beginResetModel();
        _rooms = rooms;
        endResetModel();
        return;
    }
    if (rooms == _rooms) return;
    _rooms = rooms;
    if (!_rooms.isEmpty()) Q_EMIT dataChanged(index(0), index(int(_rooms.size()) - 1));
}

void MirtRoomListModel::setContext(const MirtRoomTileContext& context) {
    if (context == _context) return;
    _context = context;
    if (!_rooms.isEmpty()) Q_EMIT dataChanged(index(0), index(int(_rooms.size()) - 1));
}

const MirtRoomView* MirtRoomListModel::roomAt(int row) const {
    if (row < 0 || row >= _rooms.size()) return nullptr;
    return &_rooms[row];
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
