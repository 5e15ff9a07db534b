/*
 * Turns a complete new list into row-level model signals. setItems() adds the top row, then either
 * inserts at the front or removes, reorders and inserts until _items has the same keys as the new
 * list in the same order; applyChanged() then swaps in the new contents. Rows are matched by key
 * alone along the way, so keys must be unique within a list, the top key included.
 */
#include "features/chats/conversation/timeline/conversation_list_model.h"

#include "core/widgets/lists/list_roles.h"

#include <QtCore/QSet>

#include <utility>
#include <vector>

// Starting with the top row lets the first fill take the short path: [top] against [m2, m1, top]
// is two rows added at the front.
MirtConversationListModel::MirtConversationListModel(QObject* parent) : QAbstractListModel(parent) {
    _items.append(Item{topKey, std::nullopt});
}

int MirtConversationListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_items.size());
}

QVariant MirtConversationListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _items.size()) return {};
    const auto& item = _items.at(index.row());
    if (role == MirtListRole::key) return item.key;
    if (role == MirtListRole::heightHint) {
        if (!item.row) return 40;
        if (item.row->isDay()) return 36;
        return item.row->message.message.kind == MirtMessageKind::system ? 34 : 64;
    }
    if (role == Qt::AccessibleTextRole || role == Qt::DisplayRole) {
        if (!item.row) return {};
        return item.row->isDay() ? *item.row->dayLabel : item.row->message.message.text;
    }
    return {};
}

// Lines the two lists up at their ends: with 3 current rows and 5 new ones, new rows 2 to 4 must
// carry the keys of rows 0 to 2. Contents are not compared, since applyChanged() deals with them;
// equal lengths give false.
bool MirtConversationListModel::onlyNewAtFront(const QList<Item>& next) const {
    const qsizetype added = next.size() - _items.size();
    if (added <= 0) return false;
    for (qsizetype i = 0; i < _items.size(); ++i) {
        if (next[added + i].key != _items[i].key) return false;
    }
    return true;
}

// The runs are gathered while the old items are still there to compare, and signalled only after
// the swap, so a view reading back gets the new data. If rows 2, 3 and 6 differ, the signals cover
// 2 to 3 and 6 to 6. Both lists must have the same length.
void MirtConversationListModel::applyChanged(QList<Item> next) {
    std::vector<std::pair<int, int>> runs;
    for (int i = 0; i < next.size(); ++i) {
        if (_items[i] == next[i]) continue;
        if (!runs.empty() && runs.back().second == i - 1) {
            runs.back().second = i;
        } else {
            runs.emplace_back(i, i);
        }
    }
    _items = std::move(next);
    for (const auto& [first, last] : runs) Q_EMIT dataChanged(index(first, 0), index(last, 0));
}

void MirtConversationListModel::setItems(QList<Item> next, Look topLook) {
    next.append(Item{topKey, std::nullopt, std::move(topLook)});
    // New messages in a live room: one insertion at the front, without the key tables below.
    if (onlyNewAtFront(next)) {
        const qsizetype added = next.size() - _items.size();
        beginInsertRows({}, 0, static_cast<int>(added - 1));
        // Prepends from the last new row back to the first, so next[0] ends up at row 0.
        for (qsizetype k = added - 1; k >= 0; --k) _items.prepend(next[k]);
        endInsertRows();
        applyChanged(std::move(next));
        return;
    }
    QHash<QString, int> nextIndex;
    nextIndex.reserve(next.size());
    for (int i = 0; i < next.size(); ++i) nextIndex.insert(next[i].key, i);

    // Rows that left, from the bottom of the list up, a run at a time.
    for (int i = static_cast<int>(_items.size()) - 1; i >= 0;) {
        if (nextIndex.contains(_items[i].key)) {
            --i;
            continue;
        }
        int first = i;
        while (first > 0 && !nextIndex.contains(_items[first - 1].key)) --first;
        // With rows 3 and 4 gone, this removes 3 to 4 and goes on at 2. Working upwards leaves the
        // indexes still to be visited valid.
        beginRemoveRows({}, first, i);
        _items.remove(first, i - first + 1);
        endRemoveRows();
        i = first - 1;
    }

    // Rows that stayed but changed places (a poll that floats down): one layout change.
    bool ordered = true;
    // Only rows that are also in next remain, so each key has a target position; the order holds
    // when those positions keep rising.
    for (int i = 1; i < _items.size() && ordered; ++i) {
        ordered = nextIndex.value(_items[i - 1].key) < nextIndex.value(_items[i].key);
    }
    if (!ordered) {
        Q_EMIT layoutAboutToBeChanged();
        // Read after layoutAboutToBeChanged, because a view may create persistent indexes in
        // response to it. Their keys are noted before the sort, since the old row numbers mean
        // nothing afterwards.
        const auto persistent = persistentIndexList();
        QList<QString> keysBefore;
        for (const auto& p : persistent) keysBefore.append(_items[p.row()].key);
        std::sort(_items.begin(), _items.end(), [&](const Item& a, const Item& b) {
            return nextIndex.value(a.key) < nextIndex.value(b.key);
        });
        QHash<QString, int> at;
        for (int i = 0; i < _items.size(); ++i) at.insert(_items[i].key, i);
        for (int p = 0; p < persistent.size(); ++p) {
            changePersistentIndex(persistent[p], index(at.value(keysBefore[p]), 0));
        }
        Q_EMIT layoutChanged();
    }

    // New rows, a run at a time, in list order; each run goes in with one splice, since a
    // burst of new messages lands in front of a long list.
    QSet<QString> present;
    present.reserve(_items.size());
    for (const auto& item : std::as_const(_items)) present.insert(item.key);
    for (int i = 0; i < next.size();) {
        // The remaining rows are now in next's order, so a mismatch at i means next[i] is new.
        // From [a, d] to [a, b, c, d], the mismatch at 1 inserts rows 1 to 2 and the loop goes on
        // at 3, where d matches.
        if (i < _items.size() && _items[i].key == next[i].key) {
            ++i;
            continue;
        }
        int last = i;
        while (last + 1 < next.size() && !present.contains(next[last + 1].key)) ++last;
        beginInsertRows({}, i, last);
        QList<Item> spliced;
        spliced.reserve(_items.size() + last - i + 1);
        spliced.append(_items.cbegin(), _items.cbegin() + i);
        for (int k = i; k <= last; ++k) {
            spliced.append(next[k]);
            present.insert(next[k].key);
        }
        spliced.append(_items.cbegin() + i, _items.cend());
        _items = std::move(spliced);
        endInsertRows();
        i = last + 1;
    }

    // Keys now agree row for row, as applyChanged() requires; rows that stayed may still have new
    // contents.
    applyChanged(std::move(next));
}
