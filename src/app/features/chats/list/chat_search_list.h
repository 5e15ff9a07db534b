#pragma once

#include "core/widgets/lists/keyed_list_view.h"
#include "features/chat/views/rooms/room_list_model.h"
#include "features/chat/views/rooms/room_tile_delegate.h"
#include "features/search/search_result_tile.h"

#include <QtCore/QAbstractListModel>

// One row of the chat list's search results: the category notice, the matching rooms, then the
// message section.
struct ChatSearchRow {
    enum class Kind { notice, room, header, note, spinner, error, loadMore, result };
    Kind kind = Kind::note;
    QString key{};  // the row's key; a room row's is its tile key
    QString text{};
    QString buttonKey{};  // notice and error rows: their button's key
    QString buttonText{};
    int roomRow = -1;  // room rows: the row of the rooms model
    std::optional<MirtSearchResultTile> result{};

    bool sameKey(const ChatSearchRow& other) const { return key == other.key; }
};

// The rows of the search list. Room rows are drawn by the room tile delegate over rooms().
class ChatSearchListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ChatSearchListModel(QObject* parent = nullptr);

    void setRows(QList<ChatSearchRow> rows);
    const QList<ChatSearchRow>& rows() const { return _rows; }
    const ChatSearchRow* rowAt(int row) const;
    MirtRoomListModel& rooms() { return _rooms; }
    const MirtRoomListModel& rooms() const { return _rooms; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Room rows can be picked up, as in the room list.
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QList<ChatSearchRow> _rows;
    MirtRoomListModel _rooms;
};

// Paints the search list's rows; keyed parts are the room tiles' own, the rows' buttons and the
// result snippets.
class ChatSearchListDelegate final : public MirtKeyedItemDelegate {
    Q_OBJECT
public:
    explicit ChatSearchListDelegate(QObject* parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QList<std::pair<QString, QRect>> keyedParts(const QStyleOptionViewItem& option,
                                                const QModelIndex& index) const override;
    QPixmap dragPixmap(const QModelIndex& index, QPoint* hotSpot) const override;

private:
    QModelIndex roomIndex(const QModelIndex& index) const;

    MirtRoomTileDelegate* _tiles;
};
