#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>

// The app's icons, drawn from the Material icon font (Debian fonts-material-design-icons-iconfont)
// under the names the views use. An unknown name draws the fallback glyph and logs a warning, so
// no icon is ever blank.
class MirtIcons {
public:
    static QString fontFamily();
    static QString fallbackName();

    // The glyph of a name, or 0 when the name is not in the table.
    static char32_t codePoint(QStringView name);
    static QStringList names();

    // An icon whose colour follows the application palette's window text when color is invalid,
    // so it stays visible in both themes; disabled icons are drawn at 38 % opacity.
    static QIcon icon(const QString& name, const QColor& color = {});
    static QPixmap pixmap(const QString& name, int pixelSize, const QColor& color,
                          qreal devicePixelRatio = 1);
};
