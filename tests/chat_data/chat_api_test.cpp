// The chat REST client against a local HTTP server: every operation's request, the envelope,
// the answers it catches, and the streamed upload.
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/logic/chat_errors.h"
#include "features/chat/logic/chat_model_utils.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/test_http_server.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

// The number lies above 2^53 (9007199254740992), where a double no longer holds each integer
// exactly. As text the id passes through JSON unchanged.
const QString kMid = u"1790000000000000001"_s;

// Text that is not valid JSON gives an empty object without an error, so a typing mistake in one
// of these constants shows up later, as a failed comparison or parse.
QJsonObject parse(const char* json) { return QJsonDocument::fromJson(json).object(); }

const QJsonObject kMessage = parse(
    R"({"id":"1790000000000000001","roomId":9,"kind":"text","createdAt":"2024-05-01T08:00:00Z"})");
const QJsonObject kRoom = parse(R"({"id":9,"type":"group","name":"研發"})");
const QJsonObject kUser = parse(R"({"id":2,"name":"李小華","email":"lee@example.com"})");
const QJsonObject kCategory = parse(R"({"id":3,"name":"工作","sort":1})");
const QJsonObject kPack = parse(R"({"id":"p1","name":"貓"})");
// Points at the same room and message as kMessage, so the two can be paired in one pending-nudge
// entry.
const QJsonObject kBuzz = parse(
    R"({"id":77,"roomId":9,"messageId":"1790000000000000001","startedBy":1,"createdAt":"2024-05-01T12:00:00Z"})");
const QJsonObject kFile = parse(
    R"({"id":"f1","kind":"file","name":"a.txt","mime":"text/plain","size":4,"url":"https://files.example.com/f1"})");

// The "data" part for operations that answer with a changed message, which the client expects
// under the key "message".
QJsonObject messageData() { return {{u"message"_s, kMessage}}; }

// Turns a task with a result into one without, so operations of many return types fit the one
// function type in the tables. An error still passes through. The task is taken by value, so it
// lives in this coroutine's frame until it has finished.
template <class T>
QCoro::Task<void> drop(QCoro::Task<T> task) {
    co_await std::move(task);
}

class ChatApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The client gets the fake clock, so its time limits move when a test advances the clock
        // and not with the real time a test takes.
        http = std::make_shared<ApiClient>(ApiClientSettings{server.url()}, clock);
        api = std::make_unique<MirtChatApi>(http);
    }

    // EXPECT and not ASSERT, since ASSERT needs a function that returns void. The file is closed
    // by its destructor before the caller gets to use the path.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const auto path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    // Clock and server are declared before the client and the API, so they are destroyed after the
    // objects that use them.
    FakeClock clock;
    TestHttpServer server;
    QTemporaryDir dir;
    std::shared_ptr<ApiClient> http;
    std::unique_ptr<MirtChatApi> api;
};

// One row per operation: how to call it, the request that must result, and the answer to feed back
// so that the client's parsing succeeds.
struct OpCase {
    const char* name;
    std::function<QCoro::Task<void>(MirtChatApi&, const QString& tempFile)> call;
    QByteArray method;
    QString path;
    // Decoded names and values; the test sorts both sides, so the order written here does not
    // matter.
    QList<std::pair<QString, QString>> query;
    // The JSON body; none: no body at all.
    std::optional<QJsonValue> body;
    // TestReply::data wraps this in the envelope, so a row gives just the inner value. It has to
    // be good enough for the operation to parse, since the test does not accept an error.
    QJsonValue data;  // what the server answers under "data"
};

QJsonArray ids(std::initializer_list<qint64> values) {
    QJsonArray out;
    for (auto v : values) out.append(v);
    return out;
}

// The table is the contract with the server in one place. A new or changed operation needs its row
// here, with the limits and defaults that the client applies by itself, such as the page size
// pressed into 1 to 100 or the search limit of 50.
QList<OpCase> operationTable() {
    using A = MirtChatApi;
    using Q = QList<std::pair<QString, QString>>;
    // Means that the request carries no bytes at all, which is different from an empty JSON
    // object.
    const auto none = std::nullopt;
    // Sixty ids, p0 to p59, against a limit of fifty: the request must carry p0 to p49 in their
    // order, and the rest is cut off without an error.
    QList<QString> sixty;
    for (int i = 0; i < 60; ++i) sixty.append(u"p"_s + QString::number(i));
    QJsonArray firstFifty;
    for (int i = 0; i < 50; ++i) firstFifty.append(u"p"_s + QString::number(i));
    return {
        // rooms, members, read marks and pins
        {"rooms", [](A& a, auto) { return drop(a.rooms()); }, "GET", u"/api/mirt/rooms"_s, {}, none,
         QJsonArray{kRoom}},
        {"room", [](A& a, auto) { return drop(a.room(9)); }, "GET", u"/api/mirt/rooms/9"_s, {}, none,
         QJsonObject{{u"room"_s, kRoom}}},
        {"createRoom direct",
         [](A& a, auto) { return drop(a.createRoom(MirtCreateDirectRoom{2})); }, "POST",
         u"/api/mirt/rooms"_s, {}, parse(R"({"type":"direct","userId":2})"), kRoom},
        {"createRoom group",
         [](A& a, auto) { return drop(a.createRoom(MirtCreateGroupRoom{u"研發"_s, {2, 3}})); },
         "POST", u"/api/mirt/rooms"_s, {}, parse(R"({"type":"group","name":"研發","memberIds":[2,3]})"),
         kRoom},
        {"updateRoom",
         [](A& a, auto) { return drop(a.updateRoom(9, MirtUpdateRoomBody{.name = u"新名"_s})); },
         "PATCH", u"/api/mirt/rooms/9"_s, {}, parse(R"({"name":"新名"})"), kRoom},
        {"updateMyRoom",
         [](A& a, auto) { return drop(a.updateMyRoom(9, MirtUpdateMyRoomBody{.pinned = true})); },
         "PATCH", u"/api/mirt/rooms/9/me"_s, {}, parse(R"({"pinned":true})"), kRoom},
        {"addMembers", [](A& a, auto) { return drop(a.addMembers(9, {4, 5})); }, "POST",
         u"/api/mirt/rooms/9/members"_s, {}, QJsonObject{{u"userIds"_s, ids({4, 5})}}, kRoom},
        {"removeMember", [](A& a, auto) { return a.removeMember(9, 4); }, "DELETE",
         u"/api/mirt/rooms/9/members/4"_s, {}, none, QJsonValue()},
        {"setRoomAvatarFromMember",
         [](A& a, auto) { return drop(a.setRoomAvatarFromMember(9, 2)); }, "POST",
         u"/api/mirt/rooms/9/avatar-from-member"_s, {}, parse(R"({"userId":2})"), kRoom},
        {"read", [](A& a, auto) { return drop(a.read(9, kMid)); }, "POST", u"/api/mirt/rooms/9/read"_s,
         {}, QJsonObject{{u"lastReadId"_s, kMid}}, QJsonObject{{u"lastReadId"_s, kMid}}},
        {"pin", [](A& a, auto) { return drop(a.pin(9, kMid)); }, "POST", u"/api/mirt/rooms/9/pins"_s,
         {}, QJsonObject{{u"messageId"_s, kMid}}, QJsonObject{{u"pins"_s, QJsonArray{kMessage}}}},
        {"unpin", [](A& a, auto) { return drop(a.unpin(9, kMid)); }, "DELETE",
         u"/api/mirt/rooms/9/pins/"_s + kMid, {}, none, QJsonObject{{u"pins"_s, QJsonArray{}}}},
        // messages
        {"messages newest, limit 0 asks for 1", [](A& a, auto) { return drop(a.messages(9, 0)); },
         "GET", u"/api/mirt/rooms/9/messages"_s, Q{{u"limit"_s, u"1"_s}}, none,
         QJsonObject{{u"messages"_s, QJsonArray{}}, {u"hasMore"_s, false}}},
        {"messages before, limit 500 asks for 100",
         [](A& a, auto) { return drop(a.messages(9, 500, kMid)); }, "GET",
         u"/api/mirt/rooms/9/messages"_s, Q{{u"before"_s, kMid}, {u"limit"_s, u"100"_s}}, none,
         QJsonObject{{u"messages"_s, QJsonArray{kMessage}}}},
        {"send",
         [](A& a, auto) {
             // Only the client id and the text are set; the "kind":"text" in the expected body
             // comes from the default of MirtSendBody.
             return drop(a.send(9, MirtSendBody{.clientMsgId = u"c1"_s, .text = u"嗨"_s}));
         },
         "POST", u"/api/mirt/rooms/9/messages"_s, {},
         parse(R"({"clientMsgId":"c1","kind":"text","text":"嗨"})"), messageData()},
        {"upload",
         [](A& a, const QString& file) {
             // The name sent is the argument and not the name of the file on disk, and its blank
             // and non-Latin letters have to survive the query's encoding. The body is the raw
             // file content, so this row has no JSON to compare.
             return drop(a.upload(MirtUploadFile{file, {}}, 9, u"報告 1.txt"_s, u"text/plain"_s, 1500));
         },
         "POST", u"/api/mirt/files"_s,
         Q{{u"roomId"_s, u"9"_s}, {u"name"_s, u"報告 1.txt"_s}, {u"durationMs"_s, u"1500"_s}}, none,
         QJsonObject{{u"file"_s, kFile}}},
        {"edit", [](A& a, auto) { return drop(a.edit(kMid, u"改過"_s)); }, "PATCH",
         u"/api/mirt/messages/"_s + kMid, {}, parse(R"({"text":"改過","mentions":[]})"), messageData()},
        {"recall", [](A& a, auto) { return drop(a.recall(kMid)); }, "POST",
         u"/api/mirt/messages/"_s + kMid + u"/recall"_s, {}, none, messageData()},
        {"react", [](A& a, auto) { return drop(a.react(kMid, MirtReactBody{u"👍"_s, true})); }, "PUT",
         u"/api/mirt/messages/"_s + kMid + u"/reaction"_s, {}, parse(R"({"emoji":"👍","on":true})"),
         messageData()},
        {"rotateImage", [](A& a, auto) { return drop(a.rotateImage(kMid, u"f1"_s, 90)); }, "PUT",
         u"/api/mirt/messages/"_s + kMid + u"/files/f1/rotation"_s, {}, parse(R"({"rotation":90})"),
         messageData()},
        {"setTodo",
         [](A& a, auto) { return drop(a.setTodo(kMid, MirtSetTodoBody{.ver = 3})); }, "PUT",
         u"/api/mirt/messages/"_s + kMid + u"/todo"_s, {}, parse(R"({"ver":3})"), messageData()},
        {"myTodos", [](A& a, auto) { return drop(a.myTodos()); }, "GET", u"/api/mirt/todos"_s, {},
         none, QJsonObject{}},
        {"closePoll", [](A& a, auto) { return drop(a.closePoll(kMid)); }, "POST",
         u"/api/mirt/messages/"_s + kMid + u"/poll/close"_s, {}, none, messageData()},
        {"addPollOption", [](A& a, auto) { return drop(a.addPollOption(kMid, u"週五"_s)); }, "POST",
         u"/api/mirt/messages/"_s + kMid + u"/poll/options"_s, {}, parse(R"({"label":"週五"})"),
         messageData()},
        {"votePoll", [](A& a, auto) { return drop(a.votePoll(kMid, {u"o1"_s, u"o2"_s})); }, "PUT",
         u"/api/mirt/messages/"_s + kMid + u"/poll/vote"_s, {}, parse(R"({"optionIds":["o1","o2"]})"),
         messageData()},
        {"search plain", [](A& a, auto) { return drop(a.search(u"貓 狗"_s)); }, "GET",
         u"/api/mirt/search"_s, Q{{u"q"_s, u"貓 狗"_s}, {u"limit"_s, u"50"_s}}, none, QJsonObject{}},
        {"search in a room, before", [](A& a, auto) { return drop(a.search(u"x"_s, kMid, 9)); }, "GET",
         u"/api/mirt/search"_s,
         Q{{u"q"_s, u"x"_s}, {u"roomId"_s, u"9"_s}, {u"before"_s, kMid}, {u"limit"_s, u"50"_s}}, none,
         QJsonObject{}},
        {"bugReportDetail", [](A& a, auto) { return drop(a.bugReportDetail(kMid)); }, "GET",
         u"/api/mirt/messages/"_s + kMid + u"/bug-report"_s, {}, none, QJsonObject{}},
        {"reportMessage",
         [](A& a, auto) {
             // The note is given with a blank at each end and expected without them: the client
             // trims it before sending.
             return a.reportMessage(kMid, MirtReportBody{MirtReportReason::spam, u" 廣告 "_s});
         },
         "POST", u"/api/mirt/messages/"_s + kMid + u"/report"_s, {},
         parse(R"({"reason":"spam","note":"廣告"})"), QJsonValue()},
        // nudges
        {"pendingBuzzes", [](A& a, auto) { return drop(a.pendingBuzzes()); }, "GET",
         u"/api/mirt/buzzes/pending"_s, {}, none, QJsonObject{{u"buzzes"_s, QJsonArray{}}}},
        {"buzz without a list sends no body", [](A& a, auto) { return drop(a.buzz(kMid)); }, "POST",
         u"/api/mirt/messages/"_s + kMid + u"/buzz"_s, {}, none, QJsonObject{{u"buzz"_s, kBuzz}}},
        {"buzz with an empty list", [](A& a, auto) { return drop(a.buzz(kMid, QList<qint64>{})); },
         "POST", u"/api/mirt/messages/"_s + kMid + u"/buzz"_s, {}, parse(R"({"userIds":[]})"),
         QJsonObject{{u"buzz"_s, kBuzz}}},
        {"ackBuzz", [](A& a, auto) { return drop(a.ackBuzz(77, MirtBuzzAckAction::reply)); }, "POST",
         u"/api/mirt/buzzes/77/ack"_s, {}, parse(R"({"action":"reply"})"), QJsonObject{{u"buzz"_s, kBuzz}}},
        // the signed-in account
        {"me", [](A& a, auto) { return drop(a.me()); }, "GET", u"/api/mirt/me"_s, {}, none,
         QJsonObject{{u"user"_s, kUser}, {u"access"_s, u"staff"_s}}},
        {"setStatus",
         [](A& a, auto) { return drop(a.setStatus(MirtSetStatusBody{MirtUserState::busy, u"開會"_s})); },
         "PUT", u"/api/mirt/status"_s, {}, parse(R"({"state":"busy","text":"開會"})"), kUser},
        {"setNotifyMode", [](A& a, auto) { return drop(a.setNotifyMode(MirtNotifyMode::mention)); },
         "PUT", u"/api/mirt/me/notify"_s, {}, parse(R"({"notifyMode":"mention"})"),
         parse(R"({"notifyMode":"mention"})")},
        {"setMeetRoomNotify", [](A& a, auto) { return drop(a.setMeetRoomNotify(false)); }, "PUT",
         u"/api/mirt/me/meet-room-notify"_s, {}, parse(R"({"enabled":false})"),
         parse(R"({"enabled":false})")},
        // room categories
        {"categoryState", [](A& a, auto) { return drop(a.categoryState()); }, "GET",
         u"/api/mirt/categories/order"_s, {}, none, QJsonObject{{u"categories"_s, QJsonArray{kCategory}}}},
        {"categories", [](A& a, auto) { return drop(a.categories()); }, "GET", u"/api/mirt/categories"_s,
         {}, none, QJsonArray{kCategory}},
        {"createCategory", [](A& a, auto) { return drop(a.createCategory(u"工作"_s)); }, "POST",
         u"/api/mirt/categories"_s, {}, parse(R"({"name":"工作"})"), kCategory},
        {"renameCategory", [](A& a, auto) { return drop(a.renameCategory(3, u"家"_s)); }, "PATCH",
         u"/api/mirt/categories/3"_s, {}, parse(R"({"name":"家"})"), kCategory},
        {"deleteCategory", [](A& a, auto) { return a.deleteCategory(3); }, "DELETE",
         u"/api/mirt/categories/3"_s, {}, none, QJsonValue()},
        {"reorderCategories", [](A& a, auto) { return drop(a.reorderCategories({3, 1}, 1)); }, "PUT",
         u"/api/mirt/categories/order"_s, {}, parse(R"({"ids":[3,1],"uncategorizedIndex":1})"),
         QJsonArray{kCategory}},
        // stickers
        {"stickerPacks", [](A& a, auto) { return drop(a.stickerPacks()); }, "GET",
         u"/api/mirt/stickers/packs"_s, Q{{u"scope"_s, u"mine"_s}, {u"kinds"_s, u"sticker,emoji"_s}},
         none, QJsonObject{{u"packs"_s, QJsonArray{kPack}}}},
        {"setMyStickerPacks sends the first 50",
         [sixty](A& a, auto) { return drop(a.setMyStickerPacks(sixty)); }, "PUT",
         u"/api/mirt/stickers/mine"_s, Q{{u"kinds"_s, u"sticker,emoji"_s}},
         QJsonObject{{u"packIds"_s, firstFifty}}, QJsonObject{{u"packs"_s, QJsonArray{}}}},
        {"deleteStickerPack", [](A& a, auto) { return a.deleteStickerPack(u"p1"_s); }, "DELETE",
         u"/api/mirt/stickers/packs/p1"_s, {}, none, QJsonValue()},
        {"importLineStickers",
         [](A& a, auto) { return drop(a.importLineStickers(u"https://store.line.me/1"_s)); }, "POST",
         u"/api/mirt/stickers/import-line"_s, {}, parse(R"({"url":"https://store.line.me/1"})"),
         QJsonObject{{u"pack"_s, kPack}, {u"existed"_s, true}}},
        // people
        {"blocks", [](A& a, auto) { return drop(a.blocks()); }, "GET", u"/api/mirt/blocks"_s, {}, none,
         QJsonObject{{u"users"_s, QJsonArray{kUser}}}},
        {"block", [](A& a, auto) { return a.block(2); }, "PUT", u"/api/mirt/blocks/2"_s, {}, none,
         QJsonValue()},
        {"unblock", [](A& a, auto) { return a.unblock(2); }, "DELETE", u"/api/mirt/blocks/2"_s, {}, none,
         QJsonValue()},
        {"contacts with an empty text sends no q", [](A& a, auto) { return drop(a.contacts(u""_s)); },
         "GET", u"/api/mirt/contacts"_s, {}, none, QJsonArray{kUser}},
        {"contacts with a text", [](A& a, auto) { return drop(a.contacts(u"李"_s)); }, "GET",
         u"/api/mirt/contacts"_s, Q{{u"q"_s, u"李"_s}}, none, QJsonArray{}},
        // the project-management system
        {"taskBoards", [](A& a, auto) { return drop(a.taskBoards()); }, "GET", u"/api/boards"_s, {}, none,
         QJsonArray{}},
        {"taskBoardGroups", [](A& a, auto) { return drop(a.taskBoardGroups(5)); }, "GET",
         u"/api/boards/5/groups"_s, {}, none, QJsonArray{}},
        {"taskBoardMembers", [](A& a, auto) { return drop(a.taskBoardMembers(5)); }, "GET",
         u"/api/boards/5/members"_s, {}, none, QJsonArray{}},
        {"messageToTask",
         [](A& a, auto) {
             // Filled by position: board 5, group 6, the task's name, then the people assigned.
             // Swapping the first two would still compile, and the expected body would catch it.
             return drop(a.messageToTask(kMid, MirtMessageToTaskBody{5, 6, u"修正"_s, {2}}));
         },
         "POST", u"/api/mirt/messages/"_s + kMid + u"/to-task"_s, {},
         parse(R"({"boardId":5,"groupId":6,"name":"修正","assigneeIds":[2]})"),
         parse(R"({"url":"/t/1","taskId":1,"boardId":5})")},
        {"zavoCards",
         [](A& a, auto) {
             // A reference carries an id or a number, and the one that is missing is left out of
             // the JSON instead of being sent as null.
             return drop(a.zavoCards({MirtZavoCardRef{MirtZavoRefType::ani, 12, std::nullopt},
                                      MirtZavoCardRef{MirtZavoRefType::hiv, std::nullopt, u"7"_s}}));
         },
         "POST", u"/api/mirt/zavo/cards"_s, {},
         parse(R"({"refs":[{"type":"ani","id":12},{"type":"hiv","no":"7"}]})"), QJsonObject{}},
        {"searchZavo", [](A& a, auto) { return drop(a.searchZavo(MirtZavoRefType::ani, u"12"_s)); },
         "GET", u"/api/mirt/zavo/search"_s, Q{{u"type"_s, u"ani"_s}, {u"q"_s, u"12"_s}}, none,
         QJsonObject{}},
        // the realtime socket
        {"wsTicket", [](A& a, auto) { return drop(a.wsTicket()); }, "POST", u"/api/mirt/ws-ticket"_s,
         {}, none, parse(R"({"ticket":"t","wsUrl":"ws://127.0.0.1:1/ws"})")},
    };
}

TEST_F(ChatApiTest, EveryOperationSendsItsMethodPathQueryAndBody) {
    const auto file = writeFile(u"upload.txt"_s, "abcd");
    for (const auto& c : operationTable()) {
        SCOPED_TRACE(c.name);
        // Forgets the previous row's request, so the count of one below speaks for this row alone.
        server.clearRequests();
        // The answer waits under the exact method and path, so an operation that asks for
        // something else does not get it and fails at the next line.
        server.enqueue(c.method, c.path, TestReply::data(c.data));
        ASSERT_NO_THROW(await(c.call(*api, file)));
        // Must hold before front() is used. It also catches operations that quietly send a second
        // request.
        ASSERT_EQ(server.requests().size(), 1);
        const auto& r = server.requests().front();
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.path, c.path);
        QList<std::pair<QString, QString>> query;
        // Decoded on purpose: the table can then hold readable text such as "報告 1.txt", however
        // the client chose to escape it.
        for (const auto& [k, v] : r.query.queryItems(QUrl::FullyDecoded)) query.append({k, v});
        auto want = c.query;
        // Both sides are sorted because the order of query items carries no meaning here; repeated
        // items would still be noticed.
        std::sort(query.begin(), query.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(query, want);
        if (c.body) {
            EXPECT_EQ(r.json(), *c.body) << r.body.toStdString();
        } else if (QString::fromLatin1(c.name) != u"upload"_s) {
            // An operation without a body must send zero bytes; an empty object or a null would
            // fail here. The upload is left out because its body is the file.
            EXPECT_TRUE(r.body.isEmpty()) << r.body.toStdString();
        }
    }
}

// Records the full address of every request the client sends.
class AddressRecorder final : public HttpInterceptor {
public:
    QStringList seen;
    // Notes the address and hands the request on unchanged. It works inside the client, so it sees
    // the escaped form, which the path reported by the test server no longer shows.
    QCoro::Task<ApiRequest> onRequest(ApiRequest request) override {
        // FullyEncoded keeps %2F and %20 visible. A decoded form would make "a%2Fb" look like two
        // path segments.
        seen.append(request.uri.toString(QUrl::FullyEncoded));
        co_return request;
    }
};

TEST_F(ChatApiTest, PathIdsAreCheckedOrEncoded) {
    auto recorder = std::make_shared<AddressRecorder>();
    // Added to the shared client, so calls made through the API object pass through it as well.
    http->addInterceptor(recorder);
    // A file id with a slash and a blank stays one segment; a pack id likewise.
    server.on("PUT", u"/api/mirt/messages/"_s + kMid + u"/files/a/b c/rotation"_s,
              [](const TestRequest&) { return TestReply::data(messageData()); });
    // The handler above is registered under the decoded path, where the slash in the id looks like
    // a separator. The request arriving there does not prove the escaping; the recorded address
    // below does.
    await(api->rotateImage(kMid, u"a/b c"_s, 90));
    server.on("DELETE", u"/api/mirt/stickers/packs/x/y"_s,
              [](const TestRequest&) { return TestReply::data(QJsonValue()); });
    await(api->deleteStickerPack(u"x/y"_s));
    ASSERT_EQ(recorder->seen.size(), 2);
    EXPECT_TRUE(recorder->seen[0].endsWith(u"/api/mirt/messages/"_s + kMid + u"/files/a%2Fb%20c/rotation"_s))
        << recorder->seen[0].toStdString();
    EXPECT_TRUE(recorder->seen[1].endsWith(u"/api/mirt/stickers/packs/x%2Fy"_s))
        << recorder->seen[1].toStdString();

    // Ids that are no message ids, or that would name another path, never reach the server.
    const QList<std::function<QCoro::Task<void>()>> refused = {
        [this] { return drop(api->recall(u"../rooms/9"_s)); },
        [this] { return drop(api->edit(u"12?x=1"_s, u"t"_s)); },
        [this] { return drop(api->unpin(9, u""_s)); },
        [this] { return drop(api->setTodo(u"1/../2"_s, {})); },
        [this] { return drop(api->rotateImage(kMid, u".."_s, 90)); },
        [this] { return api->deleteStickerPack(u""_s); },
    };
    // The check has to fail before anything is sent. An id like "../rooms/9" would otherwise lead
    // to another resource, "12?x=1" would start a query, and an empty pack id would address the
    // list of packs.
    for (const auto& call : refused) EXPECT_THROW(await(call()), MirtInvalidPathId);
    // Still the two requests from the first half, so none of the six refused calls got as far as
    // the server.
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(ChatApiTest, TheEnvelopeMustBeAnObject) {
    struct Case {
        const char* why;
        TestReply reply;
    };
    // Built by hand because the helpers produce JSON, and this case needs a plain text body with a
    // matching content type.
    TestReply text;
    text.body = "hello";
    text.headers.append(std::make_pair(QByteArray("Content-Type"), QByteArray("text/plain")));
    const QList<Case> bad = {{"a JSON list", TestReply::json(QJsonArray{kRoom})},
                             {"a text", text}};
    for (const auto& c : bad) {
        SCOPED_TRACE(c.why);
        server.enqueue("GET", u"/api/mirt/rooms"_s, c.reply);
        try {
            await(api->rooms());
            FAIL() << "no error";
        } catch (const ApiError& e) {
            EXPECT_EQ(e.kind(), ApiErrorKind::badResponse);
            EXPECT_EQ(e.message(), u"伺服器回應格式錯誤"_s);
            ASSERT_TRUE(e.response());
            // The status is 200, so the failure comes from the body's shape alone. The response
            // stays attached to the error for whoever wants to look at it.
            EXPECT_EQ(e.response()->statusCode, 200);
        }
    }
    // A null data is an empty list; for a room detail it is a type error.
    server.enqueue("GET", u"/api/mirt/rooms"_s, TestReply::json(QJsonObject{{u"data"_s, QJsonValue()}}));
    EXPECT_TRUE(await(api->rooms()).isEmpty());
    server.enqueue("GET", u"/api/mirt/rooms"_s, TestReply::json(QJsonObject{}));
    // A missing "data" is treated like a null one: both give an empty list.
    EXPECT_TRUE(await(api->rooms()).isEmpty());
    server.enqueue("GET", u"/api/mirt/rooms/9"_s, TestReply::data(QJsonValue()));
    // A single room has no sensible empty value, so the same null that means "no rooms" for a list
    // is an error here.
    EXPECT_THROW(await(api->room(9)), MirtJsonError);
}

TEST_F(ChatApiTest, LenientAnswersFallBackToWhatWasAsked) {
    server.enqueue("PUT", u"/api/mirt/me/notify"_s, TestReply::data(parse(R"({"notifyMode":"loud"})")));
    // "loud" is not a known mode. The request itself succeeded, so the client reports the mode it
    // had asked for instead of failing.
    EXPECT_EQ(await(api->setNotifyMode(MirtNotifyMode::mention)), MirtNotifyMode::mention);
    server.enqueue("PUT", u"/api/mirt/me/meet-room-notify"_s,
                   TestReply::data(parse(R"({"enabled":"yes"})")));
    // The text "yes" is not a JSON boolean and is not read as one; the result is true because true
    // was requested.
    EXPECT_TRUE(await(api->setMeetRoomNotify(true)));
    server.enqueue("POST", u"/api/mirt/zavo/cards"_s,
                   TestReply::data(parse(R"({"cards":{"a":1},"unavailable":true})")));
    const auto cards = await(api->zavoCards({}));
    // "cards" is an object where a list belongs, so it counts as empty. The flag beside it is read
    // on its own and still gets through.
    EXPECT_TRUE(cards.cards.isEmpty());
    EXPECT_TRUE(cards.unavailable);
    server.enqueue("GET", u"/api/boards"_s, TestReply::data(QJsonArray{
        parse(R"({"id":1,"name":"A","user_role":"viewer"})"), parse(R"({"id":2,"user_role":"editor"})")}));
    const auto boards = await(api->taskBoards());
    // Two boards come back and one is kept: the viewer's board is left out and the editor's stays.
    // The missing name of the kept board becomes an empty text instead of an error.
    ASSERT_EQ(boards.size(), 1);
    EXPECT_EQ(boards[0].id, 2);
    EXPECT_EQ(boards[0].name, u""_s);
    server.enqueue("GET", u"/api/boards/5/groups"_s, TestReply::data(QJsonArray{
        parse(R"({"id":1,"name":"A","is_archived":true})"), parse(R"({"id":2,"name":"B"})")}));
    // The archived group is left out, which leaves group 2.
    EXPECT_EQ(await(api->taskBoardGroups(5)).size(), 1);
    server.enqueue("GET", u"/api/mirt/blocks"_s, TestReply::data(QJsonArray{}));
    // The answer is a list where an object with "users" is expected; that reads as nobody blocked.
    EXPECT_TRUE(await(api->blocks()).isEmpty());
    server.enqueue("GET", u"/api/mirt/buzzes/pending"_s, TestReply::data(QJsonObject{
        {u"buzzes"_s, QJsonArray{5, QJsonObject{{u"buzz"_s, kBuzz}, {u"message"_s, kMessage}}}}}));
    // The bare 5 is not an object and is skipped, without spoiling the valid entry next to it.
    EXPECT_EQ(await(api->pendingBuzzes()).size(), 1);
}

TEST_F(ChatApiTest, TodoConflictCarriesTheServersTextAndCopy) {
    const auto path = u"/api/mirt/messages/"_s + kMid + u"/todo"_s;
    // A conflict is recognised by status 409 together with this statusMessage. The server may add
    // a text for the user and, under data.message, its own current copy, so the caller can show
    // the newer state without another request.
    QJsonObject withCopy{{u"statusMessage"_s, u"mirt-todo-conflict"_s},
                         {u"message"_s, u"別人剛改過"_s},
                         {u"data"_s, QJsonObject{{u"message"_s, kMessage}}}};
    server.enqueue("PUT", path, TestReply::json(withCopy, 409));
    try {
        await(api->setTodo(kMid, {}));
        FAIL() << "no conflict";
    } catch (const MirtTodoConflict& e) {
        EXPECT_EQ(e.message(), u"別人剛改過"_s);
        // ASSERT, because the copy is an optional that the next line reads.
        ASSERT_TRUE(e.current());
        EXPECT_EQ(e.current()->id, kMid);
    }
    server.enqueue("PUT", path,
                   TestReply::json(parse(R"({"statusMessage":"mirt-todo-conflict","message":""})"), 409));
    try {
        await(api->setTodo(kMid, {}));
        FAIL() << "no conflict";
    } catch (const MirtTodoConflict& e) {
        // An empty text from the server is replaced by the client's own wording, so the user does
        // not see a blank message. Without "data" there is no copy to offer, and that is no error.
        EXPECT_EQ(e.message(), u"待辦已被其他人更新，請重新確認"_s);
        EXPECT_FALSE(e.current());
    }
    server.enqueue("PUT", path, TestReply::json(parse(R"({"statusMessage":"mirt-other"})"), 409));
    EXPECT_THROW(await(api->setTodo(kMid, {})), ApiError);
}

TEST_F(ChatApiTest, CategoryOrderFallsBackOn404And405Only) {
    // Both codes are taken to mean that the server does not offer the order route, so the plain
    // list is asked for instead.
    for (const int status : {404, 405}) {
        SCOPED_TRACE(status);
        server.enqueue("GET", u"/api/mirt/categories/order"_s, TestReply::error(status, u"no"_s));
        server.enqueue("GET", u"/api/mirt/categories"_s, TestReply::data(QJsonArray{kCategory}));
        const auto state = await(api->categoryState());
        ASSERT_EQ(state.categories.size(), 1);
        EXPECT_EQ(state.categories[0].name, u"工作"_s);
        // The plain list says nothing about where the uncategorized rooms go, so the fallback
        // places them with the value 0.
        EXPECT_EQ(state.uncategorizedAfter, 0);
    }
    server.enqueue("GET", u"/api/mirt/categories/order"_s, TestReply::error(500, u"boom"_s));
    // The loop above did call the plain list, twice; without clearing, those requests would be
    // counted below.
    server.clearRequests();
    EXPECT_THROW(await(api->categoryState()), ApiError);
    // A 500 says that the route exists but failed. Falling back would hide this and show an order
    // that the user did not choose, so the error is passed on and no second request is made.
    EXPECT_TRUE(server.requestsTo(u"/api/mirt/categories"_s).isEmpty());
}

TEST_F(ChatApiTest, RoomArchivedListenerSeesEveryFailureAndPassesItOn) {
    QList<std::optional<qint64>> seen;
    // Returns the function that ends the listening; it is called further down.
    const auto remove = api->listenRoomArchived([&](std::optional<qint64> id) { seen.append(id); });
    const auto archived = TestReply::json(parse(R"({"statusMessage":"mirt-room-archived"})"), 409);
    server.enqueue("GET", u"/api/mirt/rooms/42/messages"_s, archived);
    // The listener only watches: the caller gets the error just as it would without one.
    EXPECT_THROW(await(api->messages(42, 50)), ApiError);
    server.enqueue("POST", u"/api/mirt/messages/"_s + kMid + u"/recall"_s, archived);
    EXPECT_THROW(await(api->recall(kMid)), ApiError);
    // Other failures and other 409s are not archive reports.
    server.enqueue("GET", u"/api/mirt/rooms/43"_s, TestReply::json(parse(R"({"statusMessage":"x"})"), 409));
    EXPECT_THROW(await(api->room(43)), ApiError);
    // The room id is taken from the request's path, so rooms/42/messages gives 42. A recall names
    // a message and no room, and is reported with an empty id. Room 43 is absent because its 409
    // had another statusMessage.
    EXPECT_EQ(seen, (QList<std::optional<qint64>>{42, std::nullopt}));

    remove();
    server.enqueue("GET", u"/api/mirt/rooms/42/messages"_s, archived);
    EXPECT_THROW(await(api->messages(42, 50)), ApiError);
    EXPECT_EQ(seen.size(), 2);
    // The listener sits on the shared client as an interceptor. Removing it must take it off there
    // too, or the client would collect dead ones.
    EXPECT_TRUE(http->interceptors().isEmpty());
}

TEST_F(ChatApiTest, RejectedUploadsMakeNoRequest) {
    struct Case {
        const char* why;
        std::function<QCoro::Task<void>()> call;
        // The exact text expected for the user, so these cases check the reason for the refusal
        // and not just that one happened.
        QString text;
    };
    const auto empty = writeFile(u"empty.bin"_s, {});
    // Sparse: the size is what counts, and no byte of it is read.
    const auto huge = dir.filePath(u"huge.bin"_s);
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Sets the length to 3 GiB without writing anything. The cast to qint64 comes first
        // because 3 * 1024 * 1024 * 1024 does not fit a 32-bit int.
        ASSERT_TRUE(f.resize(qint64(3) * 1024 * 1024 * 1024));
    }
    // The expected text comes from the same function that holds the limits, so this test does not
    // have to repeat the limit for zip files.
    const auto tooLarge = mirtFileTooLargeMessage(u"application/zip", qint64(3) * 1024 * 1024 * 1024);
    ASSERT_TRUE(tooLarge);
    const QByteArray png(10, 'x');
    // Each case breaks a different rule, and the GIF breaks two, which fixes the order of the
    // checks. The avatar limit is 5 * 1024 * 1024 = 5242880 bytes, so 5242881 is the smallest size
    // that is refused.
    const QList<Case> cases = {
        {"empty file", [&] { return drop(api->upload({empty, {}}, 9, u"a"_s, u"text/plain"_s)); },
         u"檔案是空的"_s},
        {"file over its kind's limit",
         [&] { return drop(api->upload({huge, {}}, 9, u"a.zip"_s, u"application/zip"_s)); }, *tooLarge},
        {"avatar without bytes", [&] { return drop(api->uploadRoomAvatar(9, {}, u"image/png"_s)); },
         u"圖片是空的"_s},
        {"avatar GIF, also too large: the type comes first",
         [&] { return drop(api->uploadRoomAvatar(9, QByteArray(6'000'000, 'x'), u"image/gif"_s)); },
         u"頭像只支援 JPEG、PNG、WebP 格式"_s},
        {"avatar one byte over 5 MiB",
         [&] { return drop(api->uploadRoomAvatar(9, QByteArray(5'242'881, 'x'), u"image/png"_s)); },
         u"頭像圖片不可超過 5MB"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            await(c.call());
            FAIL() << "not rejected";
        } catch (const MirtUploadRejected& e) {
            EXPECT_EQ(e.message(), c.text);
        }
    }
    // The files are judged before any request is made, so a refused upload costs no traffic.
    EXPECT_TRUE(server.requests().isEmpty());

    server.enqueue("POST", u"/api/mirt/rooms/9/avatar"_s, TestReply::data(kRoom));
    // Exactly at the limit: 5242880 bytes are accepted, the counterpart to the case of one byte
    // more.
    await(api->uploadRoomAvatar(9, QByteArray(5'242'880, 'x'), u"image/png"_s));
    ASSERT_EQ(server.requests().size(), 1);
    const auto& r = server.requests().front();
    EXPECT_EQ(r.header("content-type"), "image/png");
    // The length is announced up front and equals the body, so the picture goes out as raw bytes
    // with no form wrapping around them.
    EXPECT_EQ(r.header("content-length"), "5242880");
    EXPECT_EQ(r.body.size(), 5'242'880);
}

// A file reader that counts what the network layer has taken from it.
class CountingFile final : public QFile {
public:
    using QFile::QFile;
    // Atomic, so the count can be read in a progress report whichever thread the file is being
    // read on.
    std::atomic<qint64> taken{0};

protected:
    // Counts the bytes really delivered; the end of the file and a read error return 0 or a
    // negative number and leave the count alone.
    qint64 readData(char* data, qint64 maxSize) override {
        const auto n = QFile::readData(data, maxSize);
        if (n > 0) taken += n;
        return n;
    }
};

TEST_F(ChatApiTest, FiftyMegabytesStreamWithProgressInBoundedMemory) {
    constexpr qint64 kSize = 50LL * 1024 * 1024;
    const auto path = dir.filePath(u"big.bin"_s);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray block(1024 * 1024, 'v');
        // Fifty blocks of 1 MiB give the 52428800 bytes of kSize. The braces close the file before
        // the upload opens it.
        for (int i = 0; i < 50; ++i) ASSERT_EQ(f.write(block), block.size());
    }
    // A borrowed pointer: the file belongs to whoever the opener below returned it to, so it is of
    // use only while the upload runs.
    CountingFile* counting = nullptr;
    // The second member of MirtUploadFile supplies the device to read from. The test uses it to
    // slip in the counting file in place of a plain one.
    MirtUploadFile file{path, [&]() -> std::unique_ptr<QIODevice> {
                            auto f = std::make_unique<CountingFile>(path);
                            counting = f.get();
                            return f;
                        }};
    // How far reading ran ahead of sending, at every progress report.
    qint64 peakAhead = 0;
    qint64 lastSent = -1;
    bool monotonic = true;
    const ApiProgress progress = [&](qint64 sent, qint64 total) {
        EXPECT_EQ(total, kSize);
        // Gathered over the reports and checked once at the end, so a single step backwards is
        // remembered even if later reports go forward again.
        monotonic = monotonic && sent >= lastSent;
        lastSent = sent;
        // Bytes read minus bytes sent is what must be sitting in memory. With 3 MiB read and 1 MiB
        // sent, for example, the distance is 2 MiB.
        if (counting) peakAhead = std::max(peakAhead, counting->taken.load() - sent);
    };
    server.enqueue("POST", u"/api/mirt/files"_s, TestReply::data(QJsonObject{{u"file"_s, kFile}}));
    // Given up to 60000 ms of waiting, as 50 MiB have to be read, sent and received by the test
    // server.
    const auto ref = await(api->upload(file, 9, u"大 檔.bin"_s, u"application/octet-stream"_s,
                                       std::nullopt, progress),
                           60000);
    EXPECT_EQ(ref.id, u"f1"_s);
    EXPECT_TRUE(monotonic);
    // The last report has to reach the full size, or a progress bar would stop short of its end.
    EXPECT_EQ(lastSent, kSize);
    // Loading the whole file first would put the distance near 50 MiB at an early report, far
    // above this 4 MiB bound, while the normal buffers of the network layer stay below it.
    EXPECT_LT(peakAhead, 4 * 1024 * 1024) << "the file was read far ahead of what was sent";
    ASSERT_EQ(server.requests().size(), 1);
    const auto& r = server.requests().front();
    // A fixed length shows that the size was known and sent in advance, although the body is
    // streamed.
    EXPECT_EQ(r.header("content-length"), QByteArray::number(kSize));
    EXPECT_EQ(r.header("content-type"), "application/octet-stream");
    EXPECT_EQ(r.body.size(), kSize);
    EXPECT_EQ(r.query.queryItemValue(u"name"_s, QUrl::FullyDecoded), u"大 檔.bin"_s);
}

// A server that takes the request's bytes only when the test lets it, so that an upload can
// trickle or stall.
class GatedUploadServer : public QTcpServer {
public:
    // The limit for Qt's read buffer, for the system's receive buffer and for a single take(),
    // kept small so that the sender soon notices when nobody reads.
    static constexpr qint64 kWindow = 256 * 1024;
    GatedUploadServer() {
        // No port is given, so the system picks a free one; url() asks for it afterwards.
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            socket = nextPendingConnection();
            // Qt stops reading from the system once this much is waiting. The system's buffer then
            // fills too, and TCP flow control holds the sender back. With the default of no limit,
            // Qt would go on accepting the upload even though the test takes nothing.
            socket->setReadBufferSize(kWindow);
            socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, int(kWindow));
        });
    }
    QUrl url() const { return QUrl(u"http://127.0.0.1:"_s + QString::number(serverPort())); }
    // Takes what has arrived, up to a window's worth.
    qint64 take() { return socket ? socket->read(kWindow).size() : 0; }

    // A QPointer, which turns null when the socket is deleted, so take() does not touch a dead
    // one.
    QPointer<QTcpSocket> socket;
};

// What an upload run in the background has come to; shared, as the run may outlive a failed test.
struct UploadRun {
    qint64 sent = 0;
    bool done = false;
    std::optional<ApiError> failure;
};

// The parameters are taken by value, so the coroutine's frame owns its own copies and the API
// object lives as long as the upload, even if the test has already returned.
QCoro::Task<void> runUpload(std::shared_ptr<MirtChatApi> api, QString path, std::shared_ptr<UploadRun> run) {
    try {
        auto uploading = api->upload({path, {}}, 9, u"s.bin"_s, u"application/octet-stream"_s, std::nullopt,
                                     // Weak: the error keeps the request, and so this callback.
                                     [weak = std::weak_ptr<UploadRun>(run)](qint64 bytes, qint64) {
                                         // Does nothing once the run is gone. A strong pointer
                                         // would close a circle: the run holds the error, the
                                         // error the request, and the request this callback.
                                         if (const auto r = weak.lock()) r->sent = bytes;
                                     });
        co_await std::move(uploading);
    } catch (const ApiError& e) {
        run->failure = e;
    }
    // Set last and on both ways out, so whoever sees done as true can rely on failure being final:
    // empty means that the upload succeeded.
    run->done = true;
}

TEST_F(ChatApiTest, ASlowUploadRunsPastHalfAnHourButAStalledOneEndsAfterTheReceiveBound) {
    // Far more than eight steps through a 256 KiB window should move, so the upload cannot simply
    // finish before the stall is tested. The ASSERT after the loop makes sure of it.
    constexpr qint64 kSize = 64LL * 1024 * 1024;
    const auto path = dir.filePath(u"slow.bin"_s);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(kSize));
    }
    GatedUploadServer gate;
    // A second client aimed at the gated server, on the same fake clock, so advancing the clock
    // drives its time limits.
    auto slowApi = std::make_shared<MirtChatApi>(std::make_shared<ApiClient>(ApiClientSettings{gate.url()}, clock));
    auto run = std::make_shared<UploadRun>();
    auto task = runUpload(slowApi, path, run);
    // Eight steps of a little under five minutes each, the link moving a little every time:
    // forty minutes in all, past any cap on the whole transfer.
    for (int step = 0; step < 8; ++step) {
        // Remembered so that the loop can wait for real progress; the silence counted by the time
        // limit has to be broken before the clock jumps again.
        const qint64 before = run->sent;
        // take() makes room and the wait lets the sender fill it, repeated until the client
        // reports more bytes. No fake time passes here, so the speed of the machine does not
        // matter.
        ASSERT_TRUE(waitUntil([&] {
            gate.take();
            return run->sent > before;
        })) << "step " << step;
        // 290000 ms are 4 minutes 50 seconds, just under the five-minute bound on silence. Eight
        // of them make 2320 seconds, about 39 minutes, so a limit of half an hour on the whole
        // transfer would have ended the upload.
        clock.advance(290'000);
        ASSERT_FALSE(run->done) << "step " << step << ": " << (run->failure ? run->failure->message().toStdString() : "");
    }
    ASSERT_LT(run->sent, kSize);
    // Then nothing moves: the receive bound ends it.
    clock.advance(300'000);
    ASSERT_TRUE(waitUntil([&] { return run->done; }));
    ASSERT_TRUE(run->failure);
    // The bound ran out while the body was still being sent, so the error is reported as a timeout
    // of the sending.
    EXPECT_EQ(run->failure->kind(), ApiErrorKind::sendTimeout);
}

TEST_F(ChatApiTest, ACancelledUploadStops) {
    const auto path = writeFile(u"small.txt"_s, "abcd");
    TestReply held;
    // The answer is never released, so the upload can end in no other way than by being cancelled.
    held.held = true;
    server.enqueue("POST", u"/api/mirt/files"_s, held);
    CancelToken cancel;
    auto task = api->upload({path, {}}, 9, u"s.txt"_s, u"text/plain"_s, std::nullopt, {}, cancel);
    // Makes sure that the request has reached the server. A token cancelled earlier would test a
    // call that never started.
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(u"/api/mirt/files"_s) == 1; }));
    cancel.cancel(u"使用者取消"_s);
    try {
        await(std::move(task));
        FAIL() << "not cancelled";
    } catch (const ApiError& e) {
        // The caller can tell by the kind that the user stopped the upload, as opposed to a
        // failure of the network or the server.
        EXPECT_EQ(e.kind(), ApiErrorKind::cancelled);
    }
}

}  // namespace
