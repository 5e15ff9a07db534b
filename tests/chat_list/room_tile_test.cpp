/*
 * Tests how a room list row is drawn and how its avatar picture is fetched, reading back keys,
 * rectangles and grabbed pixels. Rooms go into the model, the delegate paints them in the view,
 * and painting a row asks the process-wide MirtAvatarImages for its picture; an arrival or the end
 * of a back-off repaints the list. A test HTTP server and a fake clock decide when replies and
 * retries come. Service addresses and the images' clock are shared by the whole process, so a test
 * that sets them puts them back at its end.
 */
#include "core/widgets/key_finder.h"
#include "core/widgets/lists/keyed_list_view.h"
#include "features/chat/models/mirt_service_config.h"
#include "features/chat/views/avatar/mirt_avatar_images.h"
#include "features/chat/views/rooms/room_list_model.h"
#include "features/chat/views/rooms/room_tile_delegate.h"

#include "support/await.h"
#include "support/fake_clock.h"
#include "support/test_http_server.h"

#include <QtCore/QBuffer>
#include <QtCore/QTimeZone>
#include <QtGui/QHelpEvent>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QToolTip>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A fixed noon in UTC keeps the tiles' times the same on every run. The last message of tileRoom
// at 09:15Z falls on the same UTC day, and a mute until 2026-03-11T00:00Z still has 12 hours to
// go.
const QDateTime kTileNow = QDateTime(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc());

MirtRoomView tileRoom(qint64 id, MirtRoomType type, QString name) {
    MirtRoomView r;
    r.id = id;
    r.type = type;
    r.name = std::move(name);
    r.memberCount = type == MirtRoomType::direct ? 2 : 12;
    r.lastMessageAt = u"2026-03-10T09:15:00Z"_s;
    return r;
}

// The picture is 120 by 80, not square, and of one colour, so a single pixel at the avatar's
// centre tells whether it was drawn, whatever the scaling or cropping.
QByteArray tilePng(QColor color) {
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(color);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return out;
}

// Counts the paints of a widget, to see that an arrival repaints the list by itself.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

class RoomTileTest : public ::testing::Test {
protected:
    void SetUp() override {
        tester = std::make_unique<QAbstractItemModelTester>(
            &model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        view.setObjectName(u"roomList"_s);
        view.setItemDelegate(&delegate);
        view.setModel(&model);
        view.resize(360, 600);
        MirtRoomTileContext context;
        context.now = kTileNow;
        context.myUserId = 1;
        model.setContext(context);
    }

    void show(const QList<MirtRoomView>& rooms) {
        model.setRooms(rooms);
        view.show();
        drainEvents();
    }

    // Finds what is drawn for one room through the view's keys, which have the form part_id: for
    // id 4, unreadBadge_4 gives unreadBadge. The underscore in the suffix keeps id 1 from matching
    // a key of room 11. The row's own key is left out, and sorting makes the result independent of
    // the view's order.
    QStringList partsOf(qint64 id) const {
        QStringList found;
        const QString suffix = u"_"_s + QString::number(id);
        for (const auto& key : view.keys()) {
            if (key.endsWith(suffix) && !key.startsWith(u"chatRoomTile_"_s))
                found << key.left(key.size() - suffix.size());
        }
        found.sort();
        return found;
    }

    // The avatar's centre in the row, as the list shows it now.
    QColor avatarCentre(int row) {
        // The avatar is a 48 pixel square, 16 in from the row's left edge and centred in its
        // height, so its middle is 24 further on. The grab paints the viewport anew.
        const QRect tile = view.visualRect(model.index(row));
        return view.viewport()->grab().toImage().pixelColor(tile.left() + 16 + 24, tile.center().y());
    }
    QImage avatarPicture(int row) {
        const QRect tile = view.visualRect(model.index(row));
        return view.viewport()->grab(QRect(tile.left() + 16, tile.center().y() - 24, 48, 48)).toImage();
    }

    // The view only points to the model and the delegate and does not own them, so it is declared
    // last and destroyed first.
    MirtRoomListModel model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    MirtRoomTileDelegate delegate;
    MirtKeyedListView view;
};

TEST_F(RoomTileTest, EachStateShowsItsMarksInsideItsRow) {
    const QString later = u"2026-03-11T00:00:00Z"_s;
    auto plain = tileRoom(1, MirtRoomType::direct, u"王小明"_s);
    auto muted = tileRoom(2, MirtRoomType::group, u"專案群組"_s);
    muted.unread = 4;
    muted.mutedUntil = later;
    auto mention = tileRoom(3, MirtRoomType::group, u"設計討論"_s);
    mention.notifyMode = MirtNotifyMode::mention;
    mention.mentionUnread = 3;
    auto pinned = tileRoom(4, MirtRoomType::group, u"臨時專案一個名稱非常非常非常非常非常長的群組"_s);
    pinned.pinnedAt = u"2026-03-01T00:00:00Z"_s;
    pinned.temporary = true;
    pinned.unread = 250;
    auto quillow = tileRoom(5, MirtRoomType::quillow, u"Quillow 任務"_s);
    quillow.archivedAt = u"2026-03-02T00:00:00Z"_s;
    show({plain, muted, mention, pinned, quillow});

    struct Case {
        qint64 id;
        QStringList parts;
    };
    // Each list is in the sorted order partsOf returns. Room 3 has only mentionUnread set and
    // still gets an unreadBadge, and room 5 expects a temporaryBadge though this test does not set
    // temporary on it.
    const Case cases[] = {
        {1, {}},
        {2, {u"mutedIcon"_s, u"unreadBadge"_s}},
        {3, {u"mentionOnlyIcon"_s, u"unreadBadge"_s}},
        {4, {u"pinnedIcon"_s, u"temporaryBadge"_s, u"unreadBadge"_s}},
        {5, {u"quillowBadge"_s, u"temporaryBadge"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(partsOf(c.id), c.parts);
        const QRect row = view.rectOfKey(MirtRoomListModel::keyOf(c.id));
        ASSERT_FALSE(row.isEmpty());
        EXPECT_EQ(row.height(), MirtRoomTileDelegate::tileHeight);
        // Parts stay inside their row and never cover each other, whatever the name's length.
        QList<QRect> rects;
        for (const auto& part : c.parts) {
            const QRect rect = view.rectOfKey(part + u"_"_s + QString::number(c.id));
            EXPECT_TRUE(row.contains(rect)) << part.toStdString();
            for (const auto& other : rects) EXPECT_FALSE(rect.intersects(other)) << part.toStdString();
            rects << rect;
        }
    }
    // The badge of a long name still ends at the right edge; the pin sits left of the time.
    const QRect badge = view.rectOfKey(u"unreadBadge_4"_s);
    // QRect::right() is the last pixel inside, left + width - 1. In a viewport 360 wide, a badge
    // ending at the 16 pixel margin has right() 343, and the two checks accept 342 to 344.
    EXPECT_LE(badge.right(), view.viewport()->width() - 16);
    EXPECT_GE(badge.right(), view.viewport()->width() - 18);
    EXPECT_LT(view.rectOfKey(u"pinnedIcon_4"_s).top(), badge.top());
    // The mention badge reads its full count to screen readers.
    EXPECT_EQ(model.index(2).data(Qt::AccessibleTextRole).toString(), u"設計討論，3 則提到你的未讀"_s);
}

TEST_F(RoomTileTest, SameRoomsRepaintAndAReorderMovesWithoutAReset) {
    auto a = tileRoom(1, MirtRoomType::direct, u"甲"_s);
    auto b = tileRoom(2, MirtRoomType::group, u"乙"_s);
    show({a, b});
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    b.unread = 2;
    model.setRooms({a, b});
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(changed.count(), 1);
    drainEvents();
    EXPECT_TRUE(view.keys().contains(u"unreadBadge_2"_s));
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    // Swapping two neighbours can be told as one move, so a single rowsMoved is expected.
    model.setRooms({b, a});
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(MirtRoomListModel::roomIdOfKey(u"chatRoomTile_2"_s), 2);
    // A key yields an id only with the row's prefix and a number after it: a badge key carries a
    // room id too, but must not pass for the row.
    EXPECT_EQ(MirtRoomListModel::roomIdOfKey(u"unreadBadge_2"_s), std::nullopt);
    EXPECT_EQ(MirtRoomListModel::roomIdOfKey(u"chatRoomTile_x"_s), std::nullopt);
}

TEST_F(RoomTileTest, MentionOnlyMarkExplainsItselfAndDragCarriesTheRoom) {
    auto mention = tileRoom(3, MirtRoomType::group, u"設計討論"_s);
    mention.notifyMode = MirtNotifyMode::mention;
    show({mention});
    const QRect mark = view.rectOfKey(u"mentionOnlyIcon_3"_s);
    ASSERT_FALSE(mark.isEmpty());
    // The help event goes straight to the viewport, so no hover delay has to pass. It carries the
    // place twice, in viewport and in screen coordinates.
    QHelpEvent help(QEvent::ToolTip, mark.center(), view.viewport()->mapToGlobal(mark.center()));
    QApplication::sendEvent(view.viewport(), &help);
    EXPECT_EQ(QToolTip::text(), u"只有被 tag 才通知"_s);
    QToolTip::hideText();

    QPoint hotSpot;
    const QPixmap feedback = delegate.dragPixmap(model.index(0), &hotSpot);
    ASSERT_FALSE(feedback.isNull());
    // The hot spot is 20 below the bottom edge of the 36 high card, so a drag that uses it shows
    // the card above the pointer.
    EXPECT_EQ(hotSpot, QPoint(24, 56));
    EXPECT_EQ(feedback.deviceIndependentSize().height(), 36);
    EXPECT_LE(feedback.deviceIndependentSize().width(), 4 + 28 + 8 + 180 + 14);
}

TEST_F(RoomTileTest, RoomPictureReplacesTheFallbackOnceLoadedAndIsFetchedOnce) {
    TestHttpServer server;
    server.enqueue("GET", u"/avatars/a.png"_s, heldReply({200, tilePng(Qt::red), {{"content-type", "image/png"}}}));
    auto addresses = MirtServiceAddresses::buildDefaults();
    // The relative address of room 1 is resolved against webAddress, so this must be set before
    // the list is shown and first painted.
    addresses.webAddress = server.url();
    mirtSetServiceAddresses(addresses);
    // The same picture by a relative and an absolute address: one fetch.
    auto relative = tileRoom(1, MirtRoomType::group, u"專案群組"_s);
    relative.avatar = u"/avatars/a.png"_s;
    auto absolute = tileRoom(2, MirtRoomType::direct, u"王小明"_s);
    absolute.avatar = server.url(u"/avatars/a.png"_s).toString();
    auto plain = tileRoom(3, MirtRoomType::group, u"專案群組"_s);
    show({relative, absolute, plain});
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(u"/avatars/a.png"_s) == 1; }));

    // Until the picture comes, the fallback: the same group icon as a room without a picture.
    EXPECT_EQ(avatarPicture(0), avatarPicture(2));
    EXPECT_NE(avatarCentre(1), QColor(Qt::red));
    // Made after the grabs above, since a grab paints the viewport too and would be counted. The
    // wait below grabs nothing, so the test itself does not cause the paint it waits for.
    PaintCounter paints(view.viewport());
    EXPECT_EQ(server.release(u"/avatars/a.png"_s), 1);
    ASSERT_TRUE(waitUntil([&] { return paints.count > 0; }));
    EXPECT_EQ(avatarCentre(0), QColor(Qt::red));
    EXPECT_EQ(avatarCentre(1), QColor(Qt::red));
    EXPECT_NE(avatarCentre(2), QColor(Qt::red));
    // Cut to the circle: the corner of the avatar's square stays the tile's background.
    EXPECT_NE(avatarPicture(0).pixelColor(2, 2), QColor(Qt::red));

    QPoint hotSpot;
    const QImage card = delegate.dragPixmap(model.index(1), &hotSpot).toImage();
    EXPECT_EQ(card.pixelColor(4 + 14, 4 + 14), QColor(Qt::red));
    for (int i = 0; i < 5; ++i) view.viewport()->repaint();
    EXPECT_EQ(server.requestsTo(u"/avatars/a.png"_s).size(), 1);
    mirtSetServiceAddresses(MirtServiceAddresses::buildDefaults());
}

TEST_F(RoomTileTest, FailedPictureKeepsTheFallbackAndIsAskedForOnce) {
    struct Case {
        const char* name;
        TestReply reply;
    };
    const Case cases[] = {
        {"not found", {404, "missing", {}}},
        {"not an image", {200, "<html>no</html>", {{"content-type", "image/png"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        server.on("GET", u"/b.png"_s, [&](const TestRequest&) { return c.reply; });
        QList<MirtRoomView> rooms;
        for (qint64 id = 1; id <= 3; ++id) {
            auto room = tileRoom(id, MirtRoomType::direct, u"王小明"_s);
            room.avatar = server.url(u"/b.png"_s).toString();
            rooms.append(room);
        }
        rooms.append(tileRoom(4, MirtRoomType::direct, u"王小明"_s));
        QSignalSpy failed(&MirtAvatarImages::shared(), &MirtAvatarImages::failed);
        show(rooms);
        // Three rows share the address, yet one failure is expected, because they share one
        // request.
        ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; }));
        for (int i = 0; i < 5; ++i) {
            view.viewport()->repaint();
            delegate.dragPixmap(model.index(i % 3), nullptr);
            drainEvents();
        }
        // The initial, as for the room without a picture.
        EXPECT_EQ(avatarPicture(0), avatarPicture(3));
        EXPECT_EQ(avatarPicture(2), avatarPicture(3));
        EXPECT_EQ(server.requestsTo(u"/b.png"_s).size(), 1);
    }
}

TEST_F(RoomTileTest, ServerErrorIsTriedAgainAfterTheBackOffAndTheTileShowsThePicture) {
    FakeClock clock;
    MirtAvatarImages::shared().setClock(clock.handle());
    TestHttpServer server;
    server.enqueue("GET", u"/hiccup.png"_s, {503, "busy", {}});
    server.on("GET", u"/hiccup.png"_s, [](const TestRequest&) {
        return TestReply{200, tilePng(Qt::red), {{"content-type", "image/png"}}};
    });
    auto room = tileRoom(1, MirtRoomType::direct, u"王小明"_s);
    room.avatar = server.url(u"/hiccup.png"_s).toString();
    QSignalSpy failed(&MirtAvatarImages::shared(), &MirtAvatarImages::failed);
    show({room, tileRoom(2, MirtRoomType::direct, u"王小明"_s)});
    ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; }));
    // The failed signal comes even for a try that will be repeated, while hasFailed stays false as
    // long as a retry is still open.
    EXPECT_FALSE(MirtAvatarImages::shared().hasFailed(room.avatar.value()));

    // Within the back-off a rebuild of the list does not ask again.
    clock.advance(MirtAvatarImages::kRetryDelaysMs[0] - 1);
    model.setRooms({room, tileRoom(2, MirtRoomType::direct, u"王小明"_s)});
    view.viewport()->repaint();
    EXPECT_EQ(avatarPicture(0), avatarPicture(1));
    EXPECT_FALSE(MirtAvatarImages::shared().isLoading(room.avatar.value()));

    // Its end repaints the list, which asks again, and the picture replaces the initial.
    clock.advance(1);
    // The two advances add up to exactly kRetryDelaysMs[0], so the retry has to be due at the end
    // of the delay and not only after it.
    ASSERT_TRUE(waitUntil([&] { return avatarCentre(0) == QColor(Qt::red); }));
    EXPECT_EQ(server.requestsTo(u"/hiccup.png"_s).size(), 2);
    // The shared images outlive this test, so they must let go of the clock before it goes out of
    // scope.
    MirtAvatarImages::shared().setClock({});
}

TEST(RoomTilePicture, PassingFailuresAreTriedAFewTimesThenGivenUp) {
    struct Case {
        const char* name;
        int status;  // 0: no server listening
    };
    const Case cases[] = {{"server error", 500}, {"bad gateway", 502}, {"no connection", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        auto& images = MirtAvatarImages::shared();
        images.setClock(clock.handle());
        auto server = std::make_unique<TestHttpServer>();
        const QString path = u"/down_"_s + QString::number(c.status) + u".png"_s;
        server->on("GET", path, [&](const TestRequest&) { return TestReply{c.status, "down", {}}; });
        const QString address = server->url(path).toString();
        // The server is started only to get an address, then shut down, so that requests to it
        // find nothing listening.
        if (c.status == 0) server.reset();
        QSignalSpy failed(&images, &MirtAvatarImages::failed);
        QSignalSpy due(&images, &MirtAvatarImages::retryDue);
        images.request(address);
        // Each turn follows one failed try through its delay: the failure, a request that is
        // ignored, the end of the delay, a request that starts loading. The last turn's request is
        // the final try, so n delays give n + 1 tries; the 4 expected below stands for 3 delays.
        for (qsizetype tries = 1; tries <= qsizetype(std::size(MirtAvatarImages::kRetryDelaysMs)); ++tries) {
            ASSERT_TRUE(waitUntil([&] { return failed.count() == tries; }));
            EXPECT_FALSE(images.hasFailed(address));
            images.request(address);  // within the back-off: nothing
            EXPECT_FALSE(images.isLoading(address));
            clock.advance(MirtAvatarImages::kRetryDelaysMs[tries - 1]);
            // No events are run between the advance and this check, so retryDue has to be emitted
            // inside advance().
            EXPECT_EQ(due.count(), tries);
            images.request(address);
            EXPECT_TRUE(images.isLoading(address));
        }
        ASSERT_TRUE(waitUntil([&] { return failed.count() == 4; }));
        EXPECT_TRUE(images.hasFailed(address));
        clock.advance(24LL * 3600 * 1000);
        images.request(address);
        EXPECT_FALSE(images.isLoading(address));
        if (server) {
            EXPECT_EQ(server->requestsTo(path).size(), 4);
        }
        images.setClock({});
    }
}

TEST(RoomTilePicture, ListGoneBeforeThePictureArrivesIsHarmless) {
    TestHttpServer server;
    server.enqueue("GET", u"/c.png"_s, heldReply({200, tilePng(Qt::blue), {{"content-type", "image/png"}}}));
    QSignalSpy arrived(&MirtAvatarImages::shared(), &MirtAvatarImages::arrived);
    {
        MirtRoomListModel model;
        MirtKeyedListView view;
        // The view is the delegate's parent, so both go at the end of this block, while the
        // request is still held.
        auto* delegate = new MirtRoomTileDelegate(&view);
        view.setItemDelegate(delegate);
        view.setModel(&model);
        auto room = tileRoom(1, MirtRoomType::group, u"甲"_s);
        room.avatar = server.url(u"/c.png"_s).toString();
        model.setRooms({room});
        view.resize(360, 200);
        view.show();
        ASSERT_TRUE(waitUntil([&] { return server.heldCount(u"/c.png"_s) == 1; }));
    }
    // By now the model, view and delegate are destroyed. The shared images must still take the
    // picture in and keep it, with no list left to repaint.
    server.release(u"/c.png"_s);
    ASSERT_TRUE(waitUntil([&] { return arrived.count() == 1; }));
    EXPECT_FALSE(MirtAvatarImages::shared().picture(server.url(u"/c.png"_s).toString()).isNull());
}

}  // namespace
