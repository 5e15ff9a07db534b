// The room information screen's media section over fixed media, offscreen, with its pictures
// from a local server: the album's heading, 30 of 45 tiles and the viewer given all 45, the
// columns of the width, a thumbnail the server says is gone, files that cannot be opened, a
// failed provider, the screen's pull to refresh asking for the media again, and the media read
// only while the screen is shown.
#include "core/providers/app_providers.h"
#include "core/widgets/images/image_cache.h"
#include "core/widgets/images/media_fetcher.h"
#include "core/widgets/key_finder.h"
#include "core/widgets/overlays/snack_bar.h"
#include "core/widgets/refresh/mirt_pull_to_refresh.h"
#include "features/call/call_enabled.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/room_info/room_info_media.h"
#include "features/room_info/room_info_screen.h"
#include "features/viewer/mirt_viewer_route.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/provider_container.h"
#include "foundation/stream/stream.h"
#include "people_test_support.h"
#include "platform/preferences/preferences_store.h"
#include "support/await.h"
#include "support/test_http_server.h"

#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtWidgets/QLabel>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Feeds RoomMediaSection, and in one test the whole RoomInfoScreen, with media chosen by the test,
// while pictures travel through a real fetcher and loader from a local server that answers with
// the PNG drawn here. start() builds the container with overrides that record instead of act:
// viewer arguments go to `opened`, links to `asked`, and provider builds are counted in `builds`.
// Media and pictures arrive asynchronously, so tests wait for a text or a tile's state, then click
// and read those records. The last two tests delete the section start() made, so that it does not
// keep the media provider in use.
QByteArray roomMediaPng(QColor colour) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The loader refers to the fetcher, so the fetcher is declared first: it is built before the
// loader and destroyed after it.
struct MediaViewLoading {
    MirtMediaFetcher fetcher{MirtClock::system()};
    MirtImageLoader loader{fetcher, nullptr};
};

class RoomMediaViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.on("GET", u"/p"_s, [](const TestRequest&) {
            TestReply r;
            r.body = roomMediaPng(Qt::darkCyan);
            r.headers = {{"Content-Type", "image/png"}};
            return r;
        });
        server.on("GET", u"/gone"_s, [](const TestRequest&) { return TestReply::error(410, u"檔案已過期"_s); });
        server.on("GET", u"/broken"_s, [](const TestRequest&) { return TestReply::error(500, u"壞了 410"_s); });
        page.resize(720, 900);
        page.show();
    }
    // Section and screen are children of `page`, a member that outlives `container`. Left to the
    // page, they would be deleted only after the container they were built on.
    void TearDown() override {
        delete section;
        delete screen;
        if (container) container->dispose();
        drainEvents();
    }
    // The provider's answer: the media, or a failure; builds counts each build.
    void start(std::optional<RoomMedia> media, int width = 720) {
        std::vector<ProviderOverride> o;
        // The count goes up as a build starts, before its answer is there. nullopt makes the task
        // throw, which puts the provider in its error state.
        o.push_back(roomMediaProvider.overrideWith([this, media](Ref, qint64) -> QCoro::Task<RoomMedia> {
            ++builds;
            return [](std::optional<RoomMedia> m) -> QCoro::Task<RoomMedia> {
                if (!m) throw MirtError(u"資料庫無法讀取"_s);
                co_return *m;
            }(media);
        }));
        o.push_back(roomMediaCanSendProvider.overrideWith([](Ref, qint64) { return true; }));
        o.push_back(mirtViewerNavigatorProvider.overrideWithValue(
            MirtViewerNavigator([this](ViewerArgs args) { opened.push_back(std::move(args)); })));
        // Answers false for each link, so even an address that reaches the opener ends in the
        // failure notice.
        o.push_back(mirtUrlOpenerProvider.overrideWithValue(MirtUrlOpenerFn([this](QUrl url) -> QCoro::Task<bool> {
            asked.append(url);
            co_return false;
        })));
        auto loading = std::make_shared<MediaViewLoading>();
        // The pointer leads to the loader but shares ownership of the whole MediaViewLoading, so
        // the fetcher lives for as long as anyone holds the loader.
        o.push_back(roomAlbumLoaderProvider.overrideWithValue(std::shared_ptr<MirtImageLoader>(loading, &loading->loader)));
        // The extra overrides are read here and nowhere else, so a test must add them before it
        // calls start().
        for (auto& extra : extraOverrides) o.push_back(extra);
        container = std::make_unique<ProviderContainer>(std::move(o));
        page.resize(width, 900);
        section = new RoomMediaSection(*container, 7, nullptr, &page);
        // The page has no layout, so the section gets its size by hand; the width is what the
        // column tests vary.
        section->setGeometry(0, 0, width, 900);
        section->show();
    }
    MirtFileRef file(const QString& id, MirtFileKind kind, const QString& path) {
        MirtFileRef f;
        f.id = id;
        f.kind = kind;
        f.name = id + u".png"_s;
        f.size = 1536;
        f.url = server.url(path).toString();
        return f;
    }
    // Message ids count down from 1000 as the index goes up, so img0 belongs to message 1000 and
    // img44 to 956. All the pictures share one address on the server.
    RoomMedia album(int pictures) {
        RoomMedia m;
        for (int i = 0; i < pictures; ++i) {
            m.media.append(file(u"img%1"_s.arg(i), MirtFileKind::image, u"/p"_s));
            m.fileMessageIds.insert(u"img%1"_s.arg(i), QString::number(1000 - i));
        }
        return m;
    }
    QString text(const QString& key) {
        auto* label = qobject_cast<QLabel*>(mirtFindKey(key).widget.data());
        return label ? label->text() : QString();
    }
    // Null when there is no such tile, so the result also serves as a check for its presence.
    RoomAlbumTile* tile(const QString& id) {
        return qobject_cast<RoomAlbumTile*>(mirtFindKey(u"albumTile_"_s + id).widget.data());
    }
    // Empty both when no notice is showing and when the page has no host for one.
    QString notice() {
        auto* host = MirtSnackBarHost::of(&page);
        return host && host->current() ? host->current()->text() : QString();
    }

    TestHttpServer server;
    QWidget page;
    // Filled before start(), which appends them to its own overrides.
    std::vector<ProviderOverride> extraOverrides;
    std::unique_ptr<ProviderContainer> container;
    // TearDown deletes this, so a test that deletes it earlier must also set it to null.
    RoomMediaSection* section = nullptr;
    RoomInfoScreen* screen = nullptr;
    std::vector<ViewerArgs> opened;
    QList<QUrl> asked;
    int builds = 0;
};

TEST_F(RoomMediaViewTest, FortyFivePicturesShowThirtyTilesAndTheViewerGetsAll) {
    start(album(45));
    ASSERT_TRUE(waitUntil([&] { return text(u"roomAlbumTitle"_s) == u"相簿（45）"_s; }));
    EXPECT_EQ(text(u"roomAlbumNote"_s), u"僅列出已載入過的訊息中的附件"_s);
    auto* grid = section->findChild<RoomAlbumGrid*>(u"roomAlbumGrid"_s);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->findChildren<RoomAlbumTile*>().size(), 30);
    // The cap of 30 keeps img0 to img29; img30 is in the media but has no tile.
    EXPECT_TRUE(tile(u"img29"_s));
    EXPECT_FALSE(tile(u"img30"_s));
    EXPECT_EQ(grid->columns(), 6) << "720 pixels give six columns";
    // Ready is reached only after the PNG has come from the server, so this also covers the
    // loading path.
    ASSERT_TRUE(waitUntil([&] { return tile(u"img0"_s)->picture() == RoomAlbumTile::Picture::ready; }));
    EXPECT_EQ(text(u"roomFilesTitle"_s), u"檔案（0）"_s);
    EXPECT_EQ(text(u"roomFilesEmpty"_s), u"沒有檔案"_s);

    peopleClick(u"albumTile_img0"_s);
    ASSERT_EQ(opened.size(), 1u);
    const ViewerArgs& args = opened.front();
    EXPECT_EQ(args.files.size(), 45);
    EXPECT_EQ(args.index, 0);
    EXPECT_EQ(args.files.last().id, u"img44"_s);
    ASSERT_TRUE(args.fileMessageIds);
    // 1000 - 44 = 956, which shows that the map covers pictures without a tile too.
    EXPECT_EQ(args.fileMessageIds->value(u"img44"_s), u"956"_s);
    EXPECT_EQ(args.roomId, 7);
    EXPECT_TRUE(args.canSend);
    EXPECT_FALSE(args.canRotate);
    // The album spans many messages, so no single message id is given; the map leads from each
    // picture to its own.
    EXPECT_FALSE(args.messageId);
    EXPECT_FALSE(args.rotatableFileIds);
    peopleClick(u"albumTile_img29"_s);
    ASSERT_EQ(opened.size(), 2u);
    // The index counts within the full list of 45, and 29 is the last picture that has a tile.
    EXPECT_EQ(opened.back().index, 29);
    EXPECT_EQ(opened.back().files.size(), 45);
}

TEST_F(RoomMediaViewTest, ColumnsFollowTheSectionsWidth) {
    start(album(4), 300);
    ASSERT_TRUE(waitUntil([&] { return section->findChild<RoomAlbumGrid*>(u"roomAlbumGrid"_s); }));
    auto* grid = section->findChild<RoomAlbumGrid*>(u"roomAlbumGrid"_s);
    EXPECT_EQ(grid->columns(), 3);
    section->resize(1000, 900);
    // Read without a wait: a visible widget gets its resize event within resize() itself.
    EXPECT_EQ(grid->columns(), 8);
    // Square cells four pixels apart.
    auto* first = tile(u"img0"_s);
    auto* second = tile(u"img1"_s);
    ASSERT_TRUE(waitUntil([&] { return first->width() > 0; }));
    // One pixel of tolerance leaves room for rounding when the width is divided among the columns.
    EXPECT_NEAR(first->width(), first->height(), 1);
    EXPECT_EQ(second->x() - (first->x() + first->width()), 4);
}

TEST_F(RoomMediaViewTest, GoneThumbnailShowsTheHourglassOtherFailuresABrokenPicture) {
    RoomMedia m;
    // The full picture at /p would load without trouble, so an expired tile proves that the
    // thumbnail was used. The film points at /p as well, so the check for no requests there covers
    // both.
    MirtFileRef gone = file(u"gone"_s, MirtFileKind::image, u"/p"_s);
    gone.thumbUrl = server.url(u"/gone"_s).toString();
    // Has no thumbnail, so its own address is what the tile loads.
    MirtFileRef broken = file(u"broken"_s, MirtFileKind::image, u"/broken"_s);
    MirtFileRef film = file(u"film"_s, MirtFileKind::video, u"/p"_s);  // no thumbnail: the movie mark
    m.media = {gone, broken, film};
    start(m);
    // The tile may not exist yet on the first polls, hence the check before asking for its state.
    ASSERT_TRUE(waitUntil([&] { return tile(u"gone"_s) && tile(u"gone"_s)->picture() == RoomAlbumTile::Picture::expired; }));
    // The thumbnail is what loads: the full picture of an image with one is not asked for.
    EXPECT_TRUE(server.requestsTo(u"/p"_s).isEmpty());
    // A 500 whose text happens to say 410 is still only broken.
    ASSERT_TRUE(waitUntil([&] { return tile(u"broken"_s)->picture() == RoomAlbumTile::Picture::broken; }));
    EXPECT_EQ(tile(u"film"_s)->picture(), RoomAlbumTile::Picture::none);
    // A failed tile still opens the viewer.
    peopleClick(u"albumTile_gone"_s);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().files.size(), 3);
}

TEST_F(RoomMediaViewTest, FilesOpenOnlyWebAddressesAndSayWhenTheyCannot) {
    RoomMedia m;
    m.files.append(file(u"report"_s, MirtFileKind::file, u"/files/report.pdf"_s));
    MirtFileRef local;
    local.id = u"local"_s;
    local.name = u"passwd"_s;
    local.url = u"file:///etc/passwd"_s;
    m.files.append(local);
    MirtFileRef mail;
    mail.id = u"mail"_s;
    mail.name = u"mail"_s;
    mail.url = u"mailto:boss@example.com"_s;
    m.files.append(mail);
    start(m);
    ASSERT_TRUE(waitUntil([&] { return text(u"roomFilesTitle"_s) == u"檔案（3）"_s; }));
    EXPECT_EQ(text(u"roomAlbumEmpty"_s), u"沒有圖片或影片"_s);
    // The opener says no: the snackbar tells.
    peopleClick(u"roomFileTile_report"_s);
    ASSERT_TRUE(waitUntil([&] { return notice() == u"無法開啟檔案連結"_s; }));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.front(), server.url(u"/files/report.pdf"_s));
    // A local file and a mail address never reach the system's opener.
    for (const QString& key : {u"roomFileTile_local"_s, u"roomFileTile_mail"_s}) {
        // Each of these clicks ends in the same words, so a notice left from the previous click
        // would satisfy the wait at once.
        MirtSnackBarHost::of(&page)->hideCurrent();
        ASSERT_TRUE(waitUntil([&] { return notice().isEmpty(); }));
        peopleClick(key);
        ASSERT_TRUE(waitUntil([&] { return notice() == u"無法開啟檔案連結"_s; })) << key.toStdString();
    }
    // Still only the report: the file: and mailto: addresses were turned away before the opener
    // was called.
    EXPECT_EQ(asked.size(), 1);
}

TEST_F(RoomMediaViewTest, AFailedProviderReadsComingSoonWithoutAFileList) {
    start(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return text(u"roomMediaUnavailable"_s) == u"即將提供"_s; }));
    // The heading stands without a number, as a failed provider leaves nothing to count.
    EXPECT_EQ(text(u"roomAlbumTitle"_s), u"相簿"_s);
    EXPECT_FALSE(mirtFindKey(u"roomFilesTitle"_s));
    EXPECT_FALSE(mirtFindKey(u"roomAlbumGrid"_s));
}

TEST_F(RoomMediaViewTest, TheScreenShowsTheSectionAndItsPullAsksForTheMediaAgain) {
    MirtRoomView room;
    room.id = 7;
    room.type = MirtRoomType::group;
    room.name = u"設計組"_s;
    room.myRole = MirtMemberRole::member;
    extraOverrides.push_back(preferencesStoreProvider.overrideWithValue(
        std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
    extraOverrides.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
    extraOverrides.push_back(mirtCallEnabledProvider.overrideWithValue(false));
    extraOverrides.push_back(mirtRoomProvider.overrideWith([room](Ref, qint64) {
        StreamController<std::optional<MirtRoomView>> controller;
        controller.setOnListen([room](auto send) { send(std::optional<MirtRoomView>(room)); });
        return controller.stream();
    }));
    extraOverrides.push_back(mirtRoomDetailProvider.overrideWith([room](Ref, qint64) -> QCoro::Task<MirtRoomDetailRes> {
        MirtRoomDetailRes detail;
        detail.room = room;
        co_return detail;
    }));
    start(album(2));
    // With start()'s section gone, the keys and the provider builds below belong to the screen's
    // own section alone.
    delete section;
    section = nullptr;
    screen = new RoomInfoScreen(*container, 7, {}, MirtClock::system(), &page);
    screen->resize(page.size());
    screen->show();
    ASSERT_TRUE(waitUntil([&] { return text(u"roomAlbumTitle"_s) == u"相簿（2）"_s; }));
    // Taken as a baseline, so the checks below count only the builds that the pull and the
    // reopening cause.
    const int before = builds;
    // The screen's own redraws keep the same section.
    auto* shown = screen->findChild<RoomMediaSection*>();
    ASSERT_TRUE(screen->pull()->refresh());
    // The count rises when the new build starts, so the end of the refresh is awaited as well.
    ASSERT_TRUE(waitUntil([&] { return builds == before + 1 && !screen->pull()->isRefreshing(); }));
    EXPECT_EQ(screen->findChild<RoomMediaSection*>(), shown);
    EXPECT_EQ(text(u"roomAlbumTitle"_s), u"相簿（2）"_s);

    // A closed screen lets the media go; opened again, they are read anew.
    screen->hide();
    // The provider goes some time after its last listener has left, so its absence is waited for.
    ASSERT_TRUE(waitUntil([&] { return !container->exists(roomMediaProvider(7)); }));
    const int closed = builds;
    screen->show();
    ASSERT_TRUE(waitUntil([&] { return builds == closed + 1 && text(u"roomAlbumTitle"_s) == u"相簿（2）"_s; }));
}

TEST_F(RoomMediaViewTest, AHiddenScreenReadsNoMediaUntilItIsShown) {
    start(album(3));
    delete section;
    section = nullptr;
    // Until the old provider is gone, a new section could reuse its value, and `builds` would then
    // stay at 0 even after showing.
    ASSERT_TRUE(waitUntil([&] { return !container->exists(roomMediaProvider(7)); }));
    builds = 0;
    // Hidden explicitly, inside a page that is visible. As a local it is destroyed before TearDown
    // and takes the section inside it along, ahead of the container.
    QWidget screenStandIn(&page);
    screenStandIn.hide();
    auto* inside = new RoomMediaSection(*container, 7, &screenStandIn, &screenStandIn);
    inside->resize(720, 600);
    // A watch would have built the provider right in the constructor.
    EXPECT_EQ(builds, 0);
    // Showing the surrounding widget is the only thing that changes here, so the single build that
    // follows is caused by it.
    screenStandIn.show();
    ASSERT_TRUE(waitUntil([&] { return builds == 1 && text(u"roomAlbumTitle"_s) == u"相簿（3）"_s; }));
}

}  // namespace
