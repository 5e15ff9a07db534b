/*
 * Follows a message's pictures from layout to viewer. The free functions are checked first: cell
 * rectangles, the width at which to decode a full picture, and the list of a room's media. Real
 * grids are then built on a loader and fetcher, clicked by cell name, and the arguments handed to
 * the open callback are compared. A tap opens the room's list when that list holds the tapped
 * file, and otherwise the message's own files; the two differ in where message ids and rotation
 * rights are carried.
 */
#include "features/chat/views/message/mirt_media_grid.h"

#include "core/widgets/images/image_cache.h"
#include "core/widgets/images/media_fetcher.h"
#include "core/widgets/images/net_image.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/test_http_server.h"

#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The picture and its thumbnail get different addresses built from the id, and the id also names
// the cell that the tests look for.
MirtFileRef media(const QString& id, std::optional<qint64> w, std::optional<qint64> h, QString mime = u"image/jpeg"_s,
                  MirtFileKind kind = MirtFileKind::image) {
    MirtFileRef f;
    f.id = id;
    f.kind = kind;
    f.mime = std::move(mime);
    f.width = w;
    f.height = h;
    f.url = u"https://cdn.test/f/"_s + id;
    f.thumbUrl = u"https://cdn.test/t/"_s + id;
    return f;
}

MirtMessageView message(const QString& id, qint64 sender, QList<MirtFileRef> files) {
    MirtMessageView m;
    m.id = id;
    m.senderId = sender;
    m.kind = MirtMessageKind::image;
    m.files = std::move(files);
    return m;
}

}  // namespace

TEST(MediaGridRules, CellGeometry) {
    auto rotated = media(u"r"_s, 1000, 500);
    // The quarter turn swaps the sides to 500 x 1000, so 260 wide would need a height of 520,
    // which is held to 360.
    rotated.rotation = 90;
    const struct {
        const char* what;
        // A lone picture takes the full width and its own proportions: 1000 x 500 gives 260 * 500
        // / 1000 = 130. 4000 x 100 would give 6.5 and is raised to 80, and a missing or zero size
        // falls back to 195, a 4:3 shape. Several files share three columns with gaps of 4: (260 -
        // 2 * 4) / 3 = 84. The fifth file has index 4, so it is in the second row and second
        // column, at 88, 88.
        qsizetype count;
        std::optional<MirtFileRef> first;
        QRectF firstCell, lastCell;
    } cases[] = {
        {"wide", 1, media(u"a"_s, 1000, 500), {0, 0, 260, 130}, {0, 0, 260, 130}},
        {"rotated", 1, rotated, {0, 0, 260, 360}, {0, 0, 260, 360}},
        {"very wide", 1, media(u"a"_s, 4000, 100), {0, 0, 260, 80}, {0, 0, 260, 80}},
        {"no size", 1, media(u"a"_s, std::nullopt, 10), {0, 0, 260, 195}, {0, 0, 260, 195}},
        {"zero width", 1, media(u"a"_s, 0, 10), {0, 0, 260, 195}, {0, 0, 260, 195}},
        {"local", 1, std::nullopt, {0, 0, 260, 195}, {0, 0, 260, 195}},
        {"two", 2, std::nullopt, {0, 0, 84, 84}, {88, 0, 84, 84}},
        {"five", 5, std::nullopt, {0, 0, 84, 84}, {88, 88, 84, 84}},
    };
    for (const auto& c : cases) {
        const auto cells = mirtMediaGridCells(c.count, 260, c.first);
        ASSERT_EQ(cells.size(), c.count) << c.what;
        EXPECT_EQ(cells.first(), c.firstCell) << c.what;
        EXPECT_EQ(cells.last(), c.lastCell) << c.what;
    }
}

TEST(MediaGridRules, FullDecodeWidth) {
    auto noThumb = media(u"n"_s, 4000, 3000);
    noThumb.thumbUrl.reset();
    const struct {
        const char* what;
        MirtFileRef file;
        double dpr;
        // The width to decode at is the cell's width times the display ratio, 260 * 2 = 520;
        // nullopt means that no full picture is decoded. 8000 x 6000 is 48 million pixels and is
        // turned down for its area alone.
        std::optional<int> want;
    } cases[] = {
        {"jpeg at 2x", media(u"a"_s, 4000, 3000), 2, 520},
        {"jpeg at 1x: the thumbnail will do", media(u"a"_s, 4000, 3000), 1, std::nullopt},
        {"png over forty million pixels", media(u"a"_s, 8000, 6000, u"image/png"_s), 2, std::nullopt},
        {"png with parameters", media(u"a"_s, 4000, 3000, u"image/png; x=1"_s), 2, 520},
        {"gif", media(u"a"_s, 4000, 3000, u"image/gif"_s), 2, std::nullopt},
        {"no thumbnail", noThumb, 2, std::nullopt},
        {"size unknown", media(u"a"_s, std::nullopt, 3000), 2, std::nullopt},
        {"small source: its thumbnail is the picture", media(u"a"_s, 300, 225), 2, std::nullopt},
        {"mid source beyond its thumbnail", media(u"a"_s, 600, 450), 2, 520},
    };
    for (const auto& c : cases) EXPECT_EQ(mirtFullImageDecodeWidth(c.file, 260, 195, c.dpr), c.want) << c.what;
    // Exactly forty million is allowed, one pixel more is not.
    EXPECT_TRUE(mirtFullImageDecodeWidth(media(u"a"_s, 8000, 5000), 260, 195, 3).has_value());
    // The limit is on the product and not on either side. At a ratio of 3 the cell wants 780
    // pixels, so neither of these two cases is decided by a thumbnail that is large enough.
    EXPECT_FALSE(mirtFullImageDecodeWidth(media(u"a"_s, 40'000'001, 1), 260, 195, 3).has_value());
}

TEST(MediaGridRules, RoomMediaKeepsFirstMessageAndOwnFiles) {
    // The user is sender 1, so this message would count as their own if it had not been recalled.
    auto recalled = message(u"m3"_s, 1, {media(u"x"_s, 1, 1)});
    recalled.recalledAt = u"2026-01-01T00:00:00Z"_s;
    auto doc = media(u"d"_s, 1, 1, u"application/pdf"_s, MirtFileKind::file);
    const QList<MirtMessageView> messages = {
        message(u"m1"_s, 1, {media(u"a"_s, 1, 1), doc}),
        message(u"m2"_s, 2, {media(u"b"_s, 1, 1), media(u"a"_s, 1, 1)}),
        recalled,
        message(QString(), 1, {media(u"y"_s, 1, 1)}),
    };
    // The document is left out for its kind, the recalled message and the one without an id are
    // skipped whole, and the second "a" is ignored. That leaves "a" from m1 and "b" from m2, of
    // which only "a" was sent by user 1 and may be rotated.
    const auto room = mirtRoomMediaOf(messages, true, 1);
    QStringList ids;
    for (const auto& f : room.files) ids.append(f.id);
    EXPECT_EQ(ids, (QStringList{u"a"_s, u"b"_s}));
    EXPECT_EQ(room.messageIds.value(u"a"_s), u"m1"_s);
    EXPECT_EQ(room.rotatable, (QSet<QString>{u"a"_s}));
    // Without the right to change the room, even the user's own files cannot be rotated.
    EXPECT_TRUE(mirtRoomMediaOf(messages, false, 1).rotatable.isEmpty());
}

class MediaGridTest : public ::testing::Test {
protected:
    MirtMediaGridParams params(QList<MirtFileRef> files) {
        MirtMediaGridParams p;
        p.roomId = 10;
        p.canSend = true;
        p.canRotate = true;
        p.messageId = u"m9"_s;
        p.files = std::move(files);
        // The callback writes into the fixture, so a grid must not outlive it; the tests keep
        // their grids as locals.
        p.openViewer = [this](MirtMediaOpen open) { opened.append(open); };
        return p;
    }
    QString url(const QString& path) const { return server.url(path).toString(); }

    TestHttpServer server;
    // The order of these members matters: the fetcher refers to the clock and the loader to the
    // fetcher, so each is built after what it uses and destroyed before it.
    FakeClock clock;
    MirtMediaFetcher fetcher{clock};
    MirtImageLoader loader{fetcher, nullptr};
    QList<MirtMediaOpen> opened;
};

TEST_F(MediaGridTest, TapOpensTheRoomMediaOrTheMessageFiles) {
    const QList<MirtFileRef> files = {media(u"a"_s, 10, 10), media(u"b"_s, 10, 10)};
    auto p = params(files);
    MirtMediaGrid alone(p, loader);
    alone.show();
    QTest::mouseClick(alone.findChild<QWidget*>(u"media_b"_s), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].index, 1);
    EXPECT_EQ(opened[0].messageId, u"m9"_s);
    EXPECT_TRUE(opened[0].canRotate);
    // The files all belong to one message, so its id is given once and no map by file is needed.
    EXPECT_FALSE(opened[0].fileMessageIds.has_value());

    // Here "b" comes from m1 and not from the grid's own m9. Its index is 1 in both lists and both
    // hold two files, so only the message ids below tell which list was opened.
    p.roomMedia = [] { return mirtRoomMediaOf({message(u"m1"_s, 2, {media(u"z"_s, 1, 1), media(u"b"_s, 1, 1)})}, true, 1); };
    MirtMediaGrid scoped(p, loader);
    scoped.show();
    QTest::mouseClick(scoped.findChild<QWidget*>(u"media_b"_s), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[1].index, 1);
    EXPECT_EQ(opened[1].files.size(), 2);
    // Over a room the single flag is off, although the parameters allow rotation, because the
    // files come from different messages.
    EXPECT_FALSE(opened[1].canRotate);
    EXPECT_FALSE(opened[1].messageId.has_value());
    EXPECT_EQ(opened[1].fileMessageIds->value(u"b"_s), u"m1"_s);

    // A file the room list lacks opens the message's own files.
    QTest::mouseClick(scoped.findChild<QWidget*>(u"media_a"_s), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 3);
    EXPECT_EQ(opened[2].messageId, u"m9"_s);
    EXPECT_EQ(opened[2].index, 0);
}

TEST_F(MediaGridTest, LocalAttachmentsAreBoxesWithoutTaps) {
    QTemporaryDir dir;
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(dir.filePath(u"p.png"_s)));
    auto p = params({});
    p.local = {ChatLocalAttachment{dir.filePath(u"p.png"_s), u"p.png"_s, u"image/png"_s, 10, {}, {}}};
    MirtMediaGrid grid(p, loader);
    EXPECT_EQ(grid.sizeHint(), QSize(260, 195));
    auto* box = grid.findChild<QWidget*>(u"mediaLocal_0"_s);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->size(), QSize(260, 195));
    // The picture is 4:3 like its box and fills it, so a point near the middle shows its colour.
    EXPECT_EQ(box->grab().toImage().pixelColor(130, 100), QColor(Qt::red));
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(MediaGridTest, ExpiredThumbnailAndAFailingFullPictureOverIt) {
    QImage thumb(48, 36, QImage::Format_RGB32);
    thumb.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    thumb.save(&buffer, "PNG");
    TestReply ok;
    ok.body = png;
    ok.headers = {{"Content-Type", "image/png"}};
    server.on("GET", u"/t/full"_s, [ok](const TestRequest&) { return ok; });
    server.on("GET", u"/f/full"_s, [](const TestRequest&) { return TestReply::error(500, u"x"_s); });
    server.on("GET", u"/t/gone"_s, [](const TestRequest&) { return TestReply::error(410, u"gone"_s); });

    auto big = media(u"full"_s, 4000, 3000);
    big.url = url(u"/f/full"_s);
    big.thumbUrl = url(u"/t/full"_s);
    auto gone = media(u"gone"_s, 10, 10);
    gone.thumbUrl = url(u"/t/gone"_s);

    // Wider than a bubble, so that at this display's ratio the thumbnail is too small.
    auto wide = params({big});
    wide.width = 600;
    MirtMediaGrid single(wide, loader);
    single.setAttribute(Qt::WA_DontShowOnScreen);
    single.show();
    auto* full = single.findChild<MirtNetImage*>(u"mediaFull_full"_s);
    ASSERT_TRUE(full);
    QList<MirtNetImage*> images = single.findChild<QWidget*>(u"media_full"_s)->findChildren<MirtNetImage*>();
    ASSERT_EQ(images.size(), 2);
    // The order in which the children are found is not relied on; the thumbnail is whichever of
    // the two is not the full picture.
    MirtNetImage* base = images[0] == full ? images[1] : images[0];
    // The answers come over a real connection, so this waits in real time with the event loop
    // running; advancing the fake clock would not bring them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return base->status() != MirtNetImage::Status::loading && full->status() != MirtNetImage::Status::loading; }, 5000));
    // The failed full picture must not take the loaded thumbnail with it.
    EXPECT_EQ(base->status(), MirtNetImage::Status::ready);
    EXPECT_EQ(full->status(), MirtNetImage::Status::failed);
    EXPECT_TRUE(full->overlay());

    MirtMediaGrid two(params({gone, big}), loader);
    two.show();
    auto* expired = two.findChild<QWidget*>(u"media_gone"_s)->findChild<MirtNetImage*>();
    ASSERT_TRUE(expired);
    ASSERT_TRUE(QTest::qWaitFor([&] { return expired->status() == MirtNetImage::Status::failed; }, 5000));
    // The 410 answer marks the file as expired, which is more than a plain failure.
    EXPECT_TRUE(expired->isExpired());
    EXPECT_FALSE(two.findChild<MirtNetImage*>(u"mediaFull_full"_s)) << "only a lone image gets the full picture";
}

// From a tapped cell to the viewer's arguments through the conversation's room media scope.
TEST(RoomMediaScope, ATapMapsToTheViewerArguments) {
    const auto fileIds = [](const QList<MirtFileRef>& files) {
        QStringList out;
        for (const auto& f : files) out.append(f.id);
        return out;
    };
    FakeClock clock;
    MirtMediaFetcher fetcher{clock};
    MirtImageLoader loader{fetcher, nullptr};
    // The tapped message m9 carries b and c; the room has loaded m1 (the user's) and m9.
    const QList<MirtMessageView> rows = {
        message(u"m1"_s, 1, {media(u"a"_s, 1, 1), media(u"v"_s, 1, 1, u"video/mp4"_s, MirtFileKind::video)}),
        message(u"m9"_s, 2, {media(u"b"_s, 1, 1), media(u"c"_s, 1, 1)}),
    };
    const struct {
        const char* what;
        QList<MirtMessageView> rows;
        bool mayChange;
        bool keepScope;
        // An index into m9's own files, where 0 is "b" and 1 is "c"; the index field below refers
        // to the list that is opened, so tapping cell 1 gives 3 over the room but 1 over the
        // message.
        int tapped;  // cell of m9
        QStringList files;
        int index;
        std::optional<QString> messageId;
        bool canRotate;
        QSet<QString> rotatable;  // empty: none handed over
    } cases[] = {
        {"over the room", rows, true, true, 1, {u"a"_s, u"v"_s, u"b"_s, u"c"_s}, 3, std::nullopt, false,
         {u"a"_s, u"v"_s}},
        {"room locked or archived: nothing to rotate", rows, false, true, 0, {u"a"_s, u"v"_s, u"b"_s, u"c"_s}, 2,
         std::nullopt, false, {}},
        {"the file is not among the loaded rows", {rows[0]}, true, true, 1, {u"b"_s, u"c"_s}, 1, u"m9"_s, true, {}},
        {"the pane has gone", rows, true, false, 0, {u"b"_s, u"c"_s}, 0, u"m9"_s, true, {}},
    };
    for (const auto& c : cases) {
        auto scope = std::make_shared<MirtRoomMediaScope>();
        // These rows are there to be replaced: if they were kept or merged, "z" would turn up
        // among the opened files.
        scope->setRows({message(u"old"_s, 1, {media(u"z"_s, 1, 1)})}, true, 1);
        scope->setRows(c.rows, c.mayChange, 1);  // the latest build's rows count

        MirtMediaGridParams p;
        p.roomId = 10;
        p.canSend = true;
        p.canRotate = true;
        p.messageId = u"m9"_s;
        p.files = rows[1].files;
        // The source does not keep the scope alive. Once the last owner lets go, it has no room
        // list to offer and a tap falls back to the message's files.
        p.roomMedia = MirtRoomMediaScope::source(scope);
        std::optional<ViewerArgs> opened;
        p.openViewer = [&opened](ViewerArgs args) { opened = std::move(args); };
        MirtMediaGrid grid(p, loader);
        // The reset comes after the grid is built, so the grid already holds its source and finds
        // the scope gone only at the tap.
        if (!c.keepScope) scope.reset();
        grid.show();
        QTest::mouseClick(grid.findChild<QWidget*>(u"media_"_s + p.files[c.tapped].id), Qt::LeftButton);

        ASSERT_TRUE(opened) << c.what;
        EXPECT_EQ(fileIds(opened->files), c.files) << c.what;
        EXPECT_EQ(opened->index, c.index) << c.what;
        EXPECT_EQ(opened->messageId, c.messageId) << c.what;
        EXPECT_EQ(opened->canRotate, c.canRotate) << c.what;
        EXPECT_TRUE(opened->canSend) << c.what;
        EXPECT_EQ(opened->roomId, 10) << c.what;
        // A message id means the message's own files were opened, and then neither of the maps for
        // single files may be set.
        if (c.messageId) {
            EXPECT_FALSE(opened->fileMessageIds.has_value()) << c.what;
            EXPECT_FALSE(opened->rotatableFileIds.has_value()) << c.what;
        } else {
            EXPECT_EQ(opened->fileMessageIds->value(u"a"_s), u"m1"_s) << c.what;
            EXPECT_EQ(opened->fileMessageIds->value(u"c"_s), u"m9"_s) << c.what;
            // An optional equals a plain set only when it holds one, so the locked room must hand
            // over a set that is present but empty.
            EXPECT_EQ(opened->rotatableFileIds, c.rotatable) << c.what;
        }
    }
}
