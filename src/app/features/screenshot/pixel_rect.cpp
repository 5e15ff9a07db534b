/*
 * Formats a pixel rectangle as readable text and hashes it over the four fields that equality
 * compares.
 */
#include "features/screenshot/pixel_rect.h"

using namespace Qt::StringLiterals;

QString PixelRect::toString() const {
    return u"PixelRect(%1, %2, %3 × %4)"_s.arg(x).arg(y).arg(width).arg(height);
}

size_t qHash(const PixelRect& rect, size_t seed) noexcept {
    return qHashMulti(seed, rect.x, rect.y, rect.width, rect.height);
}
