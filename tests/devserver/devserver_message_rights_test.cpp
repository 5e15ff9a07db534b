// Who may edit or recall which message, and for how long (the back end in-process on a
// FakeClock, so a message's age is set by advancing time); socket reads and typing from members only.
#include "dev_client.h"

#include "devserver/dev_server.h"
#include "support/fake_clock.h"

#include <QtCore/QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Ages are counted in milliseconds, the unit handed to the fake clock: a day is 24 * 60 * 60000 =
// 86400000.
constexpr qint64 kMinuteMs = 60 * 1000;
constexpr qint64 kDayMs = 24 * 60 * kMinuteMs;

// Each test gets its own server and clock, so time advanced in one test does not age the messages
// of another.
class DevServerMessageRightsTest : public ::testing::Test {
protected:
    // The server must be started before its base URL is asked for, and the control token is what
    // lets the fixture sign users in without a login. A handle left out of this list has no entry
    // in tokens, so the helpers below would send an empty token for it.
    void SetUp() override {
        DevServerOptions options;
        options.seedPath = QStringLiteral(VELKIN_DEVSERVER_FIXTURES "/team.json");
        options.clock = &clock;
        server = std::make_unique<DevServer>(options);
        server->start();
        http = std::make_unique<DevHttp>(server->baseUrl());
        for (const auto& user : {u"ana"_s, u"ben"_s, u"dan"_s}) {
            tokens.insert(user, http->tokenFor(user, server->controlToken()));
        }
    }

    // The new message's id.
    QString send(const QString& user, qint64 roomId, const QString& text) {
        // The counter is static so that it runs on across cases and tests, giving "rights-1",
        // "rights-2" and so on. A repeated clientMsgId from one sender would return the earlier
        // message as a duplicate, with the wrong age for the case at hand.
        static int n = 0;
        const auto reply = http->post(u"/api/mirt/rooms/%1/messages"_s.arg(roomId),
                                      {{u"clientMsgId"_s, u"rights-%1"_s.arg(++n)},
                                       {u"kind"_s, u"text"_s},
                                       {u"text"_s, text}},
                                      tokens.value(user));
        // EXPECT, because an ASSERT cannot be used in a function that returns a value; after a
        // refused send the id comes back empty.
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return reply.dataObject()[u"message"_s][u"id"_s].toString();
    }
    HttpReply edit(const QString& user, const QString& id, const QString& text = u"changed"_s) {
        // The body is serialized here since PATCH goes through the general send. The raw reply is
        // returned, so a caller can check a refusal as well as a success.
        const QByteArray body = QJsonDocument(QJsonObject{{u"text"_s, text}}).toJson();
        return http->send("PATCH", u"/api/mirt/messages/"_s + id, body, tokens.value(user));
    }
    HttpReply recall(const QString& user, const QString& id) {
        return http->post(u"/api/mirt/messages/%1/recall"_s.arg(id), {}, tokens.value(user));
    }

    // The server holds a pointer to this clock, so the clock is declared first: members are
    // destroyed in reverse order, and the server goes before it.
    FakeClock clock;
    std::unique_ptr<DevServer> server;
    std::unique_ptr<DevHttp> http;
    QHash<QString, QString> tokens;
};

// Ana owns the group room 10 (Ben is a member there), shares the direct room 20 with Ben, and
// is no member of room 30.
TEST_F(DevServerMessageRightsTest, EditAndRecallFollowTheSenderTheRoleAndTheDayWindow) {
    struct Case {
        const char* what;
        QString sender;
        qint64 roomId;
        // How far the clock moves between the send and the actor's request.
        qint64 ageMs;
        QString actor;
        bool recallIt;  // else an edit
        int status;
        QString code;  // for refusals
    };
    // The window is open at 86340000 ms and shut at exactly 86400000. Owning the group lifts the
    // time limit from recalling one's own message only: it does not extend edits, nor open other
    // people's messages. Someone outside the room gets 404, as if the message did not exist, where
    // a member who is not the sender gets 403.
    const Case cases[] = {
        {"an edit a minute before the day ends", u"ben"_s, 10, kDayMs - kMinuteMs, u"ben"_s, false, 200, {}},
        {"an edit when the day is over", u"ben"_s, 10, kDayMs, u"ben"_s, false, 403, u"mirt-edit-expired"_s},
        {"the owner's edit when the day is over", u"ana"_s, 10, kDayMs, u"ana"_s, false, 403,
         u"mirt-edit-expired"_s},
        {"another's edit", u"ben"_s, 10, 0, u"ana"_s, false, 403, u"mirt-not-sender"_s},
        {"a recall a minute before the day ends", u"ben"_s, 10, kDayMs - kMinuteMs, u"ben"_s, true, 200, {}},
        {"a member's recall when the day is over", u"ben"_s, 10, kDayMs, u"ben"_s, true, 403,
         u"mirt-recall-expired"_s},
        {"the group owner's recall of their own, days later", u"ana"_s, 10, 3 * kDayMs, u"ana"_s, true, 200, {}},
        {"the group owner's recall of another's", u"ben"_s, 10, 0, u"ana"_s, true, 403, u"mirt-not-sender"_s},
        {"a recall in a direct room when the day is over", u"ana"_s, 20, kDayMs, u"ana"_s, true, 403,
         u"mirt-recall-expired"_s},
        {"a recall by someone outside the room", u"ben"_s, 30, 0, u"ana"_s, true, 404,
         u"mirt-message-not-found"_s},
        {"an edit by someone outside the room", u"dan"_s, 30, 0, u"ana"_s, false, 404,
         u"mirt-message-not-found"_s},
    };
    // The cases share one clock that only moves forward. Each message is sent just before its own
    // advance, so earlier cases do not add to its age. The advances sum to nine days less two
    // minutes, and the tokens from SetUp have to stay valid that long.
    for (const auto& c : cases) {
        const QString id = send(c.sender, c.roomId, u"original"_s);
        clock.advance(c.ageMs);
        const auto reply = c.recallIt ? recall(c.actor, id) : edit(c.actor, id);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body.toStdString();
        // The status alone cannot tell an expired window from a wrong sender, as both are 403; the
        // code does.
        if (c.status != 200) {
            EXPECT_EQ(reply.code(), c.code) << c.what;
        } else {
            const auto message = reply.dataObject()[u"message"_s].toObject();
            // A recall shows as a recalledAt string, an edit as the default text of the edit
            // helper.
            EXPECT_TRUE(c.recallIt ? message.value(u"recalledAt"_s).isString()
                                   : message.value(u"text"_s) == u"changed"_s)
                << c.what;
        }
    }
}

TEST_F(DevServerMessageRightsTest, AnEditIsHeldToTheMessageLengthLimit) {
    const QString id = send(u"ana"_s, 10, u"original"_s);
    // Code points, not UTF-16 units: 20000 emoji are 40000 units.
    const QString emoji = u"😀"_s;
    // The body of about 80000 UTF-8 bytes is far below the request size limit, so what the second
    // edit meets is the text limit, one code point over.
    EXPECT_EQ(edit(u"ana"_s, id, emoji.repeated(20000)).status, 200);
    EXPECT_EQ(edit(u"ana"_s, id, emoji.repeated(20001)).status, 400);
}

// The socket has no error frame: a non-member's read or typing is dropped, and what follows on
// the same connection still arrives.
TEST_F(DevServerMessageRightsTest, SocketReadsAndTypingCountOnlyFromMembers) {
    auto ana = connectReady(*http, tokens.value(u"ana"_s));
    auto ben = connectReady(*http, tokens.value(u"ben"_s));
    ASSERT_TRUE(ana && ben);
    // A real message id from room 30, so that ana's read mark can only be dropped for her not
    // being a member. Ben is in both rooms and would receive anything let through.
    const QString outside = send(u"ben"_s, 30, u"private"_s);
    const QString inside = send(u"ben"_s, 10, u"team"_s);
    // The two frames to be dropped go first and the valid read goes last; the checks below lean on
    // that order.
    ana->send({{u"type"_s, u"read"_s}, {u"roomId"_s, 30}, {u"lastReadId"_s, outside}});
    ana->send({{u"type"_s, u"typing"_s}, {u"roomId"_s, 30}});
    ana->send({{u"type"_s, u"typing"_s}, {u"roomId"_s, 10}});
    ana->send({{u"type"_s, u"read"_s}, {u"roomId"_s, 10}, {u"lastReadId"_s, inside}});

    // Had the read for room 30 been accepted, it would be the first one here.
    const auto read = ben->next(u"read"_s);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value(u"roomId"_s).toInt(), 10);
    EXPECT_EQ(read->value(u"lastReadId"_s).toString(), inside);
    QList<int> typingRooms;
    // Both typing frames were sent before the read that has now arrived, so any that passed is
    // already among the collected frames.
    for (const auto& frame : ben->frames()) {
        if (frame.value(u"type"_s) == u"typing"_s) typingRooms.append(frame.value(u"roomId"_s).toInt());
    }
    EXPECT_EQ(typingRooms, QList<int>{10});
}

}  // namespace
