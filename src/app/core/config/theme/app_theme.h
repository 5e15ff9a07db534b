#pragma once

#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QPalette>
#include <QtCore/QMarginsF>
#include <QtCore/QString>

class QWidget;

enum class AppBrightness { light, dark };

// The type scale's styles (sizes in logical pixels).
enum class AppTextStyle {
    headlineSmall,
    titleLarge,
    titleMedium,
    titleSmall,
    bodyLarge,
    bodyMedium,
    bodySmall,
    labelLarge,
    labelMedium,
    labelSmall,
};

struct AppTextStyleSpec {
    int pixelSize;
    QFont::Weight weight;
    qreal letterSpacing;  // pixels
};

// Material colour roles of one brightness.
struct AppColorScheme {
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor outline, outlineVariant, shadow, scrim;
    QColor inverseSurface, onInverseSurface, inversePrimary;

    bool operator==(const AppColorScheme&) const = default;
};

// Everything the widgets take from the theme.
struct AppThemeData {
    AppBrightness brightness = AppBrightness::light;
    AppColorScheme colors;

    // App bars: flat, titles at the start.
    qreal appBarElevation = 0;
    bool appBarCenterTitle = false;
    // Text fields: outlined.
    qreal inputCornerRadius = 8;
    qreal inputLabelGap = 4;
    QMarginsF inputContentPadding{12, 12, 12, 12};
    // Cards.
    qreal cardElevation = 1;
    QMarginsF cardMargin{16, 8, 16, 8};
    // Floating action buttons.
    QColor fabForeground = QColor(0xFF, 0xFF, 0xFF);
    QColor fabBackground;

    // A font of the type scale in the app's families (Traditional Chinese, colour emoji).
    QFont font(AppTextStyle style) const;

    // The palette Qt widgets paint with.
    QPalette palette() const;
    // The text inputs' look that a palette cannot say (border, corners, padding, focus ring),
    // for `mirtStyleInput`.
    QString inputStyleSheet() const;
    // `inputContentPadding` as a sheet's "padding" value.
    QString inputPaddingCss() const;
};

// The app's two themes, from the teal seed colour 0xFF00897B.
class AppTheme {
public:
    static constexpr quint32 seedColor = 0xFF00897B;

    static AppThemeData light();
    static AppThemeData dark();
    // The theme a widget is drawn in, told by its palette (the root view sets the palette).
    static const AppThemeData& of(const QWidget* widget);
    static const AppThemeData& of(AppBrightness brightness);

    static AppTextStyleSpec textStyle(AppTextStyle style);
    // The font factor times as large, in whichever unit its size is set: the app's fonts are
    // sized in pixels, where the point size reads -1.
    static QFont scaled(QFont font, qreal factor);
    // Text families in fallback order: a sans face that covers Traditional Chinese (and Latin),
    // then colour emoji.
    static QStringList fontFamilies();
    // Makes the app's families the application font and registers the icon font when the
    // system does not know it yet. Idempotent.
    static void installFonts();

private:
    static AppThemeData build(AppBrightness brightness);
};
