// The media viewer (an image, a failed video with its hint, an expired file, another file, the
// recalled state) and the image annotation editor (loading, strokes, sending, failed, leaving).
#include "core/media/mirt_media_module.h"
#include "core/widgets/images/image_cache.h"
#include "core/widgets/images/media_fetcher.h"
#include "features/viewer/annotation/annotation_controller.h"
#include "features/viewer/annotation/image_annotation_screen.h"
#include "features/viewer/media_viewer_screen.h"
#include "features/viewer/viewer_pages.h"
#include "core/widgets/images/net_image.h"
#include "foundation/async/completer.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/stream/stream.h"
#include "gallery.h"
#include "scenes/gallery_photo.h"
#include "support/test_http_server.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Pictures for the viewer's scenes, served from the loopback server.
struct GalleryViewerRig {
    TestHttpServer server;
    MirtMediaFetcher fetcher{MirtClock::system()};
    // Built from the fetcher, so it has to be declared after it: members are initialised in the
    // order they are declared.
    std::shared_ptr<MirtImageLoader> loader = std::make_shared<MirtImageLoader>(fetcher, nullptr);
    // Carries changes of the shown message to the viewer; the recalled scene sends one through it.
    StreamController<MirtMessageView> updates;

    GalleryViewerRig() {
        TestReply photo;
        photo.body = galleryPhoto(QSize(1200, 800), QColor(0x4DB6AC), QColor(0x1565C0));
        photo.headers = {{"Content-Type", "image/png"}};
        // The reply is captured by value, because requests arrive long after this constructor and
        // its locals are gone.
        server.on("GET", u"/v/photo.png"_s, [photo](const TestRequest&) { return photo; });
        TestReply second;
        second.body = galleryPhoto(QSize(800, 1000), QColor(0xFFB74D), QColor(0xD84315));
        second.headers = {{"Content-Type", "image/png"}};
        server.on("GET", u"/v/second.png"_s, [second](const TestRequest&) { return second; });
        // Answers 410 Gone, the reply the expired scene is built on.
        server.on("GET", u"/v/gone.png"_s, [](const TestRequest&) { return TestReply::error(410, u"gone"_s); });
    }
    MirtFileRef file(const QString& id, MirtFileKind kind, const QString& name, const QString& path) {
        MirtFileRef f;
        f.id = id;
        f.kind = kind;
        f.name = name;
        f.url = server.url(path).toString();
        return f;
    }
};

// The co_return makes this a coroutine that ends at once, so rotating succeeds without doing
// anything. Sending below works the same way.
QCoro::Task<void> galleryViewerIdle(QString, int) { co_return; }
QCoro::Task<void> galleryViewerSendIdle(QByteArray, QString) { co_return; }

// A player whose address fails at once, as a file still being converted does.
class GalleryFailingVideo final : public MirtMediaVideoView {
public:
    explicit GalleryFailingVideo(QWidget* parent) : MirtMediaVideoView(parent) {
        // The zero timer reports the failure from the event loop, after the constructor has
        // returned. That leaves whoever creates the player time to set onStatus; a report made
        // right here would find it empty. With the player as context, nothing is reported once it
        // is destroyed.
        QTimer::singleShot(0, this, [this] {
            if (onStatus) onStatus(Status::failed, u"Not Found"_s);
        });
    }
    void play() override {}
    void pause() override {}
    void seek(qint64) override {}
    bool isPlaying() const override { return false; }
    qint64 positionMs() const override { return 0; }
    qint64 durationMs() const override { return 0; }
    QSize videoSize() const override { return {}; }
};

MediaViewerScreen* galleryViewer(GalleryStage& stage, QList<MirtFileRef> files, int index,
                                 std::shared_ptr<GalleryViewerRig> rig) {
    MediaViewerParams p;
    p.files = std::move(files);
    p.index = index;
    // The recalled scene sends its update under this same id; the two must stay equal.
    p.messageId = u"m1"_s;
    p.loader = rig->loader;
    p.messageUpdates = rig->updates.stream();
    p.rotate = &galleryViewerIdle;
    p.send = &galleryViewerSendIdle;
    p.close = [] {};
    // The address is ignored, so a video fails the same way whatever its file points to, and
    // without a request.
    p.makeVideo = [](QWidget* parent, const QUrl&) -> MirtMediaVideoView* { return new GalleryFailingVideo(parent); };
    // The stage holds the rig beyond the scene function. The pictures load later, from the event
    // loop, and still need its server and fetcher then.
    stage.keep.push_back(rig);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* viewer = new MediaViewerScreen(std::move(p), stage.root);
    layout->addWidget(viewer);
    return viewer;
}

GALLERY_SCENE(u"viewer_image"_s, QSize(960, 640), [](GalleryStage& stage) {
    auto rig = std::make_shared<GalleryViewerRig>();
    // Opens the middle one of three files, so there is a picture to go to on both sides.
    auto* viewer = galleryViewer(stage,
                  {rig->file(u"a"_s, MirtFileKind::image, u"海邊.png"_s, u"/v/second.png"_s),
                   rig->file(u"b"_s, MirtFileKind::image, u"2026 春季團隊合照（最終版）.png"_s, u"/v/photo.png"_s),
                   rig->file(u"c"_s, MirtFileKind::image, u"夕陽.png"_s, u"/v/second.png"_s)},
                  1, rig);
    // The photo, not its loading ring: it comes over the loopback server and is decoded first.
    auto* page = viewer->findChild<MirtViewerImagePage*>(u"viewerImage_b"_s);
    // Waits five seconds at most. If the photo is not ready by then, the scene goes on with
    // whatever the page shows.
    QDeadlineTimer deadline(5000);
    // The page and its image are checked before the status is read, so a missing one ends the
    // wait. A failed load does not end it early; only ready or the deadline does.
    while (page && page->image() && page->image()->status() != MirtNetImage::Status::ready && !deadline.hasExpired()) {
        // Loading moves on through this thread's event loop, so the wait has to run it. Merely
        // sleeping would hold up the very photo it waits for.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
});

GALLERY_SCENE(u"viewer_video_failed"_s, QSize(960, 640), [](GalleryStage& stage) {
    auto rig = std::make_shared<GalleryViewerRig>();
    MirtFileRef video = rig->file(u"v"_s, MirtFileKind::video, u"產品展示.mp4"_s, u"/v/clip.mp4"_s);
    video.playUrl = rig->server.url(u"/v/clip-play.mp4"_s).toString();
    galleryViewer(stage, {video}, 0, rig);
});

GALLERY_SCENE(u"viewer_expired"_s, QSize(960, 640), [](GalleryStage& stage) {
    auto rig = std::make_shared<GalleryViewerRig>();
    galleryViewer(stage, {rig->file(u"g"_s, MirtFileKind::image, u"舊照片.png"_s, u"/v/gone.png"_s)}, 0, rig);
});

GALLERY_SCENE(u"viewer_other_file"_s, QSize(960, 640), [](GalleryStage& stage) {
    auto rig = std::make_shared<GalleryViewerRig>();
    // Starts at the second file, the PDF. The rig has no route for its path, so its contents
    // cannot be fetched.
    galleryViewer(stage,
                  {rig->file(u"p"_s, MirtFileKind::image, u"封面.png"_s, u"/v/photo.png"_s),
                   rig->file(u"f"_s, MirtFileKind::file, u"第三季營運報告.pdf"_s, u"/v/report.pdf"_s)},
                  1, rig);
});

GALLERY_SCENE(u"viewer_recalled"_s, QSize(960, 640), [](GalleryStage& stage) {
    auto rig = std::make_shared<GalleryViewerRig>();
    galleryViewer(stage, {rig->file(u"a"_s, MirtFileKind::image, u"照片.png"_s, u"/v/photo.png"_s)}, 0, rig);
    MirtMessageView recalled;
    recalled.id = u"m1"_s;
    recalled.recalledAt = u"2026-01-01T00:00:00Z"_s;
    // Sent only once the viewer has been built with the stream, so that the update reaches a
    // viewer already showing the photo.
    rig->updates.add(recalled);
});

// The editor ------------------------------------------------------------------------------------

QCoro::Task<QImage> galleryAnnotationPhoto() {
    co_return QImage::fromData(galleryPhoto(QSize(1200, 800), QColor(0x90CAF9), QColor(0x283593)));
}

QCoro::Task<QImage> galleryAnnotationBroken() {
    // The co_return below is never reached, but it makes this a coroutine. The exception is
    // therefore kept in the task and thrown where that is awaited, as a failed download would be,
    // and not at the call.
    throw std::runtime_error("gone");
    co_return QImage();
}

// The completer is taken by value, so the suspended coroutine owns a copy and does not depend on
// the caller's variable.
QCoro::Task<QImage> galleryAnnotationWaiting(Completer<QImage> never) { co_return co_await never; }

QCoro::Task<void> galleryAnnotationSendWaiting(Completer<void> never) { co_await never; }

// Sets up the editor with the given way of loading its picture. Sending never finishes, because
// nothing completes the completer made here.
ImageAnnotationScreen* galleryEditor(GalleryStage& stage, std::function<QCoro::Task<QImage>()> load) {
    ImageAnnotationParams p;
    p.loadImage = std::move(load);
    p.fileName = u"設計稿.png"_s;
    Completer<void> never;
    stage.keep.push_back(std::make_shared<Completer<void>>(never));
    // The lambda is no coroutine itself; it passes a copy on to one. A coroutine lambda would
    // reach its captures through the lambda object, which may be gone while the task still waits.
    p.send = [never](QByteArray, QString) { return galleryAnnotationSendWaiting(never); };
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* editor = new ImageAnnotationScreen(std::move(p), stage.root);
    layout->addWidget(editor);
    return editor;
}

void galleryStrokes(AnnotationController& c) {
    c.setColor(0xFFE53935);
    c.setWidth(0.01);
    c.begin({0.18, 0.30});
    // A wavy line from x 0.18 to 0.468 (24 steps of 0.012), swinging 0.06 above and below y 0.30.
    // The sine runs to 8 radians, a little over one full wave.
    for (int i = 1; i <= 24; ++i) c.extend({0.18 + i * 0.012, 0.30 + 0.06 * std::sin(i / 3.0)});
    c.end();
    c.setColor(0xFFFFEB3B);
    c.begin({0.62, 0.52});
    for (int i = 1; i <= 36; ++i) {
        const double a = i / 36.0 * 6.283;
        // An ellipse around (0.70, 0.52). The shift of 3.14 starts it at its left end, x 0.61,
        // next to the starting point at 0.62, and 36 steps bring it round to there again.
        c.extend({0.70 + 0.09 * std::cos(a + 3.14), 0.52 + 0.13 * std::sin(a + 3.14)});
    }
    c.end();
    // A third stroke of a single point is left open on purpose of the callers, who must end it
    // themselves.
    c.begin({0.80, 0.78});
}

GALLERY_SCENE(u"annotation_loading"_s, QSize(960, 640), [](GalleryStage& stage) {
    Completer<QImage> never;
    stage.keep.push_back(std::make_shared<Completer<QImage>>(never));
    galleryEditor(stage, [never] { return galleryAnnotationWaiting(never); });
});

GALLERY_SCENE(u"annotation_strokes"_s, QSize(960, 640), [](GalleryStage& stage) {
    auto* editor = galleryEditor(stage, &galleryAnnotationPhoto);
    QPointer<ImageAnnotationScreen> e(editor);
    // The strokes are drawn 40 ms later, from the event loop, when the editor is set up and its
    // photo has had time to load. The timer is bound to the editor and does not fire once that is
    // destroyed.
    QTimer::singleShot(40, editor, [e] {
        if (!e) return;
        galleryStrokes(e->controller());
        e->controller().end();
    });
});

GALLERY_SCENE(u"annotation_sending"_s, QSize(960, 640), [](GalleryStage& stage) {
    auto* editor = galleryEditor(stage, &galleryAnnotationPhoto);
    QPointer<ImageAnnotationScreen> e(editor);
    QTimer::singleShot(40, editor, [e] {
        if (!e) return;
        galleryStrokes(e->controller());
        e->controller().end();
        // Sent after the last stroke has ended. The send task stays waiting, which holds the
        // editor in its sending state for the picture.
        e->send();
    });
});

GALLERY_SCENE(u"annotation_failed"_s, QSize(960, 640), [](GalleryStage& stage) {
    galleryEditor(stage, &galleryAnnotationBroken);
});

GALLERY_SCENE(u"annotation_leave"_s, QSize(960, 640), [](GalleryStage& stage) {
    auto* editor = galleryEditor(stage, &galleryAnnotationPhoto);
    QPointer<ImageAnnotationScreen> e(editor);
    QTimer::singleShot(40, editor, [e] {
        if (!e) return;
        galleryStrokes(e->controller());
        e->controller().end();
        // Asked only after the strokes are in, so the editor is left with drawings on it that were
        // not sent.
        e->requestLeave();
    });
});

}  // namespace
