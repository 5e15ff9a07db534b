#pragma once

#include <QtCore/QHashFunctions>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

// An integer rectangle of capture pixels: captures, monitors, selections and mosaic blocks.
struct PixelRect {
    qint64 x = 0;
    qint64 y = 0;
    qint64 width = 0;
    qint64 height = 0;

    qint64 right() const { return x + width; }
    qint64 bottom() const { return y + height; }
    bool operator==(const PixelRect&) const = default;

    // "PixelRect(x, y, w × h)".
    QString toString() const;
};

size_t qHash(const PixelRect& rect, size_t seed = 0) noexcept;
