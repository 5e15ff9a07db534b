/*
 * Drives the screenshot overlay as a user would, from selecting and drawing to undo, output and
 * cancel, and checks both its state and its painted pixels. Mostly a rig shows the overlay over a
 * plain grey capture and records what its callbacks deliver. The first drag makes the selection
 * and later ones draw inside it, so the order of drags matters in each test. Mouse positions are
 * in window units, while selections and annotations are in image pixels; the two agree only where
 * window and image have the same size. Output may be rendered on another thread, so a test that
 * expects an image has to keep events running until it arrives.
 */
#include "features/screenshot/overlay/screenshot_overlay.h"
#include "foundation/errors/mirt_error.h"

#include "support/await.h"
#include "support/console_capture.h"

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

using namespace Qt::StringLiterals;

namespace {

// Stands in for a render that fails. The co_return after the throw makes it a coroutine, so the
// error is carried by the task and appears when that is awaited.
QCoro::Task<QByteArray> overlayRenderFails(QImage, PixelRect, std::vector<ScreenshotAnnotation>) {
    throw MirtError(u"too large"_s);
    co_return {};
}

// Shows an overlay and collects its callbacks. These capture this, so a rig must stay where it was
// built. The overlay is declared last and so is destroyed first, while the members its callbacks
// write to still exist.
struct OverlayRig {
    int cancels = 0;
    QList<std::pair<ScreenshotOutputAction, QByteArray>> outputs;
    // The function the overlay hands out for Escape; calling it plays the part of the controller.
    // It returns true when it has dealt with the key.
    std::function<bool()> interceptor;
    std::unique_ptr<ScreenshotOverlay> overlay;

    // A capture of imageW × imageH grey pixels shown in a window of windowW × windowH.
    OverlayRig(int imageW, int imageH, int windowW, int windowH, ScreenshotRender render = {},
               std::optional<QString> label = std::nullopt) {
        ScreenshotOverlayParams p;
        QImage image(imageW, imageH, QImage::Format_RGB32);
        image.fill(QColor(0x80, 0x80, 0x80));
        p.image = image;
        // RGB32 rows have no padding, so these are width × height × 4 bytes. This constructor
        // copies them, so they do not depend on the local image.
        p.bytes = QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        // Monitors are given in image pixels; here a single one covers the capture.
        p.monitors = {PixelRect{0, 0, imageW, imageH}};
        p.targetLabel = std::move(label);
        p.onCancel = [this] { ++cancels; };
        p.onOutput = [this](ScreenshotOutputAction a, QByteArray png) { outputs.append({a, png}); };
        p.onEscapeInterceptor = [this](std::function<bool()> fn) { interceptor = std::move(fn); };
        // Without a render of its own a test gets the real one, which works off the main thread.
        p.render = render ? render : ScreenshotRender(&screenshotRenderOffThread);
        overlay = std::make_unique<ScreenshotOverlay>(std::move(p));
        overlay->resize(windowW, windowH);
        overlay->show();
        // Lets the show and resize events pass before a test sends mouse input.
        drainEvents();
    }
    QWidget* canvas() { return overlay->findChild<QWidget*>(u"screenshotCanvas"_s); }
    template <class W = QWidget>
    W* key(const QString& name) { return overlay->findChild<W*>(name); }
    // Positions are in canvas units. The move is split at the halfway point, so a stroke receives
    // a position between its ends as well.
    void drag(QPoint from, QPoint to) {
        QTest::mousePress(canvas(), Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(canvas(), (from + to) / 2);
        QTest::mouseMove(canvas(), to);
        QTest::mouseRelease(canvas(), Qt::LeftButton, Qt::NoModifier, to);
    }
    void click(const QString& name) { QTest::mouseClick(key<QAbstractButton>(name), Qt::LeftButton); }
};

TEST(ScreenshotOverlay, TinyDragLeavesNoSelectionAndTheHintStays) {
    OverlayRig rig(200, 200, 200, 200);
    EXPECT_TRUE(rig.key<QLabel>(u"screenshotHint"_s)->isVisible());
    // 3 wide and 100 high: the narrow side alone is enough to reject the drag.
    rig.drag({10, 10}, {13, 110});
    EXPECT_FALSE(rig.overlay->selection());
    EXPECT_TRUE(rig.key<QLabel>(u"screenshotHint"_s)->isVisible());
    EXPECT_FALSE(rig.key(u"screenshotToolbar"_s)->isVisible());
    rig.drag({10, 10}, {110, 60});
    // Window and image are both 200 × 200, so the selection has the same numbers as the drag.
    EXPECT_EQ(rig.overlay->selection(), (PixelRect{10, 10, 100, 50}));
    EXPECT_FALSE(rig.key<QLabel>(u"screenshotHint"_s)->isVisible());
    EXPECT_TRUE(rig.key(u"screenshotToolbar"_s)->isVisible());
    // Without a room the send button says it copies.
    EXPECT_EQ(rig.key<QPushButton>(u"screenshotSend"_s)->toolTip(), u"複製（無可傳送的聊天室）"_s);
}

TEST(ScreenshotOverlay, StrokesStayInsideTheSelection) {
    OverlayRig rig(200, 200, 200, 200);
    rig.drag({20, 20}, {120, 80});
    // No tool has been clicked yet, so this also shows that the pen is the tool to begin with.
    rig.drag({50, 50}, {190, 50});  // the pen leaves on the right
    ASSERT_EQ(rig.overlay->annotations().size(), 1u);
    const auto& pen = std::get<PenAnnotation>(rig.overlay->annotations()[0]);
    // The last point is held at the selection's right edge, 120, although the mouse went on to
    // 190.
    EXPECT_EQ(pen.points.back(), QPointF(120, 50));
    EXPECT_EQ(pen.strokeWidth, 3);

    rig.click(u"screenshotTool_mosaic"_s);
    // Cut to the selection, this drag covers only 100 to 120 across and 60 to 80 down.
    rig.drag({100, 60}, {190, 190});
    ASSERT_EQ(rig.overlay->annotations().size(), 2u);
    const auto& mosaic = std::get<MosaicAnnotation>(rig.overlay->annotations()[1]);
    // Without this check an empty list would let the loop below pass with nothing tested.
    ASSERT_FALSE(mosaic.blocks.empty());
    for (const MosaicBlock& b : mosaic.blocks) {
        EXPECT_GE(b.rect.x, 100);
        EXPECT_LE(b.rect.right(), 120);
        EXPECT_LE(b.rect.bottom(), 80);
    }
    // A press outside the selection draws nothing.
    rig.click(u"screenshotTool_rect"_s);
    rig.drag({150, 150}, {160, 160});
    EXPECT_EQ(rig.overlay->annotations().size(), 2u);
}

TEST(ScreenshotOverlay, TextEntryCommitsTrimmedTextAndEscapeOnlyClosesIt) {
    OverlayRig rig(200, 200, 200, 200);
    rig.drag({20, 20}, {180, 180});
    rig.click(u"screenshotTool_text"_s);
    QTest::mouseClick(rig.canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    // The same field is used for each entry, so this pointer stays good while the entry closes and
    // opens again.
    auto* field = rig.key<QLineEdit>(u"screenshotTextField"_s);
    ASSERT_TRUE(field->isVisible());
    field->setText(u"   "_s);
    // Return on text that is blank after trimming closes the entry and adds no annotation.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(rig.overlay->annotations().empty());
    EXPECT_FALSE(field->isVisible());

    QTest::mouseClick(rig.canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    field->setText(u"丟棄"_s);
    ASSERT_TRUE(rig.interceptor);
    EXPECT_TRUE(rig.interceptor());  // the controller's Escape: closes the entry
    EXPECT_FALSE(rig.overlay->textEntryOpen());
    EXPECT_EQ(rig.cancels, 0);

    QTest::mouseClick(rig.canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    field->setText(u"  說明  "_s);
    // This Escape must stop at the entry: if it also reached the overlay, cancels would rise.
    QTest::keyClick(field, Qt::Key_Escape);  // the field's own Escape
    EXPECT_FALSE(rig.overlay->textEntryOpen());
    EXPECT_EQ(rig.cancels, 0);

    QTest::mouseClick(rig.canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    field->setText(u"  說明  "_s);
    QTest::mouseClick(rig.canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(170, 170));  // commits, opens another
    ASSERT_EQ(rig.overlay->annotations().size(), 1u);
    EXPECT_EQ(std::get<TextAnnotation>(rig.overlay->annotations()[0]).text, u"說明"_s);
    EXPECT_TRUE(rig.overlay->textEntryOpen());
    // Closes the second entry first, since with one open Escape does not cancel. The Escape below
    // then finds none and cancels once.
    EXPECT_TRUE(rig.interceptor());
    QTest::keyClick(rig.overlay.get(), Qt::Key_Escape);
    EXPECT_EQ(rig.cancels, 1);
}

TEST(ScreenshotOverlay, UndoKeyUndoButtonAndReselect) {
    OverlayRig rig(200, 200, 200, 200);
    rig.drag({10, 10}, {190, 190});
    auto* undo = rig.key<QToolButton>(u"screenshotUndo"_s);
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_EQ(undo->toolTip(), u"復原（Ctrl+Z）"_s);
    rig.click(u"screenshotTool_rect"_s);
    rig.drag({20, 20}, {60, 60});
    rig.drag({70, 70}, {90, 90});
    EXPECT_EQ(rig.overlay->annotations().size(), 2u);
    EXPECT_TRUE(undo->isEnabled());
    // Undo takes the newest annotation, so the rectangle from (20, 20) to (60, 60) remains, 40 on
    // each side.
    QTest::keyClick(rig.overlay.get(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(rig.overlay->annotations().size(), 1u);
    EXPECT_EQ(std::get<RectAnnotation>(rig.overlay->annotations()[0]).rect, QRectF(20, 20, 40, 40));
    rig.click(u"screenshotUndo"_s);
    EXPECT_TRUE(rig.overlay->annotations().empty());
    EXPECT_FALSE(undo->isEnabled());

    rig.drag({20, 20}, {60, 60});
    // Selecting anew drops the drawings together with the selection and brings the hint back.
    rig.click(u"screenshotReselect"_s);
    EXPECT_FALSE(rig.overlay->selection());
    EXPECT_TRUE(rig.overlay->annotations().empty());
    EXPECT_TRUE(rig.key<QLabel>(u"screenshotHint"_s)->isVisible());
}

TEST(ScreenshotOverlay, RetinaScaleStrokesAndOutline) {
    // 2880 / 1440 = 2 image pixels per window unit, so x from 100 to 400 becomes 200 with a width
    // of 600.
    OverlayRig rig(2880, 1800, 1440, 900);
    EXPECT_EQ(rig.overlay->pixelsPerLogical(), 2.0);
    rig.drag({100, 100}, {400, 300});
    EXPECT_EQ(rig.overlay->selection(), (PixelRect{200, 200, 600, 400}));
    rig.drag({150, 200}, {350, 200});  // a level pen stroke
    const auto& pen = std::get<PenAnnotation>(rig.overlay->annotations()[0]);
    // The width of 3 window units is stored in image pixels: 3 × 2 = 6.
    EXPECT_EQ(pen.strokeWidth, 6);
    rig.click(u"screenshotCopy"_s);
    const QDeadlineTimer deadline(10000);
    // The render finishes on another thread and its result arrives through events. The deadline
    // turns a missing result into a failed check instead of a hang.
    while (rig.outputs.isEmpty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    ASSERT_EQ(rig.outputs.size(), 1);
    EXPECT_EQ(rig.outputs[0].first, ScreenshotOutputAction::copy);
    QImage png;
    ASSERT_TRUE(png.loadFromData(rig.outputs[0].second, "PNG"));
    // The output holds only the selection, at the capture's full resolution.
    EXPECT_EQ(png.size(), QSize(600, 400));
    int red = 0;  // the stroke's rows at image x = 400
    for (int y = 0; y < png.height(); ++y) {
        // The output starts at image x = 200, so its column 200 is image column 400, within the
        // stroke. The grey background has red at 0x80, well below the threshold.
        if (qRed(png.pixel(200, y)) > 200 && qGreen(png.pixel(200, y)) < 100) ++red;
    }
    EXPECT_EQ(red, 6);

    // The overlay paints one device pixel per image pixel at a device ratio of 2.
    QImage painted(2880, 1800, QImage::Format_RGB32);
    painted.setDevicePixelRatio(2);
    {
        QPainter p(&painted);
        rig.overlay->paintCanvas(p);
    }
    int blue = 0;  // the outline's rows through the top edge at x = 500
    // The selection's top edge lies at image y = 200, in the middle of these rows, and x = 500 is
    // well away from its corners. Four rows are two window units at a ratio of 2.
    for (int y = 190; y < 210; ++y) {
        if (painted.pixel(500, y) == ScreenshotOverlay::kSelectionBlue) ++blue;
    }
    EXPECT_EQ(blue, 4);
}

// Records the rectangle of each paint of a widget.
class PaintRects final : public QObject {
public:
    QList<QRect> rects;
    // Only records: the result of the base class lets the paint go on as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) rects.append(static_cast<QPaintEvent*>(event)->rect());
        return QObject::eventFilter(watched, event);
    }
};

TEST(ScreenshotOverlay, APenMoveRepaintsOnlyItsSegment) {
    OverlayRig rig(2880, 1800, 1440, 900);
    // The selection is made before the filter is installed, so its own repaints are not recorded.
    rig.drag({100, 100}, {1300, 800});
    PaintRects paints;
    rig.canvas()->installEventFilter(&paints);
    QTest::mousePress(rig.canvas(), Qt::LeftButton, Qt::NoModifier, {400, 400});
    drainEvents();
    // Drops the paints caused by the press, so that the first one left belongs to the move.
    paints.rects.clear();
    QTest::mouseMove(rig.canvas(), {430, 410});
    const QDeadlineTimer deadline(5000);
    while (paints.rects.isEmpty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    ASSERT_FALSE(paints.rects.isEmpty());
    const QRect dirty = paints.rects.constFirst();
    // The segment with its 3-pixel stroke, and not much more.
    EXPECT_TRUE(dirty.contains(QRect(QPoint(398, 398), QPoint(432, 412)))) << dirty.x() << "," << dirty.y() << " "
                                                                          << dirty.width() << "x" << dirty.height();
    // The segment is 30 × 10 before its stroke, and the canvas is 1440 × 900, so repainting the
    // whole selection would fail clearly.
    EXPECT_LT(dirty.width(), 50);
    EXPECT_LT(dirty.height(), 30);
    QTest::mouseRelease(rig.canvas(), Qt::LeftButton, Qt::NoModifier, {430, 410});
    ASSERT_EQ(rig.overlay->annotations().size(), 1u);
}

TEST(ScreenshotOverlay, PaintsTheCapturePlainInsideAndDimOutsideAtEachSize) {
    // Four columns of colour, ten image pixels wide each.
    ScreenshotOverlayParams p;
    QImage image(40, 20, QImage::Format_RGB32);
    const QRgb columns[] = {qRgb(200, 0, 0), qRgb(0, 200, 0), qRgb(0, 0, 200), qRgb(200, 200, 0)};
    for (int x = 0; x < 40; ++x) {
        for (int y = 0; y < 20; ++y) image.setPixel(x, y, columns[x / 10]);
    }
    p.image = image;
    p.monitors = {PixelRect{0, 0, 40, 20}};
    ScreenshotOverlay overlay(std::move(p));
    // At half size each ten-pixel column takes five window units, hence x / 5 in the first loop.
    overlay.resize(20, 10);
    auto paint = [&overlay] {
        QImage out(overlay.size(), QImage::Format_ARGB32_Premultiplied);
        // Magenta occurs nowhere in the capture, so a pixel left unpainted cannot match an
        // expected colour.
        out.fill(Qt::magenta);
        QPainter painter(&out);
        overlay.paintCanvas(painter);
        return out;
    };
    // Blends the dimming over a single pixel with QPainter itself, so the expected value has the
    // same rounding as a painted one.
    auto dimmed = [](QRgb c) {
        QImage one(1, 1, QImage::Format_ARGB32_Premultiplied);
        one.fill(c);
        QPainter(&one).fillRect(0, 0, 1, 1, QColor(0, 0, 0, 0x73));
        return one.pixel(0, 0);
    };
    const QImage nothingSelected = paint();
    for (int x = 0; x < 20; ++x) EXPECT_EQ(nothingSelected.pixel(x, 5), dimmed(columns[x / 5])) << x;

    // Calls the pointer handlers directly, as this overlay is never shown. From 5 to 15 at scale 2
    // gives image x = 10 and a width of 20.
    overlay.pointerDown({5, 0}, Qt::LeftButton);  // the two middle columns
    overlay.pointerMove({15, 10});
    overlay.pointerUp();
    ASSERT_EQ(overlay.selection(), (PixelRect{10, 0, 20, 20}));
    const struct {
        QSize window;
        int x;
        QRgb expected;
    } cases[] = {
        {{20, 10}, 2, dimmed(columns[0])},  {{20, 10}, 8, columns[1]}, {{20, 10}, 12, columns[2]},
        {{20, 10}, 18, dimmed(columns[3])}, {{40, 20}, 4, dimmed(columns[0])}, {{40, 20}, 16, columns[1]},
        {{40, 20}, 24, columns[2]},         {{40, 20}, 36, dimmed(columns[3])},
    };
    for (const auto& c : cases) {
        // The selection is kept in image pixels, so it still covers the middle columns at the new
        // size. The sampled x positions keep clear of its edges, where the outline is drawn.
        overlay.resize(c.window);  // a new size paints the capture anew at that size
        const QImage painted = paint();
        EXPECT_EQ(painted.pixel(c.x, c.window.height() / 2), c.expected) << c.window.width() << " " << c.x;
    }
}

TEST(ScreenshotOverlay, FailedRenderShowsTheMessageAndStaysUsable) {
    ConsoleCapture console;
    OverlayRig rig(200, 200, 200, 200, ScreenshotRender(&overlayRenderFails), u"設計部"_s);
    EXPECT_EQ(rig.key<QPushButton>(u"screenshotSend"_s)->toolTip(), u"傳送到「設計部」"_s);
    rig.drag({10, 10}, {190, 190});
    rig.click(u"screenshotSend"_s);
    // Draining is enough here, since this render fails at once without a thread.
    drainEvents();
    // Busy must be cleared on failure too, or the overlay would not be ready for another try.
    EXPECT_FALSE(rig.overlay->busy());
    auto* message = rig.key<QLabel>(u"screenshotMessage"_s);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), u"無法產生圖片，請縮小範圍再試一次"_s);
    EXPECT_EQ(console.starting(u"[screenshot] 輸出失敗："_s), QStringList{u"[screenshot] 輸出失敗：too large"_s});
    // A failed render must not reach onOutput, not even with empty bytes.
    EXPECT_TRUE(rig.outputs.isEmpty());
    rig.click(u"screenshotReselect"_s);
    rig.drag({10, 10}, {50, 50});
    EXPECT_TRUE(rig.overlay->selection());
}

}  // namespace
