// The room information screen's media: the album (pictures, a video, an expired and a broken
// picture, a video without a thumbnail) and the files, in the side panel's width and the page's;
// and the section when the media cannot be read ("即將提供").
#include "core/widgets/images/image_cache.h"
#include "core/widgets/images/media_fetcher.h"
#include "features/room_info/room_info_media.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/provider_container.h"
#include "gallery.h"
#include "gallery_photo.h"
#include "support/await.h"
#include "support/test_http_server.h"

#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Serves the pictures from a local HTTP server and loads them through the real fetcher and loader,
// so the tiles take the same path as in the program. The fetcher must stay declared above the
// loader, because members are initialized in that order and the loader is built from it.
struct RoomMediaSceneRig {
    TestHttpServer server;
    MirtMediaFetcher fetcher{MirtClock::system()};
    MirtImageLoader loader{fetcher, nullptr};
    std::unique_ptr<ProviderContainer> container;

    RoomMediaSceneRig() {
        const QList<std::pair<QColor, QColor>> colors = {
            {QColor(0x4DB6AC), QColor(0x1565C0)}, {QColor(0xFFB74D), QColor(0xD84315)},
            {QColor(0xAED581), QColor(0x2E7D32)}, {QColor(0xF48FB1), QColor(0x6A1B9A)},
            {QColor(0x90CAF9), QColor(0x283593)}, {QColor(0xFFE082), QColor(0x00897B)},
            {QColor(0xB39DDB), QColor(0x4527A0)}, {QColor(0x80DEEA), QColor(0x00695C)}};
        for (int i = 0; i < colors.size(); ++i) {
            TestReply reply;
            // Odd numbers are landscape and even ones portrait, so the tiles have to cope with
            // both shapes: picture 1 is 480 by 320, picture 2 is 320 by 480.
            reply.body = galleryPhoto(i % 2 ? QSize(480, 320) : QSize(320, 480), colors[i].first, colors[i].second);
            reply.headers = {{"Content-Type", "image/png"}};
            server.on("GET", u"/p/"_s + QString::number(i), [reply](const TestRequest&) { return reply; });
        }
        // Two different failures, a 410 for a picture that has expired and a 500 for one that
        // cannot be delivered.
        server.on("GET", u"/p/gone"_s, [](const TestRequest&) { return TestReply::error(410, u"gone"_s); });
        server.on("GET", u"/p/broken"_s, [](const TestRequest&) { return TestReply::error(500, u"x"_s); });
    }

    MirtFileRef picture(const QString& id, const QString& path, MirtFileKind kind = MirtFileKind::image) {
        MirtFileRef f;
        f.id = id;
        f.kind = kind;
        f.url = server.url(u"/f/"_s + id).toString();
        // An empty path leaves thumbUrl unset, which is not the same as an address that fails. The
        // video without a thumbnail is made this way.
        if (!path.isEmpty()) f.thumbUrl = server.url(u"/p/"_s + path).toString();
        return f;
    }
    MirtFileRef plain(const QString& id, const QString& name, qint64 size) {
        MirtFileRef f;
        f.id = id;
        f.kind = MirtFileKind::file;
        f.name = name;
        f.size = size;
        f.url = server.url(u"/f/"_s + id).toString();
        return f;
    }

    // Fourteen pictures share eight images, so p8 shows image 0 again. Each insert counts
    // positions in the list as already grown, which gives p0, p1, v1, p2, p3, gone, p4, broken,
    // p5, v2, p6 and so on, 18 entries in all. Moving one insert shifts those after it.
    RoomMedia media() {
        RoomMedia m;
        for (int i = 0; i < 14; ++i) m.media.append(picture(u"p%1"_s.arg(i), QString::number(i % 8)));
        m.media.insert(2, picture(u"v1"_s, u"3"_s, MirtFileKind::video));
        m.media.insert(5, picture(u"gone"_s, u"gone"_s));
        m.media.insert(7, picture(u"broken"_s, u"broken"_s));
        m.media.insert(9, picture(u"v2"_s, QString(), MirtFileKind::video));
        // Index 3 is p2 once the inserts are done, a portrait picture turned by a quarter.
        m.media[3].rotation = 90;
        // The sizes fall in different ranges: about 2.3 MiB, about 47 KiB and exactly 1.5 KiB. The
        // last name is long enough to test how a row shortens it.
        m.files = {plain(u"f1"_s, u"第三季產品規劃.pdf"_s, 2'411'724), plain(u"f2"_s, u"素材清單.xlsx"_s, 48'230),
                   plain(u"f3"_s, u"會議記錄_2026-04-01_設計評審與下一版時程的長檔名.docx"_s, 1536)};
        return m;
    }

    // The pictures decoded before the scene is drawn, so the tiles paint at once.
    void warm(const RoomMedia& m) {
        for (const auto& f : m.media) {
            if (!f.thumbUrl) continue;
            // The try stands inside the loop, so a picture that fails does not keep the ones after
            // it from being loaded.
            try {
                await(loader.load(QUrl(*f.thumbUrl), 256));
            } catch (const std::exception&) {
                // The failures are part of the scene.
            }
        }
    }
};

// Puts the media section in a scroll area on the stage. Without a media value the provider fails,
// which gives the unavailable state.
void roomMediaScene(GalleryStage& stage, std::optional<RoomMedia> media, std::shared_ptr<RoomMediaSceneRig> rig) {
    std::vector<ProviderOverride> o;
    o.push_back(roomMediaProvider.overrideWith([media](Ref, qint64) -> QCoro::Task<RoomMedia> {
        // The media goes into the inner coroutine as a parameter and so lives in its frame. The
        // throw also happens inside the coroutine, so it reaches whoever awaits the task instead
        // of escaping from the override itself.
        return [](std::optional<RoomMedia> m) -> QCoro::Task<RoomMedia> {
            if (!m) throw MirtError(u"讀不到訊息"_s);
            co_return *m;
        }(media);
    }));
    // The aliasing constructor points at the rig's own loader while counting as an owner of the
    // rig. The section therefore uses the same loader that warm() has filled.
    o.push_back(roomAlbumLoaderProvider.overrideWithValue(std::shared_ptr<MirtImageLoader>(rig, &rig->loader)));
    rig->container = std::make_unique<ProviderContainer>(std::move(o));
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The holder follows the width of the viewport, so the section lays itself out for the panel's
    // 360 or the page's 720 pixels.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 16);
    column->addWidget(new RoomMediaSection(*rig->container, 12, nullptr));
    // Takes up the spare height, so a short section stays at the top.
    column->addStretch(1);
    scroll->setWidget(holder);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    stage.keep.push_back(std::move(rig));
}

}  // namespace

GALLERY_SCENE(u"room_info_media_panel"_s, QSize(360, 980), [](GalleryStage& stage) {
    auto rig = std::make_shared<RoomMediaSceneRig>();
    const RoomMedia m = rig->media();
    // Runs before the section exists, so its first load requests come after the pictures have been
    // fetched.
    rig->warm(m);
    roomMediaScene(stage, m, rig);
});

GALLERY_SCENE(u"room_info_media_page"_s, QSize(720, 720), [](GalleryStage& stage) {
    auto rig = std::make_shared<RoomMediaSceneRig>();
    const RoomMedia m = rig->media();
    rig->warm(m);
    roomMediaScene(stage, m, rig);
});

GALLERY_SCENE(u"room_info_media_unavailable"_s, QSize(360, 200), [](GalleryStage& stage) {
    // The rig is still needed for the loader and the container, but there is nothing to warm.
    roomMediaScene(stage, std::nullopt, std::make_shared<RoomMediaSceneRig>());
});
