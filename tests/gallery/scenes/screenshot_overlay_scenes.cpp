// The screenshot overlay over a painted desktop: no selection, a selection with its toolbar,
// annotations, a text entry, busy, and the failure banner.
#include "features/screenshot/overlay/screenshot_overlay.h"
#include "foundation/async/completer.h"
#include "foundation/errors/mirt_error.h"
#include "gallery.h"

#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QLineEdit>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// A desktop at twice the stage's size: a wallpaper, a chat window and an editor.
QImage galleryShotDesktop(QSize stage) {
    // The picture has two pixels for each unit of the stage, so a stage of 1200 by 750 gives 2400
    // by 1500 pixels. The painter is scaled by 2 below, and all drawing code after that uses stage
    // units.
    QImage image(stage * 2, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(2, 2);
    QLinearGradient sky(0, 0, stage.width(), stage.height());
    sky.setColorAt(0, QColor(0x2b, 0x5d, 0x8c));
    sky.setColorAt(1, QColor(0x7a, 0x4e, 0x9c));
    p.fillRect(QRect(QPoint(0, 0), stage), sky);
    auto window = [&](QRect r, QColor body, QString title) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 60));
        // The shadow is the window's own shape moved down by 4 and drawn first, so only its lower
        // edge shows.
        p.drawRoundedRect(r.translated(0, 4), 8, 8);
        p.setBrush(body);
        p.drawRoundedRect(r, 8, 8);
        p.setBrush(body.darker(112));
        p.drawRoundedRect(QRect(r.topLeft(), QSize(r.width(), 30)), 8, 8);
        p.setPen(QColor(0x30, 0x30, 0x30));
        QFont f = p.font();
        f.setPixelSize(13);
        p.setFont(f);
        // drawText with a point places the baseline, hence the 20 units down into a title bar 30
        // high. The font set here stays on the painter and is used for the cells and the bubbles
        // too.
        p.drawText(r.adjusted(12, 0, 0, 0).topLeft() + QPoint(0, 20), title);
    };
    window(QRect(60, 50, 520, 420), QColor(0xfa, 0xfa, 0xfa), u"季度報告.xlsx"_s);
    for (int row = 0; row < 10; ++row) {
        for (int col = 0; col < 4; ++col) {
            p.setPen(QColor(0xdd, 0xdd, 0xdd));
            p.setBrush(row == 0 ? QColor(0xe0, 0xf2, 0xf1) : QColor(Qt::white));
            // Four columns of 122 from x 76 end at 564, and ten rows of 34 from y 100 end at 440,
            // so the table stays inside the window drawn above.
            const QRect cell(76 + col * 122, 100 + row * 34, 122, 34);
            p.drawRect(cell);
            p.setPen(QColor(0x44, 0x44, 0x44));
            // The figures are computed, not random, so the picture is the same on each run. The
            // formula gives three digits: row 1, column 2 is 37 + 182 + 100 = 319.
            p.drawText(cell.adjusted(8, 0, 0, 0), Qt::AlignVCenter,
                       row == 0 ? QStringList{u"部門"_s, u"第一季"_s, u"第二季"_s, u"成長"_s}[col]
                                : QString::number((row * 37 + col * 91) % 900 + 100));
        }
    }
    window(QRect(640, 120, 480, 520), QColor(0xff, 0xff, 0xff), u"Velkin"_s);
    const QStringList lines{u"明天的會議改到下午三點"_s, u"好，我把簡報更新一下"_s, u"記得帶上第二季的數字"_s};
    for (int i = 0; i < lines.size(); ++i) {
        // Odd lines are one's own messages, on the right. Their bubbles end at x 1100, inside the
        // window's edge at 1120.
        const bool mine = i % 2 == 1;
        const QRect bubble(mine ? 860 : 660, 180 + i * 64, 240, 40);
        p.setPen(Qt::NoPen);
        p.setBrush(mine ? QColor(0xb2, 0xdf, 0xdb) : QColor(0xee, 0xee, 0xee));
        p.drawRoundedRect(bubble, 14, 14);
        p.setPen(QColor(0x22, 0x22, 0x22));
        p.drawText(bubble.adjusted(14, 0, 0, 0), Qt::AlignVCenter, lines[i]);
    }
    return image;
}

// Waits on a completer that nobody completes, so an output that has started stays in its busy
// state. The completer is taken by value and lives in the coroutine's frame.
QCoro::Task<QByteArray> galleryShotNever(Completer<QByteArray> never, QImage, PixelRect,
                                         std::vector<ScreenshotAnnotation>) {
    co_return co_await never;
}

QCoro::Task<QByteArray> galleryShotFails(QImage, PixelRect, std::vector<ScreenshotAnnotation>) {
    throw MirtError(u"too large"_s);
    // Not reached, but it makes this function a coroutine. Without it the error would be thrown at
    // the call itself instead of being stored in the task and raised where the task is awaited.
    co_return {};
}

// Covers the stage with an overlay over the painted desktop. Without a render function it gets one
// that never finishes, and the failure scene passes its own.
ScreenshotOverlay* galleryShotOverlay(GalleryStage& stage, ScreenshotRender render = {}) {
    const QSize size = stage.root->size();
    ScreenshotOverlayParams p;
    p.image = galleryShotDesktop(size);
    // Copies the pixels out of the image, so the image must be set first. At 4 bytes a pixel, the
    // 2400 by 1500 desktop takes 14,400,000 bytes.
    p.bytes = QByteArray(reinterpret_cast<const char*>(p.image.constBits()), p.image.sizeInBytes());
    // One monitor, measured in the image's pixels and not in stage units.
    p.monitors = {PixelRect{0, 0, p.image.width(), p.image.height()}};
    p.targetLabel = u"產品設計部"_s;
    if (render) {
        p.render = std::move(render);
    } else {
        auto never = std::make_shared<Completer<QByteArray>>();
        stage.keep.push_back(never);
        p.render = [never](QImage i, PixelRect r, std::vector<ScreenshotAnnotation> a) {
            return galleryShotNever(*never, std::move(i), r, std::move(a));
        };
    }
    auto* overlay = new ScreenshotOverlay(std::move(p), stage.root);
    overlay->setGeometry(stage.root->rect());
    overlay->show();
    return overlay;
}

// Releasing takes no position, so the last move decides where the drag ends. The move to the
// midpoint makes it a drag in steps, as a real pointer would send it.
void galleryShotDrag(ScreenshotOverlay* overlay, QPointF from, QPointF to) {
    overlay->pointerDown(from, Qt::LeftButton);
    overlay->pointerMove((from + to) / 2);
    overlay->pointerMove(to);
    overlay->pointerUp();
}

// The first drag has no tool set and makes the selection. The later ones draw, and their points
// all lie between (70, 60) and (600, 420), inside that selection. A tool must be chosen before its
// drag.
void galleryShotAnnotate(ScreenshotOverlay* overlay) {
    galleryShotDrag(overlay, {70, 60}, {600, 420});
    overlay->setTool(ScreenshotTool::rect);
    galleryShotDrag(overlay, {190, 160}, {330, 200});
    overlay->setTool(ScreenshotTool::arrow);
    overlay->setColor(0xFF1E88E5);
    galleryShotDrag(overlay, {470, 330}, {345, 215});
    overlay->setTool(ScreenshotTool::mosaic);
    galleryShotDrag(overlay, {440, 230}, {560, 300});
    overlay->setTool(ScreenshotTool::pen);
    overlay->setColor(0xFFE53935);
    overlay->pointerDown({100, 380}, Qt::LeftButton);
    // Twenty points, 8 units apart, from x 108 to 260, on a wave of at most 12 units around y 380.
    // Dividing by 2.0 keeps the half steps that make the curve smooth.
    for (int i = 1; i <= 20; ++i) overlay->pointerMove({100 + i * 8.0, 380 + 12 * std::sin(i / 2.0)});
    overlay->pointerUp();
}

// The fixed coordinates of the desktop and of the drags are chosen for this size; the chat window
// alone reaches x 1120 and y 640.
const QSize kShotStage(1200, 750);

GALLERY_SCENE(u"screenshot-overlay-start"_s, kShotStage, [](GalleryStage& stage) { galleryShotOverlay(stage); });

GALLERY_SCENE(u"screenshot-overlay-selection"_s, kShotStage, [](GalleryStage& stage) {
    galleryShotDrag(galleryShotOverlay(stage), {70, 60}, {600, 420});
});

GALLERY_SCENE(u"screenshot-overlay-annotations"_s, kShotStage, [](GalleryStage& stage) {
    galleryShotAnnotate(galleryShotOverlay(stage));
});

GALLERY_SCENE(u"screenshot-overlay-text"_s, kShotStage, [](GalleryStage& stage) {
    auto* overlay = galleryShotOverlay(stage);
    galleryShotAnnotate(overlay);
    overlay->setTool(ScreenshotTool::text);
    // Pressing and releasing at one point, without a move, opens the text entry there. The text is
    // then put into the field and not confirmed, so the picture shows the entry still open.
    overlay->pointerDown({120, 250}, Qt::LeftButton);
    overlay->pointerUp();
    if (auto* field = overlay->findChild<QLineEdit*>(u"screenshotTextField"_s)) field->setText(u"這裡要改"_s);
});

GALLERY_SCENE(u"screenshot-overlay-busy"_s, kShotStage, [](GalleryStage& stage) {
    auto* overlay = galleryShotOverlay(stage);
    galleryShotAnnotate(overlay);
    // The render function given by default never finishes, so the overlay is pictured while it is
    // sending.
    overlay->output(ScreenshotOutputAction::send);
});

GALLERY_SCENE(u"screenshot-overlay-message"_s, kShotStage, [](GalleryStage& stage) {
    // The failing render function is wrapped explicitly, which makes the argument non-empty and
    // keeps galleryShotOverlay() from choosing the endless one.
    auto* overlay = galleryShotOverlay(stage, ScreenshotRender(&galleryShotFails));
    galleryShotAnnotate(overlay);
    overlay->output(ScreenshotOutputAction::copy);
});

}  // namespace
