// The velkin-devserver program driven over HTTP and WebSocket, as the client drives it.
#include "dev_client.h"

#include "features/auth/models/mirt_profile.h"
#include "features/chat/models/mirt_id.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_room_detail.h"
#include "features/chat/models/protocol/mirt_chat_results.h"
#include "support/await.h"
#include "support/dev_server_process.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The directory is joined to the slash as adjacent string literals at compile time, so the macro
// must expand to a literal.
QString fixture(const QString& name) { return QStringLiteral(VELKIN_DEVSERVER_FIXTURES "/") + name; }

// The smallest body the server takes for a text message. The clientMsgId is the caller's choice
// because some tests repeat it on purpose.
QJsonObject textBody(const QString& clientMsgId, const QString& text) {
    return {{u"clientMsgId"_s, clientMsgId}, {u"kind"_s, u"text"_s}, {u"text"_s, text}};
}

// Every test here starts the real program as a child process with the same seed, so tests may
// change data freely. Requests go through http, while server supplies the address and the control
// token.
class DevServerTest : public ::testing::Test {
protected:
    void SetUp() override { startServer(); }

    // The backlog limit is set to 3 so that the few seeded messages are enough to go past it.
    // Tests that need more options pass them in extra and may call this again after a stop. A
    // failed start returns from this function only: GoogleTest then skips the test body when the
    // call came from SetUp, but not when it came from the body itself.
    void startServer(const QStringList& extra = {}) {
        ASSERT_TRUE(server.start(QStringList{u"--seed"_s, fixture(u"team.json"_s), u"--backlog-limit"_s,
                                             u"3"_s} + extra))
            << server.error().toStdString();
        // Rebuilt at each start, since the new process is the one to say where it can be reached.
        http = std::make_unique<DevHttp>(server.url());
    }
    QString tokenFor(const QString& user) { return http->tokenFor(user, server.controlToken()); }
    // Adds the control token, which the ordinary user tokens do not replace.
    HttpReply control(const QByteArray& method, const QString& path, const QJsonObject& body = {}) {
        return http->control(method, path, body, server.controlToken());
    }
    // Returns the messages alone, oldest first; a test that needs hasMore has to make the request
    // itself.
    QList<MirtMessageView> page(const QString& token, qint64 roomId, const QString& query = u"limit=50"_s) {
        const auto reply = http->get(u"/api/mirt/rooms/%1/messages?%2"_s.arg(roomId).arg(query), token);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return MirtMessagesRes::fromJson(reply.data()).messages;
    }

    DevServerProcess server{QStringLiteral(VELKIN_DEVSERVER_BIN)};
    std::unique_ptr<DevHttp> http;
};

// ---- sign-in ----

TEST_F(DevServerTest, QrLoginApprovedByTheScannerHandsOutOneSessionToken) {
    // Sent without a token, as the device asking to be signed in has none yet.
    const auto created = http->post(u"/api/mirt/qr-login"_s, {{u"deviceName"_s, u"Mac"_s}, {u"platform"_s, u"macos"_s}});
    ASSERT_EQ(created.status, 200) << created.body.toStdString();
    const QString id = created.dataObject().value(u"id"_s).toString();
    // The secret is handed to the creator of the request and goes back in a header on each poll.
    const QByteArray secret = created.dataObject().value(u"pollSecret"_s).toString().toLatin1();
    // The code is exactly the prefix and the id, so scanning it does not reveal the poll secret.
    EXPECT_EQ(created.dataObject().value(u"qr"_s).toString(), u"velkin://qr-login/"_s + id);
    // The id is put into a path and a URL unescaped, which holds only while it keeps to these
    // characters.
    EXPECT_TRUE(QRegularExpression(u"^[A-Za-z0-9_-]+$"_s).match(id).hasMatch());

    // Polls with the secret in place of a user token. The status it reports moves from pending to
    // scanned to approved as the steps below are taken.
    const auto poll = [&](const QByteArray& withSecret) {
        return http->send("GET", u"/api/mirt/qr-login/"_s + id, {}, {}, {}, {{"x-qr-secret", withSecret}});
    };
    EXPECT_EQ(poll(secret).dataObject().value(u"status"_s), u"pending"_s);
    EXPECT_EQ(poll("wrong").status, 403);

    // The phone is an already signed-in session of ben, and it is his account that the new device
    // will get.
    const QString phone = tokenFor(u"ben"_s);
    const auto scan = http->post(u"/api/mirt/qr-login/%1/scan"_s.arg(id), {}, phone);
    ASSERT_EQ(scan.status, 200);
    EXPECT_EQ(scan.dataObject().value(u"deviceName"_s), u"Mac"_s);
    EXPECT_EQ(scan.dataObject().value(u"ip"_s), u"127.0.0.1"_s);
    const auto scanned = poll(secret).dataObject();
    EXPECT_EQ(scanned.value(u"status"_s), u"scanned"_s);
    // Naming the scanner lets the waiting device show who is about to sign in before the approval
    // is given.
    EXPECT_EQ(scanned.value(u"scannedBy"_s).toObject().value(u"name"_s), u"Ben"_s);

    // Only the account that scanned may approve.
    EXPECT_EQ(http->post(u"/api/mirt/qr-login/%1/approve"_s.arg(id), {{u"approve"_s, true}}, tokenFor(u"ana"_s)).status, 403);
    // The refused attempt by ana has not used up the request: ben can still approve it.
    EXPECT_EQ(http->post(u"/api/mirt/qr-login/%1/approve"_s.arg(id), {{u"approve"_s, true}}, phone).status, 200);

    const auto approved = poll(secret).dataObject();
    EXPECT_EQ(approved.value(u"status"_s), u"approved"_s);
    // Kept at once, because the first poll after the approval is the only one that delivers it.
    const QString token = approved.value(u"token"_s).toString();
    ASSERT_FALSE(token.isEmpty());
    // Using the token shows that it is a working session, and that it belongs to the user who
    // scanned.
    const auto me = http->get(u"/api/mirt/me"_s, token);
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(MirtMeRes::fromJson(me.data()).user.name, u"Ben"_s);

    // isNull is true for an explicit null but false for an absent key, so the field has to stay in
    // the answer after the token is gone.
    EXPECT_TRUE(poll(secret).dataObject().value(u"token"_s).isNull()) << "a token is handed out once";
    EXPECT_EQ(http->post(u"/api/mirt/qr-login/%1/scan"_s.arg(id), {}, phone).status, 409);
    EXPECT_EQ(poll("").status, 403);
    // An id that does not exist is answered 404 even with no secret sent, while a known id without
    // the right one gives 403.
    EXPECT_EQ(http->get(u"/api/mirt/qr-login/unknown"_s).status, 404);
}

TEST_F(DevServerTest, ProfileNeedsAValidTokenAndLogoutRevokesIt) {
    // Cleo is the guest of the fixture, so the same profile also shows the narrower access and the
    // call feature turned off.
    const QString token = tokenFor(u"cleo"_s);
    const auto me = http->get(u"/api/mirt/me"_s, token);
    ASSERT_EQ(me.status, 200) << me.body.toStdString();
    const auto profile = MirtMeRes::fromJson(me.data());
    EXPECT_EQ(profile.user.email, u"cleo@partner.test"_s);
    EXPECT_EQ(profile.access, MirtAccess::guest);
    EXPECT_FALSE(profile.features.call);

    EXPECT_EQ(http->get(u"/api/mirt/me"_s).status, 401);
    EXPECT_EQ(http->get(u"/api/mirt/me"_s, u"not-a-token"_s).status, 401);

    EXPECT_EQ(http->post(u"/api/auth/logout"_s, {}, token).status, 200);
    const auto after = http->get(u"/api/mirt/me"_s, token);
    EXPECT_EQ(after.status, 401);
    EXPECT_FALSE(after.message().isEmpty());
    // A revoked token must not buy a socket ticket either, or the session would live on over the
    // WebSocket.
    EXPECT_EQ(http->post(u"/api/mirt/ws-ticket"_s, {}, token).status, 401);
}

TEST_F(DevServerTest, AccountDeletionEndsEverySessionOfTheAccountOnly) {
    EXPECT_EQ(http->send("DELETE", u"/api/auth/account"_s).status, 401);
    EXPECT_EQ(http->send("DELETE", u"/api/auth/account"_s, {}, u"not-a-token"_s).status, 401);

    // Two sessions of one account and one of another: deleting through the first must end the
    // second as well and leave ana's alone.
    const QString first = tokenFor(u"cleo"_s);
    const QString second = tokenFor(u"cleo"_s);
    const QString other = tokenFor(u"ana"_s);
    const auto deleted = http->send("DELETE", u"/api/auth/account"_s, {}, first);
    ASSERT_EQ(deleted.status, 200) << deleted.body.toStdString();
    EXPECT_EQ(http->get(u"/api/mirt/me"_s, first).status, 401);
    EXPECT_EQ(http->get(u"/api/mirt/me"_s, second).status, 401);
    EXPECT_EQ(http->get(u"/api/mirt/me"_s, other).status, 200);
    // A deleted account gets no new session.
    EXPECT_EQ(control("POST", u"/_dev/sessions"_s, {{u"user"_s, u"cleo"_s}}).status, 409);
}

TEST_F(DevServerTest, IdTokenExchangeIsRefusedWithAReason) {
    // A missing token and a present one are both answered 400, so the refusal is recognised by its
    // text, which points the user to the QR login.
    const auto missing = http->post(u"/api/auth/firebase/mobile"_s, {});
    EXPECT_EQ(missing.status, 400);
    const auto refused = http->post(u"/api/auth/firebase/mobile"_s, {{u"idToken"_s, u"x.y.z"_s}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.message(), u"開發伺服器沒有雲端身分服務，請改用 QR 登入"_s);
}

// ---- rooms and messages ----

TEST_F(DevServerTest, RoomListAndDetailShowTheCallersRooms) {
    const QString ana = tokenFor(u"ana"_s);
    const auto reply = http->get(u"/api/mirt/rooms"_s, ana);
    ASSERT_EQ(reply.status, 200);
    QList<MirtRoomView> rooms;
    for (const auto& v : reply.data().toArray()) rooms.append(MirtRoomView::fromJson(v));
    ASSERT_EQ(rooms.size(), 2);  // not the room of ben and dan
    const auto& team = rooms.at(0);
    EXPECT_EQ(team.id, 10);
    EXPECT_EQ(team.myRole, MirtMemberRole::owner);
    EXPECT_EQ(team.memberCount, 3);
    // Of the three messages one is unread for ana, and since the mention count is also 1, that one
    // mentions her.
    EXPECT_EQ(team.unread, 1);
    EXPECT_EQ(team.mentionUnread, 1);
    ASSERT_TRUE(team.lastMessage);
    EXPECT_EQ(team.lastMessage->text, u"@安娜 third"_s);
    // The quoted message travels inside the reply as a snippet, so the list can show it without
    // another request.
    ASSERT_TRUE(team.lastMessage->replyTo);
    EXPECT_EQ(team.lastMessage->replyTo->snippet, u"first"_s);
    const auto& direct = rooms.at(1);
    EXPECT_EQ(direct.type, MirtRoomType::direct);
    // In a direct room the name shown is that of the other person, so it depends on who asks.
    EXPECT_EQ(direct.peerName, u"Ben"_s);

    const auto detail = http->get(u"/api/mirt/rooms/10"_s, ana);
    ASSERT_EQ(detail.status, 200);
    const auto d = MirtRoomDetailRes::fromJson(detail.data());
    ASSERT_EQ(d.members.size(), 3);
    // The fixture's third member is cleo's kind of account, a guest, and the detail marks it on
    // the member.
    EXPECT_TRUE(d.members.at(2).isGuest);
    EXPECT_EQ(d.canAddMembers, true);
}

TEST_F(DevServerTest, PagesGoBackwardsOldestFirstWithHasMore) {
    const QString ana = tokenFor(u"ana"_s);
    const auto all = page(ana, 10);
    ASSERT_EQ(all.size(), 3);
    // Ids are strings of digits and need this comparison: as plain text "10" would sort before
    // "9". A result of -1 means the first is the older.
    EXPECT_EQ(compareMirtId(all.at(0).id, all.at(1).id), -1);

    // With three messages and a limit of 2 the page holds the newest two, "second" and then the
    // third, and hasMore stands for the one left out.
    const auto reply = http->get(u"/api/mirt/rooms/10/messages?limit=2"_s, ana);
    const auto newest = MirtMessagesRes::fromJson(reply.data());
    ASSERT_EQ(newest.messages.size(), 2);
    EXPECT_TRUE(newest.hasMore);
    EXPECT_EQ(newest.messages.at(0).text, u"second"_s);

    // The cursor is the oldest id of the page already held, and before excludes it. What is left
    // is "first" alone, with nothing further back.
    const auto older = MirtMessagesRes::fromJson(
        http->get(u"/api/mirt/rooms/10/messages?limit=2&before="_s + newest.messages.at(0).id, ana).data());
    ASSERT_EQ(older.messages.size(), 1);
    EXPECT_EQ(older.messages.at(0).text, u"first"_s);
    EXPECT_FALSE(older.hasMore);
}

TEST_F(DevServerTest, AMessageSentByOneUserReachesTheOtherMembersSockets) {
    const QString ana = tokenFor(u"ana"_s);
    // Both sockets are ready before the message is sent, so it reaches them as a live frame and
    // not through the catch-up.
    auto ben = connectReady(*http, tokenFor(u"ben"_s));
    auto dan = connectReady(*http, tokenFor(u"dan"_s));
    ASSERT_TRUE(ben && dan);

    const auto sent = http->post(u"/api/mirt/rooms/10/messages"_s, textBody(u"c-1"_s, u"hello ben"_s), ana);
    ASSERT_EQ(sent.status, 200) << sent.body.toStdString();
    const auto res = MirtSendRes::fromJson(sent.data());
    EXPECT_FALSE(res.duplicate);
    // The server gives the message its own id; the client's id comes back beside it, which is how
    // a sender can match the answer to what it sent.
    EXPECT_TRUE(isMirtMessageId(res.message.id));
    EXPECT_EQ(res.message.senderName, u"安娜"_s);
    EXPECT_EQ(res.message.clientMsgId, u"c-1"_s);

    const auto frame = ben->next(u"msg"_s);
    ASSERT_TRUE(frame);
    const auto received = MirtMessageView::fromJson(frame->value(u"message"_s));
    // The whole message is compared, so the frame and the sender's own answer may not differ in
    // any compared field.
    EXPECT_EQ(received, res.message);

    // Dan is no member of that room: the next frame he gets is the one for his own room.
    ASSERT_EQ(http->post(u"/api/mirt/rooms/30/messages"_s, textBody(u"c-2"_s, u"for dan"_s), tokenFor(u"ben"_s)).status, 200);
    const auto danFrame = dan->next(u"msg"_s);
    ASSERT_TRUE(danFrame);
    EXPECT_EQ(danFrame->value(u"message"_s).toObject().value(u"text"_s), u"for dan"_s);
}

TEST_F(DevServerTest, TheSameClientMessageIdStoresOneMessage) {
    const QString ana = tokenFor(u"ana"_s);
    auto ben = connectReady(*http, tokenFor(u"ben"_s));
    ASSERT_TRUE(ben);

    // The same body is sent twice, as a client does when it retries after losing the answer. The
    // retry is a success too: it brings back the stored message, marked as a duplicate.
    const auto first = MirtSendRes::fromJson(
        http->post(u"/api/mirt/rooms/10/messages"_s, textBody(u"dup"_s, u"once"_s), ana).data());
    const auto again = http->post(u"/api/mirt/rooms/10/messages"_s, textBody(u"dup"_s, u"once"_s), ana);
    ASSERT_EQ(again.status, 200);
    const auto second = MirtSendRes::fromJson(again.data());
    EXPECT_FALSE(first.duplicate);
    EXPECT_TRUE(second.duplicate);
    EXPECT_EQ(second.message, first.message);

    const auto messages = page(ana, 10);
    // Counted by client id, so the check does not depend on how many messages the seed holds.
    EXPECT_EQ(std::count_if(messages.cbegin(), messages.cend(),
                            [](const auto& m) { return m.clientMsgId == u"dup"_s; }),
              1);
    // One fan-out: the frame after it belongs to the next message.
    http->post(u"/api/mirt/rooms/10/messages"_s, textBody(u"after"_s, u"next"_s), ana);
    EXPECT_EQ(ben->next(u"msg"_s)->value(u"message"_s).toObject().value(u"clientMsgId"_s), u"dup"_s);
    EXPECT_EQ(ben->next(u"msg"_s)->value(u"message"_s).toObject().value(u"clientMsgId"_s), u"after"_s);

    // The id is the sender's: reusing it in another room is a client fault.
    EXPECT_EQ(http->post(u"/api/mirt/rooms/20/messages"_s, textBody(u"dup"_s, u"elsewhere"_s), ana).status, 409);
}

TEST_F(DevServerTest, ReadMarksMoveForwardOnlyAndReachTheMembers) {
    const QString ana = tokenFor(u"ana"_s);
    auto ben = connectReady(*http, tokenFor(u"ben"_s));
    ASSERT_TRUE(ben);
    const auto messages = page(ana, 10);
    // Pages run oldest first, so the last entry is the newest message.
    const QString newest = messages.last().id;

    const auto read = http->post(u"/api/mirt/rooms/10/read"_s, {{u"lastReadId"_s, newest}}, ana);
    ASSERT_EQ(read.status, 200);
    EXPECT_EQ(MirtReadRes::fromJson(read.data()).lastReadId, newest);
    // Ben is told of ana's mark, and the user id in the frame is hers, not that of the receiver.
    const auto frame = ben->next(u"read"_s);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->value(u"roomId"_s).toInt(), 10);
    EXPECT_EQ(frame->value(u"userId"_s).toInt(), 1);
    EXPECT_EQ(frame->value(u"lastReadId"_s).toString(), newest);

    // Backwards keeps the mark; beyond the newest message stops at it.
    EXPECT_EQ(http->post(u"/api/mirt/rooms/10/read"_s, {{u"lastReadId"_s, messages.first().id}}, ana)
                  .dataObject().value(u"lastReadId"_s), newest);
    // This id is larger than a signed 64-bit integer can hold (9223372036854775807), so the mark
    // must also survive a value that would overflow one.
    EXPECT_EQ(http->post(u"/api/mirt/rooms/10/read"_s, {{u"lastReadId"_s, u"9999999999999999999"_s}}, ana)
                  .dataObject().value(u"lastReadId"_s), newest);
    // The count was 1 in the seed. It falls to 0 and stays there, though the backward mark was
    // sent in between.
    const auto rooms = http->get(u"/api/mirt/rooms"_s, ana).data().toArray();
    EXPECT_EQ(MirtRoomView::fromJson(rooms.at(0)).unread, 0);
}

TEST_F(DevServerTest, TypingReachesTheOtherMembersOnly) {
    auto ana = connectReady(*http, tokenFor(u"ana"_s));
    auto ben = connectReady(*http, tokenFor(u"ben"_s));
    ASSERT_TRUE(ana && ben);
    ana->send({{u"type"_s, u"typing"_s}, {u"roomId"_s, 30}});  // not her room: dropped
    ana->send({{u"type"_s, u"typing"_s}, {u"roomId"_s, 10}});
    // Ben is a member of both rooms, so a typing frame let through for room 30 would arrive first
    // and fail the room check.
    const auto frame = ben->next(u"typing"_s);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->value(u"roomId"_s).toInt(), 10);
    EXPECT_EQ(frame->value(u"name"_s).toString(), u"安娜"_s);
    // Ana's own socket answers her ping before any typing of hers would arrive.
    ana->send({{u"type"_s, u"ping"_s}});
    ASSERT_TRUE(ana->next(u"pong"_s));
    for (const auto& f : ana->frames()) EXPECT_NE(f.value(u"type"_s), u"typing"_s);
}

// ---- catch-up ----

TEST_F(DevServerTest, HelloCatchesUpWithABacklogOrAResync) {
    const QString ana = tokenFor(u"ana"_s);
    // Read up front to take a mark from: the oldest message of the room stands for the last one
    // the client saw.
    const auto team = page(ana, 10);

    // Missed: "second", "third" and the direct "hi ana"; within the limit of 3.
    auto behind = connectReady(*http, ana, team.first().id);
    ASSERT_TRUE(behind);
    // A single backlog frame spans the rooms, here two messages of the group and one of the direct
    // room. Three missed with a limit of 3 still counts as within it.
    const auto backlog = behind->next(u"backlog"_s);
    ASSERT_TRUE(backlog);
    QStringList texts;
    for (const auto& v : backlog->value(u"messages"_s).toArray()) texts << MirtMessageView::fromJson(v).text;
    EXPECT_EQ(texts, (QStringList{u"second"_s, u"@安娜 third"_s, u"hi ana"_s}));

    // With the mark "0" the message "first" is missed as well, which makes at least four against a
    // limit of 3. The other two marks give the server no point to continue from. In each case the
    // client is told to reload by itself instead of receiving a part of what it missed.
    const struct {
        QString since;
        const char* why;
    } lost[] = {{u"0"_s, "more missed than the limit"},
                {u"abc"_s, "not a message id"},
                {u"9999999999999999999"_s, "a mark this server never handed out"}};
    for (const auto& c : lost) {
        // The connection itself succeeds: a mark that cannot be used still gets "ready", and the
        // resync follows it.
        auto client = connectReady(*http, ana, c.since);
        ASSERT_TRUE(client) << c.why;
        EXPECT_TRUE(client->next(u"resync"_s)) << c.why;
    }

    // Without a mark: "ready" alone; the first frame after it is the answer to a ping.
    auto fresh = connectReady(*http, ana);
    ASSERT_TRUE(fresh);
    fresh->send({{u"type"_s, u"ping"_s}});
    ASSERT_TRUE(fresh->next(u"pong"_s));
    EXPECT_EQ(fresh->frames().size(), 2);
}

TEST_F(DevServerTest, UnknownOrReusedTicketsCloseWith4401) {
    WsClient stranger;
    // The result of open is not checked, because the refusal is read from the close code and not
    // from the handshake.
    stranger.open(QUrl(u"ws://127.0.0.1:%1/api/mirt/ws?ticket=nope"_s.arg(server.port())));
    EXPECT_EQ(stranger.waitClosed(), 4401);

    const auto ticket = http->post(u"/api/mirt/ws-ticket"_s, {}, tokenFor(u"ana"_s));
    const auto res = MirtTicketRes::fromJson(ticket.data());
    WsClient first;
    // The address already contains the ticket, so opening the same address again presents the same
    // ticket.
    ASSERT_TRUE(first.open(QUrl(res.wsUrl)));
    first.hello(std::nullopt);
    // Waiting for "ready" makes sure that the first connection has spent the ticket before the
    // second one tries it.
    ASSERT_TRUE(first.next(u"ready"_s));
    WsClient second;
    second.open(QUrl(res.wsUrl));
    EXPECT_EQ(second.waitClosed(), 4401);
}

// ---- refusals ----

TEST_F(DevServerTest, RoomsOfOthersAndUnknownRoomsAreRefused) {
    const QString ana = tokenFor(u"ana"_s);
    // Room 30 exists but ana is not in it, hence 403; room 999 does not exist, hence 404. The
    // bodies are well formed, so that access alone decides the answer.
    const struct {
        QByteArray method;
        QString path;
        QByteArray body;
        int status;
    } cases[] = {
        {"GET", u"/api/mirt/rooms/30"_s, {}, 403},
        {"GET", u"/api/mirt/rooms/30/messages?limit=10"_s, {}, 403},
        {"POST", u"/api/mirt/rooms/30/messages"_s, R"({"clientMsgId":"x","kind":"text","text":"hi"})", 403},
        {"POST", u"/api/mirt/rooms/30/read"_s, R"({"lastReadId":"1"})", 403},
        {"POST", u"/api/mirt/files?roomId=30&name=a.txt"_s, "abc", 403},
        {"GET", u"/api/mirt/rooms/999"_s, {}, 404},
        {"POST", u"/api/mirt/rooms/999/messages"_s, R"({"clientMsgId":"x","kind":"text","text":"hi"})", 404},
    };
    for (const auto& c : cases) {
        // The upload sends its bytes as text/plain where the other calls send JSON. Without that,
        // the content type could be refused before the membership is looked at.
        const auto reply = http->send(c.method, c.path, c.body, ana,
                                      c.path.startsWith(u"/api/mirt/files"_s) ? "text/plain" : "application/json");
        EXPECT_EQ(reply.status, c.status) << c.method.constData() << " " << c.path.toStdString();
        EXPECT_FALSE(reply.message().isEmpty()) << c.path.toStdString();
    }
}

TEST_F(DevServerTest, BadInputIsAnswered4xxWithAMessage) {
    const QString ana = tokenFor(u"ana"_s);
    const QString send = u"/api/mirt/rooms/10/messages"_s;
    // The rows go from a body that cannot be parsed, through wrong types and missing fields, to
    // references that lead nowhere. The wrong content type has its own status, 415, and a text of
    // 2097152 bytes makes the body too large, 413. Limits of 0 and 101 are refused, not moved into
    // the range. The room name of two spaces counts as empty.
    const struct {
        QByteArray method;
        QString path;
        QByteArray body;
        QByteArray type;
        int status;
    } cases[] = {
        {"POST", send, "{not json", "application/json", 400},
        {"POST", send, "[1,2]", "application/json", 400},
        {"POST", send, R"({"clientMsgId":5,"kind":"text","text":"x"})", "application/json", 400},
        {"POST", send, R"({"clientMsgId":"a","kind":"text"})", "application/json", 400},
        {"POST", send, R"({"clientMsgId":"a","kind":"sticker","stickerId":"s"})", "application/json", 400},
        {"POST", send, R"({"clientMsgId":"a","kind":"image","fileIds":["nope"]})", "application/json", 400},
        {"POST", send, R"({"clientMsgId":"a","kind":"text","text":"x","replyToId":"12"})", "application/json", 400},
        {"POST", send, R"({"clientMsgId":"a","kind":"text","text":"x"})", "text/plain", 415},
        {"POST", send, QByteArray(R"({"clientMsgId":"a","kind":"text","text":")") +
                           QByteArray(2 * 1024 * 1024, 'x') + QByteArray(R"("})"), "application/json", 413},
        {"GET", u"/api/mirt/rooms/10/messages?limit=0"_s, {}, {}, 400},
        {"GET", u"/api/mirt/rooms/10/messages?limit=101"_s, {}, {}, 400},
        {"GET", u"/api/mirt/rooms/10/messages?before=abc"_s, {}, {}, 400},
        {"GET", u"/api/mirt/rooms/ten"_s, {}, {}, 400},
        {"POST", u"/api/mirt/rooms/10/read"_s, R"({"lastReadId":5})", "application/json", 400},
        {"POST", u"/api/mirt/rooms"_s, R"({"type":"group","name":"  "})", "application/json", 400},
        {"GET", u"/api/mirt/nothing-here"_s, {}, {}, 404},
        {"DELETE", u"/api/mirt/rooms"_s, {}, {}, 405},
    };
    for (const auto& c : cases) {
        const auto reply = http->send(c.method, c.path, c.body, ana, c.type);
        EXPECT_EQ(reply.status, c.status) << c.path.toStdString() << " " << c.body.left(60).constData();
        EXPECT_FALSE(reply.message().isEmpty()) << c.path.toStdString();
        // The key itself is required next to a readable message, since a client looks for the text
        // there.
        EXPECT_TRUE(reply.json.contains(u"statusMessage"_s));
    }
    // And the server is still there.
    EXPECT_EQ(http->get(u"/api/mirt/me"_s, ana).status, 200);
}

TEST_F(DevServerTest, AnOversizeUploadIsRefusedBeforeItsBodyArrives) {
    // A plain socket, because an HTTP client would go on to send the body it had announced.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(raw.waitForConnected(5000));
    // Announces 300000000 bytes and sends 1024 of them. The server has to decide from the headers,
    // as the remaining 299998976 bytes do not come.
    raw.write("POST /api/mirt/files?roomId=10&name=big.mp4 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
              "Content-Type: video/mp4\r\nContent-Length: 300000000\r\n\r\n" +
              QByteArray(1024, 'v'));
    QByteArray answer;
    // The answer may arrive in pieces, so they are added up until the blank line that ends the
    // headers is there.
    waitUntil([&] {
        answer += raw.readAll();
        return answer.contains("\r\n\r\n");
    });
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 413")) << answer.left(80).constData();
}

// ---- uploads ----

TEST_F(DevServerTest, UploadsAreSentAsMessagesAndServedBySignedAddress) {
    const QString ana = tokenFor(u"ana"_s);
    // The eight-byte PNG signature and 100 bytes of filler: enough to be taken as an image here,
    // though no viewer could draw it.
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a") + QByteArray(100, '\x01');
    // The name is percent-encoded UTF-8 in the query, and the reply must give it back decoded as
    // "圖.png".
    const auto up = http->send("POST", u"/api/mirt/files?roomId=10&name=%E5%9C%96.png"_s, png, ana, "image/png");
    ASSERT_EQ(up.status, 200) << up.body.toStdString();
    const auto file = MirtUploadRes::fromJson(up.data()).file;
    EXPECT_EQ(file.kind, MirtFileKind::image);
    EXPECT_EQ(file.name, u"圖.png"_s);
    EXPECT_EQ(file.size, png.size());

    // An upload and its message are two steps: the file is stored first, and the message then
    // refers to it by id.
    const QJsonObject body{{u"clientMsgId"_s, u"img"_s}, {u"kind"_s, u"image"_s}, {u"fileIds"_s, QJsonArray{file.id}}};
    const auto sent = http->post(u"/api/mirt/rooms/10/messages"_s, body, ana);
    ASSERT_EQ(sent.status, 200) << sent.body.toStdString();
    const auto message = MirtSendRes::fromJson(sent.data()).message;
    ASSERT_EQ(message.files.size(), 1);
    EXPECT_EQ(message.files.at(0).id, file.id);

    // No token is sent; the signature in the address is what grants the download.
    const auto download = http->send("GET", message.files.at(0).url, {}, {});
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body, png);
    QString tampered = message.files.at(0).url;
    // One character put before the signature is enough to make it invalid, while the rest of the
    // address stays the same.
    tampered.replace(u"sig="_s, u"sig=x"_s);
    EXPECT_EQ(http->send("GET", tampered, {}, {}).status, 403);

    // A file goes with one message only.
    auto reuse = body;
    // A new client id is needed, or the server would answer with the first message as a duplicate
    // and the file would not be tested.
    reuse[u"clientMsgId"_s] = u"img-2"_s;
    EXPECT_EQ(http->post(u"/api/mirt/rooms/10/messages"_s, reuse, ana).status, 400);

    // One byte over 10 * 1024 * 1024 = 10485760. Pictures have this limit of their own, and the
    // message names it.
    const auto tooLarge = http->send("POST", u"/api/mirt/files?roomId=10&name=big.png"_s,
                                     QByteArray(10485761, 'p'), ana, "image/png");
    EXPECT_EQ(tooLarge.status, 413);
    EXPECT_EQ(tooLarge.message(), u"圖片不可超過 10MB"_s);
    EXPECT_EQ(http->send("POST", u"/api/mirt/files?roomId=10&name=empty.txt"_s, {}, ana, "text/plain").status, 400);
}

// ---- persistence ----

TEST_F(DevServerTest, NothingAcceptedIsLostAcrossARestart) {
    // The server from SetUp runs without a database file, so it is replaced by one that writes to
    // the temporary directory.
    server.stop();
    QTemporaryDir dir;
    const QString db = dir.filePath(u"dev.sqlite"_s);
    startServer({u"--db"_s, db});
    const QString ana = tokenFor(u"ana"_s);
    const auto sent = MirtSendRes::fromJson(
        http->post(u"/api/mirt/rooms/10/messages"_s, textBody(u"kept"_s, u"survives"_s), ana).data());
    http->post(u"/api/mirt/rooms/10/read"_s, {{u"lastReadId"_s, sent.message.id}}, ana);

    server.stop();  // killed, as a crash would
    // Started with the same seed and the same file; the stored data has to win over the seed.
    startServer({u"--db"_s, db});
    // The token is the one from before the stop, so this request already shows that sessions are
    // stored.
    EXPECT_EQ(page(ana, 10).last(), sent.message) << "the session and the message survive";
    const auto room = MirtRoomDetailRes::fromJson(http->get(u"/api/mirt/rooms/10"_s, ana).data()).room;
    EXPECT_EQ(room.lastReadId, sent.message.id) << "the read mark survives";
    // A client that lost its answer in the crash will send again, so the memory of client ids has
    // to be kept with the messages.
    const auto again = MirtSendRes::fromJson(
        http->post(u"/api/mirt/rooms/10/messages"_s, textBody(u"kept"_s, u"survives"_s), ana).data());
    EXPECT_TRUE(again.duplicate);
    // Three seeded messages and the one sent here make 4; neither the retry nor the second start
    // may add to that.
    EXPECT_EQ(page(ana, 10).size(), 4) << "the seed is not loaded twice";
    const auto fresh = MirtSendRes::fromJson(
        http->post(u"/api/mirt/rooms/10/messages"_s, textBody(u"new"_s, u"later"_s), ana).data());
    // Clients page and catch up by comparing ids, so an id given after a restart must be above
    // those given before it.
    EXPECT_EQ(compareMirtId(fresh.message.id, sent.message.id), 1) << "ids keep growing";
}

// ---- control interface ----

TEST_F(DevServerTest, ControlNeedsItsTokenAndRecordsRequestsWithoutSecrets) {
    // The control interface has its own token and refuses with 403, not 401.
    EXPECT_EQ(http->control("GET", u"/_dev/requests"_s, {}, u"wrong"_s).status, 403);
    const QString ana = tokenFor(u"ana"_s);
    // Sends ana's token in a header and the next request a secret in its body, so the log has both
    // kinds to hide.
    http->get(u"/api/mirt/me"_s, ana);
    EXPECT_EQ(http->post(u"/api/auth/firebase/mobile"_s, {{u"idToken"_s, u"id-token-secret"_s}}).status, 400);
    const auto list = control("GET", u"/_dev/requests"_s);
    ASSERT_EQ(list.status, 200);
    // The list is searched as one text, so a secret would be found in whichever field it appeared.
    const QByteArray text = QJsonDocument(list.data().toArray()).toJson();
    EXPECT_TRUE(text.contains("/api/mirt/me"));
    // The header is kept in masked form, so the log still shows that the request was signed.
    EXPECT_TRUE(text.contains("Bearer ***"));
    EXPECT_FALSE(text.contains(ana.toLatin1()));
    EXPECT_TRUE(text.contains("/api/auth/firebase/mobile"));
    EXPECT_FALSE(text.contains("id-token-secret"));
}

TEST_F(DevServerTest, FaultsFailTheNextMatchingRequests) {
    const QString ana = tokenFor(u"ana"_s);
    // The fault is bound to a path and counts down from 2. Only matching requests use it up, so
    // the profile request in between neither fails nor shortens it.
    ASSERT_EQ(control("POST", u"/_dev/faults"_s,
                      {{u"status"_s, 503}, {u"count"_s, 2}, {u"path"_s, u"/api/mirt/rooms"_s}, {u"message"_s, u"維護中"_s}})
                  .status, 200);
    EXPECT_EQ(http->get(u"/api/mirt/me"_s, ana).status, 200) << "other paths pass";
    const auto failed = http->get(u"/api/mirt/rooms"_s, ana);
    EXPECT_EQ(failed.status, 503);
    EXPECT_EQ(failed.message(), u"維護中"_s);
    EXPECT_EQ(http->get(u"/api/mirt/rooms"_s, ana).status, 503);
    // The count is spent after two failures, and the third request is served as usual.
    EXPECT_EQ(http->get(u"/api/mirt/rooms"_s, ana).status, 200);
}

TEST_F(DevServerTest, ControlInjectsMessagesAndDropsSockets) {
    auto ana = connectReady(*http, tokenFor(u"ana"_s));
    ASSERT_TRUE(ana);
    // The sender is given by handle and needs no session. To the receiver the message looks like
    // any other, with the sender's display name.
    const auto injected = control("POST", u"/_dev/messages"_s,
                                  {{u"roomId"_s, 10}, {u"from"_s, u"ben"_s}, {u"text"_s, u"from ben"_s}});
    ASSERT_EQ(injected.status, 200) << injected.body.toStdString();
    const auto frame = ana->next(u"msg"_s);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->value(u"message"_s).toObject().value(u"senderName"_s), u"Ben"_s);

    // One closed socket is the exact number, because this server is used by this test alone. The
    // code given is passed on to the client as it is.
    EXPECT_EQ(control("POST", u"/_dev/sockets/drop"_s, {{u"code"_s, 4408}}).dataObject().value(u"closed"_s).toInt(), 1);
    EXPECT_EQ(ana->waitClosed(), 4408);
}

TEST_F(DevServerTest, WithdrawnAccessClosesWith4403AndRefusesRequests) {
    // Signed in before the access is withdrawn, so that both the open socket and the existing
    // token can be seen to lose it.
    const QString ben = tokenFor(u"ben"_s);
    auto socket = connectReady(*http, ben);
    ASSERT_TRUE(socket);
    ASSERT_EQ(control("POST", u"/_dev/users/ben/access"_s, {{u"forbidden"_s, true}}).status, 200);
    EXPECT_EQ(socket->waitClosed(), 4403);
    const auto me = http->get(u"/api/mirt/me"_s, ben);
    // 403 with its own code, not 401: the session is still known, and signing in again would not
    // help.
    EXPECT_EQ(me.status, 403);
    EXPECT_EQ(me.code(), u"mirt-forbidden"_s);
    EXPECT_EQ(http->post(u"/api/mirt/ws-ticket"_s, {}, ben).status, 403);
    EXPECT_EQ(http->post(u"/api/auth/logout"_s, {}, ben).status, 200) << "a forbidden account may still sign out";
}

TEST(DevServerDemoSeed, LoadsAndSignsInTheAutoApprovedUser) {
    // Uses the demo seed in place of the fixture, so it starts its own process without the test
    // class.
    DevServerProcess server{QStringLiteral(VELKIN_DEVSERVER_BIN)};
    ASSERT_TRUE(server.start({u"--seed"_s, QStringLiteral(VELKIN_DEMO_SEED), u"--auto-approve"_s, u"mei"_s}))
        << server.error().toStdString();
    DevHttp http(server.url());
    const QString mei = http.tokenFor(u"mei"_s, server.controlToken());
    const auto rooms = http.get(u"/api/mirt/rooms"_s, mei);
    ASSERT_EQ(rooms.status, 200);
    // A lower bound, so that the demo may gain rooms. Parsing each one matters more: a room the
    // client's model cannot read throws here.
    EXPECT_GE(rooms.data().toArray().size(), 5);
    for (const auto& v : rooms.data().toArray()) EXPECT_NO_THROW(MirtRoomView::fromJson(v));
    // The seeded to-dos give the to-do tab's badge something to count.
    const auto todos = http.get(u"/api/mirt/todos"_s, mei);
    ASSERT_EQ(todos.status, 200);
    const auto mine = MirtMyTodosRes::fromJson(todos.data());
    // An exact number: a change to mei's open to-dos in the demo seed has to be followed here.
    ASSERT_EQ(mine.open.size(), 2);
    for (const auto& m : mine.open) {
        ASSERT_TRUE(m.todo);
        ASSERT_EQ(m.todo->assignees.size(), 1);
        // Ties each to-do to the message holding it: the one who set it is the one who wrote the
        // message.
        EXPECT_EQ(m.todo->setBy, m.senderId);
    }
}

TEST(DevServerDemoSeed, TheMaterialsRoomHoldsAnAlbumOfPicturesAndAFewFiles) {
    DevServerProcess server{QStringLiteral(VELKIN_DEVSERVER_BIN)};
    ASSERT_TRUE(server.start({u"--seed"_s, QStringLiteral(VELKIN_DEMO_SEED), u"--auto-approve"_s, u"mei"_s}))
        << server.error().toStdString();
    DevHttp http(server.url());
    const QString mei = http.tokenFor(u"mei"_s, server.controlToken());
    // 0 stands for not found. The room is looked up by its name, so renaming it in the demo seed
    // ends in the assertion after the loop.
    qint64 roomId = 0;
    for (const auto& v : http.get(u"/api/mirt/rooms"_s, mei).data().toArray()) {
        if (v[u"name"_s] == u"設計素材庫"_s) roomId = v[u"id"_s].toInteger();
    }
    ASSERT_NE(roomId, 0);
    const auto page = http.get(u"/api/mirt/rooms/%1/messages?limit=50"_s.arg(roomId), mei);
    ASSERT_EQ(page.status, 200) << page.body.toStdString();
    QList<MirtFileRef> pictures, plain;
    // Accepts the messages as a bare list or inside an object.
    const QJsonValue list = page.data().isArray() ? page.data() : page.dataObject().value(u"messages"_s);
    for (const auto& v : list.toArray()) {
        // The conditional picks the list to append to, so each file lands in one of the two by its
        // kind. Only files within the page of 50 messages are seen.
        for (const auto& f : MirtMessageView::fromJson(v).files) (f.kind == MirtFileKind::image ? pictures : plain).append(f);
    }
    EXPECT_GT(pictures.size(), 30);
    EXPECT_GE(plain.size(), 3);
    // The pictures are real PNGs behind their signed addresses; the files carry their text.
    const auto picture = http.get(pictures.first().url, mei);
    ASSERT_EQ(picture.status, 200);
    EXPECT_TRUE(picture.body.startsWith("\x89PNG\r\n\x1a\n"));
    // The size stated in the message must be that of the bytes served.
    EXPECT_EQ(picture.body.size(), pictures.first().size);
    const auto file = http.get(plain.first().url, mei);
    ASSERT_EQ(file.status, 200);
    EXPECT_FALSE(file.body.isEmpty());
}

TEST(DevServerStart, ABrokenSeedStopsTheServerWithItsReason) {
    DevServerProcess server{QStringLiteral(VELKIN_DEVSERVER_BIN)};
    // The program is expected to give up by itself; 5000 limits the wait for it.
    EXPECT_FALSE(server.start({u"--seed"_s, fixture(u"broken_seed.json"_s)}, 5000));
    // The reason is read from the program's error output and has to point at the faulty entry,
    // since no HTTP answer could carry it.
    EXPECT_TRUE(server.errorOutput().contains(u"rooms[0]"_s)) << server.errorOutput().toStdString();
}

}  // namespace
