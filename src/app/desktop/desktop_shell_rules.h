#pragma once

#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtCore/QString>

#include <optional>

struct MirtRoomView;

inline constexpr QSizeF kDesktopMinimumSize{400, 600};
inline constexpr QSizeF kDesktopDefaultSize{1100, 760};
// How much of a restored window must lie on one display.
inline constexpr QSizeF kDesktopMinimumOverlap{120, 40};
inline constexpr qint64 kDesktopSaveDelayMs = 400;

// The saved bounds widened to the minimum size, when they overlap one display's visible area
// enough; none for missing, empty or non-finite bounds and when no display qualifies.
std::optional<QRectF> restorableBounds(const std::optional<QRectF>& bounds, const QList<QRectF>& displays);

// Each edge and size times (divided by) the ratio; a ratio that is not a positive number is 1.
QRectF logicalToPhysical(const QRectF& rect, double ratio);
QRectF physicalToLogical(const QRectF& rect, double ratio);

// The rooms' unread counts added up, counting only those above 0.
qint64 totalUnread(const QList<MirtRoomView>& rooms);

// "Velkin", with "（n 則未讀）" from one unread message on.
QString trayTooltip(qint64 count);
