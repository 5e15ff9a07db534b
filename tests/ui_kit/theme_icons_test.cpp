/*
 * Measures the theme's colours, palettes and fonts, and the icons drawn from a font file, without
 * any stored reference images. Colour pairs are reduced to a contrast ratio through luminance and
 * contrast, and rendered glyphs to an amount of ink or its bounding box through inkedPixels and
 * inkBox. Icon renderings are compared with each other, such as the same size drawn twice or the
 * same glyph drawn as text. Tests that look up a font family install the fonts first, and the one
 * that changes the application's palette puts the old one back.
 */
#include "core/config/theme/app_theme.h"
#include "core/config/theme/icon_font_file.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_input.h"
#include "support/await.h"

#include <QtCore/QFileInfo>
#include <QtGui/QFontDatabase>
#include <QtGui/QPainter>
#include <QtGui/QRawFont>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Relative luminance as WCAG defines it: each channel, from 0 to 1, is made linear and then
// weighted. The weights add up to 1, so black gives 0 and white gives 1.
double luminance(const QColor& c) {
    const auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}
double contrast(const QColor& a, const QColor& b) {
    const double x = luminance(a) + 0.05, y = luminance(b) + 0.05;
    return std::max(x, y) / std::min(x, y);
}

// Counts pixels with an alpha above 64 of 255, which leaves out the faintest antialiased edges.
// Colour plays no part, so the picture must have a transparent ground; an opaque one would count
// in full.
int inkedPixels(const QPixmap& pm) {
    const QImage img = pm.toImage();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, y)) > 64;
    return n;
}

TEST(ThemeTest, TextRolesReadOnTheirBackgroundsInBothThemes) {
    for (const auto* theme : {&AppTheme::of(AppBrightness::light), &AppTheme::of(AppBrightness::dark)}) {
        const auto& c = theme->colors;
        struct Pair {
            const char* name;
            QColor fg, bg;
        };
        const std::vector<Pair> pairs = {
            {"onPrimary", c.onPrimary, c.primary},
            {"onPrimaryContainer", c.onPrimaryContainer, c.primaryContainer},
            {"onSecondaryContainer", c.onSecondaryContainer, c.secondaryContainer},
            {"onTertiaryContainer", c.onTertiaryContainer, c.tertiaryContainer},
            {"onError", c.onError, c.error},
            {"onErrorContainer", c.onErrorContainer, c.errorContainer},
            {"onSurface", c.onSurface, c.surface},
            {"onSurfaceVariant on highest", c.onSurfaceVariant, c.surfaceContainerHighest},
            {"onInverseSurface", c.onInverseSurface, c.inverseSurface},
        };
        for (const auto& p : pairs) {
            // 4.5 is the WCAG AA minimum for text of normal size.
            EXPECT_GE(contrast(p.fg, p.bg), 4.5) << p.name << (theme->brightness == AppBrightness::dark ? " dark" : " light");
        }
        // Surface-container levels step one way: lighter to darker in light, the reverse in dark.
        const std::vector<QColor> levels = {c.surfaceContainerLowest, c.surfaceContainerLow, c.surfaceContainer,
                                            c.surfaceContainerHigh, c.surfaceContainerHighest};
        // Starts at 1 because each level is held against the one before it. The comparisons are
        // strict, so two equal neighbours fail as well.
        for (size_t i = 1; i < levels.size(); ++i) {
            if (theme->brightness == AppBrightness::light) EXPECT_LT(luminance(levels[i]), luminance(levels[i - 1]));
            else EXPECT_GT(luminance(levels[i]), luminance(levels[i - 1]));
        }
        // An outline is not text, so the lower WCAG minimum of 3 for interface parts applies.
        EXPECT_GE(contrast(c.outline, c.surface), 3.0);
    }
}

TEST(ThemeTest, WidgetsTellTheirThemeFromThePalette) {
    QWidget w;
    w.setPalette(AppTheme::dark().palette());
    EXPECT_EQ(AppTheme::of(&w).brightness, AppBrightness::dark);
    // The same widget switches back, so an answer remembered from the dark palette would fail
    // here.
    w.setPalette(AppTheme::light().palette());
    EXPECT_EQ(AppTheme::of(&w).brightness, AppBrightness::light);
}

TEST(ThemeTest, InputsTakeTheThemesInputLookAndFollowAChangeOfTheme) {
    // The palette belongs to the whole application and would carry over into later tests, so it is
    // kept and restored at the end.
    const QPalette before = QApplication::palette();
    QApplication::setPalette(AppTheme::light().palette());
    QWidget page;
    auto* field = new QLineEdit(&page);
    mirtStyleInput(field);
    mirtStyleInput(field);  // again: still one look, kept once
    // Compared for equality, so a sheet added a second time by the repeated call would show.
    EXPECT_EQ(field->styleSheet(), AppTheme::light().inputStyleSheet());
    page.show();
    QApplication::setPalette(AppTheme::dark().palette());
    const QString dark = AppTheme::dark().inputStyleSheet();
    // The field may follow the new palette some event turns later, so the test waits instead of
    // reading the sheet at once.
    EXPECT_TRUE(waitUntil([&] { return field->styleSheet() == dark; }));
    // Nothing else takes a sheet, checked once the field has followed: the app has none of its own.
    EXPECT_TRUE(page.styleSheet().isEmpty());
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    QApplication::setPalette(before);
}

TEST(ThemeTest, FontsDrawTraditionalChineseAndColourEmoji) {
    // Several tests in this program call this, so it has to stand being repeated.
    AppTheme::installFonts();
    const auto families = AppTheme::fontFamilies();
    for (const auto& family : families) EXPECT_TRUE(QFontDatabase::hasFamily(family)) << family.toStdString();
    // The order of the families carries meaning: the first must cover the interface text and the
    // last the emoji.
    QFont cjk(families.first());
    cjk.setPixelSize(14);
    // A QRawFont stands for one physical font. Painted text could borrow a missing glyph from
    // another family and hide the gap.
    const QRawFont cjkRaw = QRawFont::fromFont(cjk);
    for (const char32_t ch : {U'聊', U'設', U'訊', U'A'}) EXPECT_TRUE(cjkRaw.supportsCharacter(ch));
    QFont emoji(families.last());
    emoji.setPixelSize(14);
    // This character lies beyond the 16-bit range, so it is passed as a single char32_t and not as
    // a QChar.
    EXPECT_TRUE(QRawFont::fromFont(emoji).supportsCharacter(U'\U0001F600'));
    EXPECT_EQ(AppTheme::light().font(AppTextStyle::titleMedium).pixelSize(), 16);
    EXPECT_EQ(AppTheme::light().font(AppTextStyle::titleMedium).weight(), QFont::Medium);
}

TEST(ThemeTest, ScalingAFontKeepsTheUnitItsSizeIsSetIn) {
    // The app's fonts are sized in pixels; scaling their point size (-1) did nothing and warned.
    struct Case {
        const char* name;
        QFont font;
        qreal factor;
        // QFont reports -1 for the unit that its size is not set in, so each case expects -1 in
        // one of these two fields.
        int pixelSize;
        qreal pointSize;
    };
    QFont pixels;
    pixels.setPixelSize(14);
    QFont points;
    points.setPointSizeF(10);
    // Pixel sizes are whole numbers, so the scaled value is rounded: 14 * 0.85 = 11.9 gives 12,
    // where cutting it off would give 11. Point sizes keep fractions, and 10 * 1.5 is 15 exactly.
    for (const auto& c : {Case{"pixels up", pixels, 2, 28, -1}, Case{"pixels down", pixels, 0.85, 12, -1},
                          Case{"points", points, 1.5, -1, 15},
                          Case{"the app's body", AppTheme::light().font(AppTextStyle::bodyMedium), 2, 28, -1}}) {
        SCOPED_TRACE(c.name);
        const QFont scaled = AppTheme::scaled(c.font, c.factor);
        EXPECT_EQ(scaled.pixelSize(), c.pixelSize);
        EXPECT_DOUBLE_EQ(scaled.pointSizeF(), c.pointSize);
    }
}

TEST(IconsTest, EveryNamedIconHasAGlyphAndInksInBothThemes) {
    AppTheme::installFonts();
    QFont font(MirtIcons::fontFamily());
    font.setPixelSize(24);
    const QRawFont raw = QRawFont::fromFont(font);
    ASSERT_TRUE(raw.isValid());
    // Qt quietly substitutes another font when a family is missing, so without this check the
    // glyph lookups below could be asking the wrong font.
    ASSERT_EQ(raw.familyName(), MirtIcons::fontFamily());
    for (const auto& name : MirtIcons::names()) {
        const char32_t glyph = MirtIcons::codePoint(name);
        EXPECT_TRUE(raw.supportsCharacter(glyph)) << name.toStdString();
        for (const auto brightness : {AppBrightness::light, AppBrightness::dark}) {
            const QColor color = AppTheme::of(brightness).colors.onSurfaceVariant;
            // The limit is low so that thin icons pass, while a blank pixmap still fails.
            EXPECT_GT(inkedPixels(MirtIcons::pixmap(name, 24, color)), 10) << name.toStdString();
        }
    }
}

// The bounding box of the pixels with ink.
QRect inkBox(const QImage& img) {
    // A default QRect is null, and uniting it with another gives the other one. The first inked
    // pixel therefore starts the box, and a picture without ink returns an empty one.
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 64) box |= QRect(x, y, 1, 1);
    return box;
}

TEST(IconsTest, GlyphsFromTheFontFileSitWhereTheFamilysTextWouldDrawThem) {
    // Icons are drawn from the .ttf itself; centring must match text set in the family.
    AppTheme::installFonts();
    ASSERT_TRUE(QFileInfo::exists(appIconFontFile()));
    for (const int side : {18, 24, 40}) {
        for (const auto& name : {u"search"_s, u"push_pin"_s, u"more_vert"_s, u"add"_s, u"arrow_back"_s}) {
            const char32_t glyph = MirtIcons::codePoint(name);
            QImage byText(side, side, QImage::Format_ARGB32_Premultiplied);
            // A new QImage has undefined contents, which inkBox could take for ink.
            byText.fill(Qt::transparent);
            {
                // The inner scope ends the painter before the image is read.
                QPainter p(&byText);
                QFont font(MirtIcons::fontFamily());
                font.setPixelSize(side);
                // Without merging, a glyph absent from the icon font cannot come from another
                // family and pass for the expected one.
                font.setStyleStrategy(QFont::NoFontMerging);
                p.setFont(font);
                p.setPen(Qt::black);
                // The glyph is a single value with no terminator after it, so the length of 1 must
                // be given.
                p.drawText(byText.rect(), Qt::AlignCenter, QString::fromUcs4(&glyph, 1));
            }
            const QRect expected = inkBox(byText);
            const QRect drawn = inkBox(MirtIcons::pixmap(name, side, Qt::black).toImage());
            // Two empty boxes would agree on every edge, so the reference must have ink before it
            // is compared.
            ASSERT_FALSE(expected.isEmpty()) << name.toStdString();
            // Each edge is compared by itself with one pixel of slack for rounding and
            // antialiasing. A glyph sitting 2 px off fails even if its size is right.
            for (const auto& [a, b] : {std::pair{drawn.left(), expected.left()}, {drawn.top(), expected.top()},
                                       {drawn.right(), expected.right()}, {drawn.bottom(), expected.bottom()}})
                EXPECT_LE(std::abs(a - b), 1) << name.toStdString() << " at " << side;
        }
    }
}

TEST(IconsTest, EachSizeDrawsTheSameWhicheverSizesCameBefore) {
    // The file's font is kept per size: a size in between must not change the next one's pixels.
    AppTheme::installFonts();
    const auto draw = [](int side) { return MirtIcons::pixmap(u"push_pin"_s, side, Qt::black).toImage(); };
    const QImage first24 = draw(24);
    const QImage first18 = draw(18);
    // The order returns to 18 after the larger 40 and 24, and to 24 after the smaller 18 and 12,
    // so both shrinking and growing are covered.
    for (const int side : {40, 18, 24, 12, 24, 18}) {
        const QImage again = draw(side);
        if (side == 24) {
            EXPECT_EQ(again, first24);
        } else if (side == 18) {
            EXPECT_EQ(again, first18);
        }
        // 40 and 12 have no earlier picture to match, so for them having ink is enough.
        EXPECT_FALSE(inkBox(again).isEmpty()) << side;
    }
}

TEST(IconsTest, IconsPaintedOffTheUiThreadStillInk) {
    // Off the UI thread the family's text path draws them; the file's shared engine is not used.
    AppTheme::installFonts();
    const QIcon icon = MirtIcons::icon(u"search"_s, Qt::black);
    // A QImage may be painted outside the UI thread, which does not hold for a QPixmap on every
    // platform.
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    std::thread worker([&] {
        QPainter p(&image);
        icon.paint(&p, image.rect());
    });
    // The worker uses the image and the icon by reference, so it must have finished before the
    // pixels are read or the locals go away.
    worker.join();
    EXPECT_GT(inkedPixels(QPixmap::fromImage(image)), 10);
}

TEST(IconsTest, TheNamesTheViewsUseAreKnown) {
    // The shell's tabs and a sample of names other views use.
    for (const auto name : {u"chat_bubble_outline", u"chat_bubble", u"checklist_outlined", u"checklist",
                            u"video_call_outlined", u"video_call", u"people_outline", u"people",
                            u"settings_outlined", u"settings", u"notifications_off", u"alternate_email",
                            u"push_pin", u"broken_image_outlined", u"more_vert", u"attach_file"}) {
        // A code point of 0 marks a name the icon set does not know.
        EXPECT_NE(MirtIcons::codePoint(QStringView(name)), 0u) << QString::fromUtf16(name).toStdString();
    }
}

TEST(IconsTest, UnknownNamesDrawTheFallbackNotNothing) {
    const QColor ink = Qt::black;
    const QImage unknown = MirtIcons::pixmap(u"no_such_icon"_s, 24, ink).toImage();
    const QImage fallback = MirtIcons::pixmap(MirtIcons::fallbackName(), 24, ink).toImage();
    EXPECT_EQ(unknown, fallback);
    // Two blank pictures would also be equal, so the fallback must be seen to have ink.
    EXPECT_GT(inkedPixels(QPixmap::fromImage(unknown)), 10);
    // An icon without a colour follows the palette; disabled ones are fainter but still drawn.
    const QIcon icon = MirtIcons::icon(u"search"_s);
    EXPECT_GT(inkedPixels(icon.pixmap(24, QIcon::Normal)), 10);
    // Fading lowers the alpha, and inkedPixels skips whatever is at 64 or below, so a single
    // counted pixel is enough here.
    EXPECT_GT(inkedPixels(icon.pixmap(24, QIcon::Disabled)), 0);
}

}  // namespace
