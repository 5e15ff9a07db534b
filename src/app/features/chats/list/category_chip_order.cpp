/*
 * Works out chip orders, the drag scroll direction and name checks as plain functions of their
 * arguments, with no stored state. A reorder moves the id within the full list, -1 included, and
 * then splits -1 back out.
 */
#include "features/chats/list/category_chip_order.h"

using namespace Qt::StringLiterals;

QList<qint64> mirtReorderCategoryIds(const QList<qint64>& order, qint64 movedId, qint64 targetId) {
    const qsizetype from = order.indexOf(movedId);
    const qsizetype to = order.indexOf(targetId);
    if (movedId == targetId || from < 0 || to < 0) return order;
    QList<qint64> moved = order;
    moved.removeAt(from);
    // The target's index was taken before the removal: in [1, 2, 3, 4], 1 onto 3 gives [2, 3, 1,
    // 4] and 4 onto 2 gives [1, 4, 2, 3].
    moved.insert(to, movedId);
    return moved;
}

MirtCategoryChipSplit mirtSplitCategoryChipOrder(const QList<qint64>& order) {
    MirtCategoryChipSplit split;
    const qsizetype at = order.indexOf(-1);
    split.uncategorizedIndex = at < 0 ? 0 : int(at);
    for (const qint64 id : order) {
        if (id != -1) split.categoryIds.append(id);
    }
    return split;
}

std::optional<MirtCategoryChipSplit> mirtReorderCategoryChips(const QList<qint64>& order,
                                                              qint64 movedId, qint64 targetId) {
    const QList<qint64> next = mirtReorderCategoryIds(order, movedId, targetId);
    if (next == order) return std::nullopt;
    return mirtSplitCategoryChipOrder(next);
}

int mirtChipAutoScrollDirection(QPointF p, const QRectF& r) {
    if (p.y() < r.top() - 24 || p.y() > r.bottom() + 24) return 0;
    if (p.x() < r.left() || p.x() > r.right()) return 0;
    if (p.x() <= r.left() + 48) return -1;
    if (p.x() >= r.right() - 48) return 1;
    return 0;
}

std::optional<QString> mirtValidateCategoryName(const QString& name,
                                             const QList<MirtRoomCategoryView>& categories,
                                             std::optional<qint64> editingId) {
    const QString normalized = mirtNormalizeCategoryName(name);
    if (normalized.isEmpty()) return u"請輸入分類名稱"_s;
    // Counts code points, so an emoji outside the BMP is one of the 20 although QString stores two
    // units for it.
    if (QStringView(normalized).toUcs4().size() > 20) return u"分類名稱不可超過 20 字"_s;
    for (const auto& category : categories) {
        // An empty editingId equals no id, so a new name is held against every category.
        if (editingId == category.id) continue;
        if (mirtNormalizeCategoryName(category.name).compare(normalized, Qt::CaseInsensitive) == 0)
            return u"已有同名的分類"_s;
    }
    return std::nullopt;
}
