#pragma once

#include "features/chat/models/mirt_room_category.h"

#include <QtCore/QList>
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QString>

#include <optional>

// Reordering the category chips. A chip order lists the category ids in display order with -1
// once, where the uncategorised chip stands.

// The order after moving one entry onto another: towards the end it lands just after its
// target, towards the start just before it. The order itself when either is absent or both
// are the same.
QList<qint64> mirtReorderCategoryIds(const QList<qint64>& order, qint64 movedId, qint64 targetId);

struct MirtCategoryChipSplit {
    QList<qint64> categoryIds;
    int uncategorizedIndex = 0;  // the place of -1, or 0 when the order has none
    bool operator==(const MirtCategoryChipSplit&) const = default;
};
MirtCategoryChipSplit mirtSplitCategoryChipOrder(const QList<qint64>& order);
// What to save for the move, or none when it changes nothing.
std::optional<MirtCategoryChipSplit> mirtReorderCategoryChips(const QList<qint64>& order,
                                                              qint64 movedId, qint64 targetId);

// Which way the chips scroll by themselves under a dragging pointer: -1 towards the start when
// it is within 48 px of the left end, 1 within 48 px of the right end, else 0; only within the
// bar's width and 24 px above or below it. On a bar narrower than 96 px the left zone wins.
int mirtChipAutoScrollDirection(QPointF pointer, const QRectF& bar);

// The category name dialog's refusal of a name, or none when it may be saved. Names compare
// normalised and ignoring case; the edited category does not clash with itself.
std::optional<QString> mirtValidateCategoryName(const QString& name,
                                             const QList<MirtRoomCategoryView>& categories,
                                             std::optional<qint64> editingId);
