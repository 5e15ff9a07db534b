// The outbox send queue against the development back end (in-process, its own clock) and a
// closed port, on a FakeClock: the retry and pause schedules, the refusals, uploads with
// progress, and deliveries that must not repeat.
#include "devserver/dev_server.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/data/mirt_send_queue.h"
#include "foundation/records/json_text.h"
#include "support/await.h"
#include "support/fake_clock.h"

#include <QtCore/QCborArray>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Matches the room in the fault path "/api/mirt/rooms/10/messages" of the sign-in test.
constexpr qint64 kQueueRoom = 10;

// Counts the client's posts, uploads and failed requests as they pass its hooks.
class QueueRequestCounter final : public HttpInterceptor {
public:
    // Counts when a request sets out, so a post to a closed port counts as well. Bodies are kept
    // just when they are already encoded bytes, in the order of sending.
    QCoro::Task<ApiRequest> onRequest(ApiRequest request) override {
        if (request.method == "POST" && request.path.endsWith(u"/messages"_s)) {
            ++posts;
            if (const auto* bytes = std::get_if<QByteArray>(&request.body)) postBodies.append(*bytes);
        }
        if (request.method == "POST" && request.path.startsWith(u"/api/mirt/files"_s)) ++uploads;
        co_return request;
    }
    // Passes the error on unchanged: the queue must still see it to choose between a retry, a
    // pause and a refusal. An aborted upload comes through here too.
    QCoro::Task<HttpErrorOutcome> onError(ApiError error) override {
        ++failures;
        co_return HttpErrorOutcome::next(std::move(error));
    }
    int posts = 0;
    QList<QByteArray> postBodies;
    int uploads = 0;
    int failures = 0;
};

// Waits in real time, up to 10 s, for sockets and the database; the queue's own delays run on a
// fake clock and do not pass here. The condition is asked once more at the end, so one that came
// true in the last turn still counts.
bool queueWaitUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return done();
}

// Lets the system choose a free port and gives it up again, so that a connection to it is refused.
quint16 queueClosedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();  // closed again when probe goes
}

class SendQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        db = MirtDatabase::forUser(1, dir.path());
    }

    void TearDown() override {
        // The queues work on this database, so they must have stopped before it closes.
        disposeQueues();
        await(db->close());
    }

    void disposeQueues() {
        for (auto& q : queues) await(q->dispose());
        queues.clear();
    }

    // Port 0 lets the system choose. The database path is the same each time, so a second start
    // finds the messages and sessions of the first.
    void startServer(quint16 port = 0) {
        DevServerOptions options;
        options.port = port;
        options.dbPath = dir.filePath(u"server.sqlite"_s);
        options.seedPath = QStringLiteral(VELKIN_DEVSERVER_TEAM);
        options.clock = &serverClock;
        options.controlToken = u"control"_s;
        server = std::make_unique<DevServer>(options);
        server->start();
    }

    // Uses a client of its own, on the server's clock and without the counter. Control calls thus
    // appear neither in the request counts nor among the timers of the queue's clock.
    ApiResponse control(const QByteArray& method, const QString& path, QJsonObject body = {}) {
        ApiClient client(ApiClientSettings{server->baseUrl()}, serverClock);
        ApiRequest request;
        request.method = method;
        request.path = path;
        if (method != "DELETE") request.body = QJsonValue(body);
        request.headers.set(u"x-dev-token"_s, u"control"_s);
        return await(client.fetch(std::move(request)));
    }

    // Opens a session through the control path, so the server must be running.
    QString tokenFor(const QString& user) {
        return control("POST", u"/_dev/sessions"_s, {{u"user"_s, user}}).data[u"data"_s][u"token"_s].toString();
    }

    // The client of the signed-in user against url, counted by `counter`.
    void connectClient(const QUrl& url, const QString& token = {}) {
        // Without a token no Authorization header is set, which is enough for a port where nobody
        // answers. Each call makes a new counter, so the counts start again from zero.
        ApiClientSettings settings{url};
        if (!token.isEmpty()) settings.defaultHeaders.set(u"Authorization"_s, u"Bearer "_s + token);
        http = std::make_shared<ApiClient>(settings, clock);
        counter = std::make_shared<QueueRequestCounter>();
        http->addInterceptor(counter);
        api = std::make_shared<MirtChatApi>(http);
    }

    void connectToServer() { connectClient(server->baseUrl(), tokenFor(u"ana"_s)); }

    // The queue is returned idle: the test starts it, or uses it unstarted so that nothing is
    // delivered meanwhile. The vector holds pointers, so a reference stays valid when a second
    // queue is added, until the queues are cleared.
    MirtSendQueue& newQueue() {
        MirtSendQueue::Inputs in;
        in.api = api;
        in.clock = &clock;
        in.connection = connection.stream();
        // These callbacks just take notes. That a delivered row leaves the outbox is thus the
        // queue's doing and not the fixture's.
        in.applyOwn = [this](MirtMessageView m) -> QCoro::Task<void> {
            applied.append(m);
            co_return;
        };
        in.syncRoomLatest = [this](qint64 roomId) -> QCoro::Task<void> {
            synced.append(roomId);
            co_return;
        };
        in.onNotFriend = [this](qint64 roomId) { notFriend.append(roomId); };
        queues.push_back(std::make_unique<MirtSendQueue>(*db, std::move(in)));
        return *queues.back();
    }

    QString writeFile(const QString& name, qint64 size) {
        const auto path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
        return path;
    }

    // Writes straight to the outbox without telling a queue; one that is already running needs a
    // kick() to look. createdAt sets the place in the order of delivery, and the text becomes
    // "hello " plus the id.
    void queueRow(const QString& id, QString attachments = u"[]"_s, qint64 createdAt = 1000,
                  const QString& kind = u"text"_s) {
        PendingSendsCompanion row;
        row.clientMsgId = id;
        row.roomId = kQueueRoom;
        row.kind = kind;
        row.body = u"hello "_s + id;
        row.attachments = std::move(attachments);
        row.status = u"queued"_s;
        row.createdAt = createdAt;
        await(db->putPending(std::move(row)));
    }

    // Two plain files of 100 and 300 bytes; the first already uploaded when `firstUploaded`.
    QString twoFiles(std::optional<MirtFileRef> firstUploaded = std::nullopt) {
        // With 100 of 400 bytes, the first file makes up 25 percent of the progress.
        ChatLocalAttachment a{writeFile(u"a.txt"_s, 100), u"a.txt"_s, u"text/plain"_s, 100};
        a.uploaded = std::move(firstUploaded);
        const ChatLocalAttachment b{writeFile(u"b.txt"_s, 300), u"b.txt"_s, u"text/plain"_s, 300};
        QCborArray list{a.toJson(), b.toJson()};
        return QString::fromUtf8(mirtJsonText(list));
    }

    // The queue of one row with two files, started while the server holds uploads (its clock
    // never moves).
    MirtSendQueue& startWithUploadHeld() {
        startServer();
        connectToServer();
        // The delay runs on serverClock, which is not advanced, so the upload stays unanswered
        // until the client gives up on it.
        control("POST", u"/_dev/faults"_s, {{u"path"_s, u"/api/mirt/files"_s}, {u"delayMs"_s, 60000}});
        queueRow(u"c1"_s, twoFiles(), 1000, u"file"_s);
        auto& queue = newQueue();
        await(queue.start());
        return queue;
    }

    // Reads the database afresh at each call. A delivered or discarded row gives no value, so
    // dereference the result just where the row must still exist.
    std::optional<PendingRow> row(const QString& id) { return await(db->pendingById(id)); }

    // Asks the server itself, so a test can tell a message stored twice from one that was applied
    // twice. It looks at one page of 100 messages.
    QList<MirtMessageView> serverMessagesWith(const QString& clientMsgId) {
        const auto page = await(api->messages(kQueueRoom, 100));
        QList<MirtMessageView> out;
        for (const auto& m : page.messages) {
            if (m.clientMsgId == clientMsgId) out.append(m);
        }
        return out;
    }

    // The queue has handled its n-th failed request and waits on its one timer.
    bool waitingAfterFailures(int n) {
        // The counter rises before the queue has dealt with the error, so the failure alone is not
        // enough: the pending timer shows that the next attempt is scheduled and the clock may be
        // moved.
        return queueWaitUntil([&] { return counter->failures == n && clock.pendingTimers() == 1; });
    }

    FakeClock clock;
    // Kept apart from clock so that advancing the queue's retries and pauses does not also let the
    // server's delays run out.
    FakeClock serverClock;
    QTemporaryDir dir;
    std::optional<MirtDatabase> db;
    std::unique_ptr<DevServer> server;
    std::shared_ptr<ApiClient> http;
    std::shared_ptr<QueueRequestCounter> counter;
    std::shared_ptr<MirtChatApi> api;
    // Adding connected here plays the part of the live socket coming up.
    StreamController<MirtConnState> connection;
    std::vector<std::unique_ptr<MirtSendQueue>> queues;
    QList<MirtMessageView> applied;
    QList<qint64> synced;
    QList<qint64> notFriend;
};

TEST(UploadPercent, CountsFinishedFilesAndClampsTheCurrentOne) {
    // (100 finished + 150 sent) / 400 is 62.5 percent, cut to 62. In the next call 900 is held to
    // the file's 300, which gives 400 / 400. A negative count is treated as 0, and a total of 0
    // gives 0 instead of a division by zero.
    EXPECT_EQ(mirtUploadPercent(100, 300, 150, 400), 62);
    EXPECT_EQ(mirtUploadPercent(100, 300, 900, 400), 100) << "more sent than the file counts as the file";
    EXPECT_EQ(mirtUploadPercent(0, 300, -5, 400), 0);
    EXPECT_EQ(mirtUploadPercent(0, 0, 0, 0), 0) << "an empty total";
}

// ---- the schedules ----

TEST_F(SendQueueTest, ServerErrorsAreRetriedAfter2_4_8SecondsThenTheRowFails) {
    startServer();
    connectToServer();
    // Four faults cover the first post and its three retries, so no attempt can get through.
    control("POST", u"/_dev/send-faults"_s, {{u"kind"_s, u"unavailable"_s}, {u"count"_s, 4}});
    queueRow(u"c1"_s);
    auto& queue = newQueue();
    await(queue.start());

    // Starting the queue sends the first post by itself, before the clock has moved.
    int posted = 1;
    for (const qint64 delay : {2000, 4000, 8000}) {
        ASSERT_TRUE(waitingAfterFailures(posted)) << "after post " << posted;
        EXPECT_EQ(row(u"c1"_s)->status, u"sending"_s) << "a server error keeps the row sending";
        // Stops one millisecond short, so that a delay that is too short and one that is too long
        // would both fail.
        clock.advance(delay - 1);
        // The retry's one timer still waits, due in the last millisecond: nothing was sent early.
        EXPECT_EQ(clock.nextDueInMs(), 1) << "no retry before " << delay << " ms";
        EXPECT_EQ(counter->posts, posted);
        clock.advance(1);
        ASSERT_TRUE(queueWaitUntil([&] { return counter->posts == posted + 1; })) << "retry at " << delay;
        ++posted;
    }
    ASSERT_TRUE(queueWaitUntil([&] { return row(u"c1"_s)->status == u"failed"_s; }));
    EXPECT_EQ(row(u"c1"_s)->error, u"伺服器暫時無法處理，請稍後重送"_s);
    // An error answer does not prove that the message was not stored, so the row keeps this mark;
    // a refused connection leaves it unset.
    EXPECT_TRUE(row(u"c1"_s)->maybeDelivered);
    EXPECT_EQ(counter->posts, 4);
    EXPECT_TRUE(applied.isEmpty());
}

TEST_F(SendQueueTest, RefusedConnectionsPauseTheQueueLongerEachTimeUntilASocketConnect) {
    connectClient(QUrl(u"http://127.0.0.1:%1"_s.arg(queueClosedPort())));
    queueRow(u"c1"_s);
    auto& queue = newQueue();
    await(queue.start());

    int attempts = 1;
    // The pause doubles from 2 s and stops at 30 s, where 32 s would come next. Unlike after
    // server errors, the row does not fail however often this happens: it goes back to queued and
    // the whole queue waits.
    for (const qint64 pause : {2000, 4000, 8000, 16000, 30000, 30000}) {
        ASSERT_TRUE(waitingAfterFailures(attempts)) << "attempt " << attempts;
        EXPECT_TRUE(queue.isPaused());
        const auto r = row(u"c1"_s);
        EXPECT_EQ(r->status, u"queued"_s);
        EXPECT_FALSE(r->maybeDelivered) << "a refused post surely did not arrive";
        clock.advance(pause - 1);
        // Gives a post sent too early the time to reach the counter.
        drainEvents();
        EXPECT_EQ(counter->posts, attempts) << "nothing before the pause of " << pause << " ms ends";
        clock.advance(1);
        ++attempts;
        ASSERT_TRUE(queueWaitUntil([&] { return counter->posts == attempts; }));
    }

    // A socket connect ends the running pause at once and starts the growth again at 2 s.
    ASSERT_TRUE(waitingAfterFailures(attempts));
    // The clock stands still here, so the next attempt can come from the connect alone.
    connection.add(MirtConnState::connected);
    ++attempts;
    ASSERT_TRUE(waitingAfterFailures(attempts)) << "sent again at the connect";
    // The pause before was 30 s. A post after 2 s shows that the growth began anew.
    clock.advance(1999);
    drainEvents();
    EXPECT_EQ(counter->posts, attempts);
    clock.advance(1);
    EXPECT_TRUE(queueWaitUntil([&] { return counter->posts == attempts + 1; }));
}

// ---- refusals ----

struct RefusalCase {
    // Becomes the last part of the test's name, so it may hold just letters, digits and
    // underscores.
    const char* name;
    QJsonObject fault;
    // Chooses a row with two files, which is refused at the upload, before any post.
    bool withFiles;
    QString error;
    bool maybeDelivered;
    // The rooms expected in the callback for a sync of the room; notFriend does the same for the
    // other callback. Both are empty when the refusal says nothing about the room.
    QList<qint64> synced;
    QList<qint64> notFriend;
};

class SendQueueRefusalTest : public SendQueueTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SendQueueRefusalTest, FailsTheRowWithItsReason) {
    const auto& c = GetParam();
    startServer();
    connectToServer();
    control("POST", u"/_dev/send-faults"_s, c.fault);
    queueRow(u"c1"_s, c.withFiles ? twoFiles() : u"[]"_s, 1000, c.withFiles ? u"file"_s : u"text"_s);
    auto& queue = newQueue();
    await(queue.start());

    ASSERT_TRUE(queueWaitUntil([&] { return row(u"c1"_s)->status == u"failed"_s; }));
    const auto r = row(u"c1"_s);
    EXPECT_EQ(r->error, c.error);
    EXPECT_EQ(r->maybeDelivered, c.maybeDelivered);
    EXPECT_EQ(synced, c.synced);
    EXPECT_EQ(notFriend, c.notFriend);
    // A refusal is final: one post and no retry, or none at all when the upload was already turned
    // down.
    EXPECT_EQ(counter->posts, c.withFiles ? 0 : 1);
    // The refusal concerns this row, so the rows behind it need not wait.
    EXPECT_FALSE(queue.isPaused());
    EXPECT_TRUE(serverMessagesWith(u"c1"_s).isEmpty());
}

// An archived room is synced again, whether the post or the upload met the refusal. A missing
// friendship is reported through its own callback. For a bad request the server's message becomes
// the row's error text.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendQueueRefusalTest,
    ::testing::Values(
        RefusalCase{"archived", {{u"kind"_s, u"archived"_s}}, false, u"此群組已封存，只能查看"_s,
                    false, {kQueueRoom}, {}},
        RefusalCase{"archived_upload", {{u"kind"_s, u"archived"_s}, {u"target"_s, u"uploads"_s}},
                    true, u"此群組已封存，只能查看"_s, false, {kQueueRoom}, {}},
        RefusalCase{"not_friend", {{u"kind"_s, u"not-friend"_s}}, false,
                    u"你們目前不是好友，無法傳送訊息"_s, false, {}, {kQueueRoom}},
        RefusalCase{"bad_request",
                    {{u"kind"_s, u"bad-request"_s}, {u"message"_s, u"只能使用表情貼"_s}}, false,
                    u"只能使用表情貼"_s, false, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SendQueueTest, ASignInRefusalPutsTheRowBackAndPausesWithoutAReason) {
    startServer();
    connectToServer();
    // The test does not clear this fault, and the second post goes through: it answers just one
    // request.
    control("POST", u"/_dev/faults"_s, {{u"path"_s, u"/api/mirt/rooms/10/messages"_s}, {u"status"_s, 401}});
    queueRow(u"c1"_s);
    auto& queue = newQueue();
    await(queue.start());
    ASSERT_TRUE(waitingAfterFailures(1));
    EXPECT_TRUE(queue.isPaused());
    EXPECT_EQ(row(u"c1"_s)->status, u"queued"_s);
    // The sign-in is at fault and not the message, so the row shows no error and is sent again
    // after the first pause of 2 s.
    EXPECT_FALSE(row(u"c1"_s)->error);
    clock.advance(2000);
    EXPECT_TRUE(queueWaitUntil([&] { return !row(u"c1"_s).has_value(); })) << "sent after the pause";
}

TEST_F(SendQueueTest, APollPastItsDeadlineThatNeverLeftFailsWithoutARequest) {
    startServer();
    connectToServer();
    queueRow(u"p1"_s, u"[]"_s, 1000, u"poll"_s);
    // Adds the poll to the row that queueRow made. The deadline must lie before the fake clock's
    // time for the refusal to happen.
    PendingSendsCompanion poll;
    poll.poll = u"{\"question\":\"午餐？\",\"options\":[\"麵\",\"飯\"],\"deadline\":\"2025-12-31T00:00:00Z\"}"_s;
    await(db->updatePending(u"p1"_s, poll));
    auto& queue = newQueue();
    await(queue.start());
    ASSERT_TRUE(queueWaitUntil([&] { return row(u"p1"_s)->status == u"failed"_s; }));
    EXPECT_EQ(row(u"p1"_s)->error, u"截止時間已過，請刪除後重新建立"_s);
    // The queue checks the deadline itself, before it sends anything.
    EXPECT_EQ(counter->posts, 0);
}

// ---- delivery ----

TEST_F(SendQueueTest, AMessageQueuedWhileTheServerIsDownIsDeliveredOnceItComesUp) {
    startServer();
    const quint16 port = server->port();
    // The token has to be fetched while the server is up. The client made below still uses it
    // after the restart, so the session must live in the stored database.
    const QString token = tokenFor(u"ana"_s);
    server.reset();  // down
    connectClient(QUrl(u"http://127.0.0.1:%1"_s.arg(port)), token);
    queueRow(u"c1"_s);
    auto& queue = newQueue();
    await(queue.start());
    ASSERT_TRUE(waitingAfterFailures(1));
    EXPECT_EQ(row(u"c1"_s)->status, u"queued"_s);

    startServer(port);  // up again, same store
    // Ends the pause at once, without moving the clock.
    connection.add(MirtConnState::connected);
    ASSERT_TRUE(queueWaitUntil([&] { return !row(u"c1"_s).has_value(); }));
    ASSERT_EQ(applied.size(), 1);
    EXPECT_EQ(applied[0].clientMsgId, u"c1"_s);
    const auto stored = serverMessagesWith(u"c1"_s);
    ASSERT_EQ(stored.size(), 1);
    // The message handed to applyOwn is the one the server stored, under the server's id.
    EXPECT_EQ(stored[0].id, applied[0].id);
    // The refused attempt and the one that arrived.
    EXPECT_EQ(counter->posts, 2);
}

TEST_F(SendQueueTest, APostDroppedByTheServerLeavesTheRowQueuedUntilTheOutageIsCleared) {
    startServer();
    connectToServer();
    // This fault holds for each post until the DELETE below. Reading still works meanwhile, which
    // lets the test look at the server's messages.
    control("POST", u"/_dev/send-faults"_s, {{u"kind"_s, u"refuse"_s}, {u"untilCleared"_s, true}});
    queueRow(u"c1"_s);
    auto& queue = newQueue();
    await(queue.start());
    ASSERT_TRUE(waitingAfterFailures(1));
    EXPECT_TRUE(queue.isPaused());
    EXPECT_EQ(row(u"c1"_s)->status, u"queued"_s);
    EXPECT_TRUE(serverMessagesWith(u"c1"_s).isEmpty()) << "a dropped post is not handled";

    control("DELETE", u"/_dev/send-faults"_s);
    // The first pause is 2 s. No connect is signalled here, so the timer alone brings the post.
    clock.advance(2000);
    ASSERT_TRUE(queueWaitUntil([&] { return !row(u"c1"_s).has_value(); }));
    EXPECT_EQ(serverMessagesWith(u"c1"_s).size(), 1);
}

TEST_F(SendQueueTest, UploadsBothFilesWithProgressThenPostsThem) {
    startServer();
    connectToServer();
    queueRow(u"c1"_s, twoFiles(), 1000, u"file"_s);
    auto& queue = newQueue();
    QList<std::optional<MirtUploadProgress>> seen;
    // Listening before the start catches the first value as well, and sub must stay alive for as
    // long as values are wanted.
    auto sub = queue.progress().listen([&](const auto& p) { seen.append(p); });
    await(queue.start());
    ASSERT_TRUE(queueWaitUntil([&] { return applied.size() == 1; }));

    EXPECT_EQ(counter->uploads, 2);
    EXPECT_EQ(applied[0].files.size(), 2);
    ASSERT_GE(seen.size(), 4);
    // No value stands for no upload in progress, so the stream begins and ends with it.
    EXPECT_EQ(seen.first(), std::nullopt);
    // The fields are the row, the room, the file's number, the number of files and the percentage
    // of all bytes.
    EXPECT_EQ(seen[1], (MirtUploadProgress{u"c1"_s, kQueueRoom, 1, 2, 0}));
    EXPECT_TRUE(seen.contains(MirtUploadProgress{u"c1"_s, kQueueRoom, 2, 2, 25}))
        << "the second file starts at the first one's share";
    EXPECT_EQ(seen.last(), std::nullopt);
    int last = 0;
    for (const auto& p : seen) {
        if (!p) continue;
        EXPECT_GE(p->percent, last) << "progress never goes back";
        last = p->percent;
    }
    EXPECT_FALSE(row(u"c1"_s));
}

TEST_F(SendQueueTest, AFileUploadedByAnEarlierDeliveryIsNotSentAgain) {
    startServer();
    connectToServer();
    // The first file went up in a run that stopped before the post.
    const auto first = await(api->upload(MirtUploadFile{writeFile(u"early.txt"_s, 100), {}}, kQueueRoom,
                                         u"early.txt"_s, u"text/plain"_s));
    // The upload above went through the same counted client and must not be taken for one of the
    // queue's.
    counter->uploads = 0;
    queueRow(u"c1"_s, twoFiles(first), 1000, u"file"_s);
    auto& queue = newQueue();
    QList<std::optional<MirtUploadProgress>> seen;
    auto sub = queue.progress().listen([&](const auto& p) { seen.append(p); });
    await(queue.start());
    ASSERT_TRUE(queueWaitUntil([&] { return applied.size() == 1; }));
    EXPECT_EQ(counter->uploads, 1);
    ASSERT_GE(seen.size(), 2);
    // Progress begins at file 2 of 2 and at 25 percent, because the finished file's 100 of 400
    // bytes count from the start.
    EXPECT_EQ(seen[1], (MirtUploadProgress{u"c1"_s, kQueueRoom, 2, 2, 25}));
    // The file keeps its place in the message although it was uploaded in an earlier run.
    EXPECT_EQ(applied[0].files.first().id, first.id);
}

// A row written before the encoded post existed goes out from its columns as it did; a row with
// one goes out as stored, not rebuilt from the columns, with the uploaded files' ids added.
TEST_F(SendQueueTest, OldRowsPostFromTheirColumnsAndNewRowsTheirEncodedPost) {
    startServer();
    connectToServer();
    // Gives back the attachments text of a file that is already uploaded, together with the id
    // that the server gave it, which the expected posts below contain.
    const auto uploadedFile = [&](const QString& name) {
        ChatLocalAttachment a{writeFile(name, 100), name, u"text/plain"_s, 100};
        a.uploaded = await(api->upload(MirtUploadFile{a.path, {}}, kQueueRoom, name, u"text/plain"_s));
        return std::pair{QString::fromUtf8(mirtJsonText(QCborArray{a.toJson()})), a.uploaded->id};
    };
    const auto [oldFiles, oldFileId] = uploadedFile(u"old.txt"_s);
    const auto [newFiles, newFileId] = uploadedFile(u"new.txt"_s);
    counter->uploads = 0;
    // The times 1000 to 1003 fix the order of delivery, and the list of posts below is compared in
    // that order.
    queueRow(u"old-text"_s, u"[]"_s, 1000);
    queueRow(u"old-file"_s, oldFiles, 1001, u"file"_s);
    qint64 createdAt = 1002;
    for (const auto& [id, files, encoded] :
         {std::tuple{u"new-text"_s, u"[]"_s, uR"({"clientMsgId":"new-text","kind":"text","text":"as encoded"})"_s},
          std::tuple{u"new-file"_s, newFiles, uR"({"clientMsgId":"new-file","kind":"file","text":"as encoded"})"_s}}) {
        PendingSendsCompanion row;
        row.clientMsgId = id;
        row.roomId = kQueueRoom;
        row.kind = files == u"[]"_s ? u"text"_s : u"file"_s;
        // Differs from the encoded text on purpose: a post rebuilt from the columns would show it.
        row.body = u"the columns' text"_s;
        row.attachments = files;
        row.postBody = encoded;
        row.status = u"queued"_s;
        row.createdAt = createdAt++;
        await(db->putPending(std::move(row)));
    }
    auto& queue = newQueue();
    await(queue.start());
    ASSERT_TRUE(queueWaitUntil([&] { return applied.size() == 4; }));

    EXPECT_EQ(counter->uploads, 0);
    // Compared byte for byte, so the order of the keys counts too. The file ids come last in both
    // kinds of post.
    EXPECT_EQ(counter->postBodies,
              (QList<QByteArray>{
                  R"({"clientMsgId":"old-text","kind":"text","text":"hello old-text"})",
                  R"({"clientMsgId":"old-file","kind":"file","text":"hello old-file","fileIds":[")" +
                      oldFileId.toUtf8() + R"("]})",
                  R"({"clientMsgId":"new-text","kind":"text","text":"as encoded"})",
                  R"({"clientMsgId":"new-file","kind":"file","text":"as encoded","fileIds":[")" +
                      newFileId.toUtf8() + R"("]})",
              }));
    EXPECT_EQ(await(db->allPending()).size(), 0);
}

// Sending as plain text takes the inline emojis out of the encoded post and leaves the rest byte
// for byte, whatever the text or the other values hold.
TEST_F(SendQueueTest, PlainTextRetryTakesOnlyTheEmojisOutOfTheEncodedPost) {
    struct Case {
        const char* name;
        QString stored;
        QString expected;
    };
    // The third case has text that looks like the key and a sticker id that holds closing brackets
    // and a backslash. A search that does not know where strings begin and end would cut in the
    // wrong place.
    const Case cases[] = {
        {"between other keys",
         uR"({"clientMsgId":"p","kind":"text","text":"hi","emojis":[{"start":0,"stickerId":"s"}],"mentions":[{"userId":2}]})"_s,
         uR"({"clientMsgId":"p","kind":"text","text":"hi","mentions":[{"userId":2}]})"_s},
        {"the last key",
         uR"({"clientMsgId":"p","kind":"text","text":"hi","emojis":[{"start":0,"stickerId":"s"},{"start":1,"stickerId":"t"}]})"_s,
         uR"({"clientMsgId":"p","kind":"text","text":"hi"})"_s},
        {"its key and brackets inside strings",
         uR"({"clientMsgId":"p","kind":"text","text":"a,\"emojis\":[x","emojis":[{"start":0,"stickerId":"]}\\"}],"replyToId":"r"})"_s,
         uR"({"clientMsgId":"p","kind":"text","text":"a,\"emojis\":[x","replyToId":"r"})"_s},
        {"no emojis", uR"({"clientMsgId":"p","kind":"text","text":"hi"})"_s,
         uR"({"clientMsgId":"p","kind":"text","text":"hi"})"_s},
    };
    auto& queue = newQueue();  // never started: the requeued row stays queued
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PendingSendsCompanion row;
        row.clientMsgId = u"p"_s;
        row.roomId = kQueueRoom;
        row.kind = u"text"_s;
        row.body = u"hi"_s;
        row.emojis = uR"([{"start":0}])"_s;
        row.postBody = c.stored;
        // A plain-text retry is for rows that have failed; it puts them back in the queue.
        row.status = u"failed"_s;
        row.createdAt = 1000;
        await(db->putPending(std::move(row)));
        ASSERT_TRUE(await(queue.retryAsPlainText(u"p"_s)));
        // The local companion hides the fixture's method of the same name, hence this->.
        const auto after = this->row(u"p"_s);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->status, u"queued"_s);
        // Both places must lose the emojis, the column and the encoded post, or the two would
        // disagree about the message.
        EXPECT_EQ(after->emojis, std::nullopt);
        EXPECT_EQ(after->postBody, c.expected);
        // The cases share the id "p", so each must leave the outbox empty for the next.
        await(db->deletePending(u"p"_s));
    }
}

TEST_F(SendQueueTest, TwoQueuesOverOneOutboxUploadAndPostEachRowOnce) {
    startServer();
    connectToServer();
    queueRow(u"c1"_s, twoFiles(), 1000, u"file"_s);
    auto& older = newQueue();
    auto& newer = newQueue();
    // Both read the outbox before either has taken the row.
    auto olderStart = older.start();
    auto newerStart = newer.start();
    await(std::move(olderStart));
    await(std::move(newerStart));
    ASSERT_TRUE(queueWaitUntil([&] { return !row(u"c1"_s).has_value(); }));
    // The newer queue delivers one row at a time: once it has delivered a later row alone, it is
    // done with anything it made of c1.
    await(older.dispose());
    queueRow(u"c2"_s, u"[]"_s, 2000);
    // The row was written straight to the database, so the queue has to be told to look.
    newer.kick();
    ASSERT_TRUE(queueWaitUntil([&] { return applied.size() == 2 && !row(u"c2"_s).has_value(); }));
    EXPECT_EQ(applied[1].clientMsgId.value_or(QString()), u"c2"_s);
    // The two files of c1, once each; c2 has none.
    EXPECT_EQ(counter->uploads, 2);
    EXPECT_EQ(counter->posts, 2) << "c1 once, c2 once";
    EXPECT_EQ(serverMessagesWith(u"c1"_s).size(), 1);
}

TEST_F(SendQueueTest, ARepeatThatTheServerAlreadyHoldsIsAppliedWithoutASecondMessage) {
    startServer();
    connectToServer();
    // A post that arrived although its answer was lost (the row stayed maybe delivered).
    const auto first = await(api->send(kQueueRoom, MirtSendBody{.clientMsgId = u"c1"_s, .text = u"hello c1"_s}));
    // Uses the client message id of the post above. The server knows it by that id and answers
    // with the message it already holds.
    queueRow(u"c1"_s);
    auto& queue = newQueue();
    await(queue.start());
    ASSERT_TRUE(queueWaitUntil([&] { return applied.size() == 1; }));
    EXPECT_EQ(applied[0].id, first.message.id);
    EXPECT_EQ(serverMessagesWith(u"c1"_s).size(), 1);
    EXPECT_TRUE(queueWaitUntil([&] { return !row(u"c1"_s).has_value(); }));
}

TEST_F(SendQueueTest, DisposeDuringAnUploadCancelsItAndLeavesTheRowSending) {
    auto& queue = startWithUploadHeld();
    ASSERT_TRUE(queueWaitUntil([&] { return counter->uploads == 1; }));
    // Waits until the queue itself counts the row as being delivered, since discard() refuses it
    // for that reason.
    ASSERT_TRUE(queueWaitUntil([&] { return queue.isDelivering(u"c1"_s); }));
    EXPECT_FALSE(await(queue.discard(u"c1"_s))) << "the row being delivered stays";

    // Must come back although the server does not answer the upload. The row keeps its sending
    // status, and nothing is posted.
    await(queue.dispose());
    EXPECT_EQ(row(u"c1"_s)->status, u"sending"_s);
    EXPECT_EQ(counter->posts, 0);
    queue.kick();
    // A statement handed to the database after the kick: an outbox read the kick started would
    // have come back before it and taken the row.
    EXPECT_EQ(row(u"c1"_s)->status, u"sending"_s);
    EXPECT_FALSE(queue.isDelivering(u"c1"_s)) << "nothing runs after dispose";
    EXPECT_EQ(counter->uploads, 1);
}

TEST_F(SendQueueTest, AQueueDestroyedMidUploadEndsItsWorkQuietly) {
    startWithUploadHeld();
    ASSERT_TRUE(queueWaitUntil([&] { return counter->uploads == 1; }));
    queues.clear();  // gone without dispose, as when its owner is torn down
    // The error hook sees the aborted request, which proves that it did not stay open after its
    // queue was gone.
    ASSERT_TRUE(queueWaitUntil([&] { return counter->failures == 1; })) << "the upload was aborted";
    // Whatever is left of the delivery gets its chance to run here, and must neither post nor
    // touch the row.
    drainEvents();
    EXPECT_EQ(row(u"c1"_s)->status, u"sending"_s);
    EXPECT_EQ(counter->posts, 0);
}

TEST_F(SendQueueTest, RetryManyRequeuesFailedRowsBehindTheOutboxInListOrder) {
    startServer();
    connectToServer();
    queueRow(u"f1"_s, u"[]"_s, 100);
    queueRow(u"f2"_s, u"[]"_s, 200);
    // The newest time in the outbox lies 5 s in the future, so placing the retried rows at the
    // present time would put them in front of q1.
    queueRow(u"q1"_s, u"[]"_s, clock.nowMs() + 5000);
    // queueRow makes queued rows, so the failed state is set afterwards.
    for (const auto& id : {u"f1"_s, u"f2"_s}) {
        PendingSendsCompanion failed;
        failed.status = u"failed"_s;
        failed.error = u"x"_s;
        await(db->updatePending(id, failed));
    }
    auto& queue = newQueue();  // not started: nothing is delivered meanwhile
    // Two rows count: "missing" does not exist and q1 has not failed. f2 comes first in the list
    // and gets 5001, f1 gets 5002, although f1 was the older one.
    EXPECT_EQ(await(queue.retryMany({u"f2"_s, u"missing"_s, u"q1"_s, u"f1"_s})), 2);
    EXPECT_EQ(row(u"f2"_s)->createdAt, clock.nowMs() + 5001);
    EXPECT_EQ(row(u"f1"_s)->createdAt, clock.nowMs() + 5002);
    EXPECT_EQ(row(u"f1"_s)->status, u"queued"_s);
    EXPECT_FALSE(row(u"f1"_s)->error);
    EXPECT_FALSE(await(queue.retry(u"q1"_s))) << "only failed rows";
    EXPECT_TRUE(await(queue.discard(u"q1"_s))) << "a queued row that never left";
}

// The copies the app made for a message (a pasted picture) go once it is delivered or discarded;
// a file the user picked stays, even when it is named like one.
TEST_F(SendQueueTest, TheAppsOwnTemporaryFilesGoWithTheirDeliveredOrDiscardedMessage) {
    startServer();
    connectToServer();
    const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    // Puts a file directly into the system's temporary directory, where the app keeps its own
    // copies.
    const auto ownCopy = [&](const QString& name) {
        QFile f(temp + u'/' + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100, 'x'));
        return f.fileName();
    };
    const QString pasted = ownCopy(u"mirt_7000001.txt"_s);
    const QString discarded = ownCopy(u"mirt_7000002.png"_s);
    // Has a name of the same pattern but lies in the test's folder, so the name alone must not
    // decide what is deleted.
    const QString picked = writeFile(u"mirt_7000003.txt"_s, 100);
    const auto listOf = [](const QList<ChatLocalAttachment>& files) {
        QCborArray list;
        for (const auto& f : files) list.append(f.toJson());
        return QString::fromUtf8(mirtJsonText(list));
    };
    queueRow(u"d1"_s, listOf({{discarded, u"b.png"_s, u"image/png"_s, 100}}), 100, u"image"_s);
    auto& queue = newQueue();  // not started yet: the first row is discarded before it leaves
    // Discarding deletes the copy by itself, with no delivery running.
    EXPECT_TRUE(await(queue.discard(u"d1"_s)));
    EXPECT_FALSE(QFile::exists(discarded));

    queueRow(u"c1"_s, listOf({{pasted, u"a.txt"_s, u"text/plain"_s, 100}, {picked, u"b.txt"_s, u"text/plain"_s, 100}}),
             1000, u"file"_s);
    await(queue.start());
    ASSERT_TRUE(queueWaitUntil([&] { return !row(u"c1"_s).has_value(); }));
    EXPECT_EQ(applied.size(), 1);
    EXPECT_FALSE(QFile::exists(pasted));
    // Both files went out with the same message, yet the one the user picked must still be there.
    EXPECT_TRUE(QFile::exists(picked));
}

}  // namespace
