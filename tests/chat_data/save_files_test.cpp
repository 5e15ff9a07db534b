/*
 * Checks how the files of chat messages are saved, against a local HTTP server: how a status
 * becomes an outcome, which name is offered, how a list of images lands in a folder, and how one
 * file reaches a picked path. SaveImagesTest serves paths with fixed answers; SaveFileAsTest
 * builds on it with a scripted picker and a temporary root of its own, where leftovers would show.
 * The picker, the downloader and the clock are passed in, so tests can cancel, throw or let
 * minutes go by without real waiting.
 */
#include "features/chat/platform/mirt_save_files.h"

#include "foundation/state/provider_container.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/test_http_server.h"

#include <gtest/gtest.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <cstring>

using namespace Qt::StringLiterals;

namespace {

MirtFileRef fileRef(const QString& id, const QString& name, const QString& mime, const QString& url = {},
                    MirtFileKind kind = MirtFileKind::image) {
    MirtFileRef f;
    f.id = id;
    f.name = name;
    f.mime = mime;
    f.kind = kind;
    f.url = url;
    return f;
}

TestReply bytesReply(QByteArray body) {
    TestReply reply;
    reply.body = std::move(body);
    return reply;
}

// The marker keeps a file that is missing or cannot be opened apart from an empty one.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// ASSERT_TRUE needs a function that returns void, and a failure leaves just this helper: the
// calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Hidden entries count too, since a name such as ".._x.jpg" starts with a dot. Sorting makes the
// list comparable whatever order the file system gives.
QStringList entries(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    names.sort();
    return names;
}

// Points the system's temporary directory at a folder of the test, so that leftovers show.
class ScopedTempRoot {
public:
    // _dir is declared before _old and is therefore created first, under the temporary directory
    // still in force. The variable changes after that, so the new root does not lie inside itself.
    ScopedTempRoot() : _old(qgetenv("TMPDIR")) { qputenv("TMPDIR", _dir.path().toLocal8Bit()); }
    ~ScopedTempRoot() {
        // The environment belongs to the whole process, so the old value must come back for later
        // tests. An empty old value is treated like an unset one.
        if (_old.isEmpty()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", _old);
        }
    }
    QString path() const { return _dir.path(); }

private:
    QTemporaryDir _dir;
    QByteArray _old;
};

// Finishes without suspending, so a caller gets a task that is already complete.
QCoro::Task<std::optional<int>> answered(int status) { co_return status; }

// One connection on 127.0.0.1 whose answer the test writes piece by piece.
class SaveTrickleServer : public QTcpServer {
public:
    SaveTrickleServer() {
        // No port is given, so the system picks a free one; url() reads it back from serverPort().
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            socket = nextPendingConnection();
            // The request can arrive in several pieces, so they are collected. With the socket as
            // context, the connection ends when the socket does.
            connect(socket, &QTcpSocket::readyRead, socket, [this] { request += socket->readAll(); });
        });
    }
    QString url() const { return u"http://127.0.0.1:"_s + QString::number(serverPort()) + u"/f/big"_s; }
    // The blank line ends the headers, and a GET has no body, so the whole request is in by then.
    // Call write() after this is true: before a connection there is no socket.
    bool asked() const { return socket && request.contains("\r\n\r\n"); }
    void write(const QByteArray& bytes) {
        socket->write(bytes);
        // Pushes the bytes out at once, so that a piece leaves when the test says so.
        socket->flush();
    }

    QPointer<QTcpSocket> socket;
    QByteArray request;
};

QByteArray sha1Of(const QString& path) {
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // Hashing from the device reads the file in portions instead of loading all 200 MB. The marker
    // has 12 characters and a SHA-1 digest 20 bytes, so they cannot be equal.
    if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f)) return "<unreadable>";
    return hash.result();
}

}  // namespace

TEST(SaveFiles, StatusMapsToOutcome) {
    // The edges matter: 299 still counts as ok and 300 does not. 410 and 403 have outcomes of
    // their own, and a download without a status counts as failed.
    const std::pair<std::optional<int>, MirtImageFetch> cases[] = {
        {200, MirtImageFetch::ok},       {204, MirtImageFetch::ok},     {299, MirtImageFetch::ok},
        {410, MirtImageFetch::expired},  {403, MirtImageFetch::denied}, {404, MirtImageFetch::failed},
        {500, MirtImageFetch::failed},   {300, MirtImageFetch::failed}, {std::nullopt, MirtImageFetch::failed},
    };
    for (const auto& [status, want] : cases) {
        EXPECT_EQ(mirtImageFetchOfStatus(status), want) << (status ? *status : -1);
    }
}

TEST(SaveFiles, SaveAsNames) {
    struct Case {
        QString name, mime;
        MirtFileKind kind;
        QString want;
    };
    // A name of dots or blanks falls back to a word for the file. The type adds an extension when
    // the name has none or its ending is too long to be one: "verylongext" has 11 letters, so
    // ".png" follows it, while "final" stays. Type parameters are ignored, and a tab or a slash
    // becomes an underscore.
    const Case cases[] = {
        {u"..."_s, u"video/mp4"_s, MirtFileKind::video, u"影片.mp4"_s},
        {u"report.final"_s, u"application/pdf"_s, MirtFileKind::file, u"report.final"_s},
        {u"photo"_s, u"image/png"_s, MirtFileKind::image, u"photo.png"_s},
        {u"a.verylongext"_s, u"image/png"_s, MirtFileKind::image, u"a.verylongext.png"_s},
        {u"shot"_s, u"image/png; q=1"_s, MirtFileKind::image, u"shot.png"_s},
        {u"  "_s, u""_s, MirtFileKind::audio, u"檔案"_s},
        {u""_s, u"image/png"_s, MirtFileKind::image, u"照片.png"_s},
        {u"a\tb/c.txt"_s, u"text/plain"_s, MirtFileKind::file, u"a_b_c.txt"_s},
        {u".hidden"_s, u"unknown/zz"_s, MirtFileKind::file, u".hidden"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mirtSaveAsName(fileRef(u"f"_s, c.name, c.mime, {}, c.kind)), c.want) << c.name.toStdString();
    }
}

class SaveImagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        server.on("GET", u"/f/a"_s, [](const TestRequest&) { return bytesReply("AAA"); });
        server.on("GET", u"/f/b"_s, [](const TestRequest&) { return bytesReply("BBB"); });
        server.on("GET", u"/f/gone"_s, [](const TestRequest&) { return TestReply::error(410, u"gone"_s); });
        server.on("GET", u"/f/denied"_s, [](const TestRequest&) { return TestReply::error(403, u"no"_s); });
        server.on("GET", u"/f/broken"_s, [](const TestRequest&) { return TestReply::error(500, u"x"_s); });
    }
    QString url(const QString& path) const { return server.url(path).toString(); }

    TestHttpServer server;
    QTemporaryDir folder;
};

TEST_F(SaveImagesTest, NumbersTakenNamesAndTalliesEveryOutcome) {
    // The taken name forces the first image to "a (2).jpg", and the old bytes must survive.
    writeFile(folder.filePath(u"a.jpg"_s), "old");
    const QList<MirtFileRef> files = {
        fileRef(u"1"_s, u"a.jpg"_s, u"image/jpeg"_s, url(u"/f/a"_s)),
        fileRef(u"2"_s, u"../x.jpg"_s, u"image/jpeg"_s, url(u"/f/b"_s)),
        fileRef(u"3"_s, u"g.jpg"_s, u"image/jpeg"_s, url(u"/f/gone"_s)),
        fileRef(u"4"_s, u"d.jpg"_s, u"image/jpeg"_s, url(u"/f/denied"_s)),
        fileRef(u"5"_s, u"e.jpg"_s, u"image/jpeg"_s, url(u"/f/broken"_s)),
        fileRef(u"6"_s, u"h.jpg"_s, u"image/jpeg"_s, url(u"/f/gone"_s)),
        fileRef(u"7"_s, u"n.jpg"_s, u"image/jpeg"_s, u"javascript:alert(1)"_s),
    };
    const auto result = await(mirtSaveImagesTo(folder.path(), files));

    // Saved are files 1 and 2, expired are 3 and 6 by id, one is denied, two failed (the 500 and
    // the address that is not HTTP), and no write failed.
    EXPECT_EQ(result, (MirtDownloadAllResult{2, {u"3"_s, u"6"_s}, 1, 2, 0}));
    EXPECT_EQ(entries(folder.path()), (QStringList{u".._x.jpg"_s, u"a (2).jpg"_s, u"a.jpg"_s}));
    EXPECT_EQ(readAll(folder.filePath(u"a.jpg"_s)), "old");
    EXPECT_EQ(readAll(folder.filePath(u"a (2).jpg"_s)), "AAA");
    EXPECT_EQ(readAll(folder.filePath(u".._x.jpg"_s)), "BBB");
    // The slash in "../x.jpg" was replaced, so the name could not lead out of the chosen folder.
    EXPECT_FALSE(QFile::exists(QDir(folder.path()).filePath(u"../x.jpg"_s)));
    // No bearer: the saver's client is not the back end's.
    for (const auto& request : server.requests()) EXPECT_TRUE(request.header("authorization").isEmpty());
}

TEST_F(SaveImagesTest, NameTakenAfterListingGetsTheNextNumber) {
    // Another program takes the name between the listing and the write.
    server.on("GET", u"/f/late"_s, [this](const TestRequest&) {
        QFile f(folder.filePath(u"late.png"_s));
        // The handler creates the file before it answers, so the name is gone by the time the
        // bytes arrive. The saver must notice this at the write and move on to the next number.
        if (f.open(QIODevice::NewOnly | QIODevice::WriteOnly)) f.write("other");
        return bytesReply("mine");
    });
    const QList<MirtFileRef> files = {
        fileRef(u"1"_s, u"late.png"_s, u"image/png"_s, url(u"/f/late"_s)),
    };
    const auto result = await(mirtSaveImagesTo(folder.path(), files));
    EXPECT_EQ(result.saved, 1);
    EXPECT_EQ(readAll(folder.filePath(u"late.png"_s)), "other");
    EXPECT_EQ(readAll(folder.filePath(u"late (2).png"_s)), "mine");
}

TEST_F(SaveImagesTest, UnwritableFolderCountsWriteFailures) {
    const QString missing = folder.filePath(u"nope"_s);
    const auto result = await(mirtSaveImagesTo(missing, {fileRef(u"1"_s, u"a.jpg"_s, u"image/jpeg"_s, url(u"/f/a"_s)),
                                                         fileRef(u"2"_s, u"b.jpg"_s, u"image/jpeg"_s, url(u"/f/b"_s))}));
    // Both downloads have a server that answers, so the two failures in the last field come from
    // writing. The missing folder is not created on the way.
    EXPECT_EQ(result, (MirtDownloadAllResult{0, {}, 0, 0, 2}));
    EXPECT_FALSE(QDir(missing).exists());
}

class SaveFileAsTest : public SaveImagesTest {
protected:
    // Makes a picker that answers with path at once and notes the suggested name. The coroutine
    // reads path and this from the closure, so a version that suspends would need the closure kept
    // alive until it ends.
    MirtPickSavePath pickFixed(QString path) {
        return [path, this](QString suggested) -> QCoro::Task<std::optional<QString>> {
            suggestions.append(suggested);
            co_return path;
        };
    }
    // Built after the base class's folder, which therefore lies outside this root: whatever shows
    // up here was left by the save under test.
    ScopedTempRoot tempRoot;
    QStringList suggestions;
};

TEST_F(SaveFileAsTest, OutcomesAndNoTemporaryLeftovers) {
    struct Case {
        QString path;
        std::optional<MirtImageFetch> want;
        QByteArray written;
    };
    const Case cases[] = {
        {u"/f/a"_s, MirtImageFetch::ok, "AAA"},
        {u"/f/gone"_s, MirtImageFetch::expired, {}},
        {u"/f/denied"_s, MirtImageFetch::denied, {}},
        {u"/f/broken"_s, MirtImageFetch::failed, {}},
    };
    for (const auto& c : cases) {
        const QString target = folder.filePath(u"out.bin"_s);
        // A file from the case before would make the existence check below meaningless.
        QFile::remove(target);
        int started = 0;
        const auto got = await(mirtSaveFileAs(fileRef(u"1"_s, u"pic"_s, u"image/png"_s, url(c.path)),
                                              pickFixed(target), [&started] { ++started; }));
        EXPECT_EQ(got, c.want) << c.path.toStdString();
        // The callback runs once a path is picked, whatever the server then answers.
        EXPECT_EQ(started, 1);
        EXPECT_EQ(QFile::exists(target), !c.written.isEmpty()) << c.path.toStdString();
        if (!c.written.isEmpty()) {
            EXPECT_EQ(readAll(target), c.written);
        }
        EXPECT_EQ(entries(tempRoot.path()), QStringList()) << c.path.toStdString();
    }
    EXPECT_EQ(suggestions.value(0), u"pic.png"_s);
}

TEST_F(SaveFileAsTest, LargeCopyLeavesTheUiLoopTurning) {
    // 200 MB whose 1 MiB chunks differ, so a copy that drops, repeats or reorders one shows.
    constexpr int kChunks = 200;
    QCryptographicHash written(QCryptographicHash::Sha1);
    const MirtDownloadToFile downloadLarge = [&written](QString, QString target) {
        QFile part(target);
        if (part.open(QIODevice::WriteOnly)) {
            QByteArray chunk(1 << 20, '\0');
            // The pattern repeats every 251 bytes, which does not divide the chunk size.
            for (qsizetype i = 0; i < chunk.size(); ++i) chunk[i] = char(i * 31 % 251);
            for (int n = 0; n < kChunks; ++n) {
                // The chunk's number overwrites its first bytes, which makes the 200 otherwise
                // equal chunks differ. The hash is fed in the same order as the file.
                std::memcpy(chunk.data(), &n, sizeof n);
                part.write(chunk);
                written.addData(chunk);
            }
        }
        return answered(200);
    };
    const QString target = folder.filePath(u"large.bin"_s);

    int turns = 0;
    QTimer ticker;
    // A timer with interval 0 fires on each turn of the event loop, so turns counts how often the
    // loop came round during the copy.
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
    // The pick and the download finish at once, so only the copy can keep the task running.
    auto saving = mirtSaveFileAs(fileRef(u"1"_s, u"large"_s, u"application/octet-stream"_s, url(u"/f/a"_s),
                                         MirtFileKind::file),
                                 pickFixed(target), {}, downloadLarge);
    ASSERT_FALSE(saving.isReady()) << "the copy ran on the UI thread";
    ticker.start();
    const auto got = await(std::move(saving), 120'000);
    ticker.stop();

    EXPECT_EQ(got, MirtImageFetch::ok);
    EXPECT_GT(turns, 5) << "the UI loop stood still while the copy ran";
    // 200 chunks of 1,048,576 bytes are 209,715,200 bytes.
    EXPECT_EQ(QFileInfo(target).size(), qint64(kChunks) << 20);
    EXPECT_EQ(sha1Of(target), written.result());
    EXPECT_EQ(entries(tempRoot.path()), QStringList());
}

TEST_F(SaveFileAsTest, CancelledOrUnfilledPickDoesNothing) {
    // A cancelled dialog, the seam as start-up leaves it unfilled, and no picker at all.
    ProviderContainer unfilled;
    const MirtPickSavePath pickers[] = {
        [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
        unfilled.read(mirtSavePathPickerProvider),
        {},
    };
    for (const auto& pick : pickers) {
        int started = 0;
        const auto got = await(mirtSaveFileAs(fileRef(u"1"_s, u"a"_s, u"image/png"_s, url(u"/f/a"_s)), pick,
                                              [&started] { ++started; }));
        // No value means that nothing was attempted, which differs from a failed save: no start
        // callback and no request.
        EXPECT_EQ(got, std::nullopt);
        EXPECT_EQ(started, 0);
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(SaveFileAsTest, UnwritableTargetKeepsOldFileAndCleansUp) {
    // The chosen path's folder is missing: the copy fails, nothing half-written appears.
    const QString target = folder.filePath(u"missing/out.png"_s);
    const auto got = await(mirtSaveFileAs(fileRef(u"1"_s, u"a"_s, u"image/png"_s, url(u"/f/a"_s)),
                                          pickFixed(target)));
    // The download itself succeeded, so the outcome names the write and not the fetch.
    EXPECT_EQ(got, MirtImageFetch::writeFailed);
    EXPECT_EQ(entries(tempRoot.path()), QStringList());

    // An existing file is replaced only by a complete download.
    const QString existing = folder.filePath(u"keep.png"_s);
    writeFile(existing, "old");
    EXPECT_EQ(await(mirtSaveFileAs(fileRef(u"1"_s, u"a"_s, u"image/png"_s, url(u"/f/gone"_s)),
                                   pickFixed(existing))),
              MirtImageFetch::expired);
    EXPECT_EQ(readAll(existing), "old");
}

TEST_F(SaveFileAsTest, UnexpectedDownloaderErrorPassesOnAndCleansUp) {
    MirtDownloadToFile boom = [](QString, QString target) -> QCoro::Task<std::optional<int>> {
        QFile f(target);
        // Leaves a half-written file behind, so that there is something to clean up.
        if (f.open(QIODevice::WriteOnly)) f.write("partial");
        throw std::logic_error("boom");
        // Not reached, but the keyword makes the lambda a coroutine: the exception then travels in
        // the task instead of leaving the call itself.
        co_return 200;
    };
    EXPECT_THROW(await(mirtSaveFileAs(fileRef(u"1"_s, u"a"_s, u"image/png"_s, url(u"/f/a"_s)),
                                      pickFixed(folder.filePath(u"x.png"_s)), {}, boom)),
                 std::logic_error);
    EXPECT_EQ(entries(tempRoot.path()), QStringList());
}

namespace {

// A large file on a slow link: each piece comes well within the receive time-out, the whole
// transfer takes longer than it; a server that falls silent for that long is given up on.
TEST(SaveFileTimeouts, ASlowTransferThatKeepsMovingFinishesAndASilentOneTimesOut) {
    // Must equal the downloader's own receive time-out, since the waits below look for a timer due
    // in exactly this time.
    constexpr qint64 kReceiveMs = 120'000;
    for (const bool stalls : {false, true}) {
        SCOPED_TRACE(stalls ? "stalls" : "keeps moving");
        FakeClock clock;
        SaveTrickleServer server;
        QTemporaryDir dir;
        const QString target = dir.filePath(u"big.bin"_s);
        auto downloading = mirtDownloadToFile(server.url(), target, &clock);

        // Sent: the connect time-out gives way to the receive time-out.
        ASSERT_TRUE(waitUntil([&] { return server.asked() && clock.nextDueInMs() == kReceiveMs; }));
        // Leaves 20 s of the 120 s. The first bytes must set the timer back to the full time,
        // which the next wait checks.
        clock.advance(100'000);
        server.write("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nab");
        ASSERT_TRUE(waitUntil([&] { return clock.nextDueInMs() == kReceiveMs; })) << "heard again";
        if (stalls) {
            // Silence for the full time ends the download without a status, and the two bytes
            // received do not stay behind as a file.
            clock.advance(kReceiveMs);
            EXPECT_EQ(await(std::move(downloading)), std::nullopt);
            EXPECT_FALSE(QFile::exists(target));
            continue;
        }
        // Makes 200 s in all, more than the time-out, yet neither gap reached 120 s. The four
        // bytes that follow complete the announced length of 6.
        clock.advance(100'000);
        server.write("cdef");
        EXPECT_EQ(await(std::move(downloading)), std::optional<int>(200));
        EXPECT_EQ(readAll(target), QByteArray("abcdef"));
    }
}

}  // namespace
