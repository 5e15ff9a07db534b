/*
 * Holds the light and dark colour schemes and turns them into what Qt widgets use: a palette,
 * fonts and a style sheet for input fields. A theme is a brightness with its colours; code that
 * has only a widget finds its theme again from the lightness of the window colour. Text styles
 * come from one table, which feeds both the application's default font and the fonts a theme gives
 * out. installFonts needs a running QGuiApplication, as it reads and sets that object's font.
 */
#include "core/config/theme/app_theme.h"
#include "core/config/theme/icon_font_file.h"

#include <QtCore/QFileInfo>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QWidget>

using namespace Qt::StringLiterals;

namespace {

// The Material 3 tonal-spot scheme of the seed 0xFF00897B, computed once with the Material
// colour utilities and kept as constants (the tonal maths need not run at start-up).
const AppColorScheme kLight{
    QColor::fromRgb(0x006b5fu), QColor::fromRgb(0xffffffu), QColor::fromRgb(0x9ef2e3u), QColor::fromRgb(0x005048u),
    QColor::fromRgb(0x4a635eu), QColor::fromRgb(0xffffffu), QColor::fromRgb(0xcce8e2u), QColor::fromRgb(0x334b47u),
    QColor::fromRgb(0x456179u), QColor::fromRgb(0xffffffu), QColor::fromRgb(0xcbe6ffu), QColor::fromRgb(0x2d4a60u),
    QColor::fromRgb(0xba1a1au), QColor::fromRgb(0xffffffu), QColor::fromRgb(0xffdad6u), QColor::fromRgb(0x93000au),
    QColor::fromRgb(0xf4fbf8u), QColor::fromRgb(0x161d1bu), QColor::fromRgb(0xdae5e1u), QColor::fromRgb(0x3f4946u),
    QColor::fromRgb(0xffffffu), QColor::fromRgb(0xeff5f2u), QColor::fromRgb(0xe9efecu), QColor::fromRgb(0xe3eae7u), QColor::fromRgb(0xdde4e1u),
    QColor::fromRgb(0x6f7976u), QColor::fromRgb(0xbec9c5u), QColor::fromRgb(0x000000u), QColor::fromRgb(0x000000u),
    QColor::fromRgb(0x2b3230u), QColor::fromRgb(0xecf2efu), QColor::fromRgb(0x82d5c7u),
};

// Filled by position, in the same order as kLight, so a field moved or added in AppColorScheme
// must be followed in both tables. fromRgb ignores the alpha byte, which makes these six-digit
// values opaque.
const AppColorScheme kDark{
    QColor::fromRgb(0x82d5c7u), QColor::fromRgb(0x003731u), QColor::fromRgb(0x005048u), QColor::fromRgb(0x9ef2e3u),
    QColor::fromRgb(0xb1ccc6u), QColor::fromRgb(0x1c3531u), QColor::fromRgb(0x334b47u), QColor::fromRgb(0xcce8e2u),
    QColor::fromRgb(0xadcae5u), QColor::fromRgb(0x143349u), QColor::fromRgb(0x2d4a60u), QColor::fromRgb(0xcbe6ffu),
    QColor::fromRgb(0xffb4abu), QColor::fromRgb(0x690005u), QColor::fromRgb(0x93000au), QColor::fromRgb(0xffdad6u),
    QColor::fromRgb(0x0e1513u), QColor::fromRgb(0xdde4e1u), QColor::fromRgb(0x3f4946u), QColor::fromRgb(0xbec9c5u),
    QColor::fromRgb(0x090f0eu), QColor::fromRgb(0x161d1bu), QColor::fromRgb(0x1a211fu), QColor::fromRgb(0x252b2au), QColor::fromRgb(0x303634u),
    QColor::fromRgb(0x899390u), QColor::fromRgb(0x3f4946u), QColor::fromRgb(0x000000u), QColor::fromRgb(0x000000u),
    QColor::fromRgb(0xdde4e1u), QColor::fromRgb(0x2b3230u), QColor::fromRgb(0x006b5fu),
};

}  // namespace

AppThemeData AppTheme::light() { return build(AppBrightness::light); }
AppThemeData AppTheme::dark() { return build(AppBrightness::dark); }

AppThemeData AppTheme::build(AppBrightness brightness) {
    AppThemeData t;
    t.brightness = brightness;
    t.colors = brightness == AppBrightness::light ? kLight : kDark;
    // Taken from the seed and not from the scheme, so it is the same in light and dark.
    t.fabBackground = QColor::fromRgba(seedColor);
    return t;
}

// Each theme is built once, on first use, and lives until the program ends, so callers may keep
// the reference.
const AppThemeData& AppTheme::of(AppBrightness brightness) {
    static const AppThemeData lightTheme = light();
    static const AppThemeData darkTheme = dark();
    return brightness == AppBrightness::dark ? darkTheme : lightTheme;
}

// Judges by the window colour, so a widget with a palette of its own gets the theme that suits it;
// null asks the application's palette. The light surface f4fbf8 has a lightness of about 0.97 and
// the dark 0e1513 about 0.07, far to either side of 0.5. While the app fades between themes, the
// answer flips about midway.
const AppThemeData& AppTheme::of(const QWidget* widget) {
    const QPalette p = widget ? widget->palette() : QGuiApplication::palette();
    return of(p.color(QPalette::Window).lightnessF() < 0.5 ? AppBrightness::dark
                                                           : AppBrightness::light);
}

// Each entry is the size in pixels, the weight and the letter spacing in pixels. There is no
// default case, so a compiler that checks enum switches can point out a style missing here.
AppTextStyleSpec AppTheme::textStyle(AppTextStyle style) {
    switch (style) {
    case AppTextStyle::headlineSmall: return {24, QFont::Normal, 0};
    case AppTextStyle::titleLarge: return {22, QFont::Normal, 0};
    case AppTextStyle::titleMedium: return {16, QFont::Medium, 0.15};
    case AppTextStyle::titleSmall: return {14, QFont::Medium, 0.1};
    case AppTextStyle::bodyLarge: return {16, QFont::Normal, 0.5};
    case AppTextStyle::bodyMedium: return {14, QFont::Normal, 0.25};
    case AppTextStyle::bodySmall: return {12, QFont::Normal, 0.4};
    case AppTextStyle::labelLarge: return {14, QFont::Medium, 0.1};
    case AppTextStyle::labelMedium: return {12, QFont::Medium, 0.5};
    case AppTextStyle::labelSmall: return {11, QFont::Medium, 0.5};
    }
    // Reached only by a value outside the cases above; gives the size and weight of bodyMedium
    // without its spacing.
    return {14, QFont::Normal, 0};
}

// Scales in the unit the font was set in, as QFont reports -1 for the pixel size of a font set in
// points. A 14 px font at 1.1 gives 15.4, rounded to 15.
QFont AppTheme::scaled(QFont font, qreal factor) {
    if (font.pixelSize() > 0) {
        // QFont does not accept a pixel size of zero, so a small factor stops at 1.
        font.setPixelSize(std::max(1, qRound(font.pixelSize() * factor)));
    } else if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * factor);
    }
    return font;
}

// The order matters: Qt takes a glyph from the emoji font when the first family lacks it.
QStringList AppTheme::fontFamilies() { return {u"Noto Sans CJK TC"_s, u"Noto Color Emoji"_s}; }

void AppTheme::installFonts() {
    static bool installed = false;
    // The flag is set before the work, so later calls do nothing, even if the icon font's file was
    // not there the first time.
    if (installed) return;
    installed = true;
    // For systems whose font configuration has not picked the icon font up.
    if (!QFontDatabase::hasFamily(u"Material Icons"_s) && QFileInfo::exists(appIconFontFile())) {
        QFontDatabase::addApplicationFont(appIconFontFile());
    }
    // Starts from the current application font, so only the families and the size change. Widgets
    // that set no font of their own come out at 14 px.
    QFont font = QGuiApplication::font();
    font.setFamilies(fontFamilies());
    font.setPixelSize(textStyle(AppTextStyle::bodyMedium).pixelSize);
    QGuiApplication::setFont(font);
}

QFont AppThemeData::font(AppTextStyle style) const {
    const auto spec = AppTheme::textStyle(style);
    QFont f;
    f.setFamilies(AppTheme::fontFamilies());
    f.setPixelSize(spec.pixelSize);
    f.setWeight(spec.weight);
    // Absolute spacing adds pixels between letters; the percentage type would read 0.5 as half a
    // percent.
    f.setLetterSpacing(QFont::AbsoluteSpacing, spec.letterSpacing);
    return f;
}

QPalette AppThemeData::palette() const {
    const auto& c = colors;
    QPalette p;
    // Active and inactive get the same colours, so a window that loses focus keeps its look.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, c.surface);
        p.setColor(group, QPalette::WindowText, c.onSurface);
        p.setColor(group, QPalette::Base, c.surfaceContainerLowest);
        p.setColor(group, QPalette::AlternateBase, c.surfaceContainerLow);
        p.setColor(group, QPalette::Text, c.onSurface);
        p.setColor(group, QPalette::PlaceholderText, c.onSurfaceVariant);
        p.setColor(group, QPalette::Button, c.surfaceContainer);
        // Button text is in the primary colour, not the onSurface used for other text.
        p.setColor(group, QPalette::ButtonText, c.primary);
        p.setColor(group, QPalette::BrightText, c.error);
        p.setColor(group, QPalette::Highlight, c.primary);
        p.setColor(group, QPalette::HighlightedText, c.onPrimary);
        p.setColor(group, QPalette::Link, c.primary);
        p.setColor(group, QPalette::LinkVisited, c.tertiary);
        p.setColor(group, QPalette::ToolTipBase, c.inverseSurface);
        p.setColor(group, QPalette::ToolTipText, c.onInverseSurface);
        p.setColor(group, QPalette::Light, c.surfaceContainerHighest);
        p.setColor(group, QPalette::Midlight, c.surfaceContainerHigh);
        p.setColor(group, QPalette::Mid, c.outlineVariant);
        p.setColor(group, QPalette::Dark, c.outline);
        p.setColor(group, QPalette::Shadow, c.shadow);
    }
    QColor disabled = c.onSurface;
    // Disabled text is the normal text colour at 38 percent opacity, so it dims towards whatever
    // lies behind it in either theme.
    disabled.setAlphaF(0.38f);
    p.setColor(QPalette::Disabled, QPalette::Window, c.surface);
    p.setColor(QPalette::Disabled, QPalette::Base, c.surface);
    p.setColor(QPalette::Disabled, QPalette::Button, c.surfaceContainer);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, disabled);
    }
    return p;
}

// The focus rule for mirtError has the more specific selector and so wins over the plain focus
// rule. Qt does not apply such property selectors again by itself: after changing mirtError on a
// visible field, its style has to be polished anew.
QString AppThemeData::inputStyleSheet() const {
    const auto& c = colors;
    // Writes #rrggbb, which drops any alpha the colour has.
    const auto hex = [](const QColor& color) { return color.name(QColor::HexRgb); };
    const auto px = [](qreal v) { return QString::number(v); };
    return uR"(QLineEdit, QTextEdit, QPlainTextEdit {
  border: 1px solid %1; border-radius: %2px; padding: %3;
  background: %4; color: %5;
}
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border: 2px solid %6; }
QLineEdit[mirtError="true"] { border: 1px solid %7; }
QLineEdit[mirtError="true"]:focus { border: 2px solid %7; }
)"_s
        .arg(hex(c.outline), px(inputCornerRadius), inputPaddingCss(), hex(c.surface), hex(c.onSurface),
             hex(c.primary), hex(c.error));
}

// Style sheets want top, right, bottom, left, while Qt's margin types are built as left, top,
// right, bottom. Margins of 8 above and below and 12 at the sides give "8px 12px 8px 12px".
QString AppThemeData::inputPaddingCss() const {
    const auto px = [](qreal v) { return QString::number(v) + u"px"_s; };
    return px(inputContentPadding.top()) + u' ' + px(inputContentPadding.right()) + u' ' +
           px(inputContentPadding.bottom()) + u' ' + px(inputContentPadding.left());
}
