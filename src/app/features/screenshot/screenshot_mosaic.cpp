/*
 * Reduces a region of a raw capture to a grid of single-colour blocks. The region is cut to the
 * image first, and both the block size and the grid's origin come from what is left. Each band of
 * blocks is then summed in one sweep over its rows and turned into rounded means, so the capture
 * itself is not changed or copied.
 */
#include "features/screenshot/screenshot_mosaic.h"

#include <algorithm>

namespace {

// Half away from zero on non-negative sums.
quint32 mosaicMean(quint64 sum, quint64 count) {
    // Adds half before the integer division without using fractions: sum 5 over 2 pixels gives 12
    // / 4 = 3.
    return static_cast<quint32>((sum * 2 + count) / (count * 2));
}

}  // namespace

qint64 screenshotMosaicBlockSize(qint64 width, qint64 height) {
    const qint64 shorter = std::max<qint64>(0, std::min(width, height));
    // The quarter is rounded up: a side of 101 gives 26 and four blocks, where 25 would leave a
    // fifth. A side of 30 gives 20 and two blocks.
    return std::max<qint64>(20, (shorter + 3) / 4);
}

std::vector<MosaicBlock> computeMosaicBlocks(QByteArrayView bgra, qint64 imageWidth,
                                             qint64 imageHeight, const PixelRect& region) {
    std::vector<MosaicBlock> blocks;
    if (imageWidth < 1 || imageHeight < 1) return blocks;
    // Division first, so an absurd size cannot overflow the product.
    if (imageWidth > bgra.size() / 4 / imageHeight) return blocks;
    const qint64 x0 = std::clamp<qint64>(region.x, 0, imageWidth);
    const qint64 y0 = std::clamp<qint64>(region.y, 0, imageHeight);
    const qint64 x1 = std::clamp<qint64>(region.right(), 0, imageWidth);
    const qint64 y1 = std::clamp<qint64>(region.bottom(), 0, imageHeight);
    // A region wholly outside the image collapses to nothing here, so the code below has at least
    // one pixel per block.
    if (x1 <= x0 || y1 <= y0) return blocks;
    const qint64 s = screenshotMosaicBlockSize(x1 - x0, y1 - y0);
    const auto* data = reinterpret_cast<const unsigned char*>(bgra.data());
    const qint64 stride = imageWidth * 4;
    // Rounded up so a partial last column counts: 50 pixels in blocks of 20 make columns of 20, 20
    // and 10.
    const size_t columns = static_cast<size_t>((x1 - x0 + s - 1) / s);
    struct Sums {
        quint64 blue = 0, green = 0, red = 0;
    };
    std::vector<Sums> sums(columns);
    // Row by row across the whole band, so the capture is read in memory order.
    for (qint64 top = y0; top < y1; top += s) {
        const qint64 bottom = std::min(top + s, y1);
        // The sums are reused for each band and must start from zero, or colours would leak down
        // from the band above.
        std::fill(sums.begin(), sums.end(), Sums{});
        for (qint64 py = top; py < bottom; ++py) {
            const unsigned char* row = data + py * stride;
            for (size_t c = 0; c < columns; ++c) {
                const qint64 left = x0 + static_cast<qint64>(c) * s;
                const qint64 right = std::min(left + s, x1);
                // Per-row sums stay in 32 bits: a block row is far below 2^24 pixels.
                quint32 b = 0, g = 0, r = 0;
                for (const unsigned char *p = row + left * 4, *end = row + right * 4; p != end; p += 4) {
                    b += p[0];
                    g += p[1];
                    r += p[2];
                }
                sums[c].blue += b;
                sums[c].green += g;
                sums[c].red += r;
            }
        }
        for (size_t c = 0; c < columns; ++c) {
            const qint64 left = x0 + static_cast<qint64>(c) * s;
            const qint64 right = std::min(left + s, x1);
            // Counts the cut size, so a narrow block at the right or bottom edge is not darkened
            // by pixels it lacks.
            const quint64 count = static_cast<quint64>((right - left) * (bottom - top));
            // A mean of bytes is at most 255, so no channel spills into its neighbour.
            const quint32 argb = 0xFF000000u | mosaicMean(sums[c].red, count) << 16 |
                                 mosaicMean(sums[c].green, count) << 8 | mosaicMean(sums[c].blue, count);
            blocks.push_back({{left, top, right - left, bottom - top}, argb});
        }
    }
    return blocks;
}
