#pragma once

#include <QtCore/QString>

// The icon font's .ttf from Debian's fonts-material-design-icons-iconfont; it may not exist.
inline QString appIconFontFile() {
    using namespace Qt::StringLiterals;
    return u"/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"_s;
}
