#pragma once

#include <QtGui/QColor>
#include <QtGui/QPalette>
#include <QtCore/QMarginsF>
#include <QtCore/QString>

enum class AppBrightness { light, dark };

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

    // The palette Qt widgets paint with.
    QPalette palette() const;
    // Style rules for what a palette cannot say (input borders, cards, action buttons).
    QString styleSheet() const;
};

// The app's two themes, from the teal seed colour 0xFF00897B.
class AppTheme {
public:
    static constexpr quint32 seedColor = 0xFF00897B;

    static AppThemeData light();
    static AppThemeData dark();

private:
    static AppThemeData build(AppBrightness brightness);
};
