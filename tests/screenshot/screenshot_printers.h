#pragma once

#include "features/screenshot/pixel_rect.h"

#include <ostream>

// gtest finds it through PixelRect's namespace (the global one).
inline void PrintTo(const PixelRect& rect, std::ostream* os) { *os << rect.toString().toStdString(); }
