#pragma once

#include "features/screenshot/pixel_rect.h"

#include <QtCore/QByteArrayView>

#include <vector>

// One filled block of a mosaic: opaque 0xFF000000 | red << 16 | green << 8 | blue.
struct MosaicBlock {
    PixelRect rect;
    quint32 argb = 0;
    bool operator==(const MosaicBlock&) const = default;
};

// A quarter of the shorter side, at least 20, so no mosaic is more than four blocks across.
qint64 screenshotMosaicBlockSize(qint64 width, qint64 height);

// The blocks over `region` (cut at the image's edges), row by row, each the rounded mean of its
// pixels. Reads the raw BGRA capture in place; bytes too short for the image give no blocks.
std::vector<MosaicBlock> computeMosaicBlocks(QByteArrayView bgra, qint64 imageWidth,
                                             qint64 imageHeight, const PixelRect& region);
