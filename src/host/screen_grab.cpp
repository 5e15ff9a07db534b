/*
 * Turns an image into tightly packed 32-bit rows by converting it where its format differs and
 * then copying the pixels without row padding.
 */
#include "screen_grab.h"

#include <QtCore/QtEndian>

#include <cstring>

std::optional<GrabbedPixels> mirtRepackBgra(const QImage& image) {
    if (image.isNull() || image.width() < 1 || image.height() < 1) return std::nullopt;
    // Qt's 32-bit ARGB formats are B, G, R, A in memory on little-endian machines, and RGB32 has
    // 0xFF in the alpha byte.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the channel's BGRA is little-endian ARGB32");
    QImage source = image;
    const auto format = source.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied) {
        source = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (source.isNull()) return std::nullopt;
    }
    GrabbedPixels pixels;
    pixels.width = source.width();
    pixels.height = source.height();
    // Widened before multiplying, so a large image does not overflow int: 1920 × 1080 gives rows
    // of 7680 bytes and 8,294,400 bytes in all.
    const qsizetype row = qsizetype(pixels.width) * 4;
    pixels.bytes.resize(row * pixels.height);
    char* out = pixels.bytes.data();
    if (source.bytesPerLine() == row) {
        std::memcpy(out, source.constBits(), static_cast<size_t>(row * pixels.height));
    } else {
        // Only the first `row` bytes of a scan line are pixels: with a width of 100 and a stride
        // of 416, 16 padding bytes are left out of each row.
        for (int y = 0; y < pixels.height; ++y) {
            std::memcpy(out + row * y, source.constScanLine(y), static_cast<size_t>(row));
        }
    }
    return pixels;
}
