// The meetings REST client against local servers: what each operation sends, the code check
// before every request, and the downloads.
#include "core/network/api_client.h"
#include "features/meeting/data/mirt_meeting_api.h"
#include "foundation/errors/mirt_argument_error.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/test_http_server.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Ten lower-case letters and digits. The refusal test below shows that upper case and a
// nine-character code are turned down, so this value has to keep its form.
const QString kCode = u"abcde12345"_s;
// Spelled out instead of built from kCode, so the paths are checked against a literal. Change both
// together.
const QString kBase = u"/api/mirt/meetings/abcde12345"_s;

// Takes the task by value, which keeps it in this coroutine's own frame until it has finished.
QCoro::Task<void> meetDrop(QCoro::Task<void> task) { co_await std::move(task); }
// Awaits a task and throws its value away, so that operations with different results all fit the
// one Task<void> signature of the table of operations below. An exception from the task still
// comes through to whoever awaits the wrapper.
template <class T>
QCoro::Task<void> meetDropValue(QCoro::Task<T> task) {
    co_await std::move(task);
}

// Members are destroyed in reverse order: api goes first, then the client it uses, then the
// folder, the server and the clock. Keep that order when adding a member.
class MeetingApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The client is built here and not as a member initialiser because dir has to be checked
        // first; a failed ASSERT ends SetUp before anything is created.
        http = std::make_shared<ApiClient>(ApiClientSettings{server.url()}, clock);
        api = std::make_unique<MirtMeetingApi>(http);
    }
    FakeClock clock;
    TestHttpServer server;
    QTemporaryDir dir;
    std::shared_ptr<ApiClient> http;
    std::unique_ptr<MirtMeetingApi> api;
};

// Runs the operations one after another and then compares the server's request log with a table in
// the same order. A call added to the middle needs its row at the same place in the table.
TEST_F(MeetingApiTest, EachOperationSendsItsMethodPathAndBody) {
    const QJsonObject meeting{{u"code"_s, kCode}, {u"title"_s, u"週會"_s}, {u"status"_s, u"live"_s}};
    const QJsonObject rec{{u"id"_s, 7}, {u"status"_s, u"done"_s}, {u"hasAudio"_s, true}};
    // Builds a handler that ignores the request and gives the same value each time. The value is
    // captured by copy, so the handler stays valid after the argument is gone.
    const auto reply = [](QJsonValue v) { return [v](const TestRequest&) { return TestReply::data(v); }; };
    // The 5 between the two meetings is no object. The list is expected to skip it and return 2
    // entries, not to fail as a whole.
    server.on("GET", u"/api/mirt/meetings"_s, reply(QJsonArray{meeting, 5, meeting}));
    server.on("POST", u"/api/mirt/meetings"_s, reply(meeting));
    server.on("GET", kBase, reply(meeting));
    server.on("PATCH", kBase, reply(meeting));
    server.on("GET", kBase + u"/info"_s, reply(QJsonObject{{u"code"_s, kCode}, {u"kind"_s, u"room"_s}}));
    // The calendar is sent as a raw body with its own content type, not wrapped in data like the
    // JSON answers, because the client must save these bytes unchanged.
    server.on("GET", kBase + u"/ics"_s, [](const TestRequest&) {
        TestReply r;
        r.body = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
        r.headers.append(std::make_pair(QByteArray("Content-Type"), QByteArray("text/calendar")));
        return r;
    });
    server.on("POST", kBase + u"/join"_s,
              reply(QJsonObject{{u"meeting"_s, meeting}, {u"token"_s, u"t"_s}, {u"identity"_s, u"u:1~abc123"_s}}));
    server.on("POST", kBase + u"/end"_s, reply(QJsonObject{}));
    server.on("POST", kBase + u"/recording"_s, reply(QJsonObject{{u"recording"_s, true}, {u"rec"_s, rec}}));
    server.on("POST", kBase + u"/hand"_s, reply(QJsonObject{{u"hand"_s, u"1700000000000"_s}}));
    server.on("POST", kBase + u"/mute"_s, reply(QJsonObject{}));
    server.on("GET", kBase + u"/recordings"_s, reply(QJsonArray{rec}));
    server.on("GET", kBase + u"/recordings/7"_s, reply(rec));
    server.on("POST", kBase + u"/recordings/7/retry"_s, reply(rec));
    // The audio/mpeg type is what gives the saved file its mp3 ending further down; no file name
    // is sent here.
    server.on("GET", kBase + u"/recordings/7/audio"_s, [](const TestRequest&) {
        TestReply r;
        r.body = "ID3audio";
        r.headers.append(std::make_pair(QByteArray("Content-Type"), QByteArray("audio/mpeg")));
        return r;
    });

    EXPECT_EQ(await(api->list()).size(), 2);
    MirtMeetingBody body;
    body.title = u"週會"_s;
    // With hasRoomId set and roomId left empty, the body carries an explicit "roomId":null. The
    // flag is what tells "no room" apart from "room not mentioned", as in the cancel body, which
    // has only the status.
    body.hasRoomId = true;
    EXPECT_EQ(await(api->create(body)).code, kCode);
    EXPECT_EQ(await(api->get(kCode)).status, MirtMeetingStatus::live);
    EXPECT_EQ(await(api->update(kCode, MirtMeetingBody::cancelBody())).title, u"週會"_s);
    EXPECT_EQ(await(api->info(kCode)).kind, MirtMeetingKind::room);
    // The folder mirt-ics does not exist yet, so the download has to create it as well as name the
    // file after the code.
    const QString ics = await(api->downloadIcs(kCode, dir.filePath(u"mirt-ics"_s)));
    EXPECT_EQ(ics, dir.filePath(u"mirt-ics/meeting-abcde12345.ics"_s));
    QFile icsFile(ics);
    ASSERT_TRUE(icsFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(icsFile.readAll(), QByteArray("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"));
    const auto joined = await(api->join(kCode, u"0123456789abcdef0123456789abcdef"_s, u"secret1"_s));
    EXPECT_EQ(joined.identity, u"u:1~abc123"_s);
    EXPECT_EQ(joined.meeting.title, u"週會"_s);
    // An empty device and an empty passcode are left out of the body altogether, so the eighth row
    // of the table expects "{}" and not two empty strings.
    await(api->join(kCode, QString(), QString()));
    await(api->end(kCode));
    EXPECT_TRUE(await(api->setRecording(kCode, true)).recording);
    EXPECT_EQ(await(api->hand(kCode, true, u"u:1~abc123"_s)), u"1700000000000"_s);
    // Lowering the hand without an identity sends only "up":false. The result is the same stamp as
    // before because the server's handler ignores the request.
    EXPECT_EQ(await(api->hand(kCode, false, QString())), u"1700000000000"_s);
    // The action's name becomes the last part of the path, here /mute, and the identity goes into
    // the body.
    await(api->hostAction(kCode, u"mute"_s, u"u:2"_s));
    EXPECT_EQ(await(api->recordings(kCode)).size(), 1);
    EXPECT_TRUE(await(api->recording(kCode, 7)).hasAudio);
    EXPECT_EQ(await(api->retry(kCode, 7)).id, 7);
    EXPECT_EQ(await(api->downloadAudio(kCode, 7, dir.filePath(u"mirt-rec"_s))),
              dir.filePath(u"mirt-rec/mirt-rec-abcde12345-7.mp3"_s));
    // The .part name must be gone once the download has succeeded, leaving only the final file.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"mirt-rec/mirt-rec-abcde12345-7.part"_s)));

    // Bodies are compared byte for byte, so the order of keys counts. For join, passcode comes
    // before device, while a plain QJsonObject would write its keys sorted, with device first.
    const struct {
        QByteArray method;
        QString path;
        QByteArray body;
    } expected[] = {
        {"GET", u"/api/mirt/meetings"_s, ""},
        {"POST", u"/api/mirt/meetings"_s, R"({"title":"週會","roomId":null})"},
        {"GET", kBase, ""},
        {"PATCH", kBase, R"({"status":"cancelled"})"},
        {"GET", kBase + u"/info"_s, ""},
        {"GET", kBase + u"/ics"_s, ""},
        {"POST", kBase + u"/join"_s, R"({"passcode":"secret1","device":"0123456789abcdef0123456789abcdef"})"},
        {"POST", kBase + u"/join"_s, "{}"},
        {"POST", kBase + u"/end"_s, ""},
        {"POST", kBase + u"/recording"_s, R"({"on":true})"},
        {"POST", kBase + u"/hand"_s, R"({"up":true,"identity":"u:1~abc123"})"},
        {"POST", kBase + u"/hand"_s, R"({"up":false})"},
        {"POST", kBase + u"/mute"_s, R"({"identity":"u:2"})"},
        {"GET", kBase + u"/recordings"_s, ""},
        {"GET", kBase + u"/recordings/7"_s, ""},
        {"POST", kBase + u"/recordings/7/retry"_s, ""},
        {"GET", kBase + u"/recordings/7/audio"_s, ""},
    };
    const auto& seen = server.requests();
    // Stops here on a different count, since the loop indexes seen by the table's size. It also
    // catches an operation that sends an extra request.
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(seen[i].method, expected[i].method) << i;
        EXPECT_EQ(seen[i].path, expected[i].path) << i;
        EXPECT_EQ(seen[i].body, expected[i].body) << i;
    }
}

TEST_F(MeetingApiTest, AnswersWithOtherShapes) {
    // A null data reads as a meeting with default values: an empty code, and joinable true.
    server.enqueue("GET", kBase, TestReply::json(QJsonObject{{u"data"_s, QJsonValue()}}));
    const auto nullData = await(api->get(kCode));
    EXPECT_EQ(nullData.code, QString());
    EXPECT_TRUE(nullData.joinable);
    // An object with no data key at all gives the default view too, so neither shape is treated as
    // an error.
    server.enqueue("GET", kBase, TestReply::json(QJsonObject{{u"ok"_s, true}}));
    EXPECT_EQ(await(api->get(kCode)), MirtMeetingView());
    // One object where a list belongs gives an empty list, not a list of one.
    server.enqueue("GET", u"/api/mirt/meetings"_s, TestReply::data(QJsonObject{{u"code"_s, kCode}}));
    EXPECT_TRUE(await(api->list()).isEmpty());
    // The stamp is expected as text. The number 17 is not converted but read as an empty string.
    server.enqueue("POST", kBase + u"/hand"_s, TestReply::data(QJsonObject{{u"hand"_s, 17}}));
    EXPECT_EQ(await(api->hand(kCode, true, QString())), QString());
    // Here the whole body is a list instead of an object. Unlike the milder cases above, this has
    // to end in an ApiError with the format message, for get and info alike.
    server.enqueue("GET", kBase, TestReply::json(QJsonArray{1}));
    server.enqueue("GET", kBase + u"/info"_s, TestReply::json(QJsonArray{1}));
    try {
        await(api->get(kCode));
        ADD_FAILURE() << "get read a list body";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.message(), u"伺服器回應格式錯誤"_s);
    }
    try {
        await(api->info(kCode));
        ADD_FAILURE() << "info read a list body";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.message(), u"伺服器回應格式錯誤"_s);
    }
}

TEST_F(MeetingApiTest, ABadCodeIsRefusedBeforeAnyRequest) {
    const QString dirPath = dir.path();
    using Op = std::function<QCoro::Task<void>(MirtMeetingApi&, QString)>;
    // Each entry wraps one operation that puts the code into its path. A new operation of that
    // kind belongs here, or its check goes untested.
    const std::pair<const char*, Op> ops[] = {
        {"get", [](MirtMeetingApi& a, QString c) { return meetDropValue(a.get(c)); }},
        {"info", [](MirtMeetingApi& a, QString c) { return meetDropValue(a.info(c)); }},
        {"update", [](MirtMeetingApi& a, QString c) { return meetDropValue(a.update(c, MirtMeetingBody())); }},
        {"downloadIcs", [dirPath](MirtMeetingApi& a, QString c) { return meetDropValue(a.downloadIcs(c, dirPath)); }},
        {"join", [](MirtMeetingApi& a, QString c) { return meetDropValue(a.join(c, QString(), u"p"_s)); }},
        {"end", [](MirtMeetingApi& a, QString c) { return meetDrop(a.end(c)); }},
        {"setRecording", [](MirtMeetingApi& a, QString c) { return meetDropValue(a.setRecording(c, true)); }},
        {"hand", [](MirtMeetingApi& a, QString c) { return meetDropValue(a.hand(c, true, QString())); }},
        {"hostAction", [](MirtMeetingApi& a, QString c) { return meetDrop(a.hostAction(c, u"admit"_s, u"x"_s)); }},
        {"recordings", [](MirtMeetingApi& a, QString c) { return meetDropValue(a.recordings(c)); }},
        {"recording", [](MirtMeetingApi& a, QString c) { return meetDropValue(a.recording(c, 1)); }},
        {"retry", [](MirtMeetingApi& a, QString c) { return meetDropValue(a.retry(c, 1)); }},
        {"downloadAudio",
         [dirPath](MirtMeetingApi& a, QString c) { return meetDropValue(a.downloadAudio(c, 1, dirPath)); }},
    };
    // The codes cover climbing out of the path, upper case, bare dots, nine characters instead of
    // ten, a good code with a tail, and an empty one. Six codes times thirteen operations make 78
    // calls.
    for (const QString& code : {u"../x"_s, u"ABCDEFGHIJ"_s, u".."_s, u"abcde1234"_s, u"abcde12345/.."_s, QString()}) {
        for (const auto& [name, op] : ops) {
            try {
                // Both the call and the await sit inside the try, so it makes no difference
                // whether the operation throws at once or through its task.
                await(op(*api, code));
                ADD_FAILURE() << name << " took " << code.toStdString();
            } catch (const MirtArgumentError& e) {
                EXPECT_EQ(e.message(), u"會議碼格式不符"_s) << name;
            }
        }
    }
    // A host action other than the three never names an endpoint either.
    EXPECT_THROW(await(api->hostAction(kCode, u"../end"_s, u"x"_s)), MirtArgumentError);
    // The marker: a good request after them all is the first the server sees.
    server.enqueue("GET", kBase, TestReply::data(QJsonObject{}));
    await(api->get(kCode));
    // A count of 1 shows that none of the refused calls reached the server, as any of them would
    // have been logged before the marker.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().path, kBase);
    // The two downloads must refuse the code before they create a folder or a file.
    EXPECT_TRUE(QDir(dirPath).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// Answers every connection with head and then body, and closes: a body shorter than its
// Content-Length is an answer cut off half-way.
class MeetRawServer {
public:
    MeetRawServer(QByteArray head, QByteArray body) {
        // No port is given, so the system picks a free one, and url() reads it back. Several of
        // these servers can therefore run side by side.
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, head, body] {
            QTcpSocket* socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, head, body] {
                if (!socket->readAll().contains("\r\n\r\n")) return;
                // The head already ends with the line break of its last header, so this extra one
                // makes the blank line that separates headers from body.
                socket->write(head + "\r\n" + body);
                socket->flush();
                // Qt closes the socket only after the pending bytes are written, so the client
                // gets the whole body before the connection ends.
                socket->disconnectFromHost();
            });
        });
    }
    QUrl url() const { return QUrl(u"http://127.0.0.1:%1"_s.arg(server.serverPort())); }
    QTcpServer server;
};

TEST(MeetingAudioDownload, TakesTheExtensionFromTheHeaders) {
    FakeClock clock;
    QTemporaryDir dir;
    // In the first case the file name's ending beats the audio/mp4 type and is lowered from OGG to
    // ogg. In the second the type counts without its codecs parameter. In the third the type says
    // nothing about audio, so the ending falls back to m4a.
    const struct {
        QByteArray headers;
        const char* ext;
    } cases[] = {
        {"Content-Type: audio/mp4\r\nContent-Disposition: attachment; filename=\"rec.OGG\"\r\n", "ogg"},
        {"Content-Type: audio/opus; codecs=opus\r\n", "ogg"},
        {"Content-Type: application/octet-stream\r\n", "m4a"},
    };
    for (const auto& c : cases) {
        // The length of 5 matches "audio" exactly, so these answers are complete.
        MeetRawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n" + c.headers, "audio");
        MirtMeetingApi api(std::make_shared<ApiClient>(ApiClientSettings{raw.url()}, clock));
        // A file left from before is replaced.
        const QString target = dir.filePath(u"mirt-rec-abcde12345-3."_s + QString::fromLatin1(c.ext));
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        EXPECT_EQ(await(api.downloadAudio(kCode, 3, dir.path())), target);
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("audio"));
        // Removing the expected file each time lets the check after the loop find anything else
        // left behind, such as a partial file.
        QFile::remove(target);
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST(MeetingAudioDownload, AnAnswerCutOffHalfwayLeavesNoFile) {
    FakeClock clock;
    QTemporaryDir dir;
    // The head promises 100000 bytes and only 4000 follow before the connection closes.
    MeetRawServer raw("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 100000\r\n"
                      "Connection: close\r\n",
                      QByteArray(4000, 'a'));
    MirtMeetingApi api(std::make_shared<ApiClient>(ApiClientSettings{raw.url()}, clock));
    EXPECT_THROW(await(api.downloadAudio(kCode, 3, dir.path())), ApiError);
    // Neither the partial file nor one under the final name may remain, as a cut-off recording
    // would otherwise look like a finished one.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    // An error answer has a complete body, "{}". It must raise an error and not be saved as if it
    // were the audio or the calendar.
    MeetRawServer failing("HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                          "Connection: close\r\n",
                          "{}");
    MirtMeetingApi api404(std::make_shared<ApiClient>(ApiClientSettings{failing.url()}, clock));
    EXPECT_THROW(await(api404.downloadAudio(kCode, 3, dir.path())), ApiError);
    EXPECT_THROW(await(api404.downloadIcs(kCode, dir.path())), ApiError);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

}  // namespace
