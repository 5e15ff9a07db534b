#pragma once

#include "features/chat/logic/chat_status.h"
#include "features/chat/logic/mirt_blocks.h"
#include "features/chat/models/mirt_notify_mode.h"
#include "features/chat/models/mirt_room.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QDateTime>
#include <QtCore/QHash>

#include <memory>
#include <optional>

// What every tile of the room list is drawn against besides its room.
struct MirtRoomTileContext {
    std::optional<qint64> myUserId;
    MirtBlockedIds blockedUserIds;
    MirtNotifyMode defaultNotifyMode = MirtNotifyMode::all;
    QDateTime now;
    std::optional<qint64> selectedRoomId;
    // Peers' known statuses, by room id (direct rooms only).
    QHash<qint64, MirtPresence> presence;
    bool operator==(const MirtRoomTileContext&) const = default;
};

// The rooms of the chat list as the painted list reads them; row keys are "chatRoomTile_" + id.
class MirtRoomListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    static QString keyOf(qint64 roomId);
    // The room id of a row key, or none for any other key.
    static std::optional<qint64> roomIdOfKey(const QString& key);

    // Rooms in the order shown, applied as removals, moves or one layout change, insertions and
    // changed rows (never a reset), so that the current row, hover and scroll place stay with
    // their rooms.
    void setRooms(const QList<MirtRoomView>& rooms);
    // More rows out of order than this take one layout change rather than a move each.
    static constexpr int kMaxRowMoves = 4;
    void setContext(const MirtRoomTileContext& context);

    QList<MirtRoomView> rooms() const;
    const MirtRoomTileContext& context() const { return _context; }
    const MirtRoomView* roomAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Every room can be picked up; the view decides whether dragging is on at all.
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void removeGone(const QList<MirtRoomView>& rooms);
    bool sameOrder(const QList<MirtRoomView>& rooms) const;
    int movesNeeded(const QList<MirtRoomView>& rooms) const;
    void moveRowByRow(const QList<MirtRoomView>& rooms);
    void reorderAtOnce(const QList<MirtRoomView>& rooms);

    // Shared rows: a reorder moves pointers, not whole rooms (a move shifts every row between).
    QList<std::shared_ptr<const MirtRoomView>> _rooms;
    MirtRoomTileContext _context;
};
