/*
 * Tests the way of a remote picture from address to screen. The fetcher gets bytes from a test
 * HTTP server, the decoder scales them within limits, and the disk cache keeps them under a key
 * that leaves signatures out; the loader joins these steps and the image widget shows the result.
 * Small helpers build PNG replies and turn thrown fetch errors into values. Fetch deadlines run on
 * a fake clock, so they pass only when a test advances it, while held replies let a test stop in
 * the middle of a load.
 */
#include "core/widgets/images/image_cache.h"
#include "core/widgets/images/media_fetcher.h"
#include "core/widgets/images/net_image.h"

#include "support/await.h"
#include "support/fake_clock.h"
#include "support/test_http_server.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// PNG keeps pixels exactly, so tests can compare colours after a round trip. The buffer writes
// straight into bytes, which is complete once save() returns.
QByteArray encode(const QImage& image, const char* format = "PNG") {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray solid(QColor colour, QSize size = {40, 20}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return encode(image);
}

TestReply png(const QByteArray& bytes) {
    TestReply reply;
    reply.body = bytes;
    reply.headers = {{"Content-Type", "image/png"}};
    return reply;
}

// Turns the thrown error into a value to check. Other exception types pass through. If the task
// succeeds, the test is marked failed and a network error is returned just so that the caller's
// comparison can go on.
MirtMediaFetchError fetchError(QCoro::Task<MirtMediaResponse> task) {
    try {
        await(std::move(task));
    } catch (const MirtMediaFetchError& e) {
        return e;
    }
    ADD_FAILURE() << "the fetch did not fail";
    return MirtMediaFetchError(MirtMediaFetchError::Kind::network, {});
}

TEST(ImageCacheKey, DropsSignaturesAndKeepsWhatNamesThePicture) {
    // Each row gives two addresses and whether they must share a key. Expiry and signature
    // parameters, the letter case of the host and the fragment must not matter; another path or a
    // size parameter must.
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"http://h/f/1/thumb?exp=1&sig=aa", "http://h/f/1/thumb?exp=2&sig=bb", true},
        {"https://s3.example/b/k.png?X-Amz-Signature=1&X-Amz-Expires=60",
         "https://S3.example/b/k.png?X-Amz-Signature=2&X-Amz-Expires=90#top", true},
        {"http://h/f/1?size=small&sig=1", "http://h/f/1?size=large&sig=1", false},
        {"http://h/f/1?exp=1", "http://h/f/2?exp=1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a);
        const auto a = mirtImageCacheKey(QUrl(QString::fromLatin1(c.a)));
        const auto b = mirtImageCacheKey(QUrl(QString::fromLatin1(c.b)));
        EXPECT_EQ(a == b, c.same) << a.toStdString() << " / " << b.toStdString();
        EXPECT_FALSE(a.contains(u"sig"_s, Qt::CaseInsensitive));
    }
}

TEST(ImageDecode, ScalesDownWithinLimitsAndRefusesHugeDeclaredSizes) {
    // 400 × 300 is 120,000 pixels, above the 100,000 allowed in the limited decode below. A bound
    // of 100 on the longer side divides both by 4, giving 100 × 75.
    const QByteArray big = solid(Qt::green, {400, 300});
    const auto scaled = mirtDecodeImage(big, 100);
    EXPECT_EQ(scaled.image.size(), QSize(100, 75));
    EXPECT_EQ(scaled.sourceSize, QSize(400, 300));
    EXPECT_EQ(mirtDecodeImage(big, 800).image.size(), QSize(400, 300));  // never enlarged

    // The declared size is judged before a pixel is decoded.
    EXPECT_THROW(mirtDecodeImage(big, 0, {.maxSourcePixels = 100'000}), MirtImageDecodeError);
    EXPECT_THROW(mirtDecodeImage("not an image", 0), MirtImageDecodeError);
}

class MediaFetcherTest : public ::testing::Test {
protected:
    FakeClock clock;
    TestHttpServer server;
    MirtMediaFetcher fetcher{clock, {.maxBytes = 1000, .deadlineMs = 30'000, .maxRedirects = 5}};
};

TEST_F(MediaFetcherTest, FetchesWithoutCredentialsAndKeepsToWebAddresses) {
    server.on("GET", u"/a"_s, [](const TestRequest&) { return png("abc"); });
    server.on("GET", u"/to-a"_s, [&](const TestRequest&) {
        TestReply r;
        r.status = 302;
        r.headers = {{"Location", server.url(u"/a"_s).toString().toUtf8()}};
        return r;
    });
    // A redirect must meet the same rule as the first address: a target that is not a web address
    // is refused with badAddress, as the direct file address is below.
    server.on("GET", u"/to-file"_s, [](const TestRequest&) {
        TestReply r;
        r.status = 302;
        r.headers = {{"Location", "file:///etc/passwd"}};
        return r;
    });
    const auto followed = await(fetcher.get(server.url(u"/to-a"_s)));
    EXPECT_EQ(followed.bytes, "abc");
    EXPECT_EQ(followed.finalUrl.path(), u"/a"_s);
    for (const auto& request : server.requests()) {
        EXPECT_TRUE(request.header("authorization").isEmpty());
        EXPECT_TRUE(request.header("cookie").isEmpty());
    }

    EXPECT_EQ(fetchError(fetcher.get(server.url(u"/to-file"_s))).kind(),
              MirtMediaFetchError::Kind::badAddress);
    EXPECT_EQ(fetchError(fetcher.get(QUrl(u"file:///etc/passwd"_s))).kind(),
              MirtMediaFetchError::Kind::badAddress);
}

TEST_F(MediaFetcherTest, FailsOnStatusSizeAndDeadline) {
    server.enqueue("GET", u"/gone"_s, TestReply::error(410, u"gone"_s));
    server.enqueue("GET", u"/big"_s, png(QByteArray(1001, 'x')));
    TestReply held;
    // The server takes the request but holds back its reply, so only the deadline can end the
    // fetch.
    held.held = true;
    server.enqueue("GET", u"/slow"_s, held);

    const auto gone = fetchError(fetcher.get(server.url(u"/gone"_s)));
    EXPECT_EQ(gone.kind(), MirtMediaFetchError::Kind::httpStatus);
    EXPECT_EQ(gone.statusCode(), 410);
    EXPECT_EQ(fetchError(fetcher.get(server.url(u"/big"_s))).kind(),
              MirtMediaFetchError::Kind::tooLarge);

    std::optional<MirtMediaFetchError> slow;
    // The lambda captures nothing: a coroutine keeps its parameters in its frame, but captures
    // stay in the lambda object. The fetcher and slow are still passed by reference and pointer,
    // so both must outlive the task.
    auto waiting = [](MirtMediaFetcher& f, QUrl url,
                      std::optional<MirtMediaFetchError>* out) -> QCoro::Task<void> {
        try {
            co_await f.get(url);
        } catch (const MirtMediaFetchError& e) {
            *out = e;
        }
    };
    auto task = waiting(fetcher, server.url(u"/slow"_s), &slow);
    // Time moves only after the request has arrived, so the deadline runs out on an open fetch:
    // 29,999 ms leave it pending and 1 ms more reaches 30,000.
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(u"/slow"_s) == 1; }));
    clock.advance(29'999);
    // The bound still waits, due in the last millisecond: the fetch was not given up early.
    EXPECT_EQ(clock.nextDueInMs(), 1);
    EXPECT_FALSE(slow);
    clock.advance(1);
    await(std::move(task));
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->kind(), MirtMediaFetchError::Kind::timedOut);
}

TEST_F(MediaFetcherTest, DownloadsToAFileAndLeavesNoneOnFailure) {
    QTemporaryDir dir;
    server.enqueue("GET", u"/f"_s, png("file body"));
    // The second reply for the same path is over the 1000 byte limit, so the second download has
    // to fail.
    server.enqueue("GET", u"/f"_s, png(QByteArray(2000, 'x')));
    const QString path = dir.filePath(u"f.bin"_s);
    await(fetcher.download(server.url(u"/f"_s), path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "file body");
    const QString second = dir.filePath(u"g.bin"_s);
    EXPECT_EQ(fetchError(fetcher.download(server.url(u"/f"_s), second)).kind(),
              MirtMediaFetchError::Kind::tooLarge);
    EXPECT_FALSE(QFile::exists(second));
}

TEST(ImageDiskCache, StoresUnderHashedNamesAndTrimsTheOldest) {
    QTemporaryDir dir;
    // At 250 bytes, two entries of 100 fit and the third makes 300, so one has to go.
    MirtImageDiskCache disk(dir.path(), 250);
    const QString key = u"http://h/secret-name.png"_s;
    disk.write(key, QByteArray(100, 'a'));
    EXPECT_EQ(disk.read(key), QByteArray(100, 'a'));
    for (const auto& name : QDir(dir.path()).entryList(QDir::Files)) {
        EXPECT_FALSE(name.contains(u"secret"_s));
        EXPECT_EQ(name.size(), 64);
    }
    disk.write(u"b"_s, QByteArray(100, 'b'));
    disk.read(key);  // a use: "b" is now the oldest
    disk.write(u"c"_s, QByteArray(100, 'c'));
    EXPECT_LE(disk.sizeOnDisk(), 250);
    EXPECT_TRUE(disk.read(u"b"_s).isEmpty());
    EXPECT_FALSE(disk.read(key).isEmpty());
    EXPECT_FALSE(disk.read(u"c"_s).isEmpty());
}

TEST(ImageDiskCache, TasksRunInTheOrderAskedAndEndAsMissesWhenTheCacheGoes) {
    QTemporaryDir dir;
    auto disk = std::make_unique<MirtImageDiskCache>(dir.path(), 1 << 20);
    // Reads asked right after writes, none awaited: each sees the write before it.
    auto first = disk->writeAsync(u"k"_s, "first");
    auto readFirst = disk->readAsync(u"k"_s);
    auto second = disk->writeAsync(u"k"_s, "second!");
    auto readSecond = disk->readAsync(u"k"_s);
    auto size = disk->sizeOnDiskAsync();
    EXPECT_EQ(await(std::move(readFirst)), "first");
    EXPECT_EQ(await(std::move(readSecond)), "second!");
    // Seven bytes is the length of the second value alone: it replaced the first instead of adding
    // to it.
    EXPECT_EQ(await(std::move(size)), 7);
    await(std::move(first));
    await(std::move(second));

    // Going with work queued: the running read ends, the queued ones read as misses.
    auto running = disk->readAsync(u"k"_s);
    auto queued = disk->readAsync(u"k"_s);
    // The tasks outlive the cache they came from; both must still complete, or the awaits below
    // would not end.
    disk.reset();
    EXPECT_EQ(await(std::move(running)), "second!");
    EXPECT_TRUE(await(std::move(queued)).isEmpty());
}

class NetImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        disk = std::make_shared<MirtImageDiskCache>(dir.path(), 1 << 20);
        loader = std::make_unique<MirtImageLoader>(fetcher, disk);
        image = std::make_unique<MirtNetImage>(*loader);
        image->setObjectName(u"netImage"_s);
        image->resize(100, 100);
        image->show();
    }

    // For n = 1 the query is exp=1&sig=s1. Different n give different addresses of one picture,
    // with the same cache key.
    QUrl signedUrl(const QString& path, int n) const {
        QUrl url = server.url(path);
        url.setQuery(u"exp="_s + QString::number(n) + u"&sig=s"_s + QString::number(n));
        return url;
    }

    // True on failure as well as on success, so tests check the status or picture after waiting.
    bool settled() const { return image->status() != MirtNetImage::Status::loading; }

    // Destroyed bottom up: image, loader, disk cache, fetcher, server, clock and last the
    // directory, so users go before what they use unless a test resets one earlier.
    QTemporaryDir dir;
    FakeClock clock;
    TestHttpServer server;
    MirtMediaFetcher fetcher{clock};
    std::shared_ptr<MirtImageDiskCache> disk;
    std::unique_ptr<MirtImageLoader> loader;
    std::unique_ptr<MirtNetImage> image;
};

TEST_F(NetImageTest, FetchesASignedAddressOnceWhateverItsSignature) {
    server.on("GET", u"/files/7/thumb"_s, [](const TestRequest&) { return png(solid(Qt::red)); });
    // Two at once share one fetch; a later signature is a memory hit.
    MirtNetImage second(*loader);
    image->setSource(signedUrl(u"/files/7/thumb"_s, 1));
    second.setSource(signedUrl(u"/files/7/thumb"_s, 2));
    ASSERT_TRUE(waitUntil([&] { return settled() && second.status() != MirtNetImage::Status::loading; }));
    image->setSource(signedUrl(u"/files/7/thumb"_s, 3));
    // No wait comes before this check: a picture in memory makes the image ready within
    // setSource().
    EXPECT_EQ(image->status(), MirtNetImage::Status::ready);
    EXPECT_EQ(image->picture().pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(second.picture().pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(server.requestsTo(u"/files/7/thumb"_s).size(), 1);

    // A new process (fresh memory) finds the bytes on disk.
    MirtImageLoader fresh(fetcher, disk);
    const auto decoded = await(fresh.load(signedUrl(u"/files/7/thumb"_s, 4)));
    EXPECT_EQ(decoded.image.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(server.requestsTo(u"/files/7/thumb"_s).size(), 1);
}

TEST_F(NetImageTest, ASecondSizeOfAFreshPictureComesFromDiskNotTheNetwork) {
    server.on("GET", u"/p"_s, [](const TestRequest&) { return png(solid(Qt::green, {80, 40})); });
    EXPECT_EQ(await(loader->load(server.url(u"/p"_s))).image.size(), QSize(80, 40));
    // The copy on disk is still being written: the read queues behind it.
    EXPECT_EQ(await(loader->load(server.url(u"/p"_s), 20)).image.size(), QSize(20, 10));
    // Both sizes came from one request: 80 × 40 in full, then the same bytes decoded with a bound
    // of 20, which gives 20 × 10.
    EXPECT_EQ(server.requestsTo(u"/p"_s).size(), 1);
}

TEST_F(NetImageTest, ALoaderGoingMidLoadEndsItsLoadsAsCancelled) {
    // True just for a fetch error of kind cancelled; a picture or another kind gives false.
    const auto cancelled = [](QCoro::Task<MirtDecodedImage> task) {
        try {
            await(std::move(task));
        } catch (const MirtMediaFetchError& e) {
            return e.kind() == MirtMediaFetchError::Kind::cancelled;
        }
        return false;
    };
    // Mid-read: the bytes are on disk and the read is on its way back.
    disk->write(mirtImageCacheKey(server.url(u"/stored"_s)), solid(Qt::red));
    auto reading = loader->load(server.url(u"/stored"_s));
    // Same picture in another size, asked while the first load is still running; losing the loader
    // has to end both.
    auto joining = loader->load(server.url(u"/stored"_s), 10);
    loader.reset();
    EXPECT_TRUE(cancelled(std::move(reading)));
    EXPECT_TRUE(cancelled(std::move(joining)));

    // Mid-fetch: the request is aborted.
    server.enqueue("GET", u"/slow"_s, heldReply(png(solid(Qt::blue))));
    loader = std::make_unique<MirtImageLoader>(fetcher, disk);
    image = std::make_unique<MirtNetImage>(*loader);
    auto fetching = loader->load(server.url(u"/slow"_s));
    // Makes sure the request is open at the server before the loader goes; otherwise nothing would
    // be there to abort.
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(u"/slow"_s) == 1; }));
    loader.reset();
    EXPECT_TRUE(cancelled(std::move(fetching)));
    EXPECT_TRUE(waitUntil([&] { return server.abandonedCount(u"/slow"_s) == 1; }));
    EXPECT_EQ(server.requestsTo(u"/stored"_s).size(), 0);
}

TEST_F(NetImageTest, KeepsTheOldPictureUntilTheNewOneIsReady) {
    server.enqueue("GET", u"/old"_s, png(solid(Qt::red)));
    TestReply held = png(solid(Qt::blue));
    held.held = true;
    server.enqueue("GET", u"/new"_s, held);
    image->setSource(server.url(u"/old"_s));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));

    image->setSource(server.url(u"/new"_s));
    // With the reply held, the new load is certainly under way and unfinished while the old
    // picture is checked.
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(u"/new"_s) == 1; }));
    EXPECT_EQ(image->status(), MirtNetImage::Status::loading);
    EXPECT_EQ(image->picture().pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(image->grab().toImage().pixelColor(50, 50), QColor(Qt::red));

    server.release(u"/new"_s);
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(image->picture().pixelColor(0, 0), QColor(Qt::blue));
}

TEST_F(NetImageTest, ReportsAnExpiredLinkApartFromOtherFailures) {
    server.enqueue("GET", u"/expired"_s, TestReply::error(410, u"gone"_s));
    server.enqueue("GET", u"/broken"_s, TestReply::error(500, u"boom"_s));
    server.enqueue("GET", u"/garbage"_s, png("not a picture"));
    // Only 410 counts as an expired link here. The last reply arrives well but can't be decoded,
    // so it fails with no HTTP status at all.
    const struct {
        const char* path;
        std::optional<int> status;
        bool expired;
    } cases[] = {{"/expired", 410, true}, {"/broken", 500, false}, {"/garbage", std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        image->setSource(server.url(QString::fromLatin1(c.path)));
        ASSERT_TRUE(waitUntil([&] { return settled(); }));
        EXPECT_EQ(image->status(), MirtNetImage::Status::failed);
        EXPECT_EQ(image->errorStatus(), c.status);
        EXPECT_EQ(image->isExpired(), c.expired);
        EXPECT_TRUE(image->picture().isNull());
    }
    // An overlay that failed draws nothing over what lies beneath.
    image->setOverlay(true);
    QImage canvas(100, 100, QImage::Format_ARGB32);
    // On a clear canvas any alpha above 0 was painted by the widget. The empty flags in render()
    // leave out the window background and children, which the defaults would draw.
    canvas.fill(Qt::transparent);
    image->render(&canvas, {}, {}, QWidget::RenderFlags());
    EXPECT_EQ(canvas.pixelColor(50, 50).alpha(), 0);
}

TEST_F(NetImageTest, TurnsThePictureAndPlaysAnimations) {
    // Left half red, right half blue; a quarter turn clockwise puts red on top.
    QImage halves(40, 20, QImage::Format_RGB32);
    halves.fill(Qt::blue);
    // The temporary painter ends with this statement, so the image is no longer being painted on
    // when it is encoded.
    QPainter(&halves).fillRect(0, 0, 20, 20, Qt::red);
    server.enqueue("GET", u"/halves"_s, png(encode(halves)));
    image->setQuarterTurns(1);
    image->setSource(server.url(u"/halves"_s));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // The turned picture is 20 × 40, red above blue; both samples lie on the middle column, near
    // the top and bottom of the widget.
    const QImage shown = image->grab().toImage();
    EXPECT_EQ(shown.pixelColor(50, 10), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(50, 90), QColor(Qt::blue));

    // A 1 x 1 GIF of two frames, red then blue.
    const QByteArray gif = QByteArray::fromHex(
        "47494638396101000100800000" "ff00000000ff"
        "21ff0b4e45545343415045322e300301000000"
        "21f904000a000000" "2c000000000100010000" "0202440100"
        "21f904000a000000" "2c000000000100010000" "02024c0100" "3b");
    // The reply is still labelled PNG, so the animation has to be recognised from the bytes.
    server.enqueue("GET", u"/anim"_s, png(gif));
    image->setQuarterTurns(0);
    image->setSource(server.url(u"/anim"_s));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_TRUE(image->isAnimated());
    EXPECT_EQ(image->picture().pixelColor(0, 0), QColor(Qt::red));
}

}  // namespace
