#include "desktop/desktop_shell_rules.h"

#include "features/chat/models/mirt_room.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

bool desktopRectFinite(const QRectF& r) {
    return std::isfinite(r.left()) && std::isfinite(r.top()) && std::isfinite(r.right()) &&
           std::isfinite(r.bottom());
}

double desktopRatio(double ratio) { return (std::isfinite(ratio) && ratio > 0) ? ratio : 1.0; }

}  // namespace

std::optional<QRectF> restorableBounds(const std::optional<QRectF>& bounds, const QList<QRectF>& displays) {
    if (!bounds || !desktopRectFinite(*bounds)) return std::nullopt;
    if (bounds->left() >= bounds->right() || bounds->top() >= bounds->bottom()) return std::nullopt;
    const QRectF widened(bounds->left(), bounds->top(), std::max(bounds->width(), kDesktopMinimumSize.width()),
                         std::max(bounds->height(), kDesktopMinimumSize.height()));
    for (const QRectF& display : displays) {
        const QRectF overlap = widened.intersected(display);
        if (overlap.width() >= kDesktopMinimumOverlap.width() &&
            overlap.height() >= kDesktopMinimumOverlap.height()) {
            return widened;
        }
    }
    return std::nullopt;
}

QRectF logicalToPhysical(const QRectF& rect, double ratio) {
    const double r = desktopRatio(ratio);
    return {rect.left() * r, rect.top() * r, rect.width() * r, rect.height() * r};
}

QRectF physicalToLogical(const QRectF& rect, double ratio) {
    const double r = desktopRatio(ratio);
    return {rect.left() / r, rect.top() / r, rect.width() / r, rect.height() / r};
}

qint64 totalUnread(const QList<MirtRoomView>& rooms) {
    qint64 sum = 0;
    for (const auto& room : rooms) {
        if (room.unread > 0) sum += room.unread;
    }
    return sum;
}

QString trayTooltip(qint64 count) {
    if (count < 1) return u"Velkin"_s;
    return u"Velkin（"_s + QString::number(count) + u" 則未讀）"_s;
}
