/*
 * Draws named icons as glyphs of an icon font. A name is looked up in a sorted table to get a code
 * point, and an unknown name is logged and replaced by a fallback glyph. The icon and pixmap calls
 * both end in paintGlyph(), which first tries the font read directly from its file and turns to
 * the application's font database when that fails. The fonts read from the file are kept per pixel
 * size in one global object that goes away with the application.
 */
#include "core/widgets/mirt_icons.h"

#include "core/config/theme/app_theme.h"
#include "core/config/theme/icon_font_file.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QLoggingCategory>
#include <QtCore/QThread>
#include <QtGui/QGlyphRun>
#include <QtGui/QGuiApplication>
#include <QtGui/QIconEngine>
#include <QtGui/QPainter>
#include <QtGui/QPalette>
#include <QtGui/QRawFont>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

// Names missing from the table are reported under this category.
Q_LOGGING_CATEGORY(lcMirtIcons, "velkin.ui.icons")

namespace {

// name points to a string literal, so it stays valid for the whole run. A code point of 0 means
// "not found" in glyphOf() and cannot be used for an entry.
struct Glyph {
    const char16_t* name;
    char32_t codePoint;
};

// Names as the views write them; "_outlined" forms map to the outline glyph where the font has
// one, else to the filled glyph (the selected state is then told by the indicator, not the icon).
// Sorted by name for the binary search.
constexpr std::array kGlyphs = std::to_array<Glyph>({
        {u"access_time", 0xe192},
        {u"account_circle", 0xe853},
        {u"add", 0xe145},
        {u"add_circle_outline", 0xe148},
        {u"add_photo_alternate", 0xe43e},
        {u"add_reaction_outlined", 0xe1d3},
        {u"alternate_email", 0xe0e6},
        {u"arrow_back", 0xe5c4},
        {u"arrow_downward", 0xe5db},
        {u"attach_file", 0xe226},
        {u"block", 0xe14b},
        {u"bluetooth_audio", 0xe60f},
        {u"broken_image", 0xe3ad},
        {u"broken_image_outlined", 0xe3ad},
        {u"bug_report", 0xe868},
        {u"calendar_today", 0xe935},
        {u"call", 0xe0b0},
        {u"call_end", 0xe0b1},
        {u"call_outlined", 0xe0b0},
        {u"camera_alt", 0xe3b0},
        {u"camera_alt_outlined", 0xe3b0},
        {u"cameraswitch", 0xefeb},
        {u"campaign", 0xef49},
        {u"chat", 0xe0b7},
        {u"chat_bubble", 0xe0ca},
        {u"chat_bubble_outline", 0xe0cb},
        {u"check", 0xe5ca},
        {u"check_circle", 0xe86c},
        {u"checklist", 0xe6b1},
        {u"checklist_outlined", 0xe6b1},
        {u"chevron_left", 0xe5cb},
        {u"chevron_right", 0xe5cc},
        {u"close", 0xe5cd},
        {u"cloud", 0xe2bd},
        {u"cloud_off", 0xe2c1},
        {u"content_copy", 0xe14d},
        {u"content_cut", 0xe14e},
        {u"content_paste", 0xe14f},
        {u"crop_free", 0xe3c2},
        {u"crop_square", 0xe3c6},
        {u"dark_mode", 0xe51c},
        {u"delete", 0xe872},
        {u"delete_forever", 0xe92b},
        {u"delete_outline", 0xe92e},
        {u"description", 0xe873},
        {u"download", 0xf090},
        {u"drag_handle", 0xe25d},
        {u"edit", 0xe3c9},
        {u"emoji_emotions", 0xea22},
        {u"emoji_emotions_outlined", 0xea22},
        {u"equalizer", 0xe01d},
        {u"error", 0xe000},
        {u"error_outline", 0xe001},
        {u"event_available", 0xe614},
        {u"event_note", 0xe616},
        {u"expand_less", 0xe5ce},
        {u"expand_more", 0xe5cf},
        {u"flag", 0xe153},
        {u"format_list_bulleted", 0xe241},
        {u"forum", 0xe0bf},
        {u"forward", 0xe154},
        {u"graphic_eq", 0xe1b8},
        {u"grid_on", 0xe3ec},
        {u"grid_view", 0xe9b0},
        {u"group", 0xe7ef},
        {u"group_add", 0xe7f0},
        {u"groups", 0xf233},
        {u"headset", 0xe310},
        {u"hearing", 0xe023},
        {u"help_outline", 0xe8fd},
        {u"home", 0xe88a},
        {u"hourglass_empty", 0xe88b},
        {u"image", 0xe3f4},
        {u"image_outlined", 0xe3f4},
        {u"info_outline", 0xe88f},
        {u"insert_drive_file", 0xe24d},
        {u"keyboard", 0xe312},
        {u"keyboard_arrow_down", 0xe313},
        {u"label", 0xe892},
        {u"label_off", 0xe9b6},
        {u"light_mode", 0xe518},
        {u"lightbulb", 0xe0f0},
        {u"lightbulb_outline", 0xe90f},
        {u"list", 0xe896},
        {u"lock", 0xe897},
        {u"lock_open", 0xe898},
        {u"login", 0xea77},
        {u"logout", 0xe9ba},
        {u"meeting_room", 0xeb4f},
        {u"mic", 0xe029},
        {u"mic_off", 0xe02b},
        {u"minimize", 0xe931},
        {u"more_horiz", 0xe5d3},
        {u"more_vert", 0xe5d4},
        {u"north_east", 0xf1e1},
        {u"notifications", 0xe7f4},
        {u"notifications_active", 0xe7f7},
        {u"notifications_off", 0xe7f6},
        {u"open_in_new", 0xe89e},
        {u"pan_tool", 0xe925},
        {u"pause", 0xe034},
        {u"people", 0xe7fb},
        {u"people_outline", 0xe7fc},
        {u"person", 0xe7fd},
        {u"person_add", 0xe7fe},
        {u"pets", 0xe91d},
        {u"phone", 0xe0cd},
        {u"phone_disabled", 0xe9cc},
        {u"phone_in_talk", 0xe61d},
        {u"phone_missed", 0xe61f},
        {u"photo_camera", 0xe412},
        {u"play_arrow", 0xe037},
        {u"poll", 0xe801},
        {u"poll_outlined", 0xe801},
        {u"power_settings_new", 0xe8ac},
        {u"push_pin", 0xf10d},
        {u"qr_code", 0xef6b},
        {u"receipt", 0xe8b0},
        {u"refresh", 0xe5d5},
        {u"remove_circle_outline", 0xe15d},
        {u"reply", 0xe15e},
        {u"rotate_left", 0xe419},
        {u"rotate_right", 0xe41a},
        {u"save", 0xe161},
        {u"schedule", 0xe8b5},
        {u"screenshot_monitor", 0xec08},
        {u"search", 0xe8b6},
        {u"search_off", 0xea76},
        {u"send", 0xe163},
        {u"sentiment_satisfied_alt", 0xe0ed},
        {u"settings", 0xe8b8},
        {u"settings_outlined", 0xe8b8},
        {u"speaker", 0xe32d},
        {u"stop", 0xe047},
        {u"stop_circle", 0xef71},
        {u"storefront", 0xea12},
        {u"system_update", 0xe62a},
        {u"task_alt", 0xe2e6},
        {u"timer_off", 0xe426},
        {u"title", 0xe264},
        {u"tune", 0xe429},
        {u"undo", 0xe166},
        {u"video_call", 0xe070},
        {u"video_call_outlined", 0xe070},
        {u"videocam", 0xe04b},
        {u"videocam_off", 0xe04c},
        {u"videocam_outlined", 0xe04b},
        {u"visibility", 0xe8f4},
        {u"volume_up", 0xe050},
        {u"warning_amber", 0xf083},
        {u"wifi_off", 0xe648},
});

// Repeats the table's code point for help_outline, the name that fallbackName() returns, so the
// three have to change together.
constexpr char32_t kFallback = 0xe8fd;  // help_outline

// Order goes by UTF-16 unit, where the underscore comes before the lower-case letters: camera_alt
// has to stand before cameraswitch. An entry in the wrong place could be missed by the binary
// search although it is in the table.
bool sorted() {
    return std::is_sorted(kGlyphs.begin(), kGlyphs.end(), [](const Glyph& a, const Glyph& b) {
        return QStringView(a.name) < QStringView(b.name);
    });
}

// Needs an exact, case-sensitive match and returns 0 when there is none.
char32_t glyphOf(QStringView name) {
    // Debug builds check the whole table at each lookup; in release builds the assertion is
    // compiled out.
    Q_ASSERT(sorted());
    const auto it = std::lower_bound(
        kGlyphs.begin(), kGlyphs.end(), name,
        [](const Glyph& g, QStringView n) { return QStringView(g.name) < n; });
    // lower_bound() gives the first entry not less than name, which may be the end or a different
    // name, so both are ruled out.
    return it != kGlyphs.end() && QStringView(it->name) == name ? it->codePoint : 0;
}

// Released with the application object: a font engine must not outlive the font machinery.
// One per pixel size, each sized once from the file's: sizing a copy clones its engine, and with
// it an empty glyph cache, so a copy sized at each paint rendered its glyph anew every time.
struct IconFontsFromFile {
    // file is the font as loaded and serves only as the source of copies; bySize holds the copies
    // that are painted with, keyed by pixel size.
    QRawFont file;
    QHash<int, QRawFont> bySize;
};
IconFontsFromFile* gIconFontsFromFile = nullptr;

// The icon font read straight from its .ttf, at pixelSize. The font database may know the
// family only by its .woff2 twin, which is decompressed at first use and cost the first frame
// several milliseconds; invalid when the file is missing.
const QRawFont& iconFontFromFile(int pixelSize) {
    if (!gIconFontsFromFile) {
        gIconFontsFromFile = new IconFontsFromFile;
        // The 24 is just a starting size, as each copy gets its own below. With no file the font
        // stays invalid, and the disk is not asked again.
        if (QFileInfo::exists(appIconFontFile())) gIconFontsFromFile->file = QRawFont(appIconFontFile(), 24);
        // Runs when the application object is destroyed. Resetting the pointer lets a later
        // application object in the same process load the font anew.
        qAddPostRoutine([] {
            delete gIconFontsFromFile;
            gIconFontsFromFile = nullptr;
        });
    }
    auto& fonts = *gIconFontsFromFile;
    auto it = fonts.bySize.constFind(pixelSize);
    if (it == fonts.bySize.cend()) {
        // An animation through ever new sizes must not grow it without end.
        if (fonts.bySize.size() >= 48) fonts.bySize.clear();
        QRawFont sized = fonts.file;
        // An invalid font is stored unsized, so later calls get the same answer quickly and
        // paintGlyph() takes its other path.
        if (sized.isValid()) sized.setPixelSize(pixelSize);
        it = fonts.bySize.insert(pixelSize, sized);
    }
    // The reference points into the hash, and asking for another size may insert into it or, with
    // 48 sizes held, empty it first. Callers have to finish with it before the next call.
    return *it;
}

// Centred in rect as drawText(rect, Qt::AlignCenter) places it: the advance across, the
// ascent plus descent down. False when the file lacks the glyph, and off the UI thread, where
// the shared font engine must not be used.
bool paintGlyphFromFile(QPainter* painter, const QRect& rect, char32_t glyph) {
    // Has to come before the font is fetched, since the global cache has no lock. Returning false
    // sends other threads to the drawText() path.
    if (!qApp || QThread::currentThread() != qApp->thread()) return false;
    // The shorter side sets the size, so the glyph fits a rectangle that is not square.
    const QRawFont& raw = iconFontFromFile(std::min(rect.width(), rect.height()));
    if (!raw.isValid() || !raw.supportsCharacter(glyph)) return false;
    const QList<quint32> index = raw.glyphIndexesForString(QString::fromUcs4(&glyph, 1));
    // Glyph index 0 is the font's "missing glyph" box, which must not be painted as an icon.
    if (index.size() != 1 || index.first() == 0) return false;
    const qreal advance = raw.advancesForGlyphIndexes(index).value(0).x();
    QGlyphRun run;
    run.setRawFont(raw);
    run.setGlyphIndexes(index);
    run.setPositions({QPointF(0, 0)});
    // In a rectangle at the origin, 40 wide and 24 high, a glyph with advance 24, ascent 22 and
    // descent 2 gets its baseline at x = 8 and y = 22.
    const QPointF baseline(rect.x() + (rect.width() - advance) / 2,
                           rect.y() + (rect.height() - raw.ascent() - raw.descent()) / 2 + raw.ascent());
    painter->drawGlyphRun(baseline, run);
    return true;
}

// Tries the file's font first and returns if that worked. Each try saves and restores the painter,
// so the caller's pen, font and hints come back unchanged.
void paintGlyph(QPainter* painter, const QRect& rect, char32_t glyph, QColor color) {
    painter->save();
    painter->setRenderHint(QPainter::TextAntialiasing);
    painter->setPen(color);
    const bool drawn = paintGlyphFromFile(painter, rect, glyph);
    painter->restore();
    if (drawn) return;
    // Needed only on this path, because drawText() finds the font by its family name.
    AppTheme::installFonts();
    QFont font(MirtIcons::fontFamily());
    font.setPixelSize(std::min(rect.width(), rect.height()));
    // Without merging, Qt does not take the glyph from some other font when the family lacks it;
    // these are private-use code points, for which another font could hold an unrelated picture.
    font.setStyleStrategy(QFont::NoFontMerging);
    painter->save();
    painter->setRenderHint(QPainter::TextAntialiasing);
    painter->setFont(font);
    painter->setPen(color);
    painter->drawText(rect, Qt::AlignCenter, QString::fromUcs4(&glyph, 1));
    painter->restore();
}

// Keeps just the code point and colour and draws the glyph at whatever size is asked for, so one
// icon stays sharp at each size and pixel ratio.
class GlyphEngine final : public QIconEngine {
public:
    GlyphEngine(char32_t glyph, QColor color) : _glyph(glyph), _color(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // An invalid colour means "follow the application": the palette is read at each paint, so
        // a later palette change shows in the next drawing.
        QColor color = _color.isValid() ? _color : QGuiApplication::palette().color(QPalette::WindowText);
        // Fades relative to the colour's own alpha: 0.5 becomes 0.19. The other modes are painted
        // like the normal one.
        if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * 0.38f);
        paintGlyph(painter, rect, _glyph, color);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pm(size);
        // A new pixmap has undefined contents, and the glyph covers only part of it.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(), size), mode, state);
        return pm;
    }

    // QIcon clones the engine when a shared icon is about to change, so both fields have to be
    // carried over.
    QIconEngine* clone() const override { return new GlyphEngine(_glyph, _color); }
    QString key() const override { return u"MirtGlyph"_s; }

private:
    char32_t _glyph;
    QColor _color;
};

// Logs on each call with an unknown name, then returns a glyph that can be drawn, so its callers
// need no check for 0.
char32_t glyphOrFallback(const QString& name) {
    if (const char32_t g = glyphOf(name)) return g;
    qCWarning(lcMirtIcons) << "no icon named" << name << "- drawing the fallback";
    return kFallback;
}

}  // namespace

QString MirtIcons::fontFamily() { return u"Material Icons"_s; }
QString MirtIcons::fallbackName() { return u"help_outline"_s; }

// Gives 0 for an unknown name, without the warning or fallback of icon() and pixmap(), so it can
// be used to test whether a name exists.
char32_t MirtIcons::codePoint(QStringView name) { return glyphOf(name); }

QStringList MirtIcons::names() {
    QStringList out;
    // fromUtf16() reads up to the terminating zero of the literal.
    for (const auto& g : kGlyphs) out.append(QString::fromUtf16(g.name));
    return out;
}

QIcon MirtIcons::icon(const QString& name, const QColor& color) {
    // The QIcon takes ownership of the engine. The name is resolved here, so a wrong one is logged
    // when the icon is made and not at each paint.
    return QIcon(new GlyphEngine(glyphOrFallback(name), color));
}

// Uses the colour as given; the palette default for an invalid colour exists only in icons made by
// icon().
QPixmap MirtIcons::pixmap(const QString& name, int pixelSize, const QColor& color,
                          qreal devicePixelRatio) {
    // Size in device pixels: 24 at a ratio of 1.5 gives a side of 36.
    const int side = qRound(pixelSize * devicePixelRatio);
    QPixmap pm(side, side);
    pm.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is changed and returned.
        QPainter p(&pm);
        paintGlyph(&p, QRect(0, 0, side, side), glyphOrFallback(name), color);
    }
    // Set only after painting. Were it set earlier, the painter would work in logical units, and
    // the 36 wide rectangle of the example would overrun an area 24 wide.
    pm.setDevicePixelRatio(devicePixelRatio);
    return pm;
}
