#pragma once

#include <QtCore/QByteArray>
#include <QtGui/QImage>

#include <optional>

// A grabbed screen as the screenshot channel carries it: tight BGRA rows, top-down.
struct GrabbedPixels {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};

// Repacks an image into 4 × width bytes a row (one copy when the rows are already tight, else
// row by row), alpha opaque where the format has none. None for a null image. Safe off the UI
// thread.
std::optional<GrabbedPixels> mirtRepackBgra(const QImage& image);
