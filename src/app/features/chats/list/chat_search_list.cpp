/*
 * Lays out, paints and feeds the rows of the combined search list, in which room rows and rows of
 * other kinds share one view. The model stores the rows in the order given, and a room row holds
 * just a row number into the embedded rooms model, which supplies its data and flags. The delegate
 * turns such a row into an index of that inner model and hands it to the room tile delegate; it
 * draws the other kinds itself. So rooms() and the rows must be kept in step, because a stale
 * number would show a different room or none.
 */
#include "features/chats/list/chat_search_list.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/lists/list_roles.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

using Kind = ChatSearchRow::Kind;

// The switch has no default, so a compiler can warn when a new kind is left out. The error row's
// height is tied to the offsets used for its text and button.
int searchRowHeight(Kind kind) {
    switch (kind) {
    case Kind::notice: return 56;
    case Kind::room: return MirtRoomTileDelegate::tileHeight;
    case Kind::header: return 36;
    case Kind::note: return 40;
    case Kind::spinner: return 48;
    case Kind::error: return 84;
    case Kind::loadMore: return 52;
    case Kind::result: return MirtSearchResultTile::height;
    }
    return 40;
}

// The button of a notice, error or load-more row, in row coordinates.
QRect searchRowButton(const ChatSearchRow& row, const QRect& rect) {
    // Must be the font that paintSearchButton sets, or the label would not fit the measured width.
    // The extra 24 leaves 12 pixels on each side.
    const QFontMetrics metrics(mirtListFont(14, QFont::Medium));
    const int w = metrics.horizontalAdvance(row.buttonText) + 24;
    switch (row.kind) {
    // QRect::right() is left + width - 1, hence the + 1. In a row 400 wide at x 0 with a button 80
    // wide, left is 399 - 16 - 80 + 1 = 304 and the last button pixel is 383, which leaves 16
    // free.
    case Kind::notice: return QRect(rect.right() - 16 - w + 1, rect.center().y() - 16, w, 32);
    case Kind::error: return QRect(rect.left() + 16, rect.bottom() - 8 - 32 + 1, w, 32);
    case Kind::loadMore: return QRect(rect.center().x() - w / 2, rect.center().y() - 16, w, 32);
    default: return {};
    }
}

void paintSearchButton(QPainter& p, const QRect& r, const QString& text, const AppThemeData& theme,
                       bool filled) {
    const auto& c = theme.colors;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(mirtListFont(14, QFont::Medium));
    if (filled) {
        p.setPen(Qt::NoPen);
        // A theme may lack the secondary container colour. The text colour below makes the same
        // test, so fill and text come from the same pair.
        p.setBrush(c.secondaryContainer.isValid() ? c.secondaryContainer : c.primary);
        p.drawRoundedRect(QRectF(r), r.height() / 2.0, r.height() / 2.0);
        p.setPen(c.secondaryContainer.isValid() ? c.onSecondaryContainer : c.onPrimary);
    } else {
        p.setPen(c.primary);
    }
    p.drawText(r, Qt::AlignCenter, text);
    p.restore();
}

}  // namespace

ChatSearchListModel::ChatSearchListModel(QObject* parent) : QAbstractListModel(parent) {}

// Compares keys in order, and a different length counts as a change. With equal keys only the
// contents are swapped and dataChanged is sent, so the view keeps its scroll position and current
// row; otherwise the model is reset.
void ChatSearchListModel::setRows(QList<ChatSearchRow> rows) {
    const bool sameKeys = std::equal(rows.begin(), rows.end(), _rows.begin(), _rows.end(),
                                     [](const auto& a, const auto& b) { return a.sameKey(b); });
    if (sameKeys) {
        _rows = std::move(rows);
        // An empty list has no last row to name, so going from empty to empty sends no signal.
        if (!_rows.isEmpty()) Q_EMIT dataChanged(index(0), index(static_cast<int>(_rows.size()) - 1));
        return;
    }
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

// The pointer goes into the stored list and is valid only until the next setRows. An out-of-range
// row, such as the -1 of an invalid index, gives null.
const ChatSearchRow* ChatSearchListModel::rowAt(int row) const {
    return row >= 0 && row < _rows.size() ? &_rows.at(row) : nullptr;
}

int ChatSearchListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

Qt::ItemFlags ChatSearchListModel::flags(const QModelIndex& index) const {
    const auto* row = rowAt(index.row());
    if (!row || index.parent().isValid()) return Qt::NoItemFlags;
    if (row->kind == Kind::room) return _rooms.flags(_rooms.index(row->roomRow));
    return QAbstractListModel::flags(index);
}

QVariant ChatSearchListModel::data(const QModelIndex& index, int role) const {
    const auto* row = rowAt(index.row());
    if (!row || index.parent().isValid()) return {};
    // Every role goes to the rooms model, the key role included, so the row's own key serves just
    // the comparison in setRows.
    if (row->kind == Kind::room) return _rooms.data(_rooms.index(row->roomRow), role);
    switch (role) {
    case MirtListRole::key: return row->key;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        if (row->result) return row->result->title() + u"："_s + row->result->message.text;
        return row->text;
    default: return {};
    }
}

ChatSearchListDelegate::ChatSearchListDelegate(QObject* parent)
    : MirtKeyedItemDelegate(parent), _tiles(new MirtRoomTileDelegate(this)) {}

// Gives an invalid index for a row that is not a room or an index of another model; callers use
// that to choose between the tile delegate and their own handling.
QModelIndex ChatSearchListDelegate::roomIndex(const QModelIndex& index) const {
    const auto* model = qobject_cast<const ChatSearchListModel*>(index.model());
    const auto* row = model ? model->rowAt(index.row()) : nullptr;
    if (!row || row->kind != Kind::room) return {};
    return model->rooms().index(row->roomRow);
}

QSize ChatSearchListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const ChatSearchListModel*>(index.model());
    const auto* row = model ? model->rowAt(index.row()) : nullptr;
    return {option.rect.width(), row ? searchRowHeight(row->kind) : 40};
}

void ChatSearchListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    if (const auto room = roomIndex(index); room.isValid()) {
        _tiles->paint(painter, option, room);
        return;
    }
    const auto* model = qobject_cast<const ChatSearchListModel*>(index.model());
    const auto* row = model ? model->rowAt(index.row()) : nullptr;
    if (!row) return;
    const auto& theme = AppTheme::of(option.widget);
    const auto& c = theme.colors;
    QPainter& p = *painter;
    const QRect r = option.rect;
    const QRect text = r.adjusted(16, 0, -16, 0);
    p.save();
    switch (row->kind) {
    case Kind::header:
        p.setFont(mirtListFont(13, QFont::DemiBold));
        p.setPen(c.primary);
        p.drawText(text.adjusted(0, 8, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, row->text);
        break;
    case Kind::note:
        p.setFont(mirtListFont(13, QFont::Normal));
        p.setPen(c.outline);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, row->text);
        break;
    case Kind::spinner: {
        // A still ring: the list repaints on every change of the search anyway.
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF ring(r.center().x() - 12, r.center().y() - 12, 24, 24);
        QPen pen(c.primary, 2.5);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Qt counts arcs in sixteenths of a degree, and negative spans run clockwise: from the top
        // through 270 degrees to the left, leaving the upper left quarter open.
        p.drawArc(ring, 90 * 16, -270 * 16);
        break;
    }
    case Kind::error:
        p.setFont(mirtListFont(13, QFont::Normal));
        p.setPen(c.error);
        // In a row 84 high the text gets y 10 to 35 and the button starts at 83 - 8 - 32 + 1 = 44,
        // so 8 pixels separate them.
        p.drawText(text.adjusted(0, 10, 0, -48), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                   row->text);
        paintSearchButton(p, searchRowButton(*row, r), row->buttonText, theme, true);
        break;
    case Kind::loadMore:
        paintSearchButton(p, searchRowButton(*row, r), row->buttonText, theme, true);
        break;
    case Kind::notice: {
        QColor band = c.surfaceContainerLow.isValid() ? c.surfaceContainerLow : c.surface;
        p.fillRect(r, band);
        const QRect button = searchRowButton(*row, r);
        p.setFont(mirtListFont(13, QFont::Normal));
        p.setPen(c.onSurfaceVariant);
        // The text ends 8 pixels before the button and is elided to that width. With the button at
        // 304 and the text at 16, that is 280.
        const int w = button.left() - text.left() - 8;
        p.drawText(QRect(text.left(), r.top(), w, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(row->text, Qt::ElideRight, w));
        paintSearchButton(p, button, row->buttonText, theme, false);
        break;
    }
    case Kind::result:
        if (row->result) row->result->paint(p, r, theme, option.state & QStyle::State_MouseOver);
        break;
    // Room rows normally return above; one whose number has no match in the rooms model ends here
    // and stays blank.
    case Kind::room: break;
    }
    p.restore();
}

QList<std::pair<QString, QRect>> ChatSearchListDelegate::keyedParts(const QStyleOptionViewItem& option,
                                                                    const QModelIndex& index) const {
    if (const auto room = roomIndex(index); room.isValid()) return _tiles->keyedParts(option, room);
    const auto* model = qobject_cast<const ChatSearchListModel*>(index.model());
    const auto* row = model ? model->rowAt(index.row()) : nullptr;
    if (!row) return {};
    if (row->result) return {{row->result->snippetKey(), row->result->snippetRect(option.rect)}};
    // Uses the same rectangle as paint, so the area that reacts is the button as drawn. A row
    // without a button key offers no part.
    if (!row->buttonKey.isEmpty()) return {{row->buttonKey, searchRowButton(*row, option.rect)}};
    return {};
}

// Only room rows yield a picture; for the rest the pixmap is null and hotSpot is left untouched.
QPixmap ChatSearchListDelegate::dragPixmap(const QModelIndex& index, QPoint* hotSpot) const {
    const auto room = roomIndex(index);
    return room.isValid() ? _tiles->dragPixmap(room, hotSpot) : QPixmap();
}
