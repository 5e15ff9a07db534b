/*
 * Drives a client made by mirtCreateApiClient against servers on the loopback address and checks
 * three things: what arrives at the server, what the caller gets back, and which lines the error
 * reporter prints. The fixture's client shares its token storage, session events and clock with
 * the test, so a test can change the token between two requests or let a time-out run out by
 * advancing the clock. Tests that need other settings replace the client before their first
 * request. Answers queued for one path are used up in order, so the order of the calls must match
 * the order of the queue.
 */
#include "core/network/api_client.h"
#include "core/network/create_api_client.h"
#include "core/network/interceptors.h"
#include "core_test_support.h"
#include "support/fake_clock.h"
#include "support/test_http_server.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QPointer>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// One connection at a time on 127.0.0.1; the test writes the answer's raw bytes itself, so
// that an answer can trickle in or come without a length.
class RawHttpServer : public QTcpServer {
public:
    // No port is given, so the system picks a free one and url() reads it back. A new connection
    // replaces the socket, but request keeps growing, so one server object suits one request.
    RawHttpServer() {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            socket = nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this] { request += socket->readAll(); });
        });
    }
    QUrl url(const QString& path) const {
        return QUrl(u"http://127.0.0.1:"_s + QString::number(serverPort()) + path);
    }
    // The blank line ends the request's head. These tests send no body to this server, so the
    // request is complete at that point.
    bool connected() const { return socket && request.contains("\r\n\r\n"); }
    // Needs a live socket, so wait for connected() first. The flush hands the bytes over at once,
    // which lets a test decide when each piece of the answer leaves.
    void write(const QByteArray& bytes) {
        socket->write(bytes);
        socket->flush();
    }

    // Becomes null by itself when the socket is deleted, so connected() then answers false instead
    // of touching a dead object.
    QPointer<QTcpSocket> socket;
    QByteArray request;
};

class ApiClientTest : public ::testing::Test {
protected:
    // One value fills all four bounds. Zero sets no bound, so by default no time-out is waiting on
    // the clock and a test sets just those it is about.
    ApiClientSettings settings(qint64 timeouts = 0) {
        ApiClientSettings s;
        s.baseUrl = server.url();
        s.connectTimeoutMs = s.sendTimeoutMs = s.receiveTimeoutMs = s.deadlineMs = timeouts;
        return s;
    }
    std::shared_ptr<ApiClient> makeClient(qint64 timeouts = 0) {
        // The session events are passed as a function that looks them up when called, not as the
        // object itself.
        return mirtCreateApiClient(settings(timeouts), tokens, [this] { return events; }, clock);
    }

    // Declared first, so it is in place before the client is built and is destroyed after it.
    ReporterCapture console;
    TestHttpServer server;
    FakeClock clock;
    std::shared_ptr<FakeTokenStorage> tokens = std::make_shared<FakeTokenStorage>();
    std::shared_ptr<FakeSessionEvents> events = std::make_shared<FakeSessionEvents>();
    // Must stay the last member: makeClient() uses the server, the clock, the tokens and the
    // events, which have to be built before it. It is also destroyed first, before the things it
    // uses.
    std::shared_ptr<ApiClient> client = makeClient();
};

TEST_F(ApiClientTest, SendsJsonToTheBaseUrlWithHeadersAndDecodesTheAnswer) {
    tokens->token = u"tok1"_s;
    server.on("POST", u"/api/mirt/rooms"_s, [](const TestRequest& r) {
        return TestReply::data(QJsonObject{{u"echo"_s, r.json()}});
    });
    ApiOptions options;
    // The plus and the space have to survive the encoding of the query, and the list has to become
    // a repeated key, ids=1&ids=2.
    options.query = {{u"q"_s, u"a+b c"_s}, {u"ids"_s, QStringList{u"1"_s, u"2"_s}}};
    const auto response = await(client->post(u"/api/mirt/rooms"_s,
                                             QJsonValue(QJsonObject{{u"name"_s, u"茶水間"_s}}),
                                             options));

    EXPECT_EQ(response.statusCode, 200);
    // The server wraps its answer in "data", and the helper takes that layer off before "echo" is
    // read.
    EXPECT_EQ(mirtApiDataObject(response).value(u"echo"_s).toObject().value(u"name"_s),
              QJsonValue(u"茶水間"_s));
    const auto& sent = server.requests().last();
    EXPECT_EQ(sent.header("authorization"), "Bearer tok1");
    EXPECT_EQ(sent.header("content-type"), "application/json");
    EXPECT_EQ(sent.header("accept"), "application/json");
    EXPECT_EQ(sent.query.queryItemValue(u"q"_s, QUrl::FullyDecoded), u"a+b c"_s);
    EXPECT_EQ(sent.query.allQueryItemValues(u"ids"_s), (QStringList{u"1"_s, u"2"_s}));
}

TEST_F(ApiClientTest, BearerRules) {
    server.on("GET", u"/p"_s, [](const TestRequest&) { return TestReply::data(QJsonValue()); });

    await(client->get(u"/p"_s));  // no stored token
    // An empty token counts as none; the header must be left out and not sent as "Bearer" with
    // nothing behind it.
    tokens->token = QString();
    await(client->get(u"/p"_s));  // an empty one
    EXPECT_FALSE(server.requests().at(0).headers.contains("authorization"));
    EXPECT_FALSE(server.requests().at(1).headers.contains("authorization"));

    tokens->token = u"tok1"_s;
    const int readsBefore = tokens->reads;
    ApiOptions own;
    // Written in lower case on purpose of the comparison: a header the caller set wins over the
    // stored token.
    own.headers.set(u"authorization"_s, u"Bearer other"_s);
    await(client->get(u"/p"_s, own));
    EXPECT_EQ(server.requests().at(2).header("authorization"), "Bearer other");
    EXPECT_EQ(tokens->reads, readsBefore);  // the store was not read
}

TEST_F(ApiClientTest, TheBearerNeverReachesAnotherOrigin) {
    tokens->token = u"tok1"_s;
    TestHttpServer other;
    other.on("GET", u"/file"_s, [](const TestRequest&) { return TestReply::data(QJsonValue()); });
    server.on("GET", u"/jump"_s, [&other](const TestRequest&) {
        TestReply r;
        r.status = 302;
        // Points at the second server. Its port differs, which makes it another origin although
        // the host is the same.
        r.headers.append(std::make_pair(QByteArray("Location"), QByteArray(other.url(u"/file"_s).toEncoded())));
        return r;
    });

    await(client->get(other.url(u"/file"_s).toString()));
    auto redirected = awaitApiError(client->get(u"/jump"_s));

    // The request to /jump went to the base URL, so it did carry the token; what must not happen
    // is that the token travels on with the redirect.
    EXPECT_EQ(server.requests().last().header("authorization"), "Bearer tok1");
    ASSERT_EQ(other.requests().size(), 1);  // the direct request only; the redirect is refused
    EXPECT_FALSE(other.requests().first().headers.contains("authorization"));
    EXPECT_EQ(redirected.kind(), ApiErrorKind::badResponse);
}

TEST_F(ApiClientTest, MessagesAndReportsPerFailure) {
    // The four answers are a usable text, an "error" that is not a string, an empty "message", and
    // a body that is not JSON. The first gives its own text, the second and fourth fall back to
    // the status, and the empty message stays empty.
    server.enqueue("GET", u"/a"_s, TestReply::error(404, u"找不到聊天室"_s));
    server.enqueue("GET", u"/a"_s, TestReply::json(QJsonObject{{u"error"_s, 1}}, 500));
    server.enqueue("GET", u"/a"_s, TestReply::json(QJsonObject{{u"message"_s, u""_s}}, 400));
    TestReply plain;
    plain.status = 502;
    plain.body = "<html>bad gateway</html>";
    server.enqueue("GET", u"/a"_s, plain);

    EXPECT_EQ(awaitApiError(client->get(u"/a"_s)).message(), u"找不到聊天室"_s);
    auto e500 = awaitApiError(client->get(u"/a"_s));
    EXPECT_EQ(e500.message(), u"伺服器錯誤 (500)"_s);
    EXPECT_EQ(e500.statusCode(), 500);
    EXPECT_EQ(awaitApiError(client->get(u"/a"_s)).message(), QString());
    EXPECT_EQ(awaitApiError(client->get(u"/a"_s)).message(), u"伺服器錯誤 (502)"_s);

    QTcpServer closed;
    // Listening and closing again yields a port that was free a moment ago, so the connection is
    // refused at once.
    closed.listen(QHostAddress::LocalHost);
    const auto deadUrl = u"http://127.0.0.1:"_s + QString::number(closed.serverPort()) + u"/x"_s;
    closed.close();
    auto refused = awaitApiError(client->get(deadUrl));
    EXPECT_EQ(refused.kind(), ApiErrorKind::connectionError);
    EXPECT_EQ(refused.message(), u"無法連線到伺服器"_s);

    // The form of the line depends on the failure: the two 5xx answers are printed with status and
    // arrow, while the 4xx answers and the refused connection name the kind in brackets.
    EXPECT_EQ(console.lines,
              (QStringList{u"[ErrorReporter] [API] GET /a 失敗（badResponse404）"_s,
                           u"[ErrorReporter] API 錯誤 GET /a → 500 HTTP 500"_s,
                           u"[ErrorReporter] [API] GET /a 失敗（badResponse400）"_s,
                           u"[ErrorReporter] API 錯誤 GET /a → 502 HTTP 502"_s,
                           u"[ErrorReporter] [API] GET "_s + deadUrl + u" 失敗（connectionError）"_s}))
        << console.lines.join(u'\n').toStdString();
}

TEST_F(ApiClientTest, ReceiveTimeoutComesFromTheClock) {
    auto s = settings();
    // Far longer than the receiving bound, so a next due time of 15,000 ms can only be the
    // receiving one.
    s.connectTimeoutMs = s.sendTimeoutMs = 60'000;
    s.receiveTimeoutMs = 15'000;
    client = mirtCreateApiClient(s, tokens, [this] { return events; }, clock);
    TestReply silent;
    silent.never = true;
    server.enqueue("GET", u"/slow"_s, silent);
    // Starts the request without waiting for it, so the test stays free to move the clock while it
    // runs.
    Pending<ApiResponse> pending(client->get(u"/slow"_s));
    // The network thread reports the request sent a moment after the server has it: wait for
    // the receiving bound to replace the connecting one.
    ASSERT_TRUE(waitUntil([&] { return clock.nextDueInMs() == 15'000; }));
    clock.advance(14'999);
    // The bound still waits, due in the last millisecond: the request did not end early.
    EXPECT_EQ(clock.nextDueInMs(), 1);
    EXPECT_FALSE(pending.isDone());
    // This last millisecond completes the 15,000 and fires the bound.
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return pending.isDone(); }));
    ASSERT_TRUE(pending.apiError());
    EXPECT_EQ(pending.apiError()->message(), u"連線逾時，請檢查網路狀態"_s);
    EXPECT_EQ(console.lines.last(), u"[ErrorReporter] [API] GET /slow 失敗（receiveTimeout）"_s);
}

TEST_F(ApiClientTest, SessionHooks) {
    tokens->token = u"tok1"_s;
    // Five answers for the five calls below: 401, 401 with skip, forbidden, not-friend, forbidden
    // with skip. The requests share one path, so their order decides which call meets which
    // answer.
    server.enqueue("GET", u"/me"_s, TestReply::error(401, u"unauthorized"_s));
    server.enqueue("GET", u"/me"_s, TestReply::error(401, u"unauthorized"_s));
    server.enqueue("GET", u"/me"_s, TestReply::error(403, u"nope"_s, u"mirt-forbidden"_s));
    server.enqueue("GET", u"/me"_s, TestReply::error(403, u"不是好友"_s, u"mirt-not-friend"_s));
    server.enqueue("GET", u"/me"_s, TestReply::error(403, u"nope"_s, u"mirt-forbidden"_s));

    EXPECT_EQ(awaitApiError(client->get(u"/me"_s)).message(), u"unauthorized"_s);
    ApiOptions skip;
    // Turns off the session hooks for this request; the error itself still reaches the caller.
    skip.flags.insert(u"skipAuthHandlers"_s, true);
    EXPECT_EQ(awaitApiError(client->get(u"/me"_s, skip)).message(), u"unauthorized"_s);
    auto forbidden = awaitApiError(client->get(u"/me"_s));
    // For mirt-forbidden the client's own text replaces the server's "nope", while the not-friend
    // refusal below keeps the server's text.
    EXPECT_EQ(forbidden.message(), u"沒有Velkin使用權限"_s);
    EXPECT_TRUE(isMirtForbidden(forbidden));
    auto notFriend = awaitApiError(client->get(u"/me"_s));
    EXPECT_EQ(notFriend.message(), u"不是好友"_s);
    EXPECT_TRUE(isMirtNotFriend(notFriend));
    // Skipping the handlers does not bring the server's text back; it leaves out the session event
    // alone.
    EXPECT_EQ(awaitApiError(client->get(u"/me"_s, skip)).message(), u"沒有Velkin使用權限"_s);
    // Late hook calls get their turn here, so the counts below would catch one too many.
    drainEvents();

    // Two 401 answers, one entry: the skipped one is missing. The entry holds the header the
    // refused request was sent with.
    EXPECT_EQ(events->expired, (QList<std::optional<QString>>{u"Bearer tok1"_s}));
    // Again one, although two answers were mirt-forbidden; the not-friend answer does not count as
    // losing access.
    EXPECT_EQ(events->forbidden, 1);
}

TEST_F(ApiClientTest, ARequestItsOwnerCancelsIsAbortedAndReportedNowhere) {
    server.enqueue("GET", u"/held"_s, heldReply(TestReply::data(QJsonObject())));
    CancelToken owner;
    ApiOptions options;
    // The copy shares its state with owner, so cancelling owner reaches the request.
    options.cancelToken = owner;
    Pending<ApiResponse> call(client->get(u"/held"_s, options));
    // Cancelling before the server has the request would test a request never sent and not one cut
    // off in flight.
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(u"/held"_s) == 1; }));
    owner.cancel(u"the page is gone"_s);
    ASSERT_TRUE(waitUntil([&] { return call.isDone(); }));
    ASSERT_TRUE(call.apiError());
    EXPECT_EQ(call.apiError()->kind(), ApiErrorKind::cancelled);
    // The server notices the dropped connection, which shows that the transfer was ended and not
    // merely ignored by the client.
    ASSERT_TRUE(waitUntil([&] { return server.abandonedCount(u"/held"_s) == 1; }));
    EXPECT_TRUE(console.lines.isEmpty()) << console.lines.join(u'\n').toStdString();
}

TEST_F(ApiClientTest, TheEndOfItsLifetimeAbortsEveryRequestInFlightAndRefusesNewOnes) {
    CancelToken lifetime;
    // The extra token ends every request of this client when cancelled, whatever token a request
    // has of its own.
    client = mirtCreateApiClient(
        settings(), tokens, [this] { return events; }, clock, lifetime);
    server.enqueue("GET", u"/a"_s, heldReply(TestReply::data(QJsonObject())));
    server.enqueue("GET", u"/b"_s, heldReply(TestReply::data(QJsonObject())));
    CancelToken own;  // a request's own token keeps working beside the lifetime
    ApiOptions options;
    options.cancelToken = own;
    Pending<ApiResponse> a(client->get(u"/a"_s));
    Pending<ApiResponse> b(client->get(u"/b"_s, options));
    // Both must be at the server before the lifetime ends, so that both are really cut off in
    // flight.
    ASSERT_TRUE(
        waitUntil([&] { return server.heldCount(u"/a"_s) + server.heldCount(u"/b"_s) == 2; }));

    lifetime.cancel(u"the app is closing"_s);
    ASSERT_TRUE(waitUntil([&] { return a.isDone() && b.isDone(); }));
    EXPECT_EQ(a.apiError()->kind(), ApiErrorKind::cancelled);
    EXPECT_EQ(b.apiError()->kind(), ApiErrorKind::cancelled);
    // The end of the lifetime reaches the request without cancelling the caller's token, which may
    // serve other work.
    EXPECT_FALSE(own.isCancelled());
    ASSERT_TRUE(waitUntil([&] {
        return server.abandonedCount(u"/a"_s) == 1 && server.abandonedCount(u"/b"_s) == 1;
    }));
    // Sent after the end: it fails as cancelled, and the server never sees it.
    EXPECT_EQ(awaitApiError(client->get(u"/c"_s)).kind(), ApiErrorKind::cancelled);
    EXPECT_TRUE(server.requestsTo(u"/c"_s).isEmpty());
    EXPECT_TRUE(console.lines.isEmpty()) << console.lines.join(u'\n').toStdString();
}

TEST_F(ApiClientTest, ATokenStoreFailureFailsTheRequestAndIsReported) {
    tokens->failRead = true;
    auto error = awaitApiError(client->get(u"/p"_s));
    EXPECT_EQ(error.kind(), ApiErrorKind::other);
    EXPECT_EQ(error.message(), u"網路錯誤，請稍後再試"_s);
    // When the token cannot be read, the request is not sent without it; it fails before reaching
    // the server.
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(console.starting(u"[ErrorReporter] API 錯誤 GET /p "_s).size(), 1);
}

TEST_F(ApiClientTest, DataHelperRejectsOtherShapes) {
    // Three shapes in turn: a bare array, an object without "data", and an object whose data is an
    // array.
    server.enqueue("GET", u"/d"_s, TestReply::json(QJsonArray{1, 2}));
    server.enqueue("GET", u"/d"_s, TestReply::json(QJsonObject{{u"result"_s, 1}}));
    server.enqueue("GET", u"/d"_s, TestReply::data(QJsonArray{1}));
    const auto list = await(client->get(u"/d"_s));
    // Written out instead of EXPECT_THROW because the kind and message of the error are checked
    // too.
    try {
        mirtApiData(list);
        ADD_FAILURE() << "accepted a body that is no object";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.kind(), ApiErrorKind::badResponse);
        EXPECT_EQ(e.message(), u"伺服器回應格式錯誤"_s);
    }
    // An object without "data" has null data.
    EXPECT_EQ(mirtApiData(await(client->get(u"/d"_s))), QJsonValue(QJsonValue::Null));
    const auto ok = await(client->get(u"/d"_s));
    EXPECT_EQ(mirtApiData(ok), QJsonValue(QJsonArray{1}));
    // The same answer passes mirtApiData but not this helper, which insists that data is an
    // object.
    EXPECT_THROW(mirtApiDataObject(ok), ApiError);
}

TEST_F(ApiClientTest, UploadsMultipartAndRawBodiesWithProgress) {
    QTemporaryDir dir;
    const auto path = dir.filePath(u"photo.jpg"_s);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 64 KiB of one letter, easy to find again inside the multipart body and large enough to
    // compare sizes by.
    f.write(QByteArray(64 * 1024, 'x'));
    f.close();
    for (const auto* method : {"POST", "PUT"}) {
        server.on(method, u"/upload"_s, [](const TestRequest&) { return TestReply::data(QJsonValue(true)); });
    }

    ApiMultipartBody parts;
    parts.fields = {{u"roomId"_s, u"7"_s}};
    parts.files = {{u"file"_s, u"相片.jpg"_s, u"image/jpeg"_s, path, {}}};
    qint64 lastSent = 0;
    qint64 lastTotal = 0;
    ApiOptions options;
    // Keeps the latest report alone; after the upload it must show everything as sent.
    options.onSendProgress = [&](qint64 sent, qint64 total) {
        lastSent = sent;
        lastTotal = total;
    };
    await(client->post(u"/upload"_s, parts, options));
    const auto& multipart = server.requests().last();
    EXPECT_TRUE(multipart.header("content-type").startsWith("multipart/form-data; boundary="));
    EXPECT_TRUE(multipart.body.contains("name=\"roomId\"\r\n\r\n7"));
    // The name is expected as plain UTF-8 bytes in the part's header, not in an encoded form.
    EXPECT_TRUE(multipart.body.contains("filename=\"相片.jpg\""));
    EXPECT_TRUE(multipart.body.contains(QByteArray(64 * 1024, 'x')));
    // The total covers the whole body with its boundaries and part headers, so it must be more
    // than the file's 65,536 bytes.
    EXPECT_GT(lastTotal, 64 * 1024);
    EXPECT_EQ(lastSent, lastTotal);

    ApiOptions raw;
    // A raw body has no type of its own here, so the caller names it; the same options serve the
    // file and the stream.
    raw.headers.set(u"Content-Type"_s, u"application/octet-stream"_s);
    await(client->post(u"/upload"_s, ApiFileBody{path}, raw));
    EXPECT_EQ(server.requests().last().header("content-type"), "application/octet-stream");
    EXPECT_EQ(server.requests().last().body.size(), 64 * 1024);

    auto buffer = std::make_shared<QBuffer>();
    buffer->setData("streamed");
    buffer->open(QIODevice::ReadOnly);
    // The 8 is the length of "streamed" and is given by the caller. The buffer is shared, and it
    // must be open for reading before it is handed over.
    await(client->put(u"/upload"_s, ApiStreamBody{buffer, 8}, raw));
    EXPECT_EQ(server.requests().last().body, "streamed");
}

TEST_F(ApiClientTest, DownloadsIntoAFileAndRemovesItOnFailure) {
    QTemporaryDir dir;
    const auto target = dir.filePath(u"a.bin"_s);
    TestReply file;
    file.body = QByteArray(100'000, 'z');
    file.headers.append(std::make_pair(QByteArray("Content-Type"), QByteArray("application/octet-stream")));
    server.enqueue("GET", u"/files/a"_s, file);
    const auto response = await(client->download(u"/files/a"_s, target));
    // The body went to the file, so the response does not carry a second copy of it.
    EXPECT_TRUE(response.bytes.isEmpty());
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().size(), 100'000);
    saved.close();

    // Uses the same target again, so the test can see what a refused download does to a file that
    // is already there.
    server.enqueue("GET", u"/files/a"_s, TestReply::error(404, u"gone"_s));
    EXPECT_EQ(awaitApiError(client->download(u"/files/a"_s, target)).message(), u"gone"_s);
    // The old file stays: nothing was written for the failed answer.
    EXPECT_TRUE(QFile::exists(target));

    TestReply bytes;
    bytes.body = "\x89PNG";
    server.enqueue("GET", u"/files/b"_s, bytes);
    ApiOptions asBytes;
    asBytes.responseType = ApiResponseType::bytes;
    // Asked for as bytes, the body is handed over untouched and data stays null, since nothing is
    // decoded.
    const auto b = await(client->get(u"/files/b"_s, asBytes));
    EXPECT_EQ(b.bytes, "\x89PNG");
    EXPECT_TRUE(b.data.isNull());
}

TEST_F(ApiClientTest, AHeaderWithAControlCharacterIsNeverSent) {
    server.on("GET", u"/p"_s, [](const TestRequest&) { return TestReply::data(QJsonValue()); });
    struct Case {
        QString name;
        QString value;
    };
    // The first four rows have a line break, a NUL or a DEL in the value; the last two have a line
    // break or a space in the name. A line break would end the header early and let the rest pass
    // as a header of its own.
    const QList<Case> refused = {
        {u"x-qr-secret"_s, u"s\r\nX-Injected: 1"_s},
        {u"X-Note"_s, u"a\nb"_s},
        {u"X-Note"_s, QString(u"a"_s) + QChar(0) + u"b"_s},
        {u"X-Note"_s, u"a\u007Fb"_s},
        {u"X-Bad: 1\r\nX-Injected"_s, u"v"_s},
        {u"X Note"_s, u"v"_s},
    };
    for (const auto& c : refused) {
        ApiOptions options;
        options.headers.set(c.name, c.value);
        const auto error = awaitApiError(client->get(u"/p"_s, options));
        EXPECT_EQ(error.kind(), ApiErrorKind::other) << c.name.toStdString();
        // The report of the failure must not repeat the refused value either.
        EXPECT_FALSE(console.lines.join(u'\n').contains(u"X-Injected: 1"_s));
    }
    // A stored token is a header value like any other.
    tokens->token = u"tok\r\nX-Injected: 1"_s;
    EXPECT_EQ(awaitApiError(client->get(u"/p"_s)).kind(), ApiErrorKind::other);
    // Covers the six rows and the token: all seven were stopped before anything went out.
    EXPECT_TRUE(server.requests().isEmpty());

    tokens->token = u"tok1"_s;
    ApiOptions tab;
    // The tab is the one control character that HTTP allows inside a header value, so this request
    // goes through unchanged.
    tab.headers.set(u"X-Note"_s, u"a\tb"_s);
    await(client->get(u"/p"_s, tab));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().header("x-note"), "a\tb");
}

TEST_F(ApiClientTest, NoRedirectToAnotherOriginForTheBackEndOrForASecret) {
    TestHttpServer other;
    TestHttpServer third;
    for (auto* s : {&other, &third}) {
        s->on("GET", u"/file"_s, [](const TestRequest&) { return TestReply::data(QJsonValue(1)); });
    }
    // Makes a handler that owns its copy of the target, so the URL may be a temporary.
    const auto jumpTo = [](const QUrl& target) {
        return [target](const TestRequest&) {
            TestReply r;
            r.status = 307;
            r.headers.append(std::make_pair(QByteArray("Location"), target.toEncoded()));
            return r;
        };
    };
    server.on("GET", u"/api/mirt/qr-login/L1"_s, jumpTo(other.url(u"/file"_s)));
    server.on("GET", u"/here"_s, jumpTo(server.url(u"/file"_s)));
    server.on("GET", u"/file"_s, [](const TestRequest&) { return TestReply::data(QJsonValue(2)); });
    // Leads from the second server to the third, which lets the last cases leave an origin that is
    // not the back end's.
    other.on("GET", u"/hop"_s, jumpTo(third.url(u"/file"_s)));

    ApiOptions secret;
    secret.headers.set(u"x-qr-secret"_s, u"s3cret"_s);
    const auto refused = awaitApiError(client->get(u"/api/mirt/qr-login/L1"_s, secret));
    EXPECT_EQ(refused.kind(), ApiErrorKind::badResponse);
    // A redirect that is not followed comes back to the caller as a failed answer with its own
    // status.
    EXPECT_EQ(refused.statusCode(), 307);
    EXPECT_EQ(refused.message(), u"伺服器錯誤 (307)"_s);
    // Without the secret: still the back end's request.
    EXPECT_EQ(awaitApiError(client->get(u"/api/mirt/qr-login/L1"_s)).statusCode(), 307);
    ApiOptions toOther = secret;
    // This request does not go to the back end, but it carries the secret, and that alone is
    // enough to refuse the hop to the third server.
    EXPECT_EQ(awaitApiError(client->get(other.url(u"/hop"_s).toString(), toOther)).statusCode(), 307);
    // Checked before the plain request at the end, which does reach the third server.
    EXPECT_TRUE(third.requests().isEmpty());
    EXPECT_TRUE(other.requestsTo(u"/file"_s).isEmpty());

    // Within the origin a redirect is followed with its secret; a plain request to another
    // host may follow that host's redirects, having nothing to give away.
    EXPECT_EQ(await(client->get(u"/here"_s, secret)).data.toObject().value(u"data"_s), QJsonValue(2));
    // The header is looked up on the request after the jump, to show that it was sent along.
    EXPECT_EQ(server.requestsTo(u"/file"_s).first().header("x-qr-secret"), "s3cret");
    EXPECT_EQ(await(client->get(other.url(u"/hop"_s).toString())).data.toObject().value(u"data"_s),
              QJsonValue(1));
}

TEST_F(ApiClientTest, ATricklingAnswerEndsAtTheDeadline) {
    ApiClientSettings s = settings();
    // The receiving bound starts anew with each byte, while the deadline of 60,000 ms counts from
    // the start of the request.
    s.receiveTimeoutMs = 15'000;
    s.deadlineMs = 60'000;
    client = mirtCreateApiClient(s, tokens, [this] { return events; }, clock);
    RawHttpServer raw;
    qint64 received = 0;
    ApiOptions options;
    options.onReceiveProgress = [&](qint64 done, qint64) { received = done; };
    Pending<ApiResponse> pending(client->get(raw.url(u"/slow"_s).toString(), options));
    ASSERT_TRUE(waitUntil([&] { return raw.connected(); }));
    // Promises 100 bytes, of which five will come, so the answer never completes by itself.
    raw.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n");
    // One byte every 10 s never lets the 15 s receive time-out run out.
    for (int i = 1; i <= 5; ++i) {
        clock.advance(10'000);
        raw.write("x");
        // Each byte must have arrived before the clock moves on. Otherwise two steps of 10 s could
        // pass without the client having seen a byte, and the 15 s bound would end the request
        // first.
        ASSERT_TRUE(waitUntil([&] { return received == i; }));
    }
    // Five steps of 10,000 and this one make 59,999 ms. The receiving bound, renewed at 50,000, is
    // due at 65,000, so the 1 ms left below belongs to the deadline.
    clock.advance(9'999);
    // The bound still waits, due in the last millisecond: the request did not end early.
    EXPECT_EQ(clock.nextDueInMs(), 1);
    EXPECT_FALSE(pending.isDone());
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return pending.isDone(); }));
    ASSERT_TRUE(pending.apiError());
    // The deadline is reported as the same kind, and with the same text, as a receive time-out.
    EXPECT_EQ(pending.apiError()->kind(), ApiErrorKind::receiveTimeout);
    EXPECT_EQ(pending.apiError()->message(), u"連線逾時，請檢查網路狀態"_s);
}

TEST_F(ApiClientTest, AnAnswerOverTheCapIsABadResponseNotHeldInMemory) {
    ApiClientSettings s = settings();
    // Small enough that the 2,000 letters below pass it with ease.
    s.maxAnswerBytes = 1000;
    client = mirtCreateApiClient(s, tokens, [this] { return events; }, clock);
    TestReply big = TestReply::data(QJsonValue(QString(2000, u'x')));
    server.enqueue("GET", u"/big"_s, big);
    auto declared = awaitApiError(client->get(u"/big"_s));
    EXPECT_EQ(declared.kind(), ApiErrorKind::badResponse);
    // The status was a success, so 200 stands in the text although the answer counts as bad.
    EXPECT_EQ(declared.message(), u"伺服器錯誤 (200)"_s);
    // None of the body is kept in the error's response.
    EXPECT_TRUE(declared.response()->bytes.isEmpty());

    // Without a length: counted as it arrives.
    RawHttpServer raw;
    Pending<ApiResponse> chunked(client->get(raw.url(u"/big"_s).toString()));
    ASSERT_TRUE(waitUntil([&] { return raw.connected(); }));
    raw.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    // Each chunk is 400 bytes, 190 in hexadecimal. Two make 800 and stay below the cap of 1,000;
    // the third makes 1,200 and passes it. No closing chunk is sent and no time-out is set, so it
    // is the cap that ends the request.
    for (int i = 0; i < 3; ++i) raw.write("190\r\n" + QByteArray(400, 'y') + "\r\n");
    ASSERT_TRUE(waitUntil([&] { return chunked.isDone(); }));
    ASSERT_TRUE(chunked.apiError());
    EXPECT_EQ(chunked.apiError()->kind(), ApiErrorKind::badResponse);

    // A file is not memory: a download has no cap unless it asks for one.
    QTemporaryDir dir;
    server.enqueue("GET", u"/big"_s, big);
    await(client->download(u"/big"_s, dir.filePath(u"big.json"_s)));
    // The file holds the 2,000 letters and the JSON around them, so it is longer than 2,000 bytes
    // and twice the cap that stopped the same answer above.
    EXPECT_GT(QFileInfo(dir.filePath(u"big.json"_s)).size(), 2000);
}

}  // namespace
