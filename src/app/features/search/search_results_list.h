#pragma once

#include "core/widgets/lists/keyed_list_view.h"
#include "features/search/search_result_tile.h"

#include <QtCore/QAbstractListModel>

// One row of the search page's results: a found message, or the list's last row (a turning
// indicator while a further page loads, or the button that asks for more).
struct SearchResultsRow {
    enum class Kind { result, loadingMore, loadMore };
    Kind kind = Kind::result;
    QString key{};
    std::optional<MirtSearchResultTile> result{};
    bool divider = false;  // a thin line above the row

    bool operator==(const SearchResultsRow& other) const {
        return kind == other.kind && key == other.key && divider == other.divider &&
               (result ? other.result && result->message == other.result->message &&
                             result->query == other.result->query && result->roomLabel == other.result->roomLabel
                       : !other.result);
    }
};

class SearchResultsModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Rows whose keys stay in place are changed in place; otherwise the list is laid out anew.
    void setRows(QList<SearchResultsRow> rows);
    const QList<SearchResultsRow>& rows() const { return _rows; }
    const SearchResultsRow* rowAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<SearchResultsRow> _rows;
};

// Paints the results with MirtSearchResultTile; the snippets are keyed parts.
class SearchResultsDelegate final : public MirtKeyedItemDelegate {
    Q_OBJECT
public:
    using MirtKeyedItemDelegate::MirtKeyedItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QList<std::pair<QString, QRect>> keyedParts(const QStyleOptionViewItem& option,
                                                const QModelIndex& index) const override;
};
