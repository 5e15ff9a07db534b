/*
 * Holds the rows of the search results and draws them. The model compares a new list with the old
 * one by key and tells the view of the smallest change it can: none, changed contents, a replaced
 * tail or a full reset. The delegate casts the index's model back to this type to read the row, so
 * for a model of another type it draws nothing. Found messages are painted by their own tile,
 * while the ring and the button are painted here, without widgets.
 */
#include "features/search/search_results_list.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/lists/list_roles.h"
#include "features/chat/views/rooms/room_tile_delegate.h"

#include <QtGui/QPainter>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

using ResultsKind = SearchResultsRow::Kind;

constexpr int kResultsTailHeight = 56;

// The load-more button, centred in its row.
QRect resultsButtonRect(const QRect& row) {
    // The font must be the one paint writes the label with, or the width no longer fits; 32 is the
    // room for both sides together.
    const QFontMetrics metrics(mirtListFont(14, QFont::Medium));
    const int w = metrics.horizontalAdvance(u"載入更多結果"_s) + 32;
    return QRect(row.center().x() - w / 2, row.center().y() - 18, w, 36);
}

}  // namespace

void SearchResultsModel::setRows(QList<SearchResultsRow> rows) {
    const bool sameKeys = std::equal(rows.begin(), rows.end(), _rows.begin(), _rows.end(),
                                     [](const auto& a, const auto& b) { return a.key == b.key; });
    if (sameKeys) {
        // Equality leaves the tile's now out, so a later clock reading alone repaints nothing.
        if (rows == _rows) return;
        _rows = std::move(rows);
        if (!_rows.isEmpty()) Q_EMIT dataChanged(index(0), index(static_cast<int>(_rows.size()) - 1));
        return;
    }
    // Appended pages keep the rows above, so the view keeps its place.
    const bool appended = rows.size() > _rows.size() && !_rows.isEmpty() &&
                          std::equal(_rows.begin(), _rows.end() - 1, rows.begin(),
                                     [](const auto& a, const auto& b) { return a.key == b.key; });
    if (appended) {
        // The old last row gives way, whatever its kind: from a, b, tail to a, b, c, tail, row 2
        // is removed and rows 2 to 3 are inserted. The key test above leaves that row out for the
        // same reason.
        const int last = static_cast<int>(_rows.size()) - 1;
        beginRemoveRows({}, last, last);
        _rows.removeLast();
        endRemoveRows();
        beginInsertRows({}, last, static_cast<int>(rows.size()) - 1);
        _rows = std::move(rows);
        endInsertRows();
        return;
    }
    // Fewer rows, another order or other keys: the view drops what it knew about the rows,
    // selection included.
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

// The pointer is into the list itself and holds only until the next setRows.
const SearchResultsRow* SearchResultsModel::rowAt(int row) const {
    return row >= 0 && row < _rows.size() ? &_rows.at(row) : nullptr;
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const {
    const auto* row = rowAt(index.row());
    if (!row || index.parent().isValid()) return {};
    switch (role) {
    case MirtListRole::key: return row->key;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // The text given here is the whole message, not the shortened snippet that is painted.
        if (row->result) return row->result->title() + u"："_s + row->result->message.text;
        return row->kind == ResultsKind::loadMore ? u"載入更多結果"_s : u"載入中"_s;
    default: return {};
    }
}

QSize SearchResultsDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const SearchResultsModel*>(index.model());
    const auto* row = model ? model->rowAt(index.row()) : nullptr;
    // A missing row gets the tail's height as well.
    const int h = row && row->kind == ResultsKind::result ? MirtSearchResultTile::height : kResultsTailHeight;
    return {option.rect.width(), h};
}

void SearchResultsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const auto* model = qobject_cast<const SearchResultsModel*>(index.model());
    const auto* row = model ? model->rowAt(index.row()) : nullptr;
    if (!row) return;
    const auto& theme = AppTheme::of(option.widget);
    const auto& c = theme.colors;
    QPainter& p = *painter;
    const QRect r = option.rect;
    p.save();
    switch (row->kind) {
    case ResultsKind::result:
        if (row->result) row->result->paint(p, r, theme, option.state & QStyle::State_MouseOver);
        break;
    case ResultsKind::loadingMore: {
        // A still ring: the list is drawn again on every change of the search anyway.
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF ring(r.center().x() - 11, r.center().y() - 11, 22, 22);
        QPen pen(c.primary, 2.5);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Qt counts in sixteenths of a degree from three o'clock, and minus is clockwise: the arc
        // starts at the top, runs three quarters round and ends at nine o'clock.
        p.drawArc(ring, 90 * 16, -270 * 16);
        break;
    }
    case ResultsKind::loadMore: {
        p.setRenderHint(QPainter::Antialiasing);
        const QRect button = resultsButtonRect(r);
        const bool hover = option.state & QStyle::State_MouseOver;
        QColor fill = c.secondaryContainer.isValid() ? c.secondaryContainer : c.primary;
        if (hover) fill = fill.darker(104);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(button), button.height() / 2.0, button.height() / 2.0);
        p.setFont(mirtListFont(14, QFont::Medium));
        p.setPen(c.secondaryContainer.isValid() ? c.onSecondaryContainer : c.onPrimary);
        p.drawText(button, Qt::AlignCenter, u"載入更多結果"_s);
        break;
    }
    }
    // Drawn after the row's content, so a hover fill does not cover it.
    if (row->divider) {
        QColor line = c.outlineVariant.isValid() ? c.outlineVariant : c.outline;
        p.setPen(QPen(line, 1));
        p.drawLine(QPoint(r.left() + 16, r.top()), QPoint(r.right() - 16, r.top()));
    }
    p.restore();
}

QList<std::pair<QString, QRect>> SearchResultsDelegate::keyedParts(const QStyleOptionViewItem& option,
                                                                   const QModelIndex& index) const {
    const auto* model = qobject_cast<const SearchResultsModel*>(index.model());
    const auto* row = model ? model->rowAt(index.row()) : nullptr;
    if (!row || !row->result) return {};
    // The rectangle comes from the same function the tile paints with, so the part and the picture
    // agree.
    return {{row->result->snippetKey(), row->result->snippetRect(option.rect)}};
}
