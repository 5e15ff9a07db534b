// Calls on the back end in-process on a FakeClock: a call's life and its frames, who may do
// what, declines, the ring time, the room token, and the log kept clean of tokens.
#include "dev_client.h"

#include "devserver/dev_server.h"
#include "features/call/models/mirt_call_ended_meta.h"
#include "features/call/models/mirt_call_view.h"
#include "features/chat/models/mirt_message.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QMessageAuthenticationCode>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Handed to the server in SetUp and used again to recompute a room token's signature, so both
// sides must use the same bytes.
const QByteArray kCallSecret = "calls-test-secret";

// Each test gets its own server on a clock that it advances by hand, with four signed-in users.
// Actions go over HTTP through call, start and active, while frameCall and endedMessage read what
// a member's socket was told.
class DevServerCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        DevServerOptions options;
        options.seedPath = QStringLiteral(VELKIN_DEVSERVER_FIXTURES "/team.json");
        // The server gets a pointer to the fixture's clock, so ring times and durations follow
        // clock.advance rather than real time.
        options.clock = &clock;
        options.callTokenSecret = kCallSecret;
        server = std::make_unique<DevServer>(options);
        server->start();
        // The server has to be started first, because the client is built from its base address.
        http = std::make_unique<DevHttp>(server->baseUrl());
        for (const auto& user : {u"ana"_s, u"ben"_s, u"cleo"_s, u"dan"_s}) {
            tokens.insert(user, http->tokenFor(user, server->controlToken()));
            const auto me = http->get(u"/api/mirt/me"_s, tokens.value(user)).dataObject();
            // Ids are read back from the server rather than written into the tests; JSON numbers
            // arrive as doubles, hence the cast.
            ids.insert(user, qint64(me[u"user"_s][u"id"_s].toDouble()));
        }
    }

    // Posts as the named user. The default body goes out as "{}", which is enough for join, leave
    // and decline.
    HttpReply call(const QString& user, const QString& path, const QJsonObject& body = {}) {
        return http->post(path, body, tokens.value(user));
    }
    MirtCallJoinRes start(const QString& user, qint64 roomId, const QString& kind = u"voice"_s) {
        const auto reply = call(user, u"/api/mirt/rooms/%1/calls"_s.arg(roomId), {{u"kind"_s, kind}});
        // A non-fatal check: on another status the test goes on with whatever the reply parses to,
        // and the body is printed to explain it.
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return MirtCallJoinRes::fromJson(reply.data());
    }
    std::optional<MirtCallView> active(const QString& user, qint64 roomId) {
        const auto reply = http->get(u"/api/mirt/rooms/%1/calls/active"_s.arg(roomId), tokens.value(user));
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        // A room with no live call still answers 200, but its data is not an object; that becomes
        // nullopt, which tests compare against directly.
        if (!reply.data().isObject()) return std::nullopt;
        return MirtCallView::fromJson(reply.data());
    }
    // Takes the oldest call frame not yet taken, so a test must read one for each change, in
    // order. A skipped frame would be returned in place of the next expected one.
    static MirtCallView frameCall(WsClient& ws) {
        const auto frame = ws.next(u"call"_s);
        EXPECT_TRUE(frame);
        return frame ? MirtCallView::fromJson((*frame)[u"call"_s]) : MirtCallView{};
    }
    // Reads the system message posted when a call is over. Call and msg frames are picked by type,
    // so this doesn't disturb the order that frameCall sees. The result is nullopt when no message
    // arrives or its meta doesn't parse.
    static std::optional<MirtCallEndedMeta> endedMessage(WsClient& ws) {
        const auto frame = ws.next(u"msg"_s);
        if (!frame) return std::nullopt;
        const auto message = MirtMessageView::fromJson((*frame)[u"message"_s]);
        EXPECT_EQ(message.kind, MirtMessageKind::system);
        return MirtCallEndedMeta::tryParse(message.meta);
    }

    // Declared before the server so that it is destroyed after it, since the server was given its
    // address.
    FakeClock clock;
    std::unique_ptr<DevServer> server;
    std::unique_ptr<DevHttp> http;
    QHash<QString, QString> tokens;
    QHash<QString, qint64> ids;
};

// Room 10: the group of ana, ben and cleo; room 20: ana and ben alone; room 30: ben and dan.
TEST_F(DevServerCallsTest, ACallRingsTurnsActiveAndEndsWithEveryMemberToldAndANote) {
    LogCapture log;
    // Ben connects before the call starts so that the ringing frame reaches this socket.
    auto ben = connectReady(*http, tokens.value(u"ben"_s));

    const auto started = start(u"ana"_s, 10, u"video"_s);
    EXPECT_EQ(started.call.status, MirtCallStatus::ringing);
    EXPECT_EQ(started.call.kind, MirtCallKind::video);
    EXPECT_EQ(started.call.startedBy, ids.value(u"ana"_s));
    EXPECT_EQ(started.call.startedByName, u"安娜"_s);
    EXPECT_FALSE(started.url.isEmpty());
    // The frame pushed to members must equal the view that the caller got in the HTTP reply, field
    // by field.
    EXPECT_EQ(frameCall(*ben), started.call);

    // Five seconds of ringing that must not count: the duration below runs from the answer, so it
    // is 50 and not 55.
    clock.advance(5000);
    const auto joinReply = call(u"ben"_s, u"/api/mirt/calls/%1/join"_s.arg(started.call.id));
    ASSERT_EQ(joinReply.status, 200) << joinReply.body.toStdString();
    const auto joined = MirtCallJoinRes::fromJson(joinReply.data());
    EXPECT_EQ(joined.call.status, MirtCallStatus::active);
    EXPECT_EQ(joined.call.participants, (QList<qint64>{ids.value(u"ana"_s), ids.value(u"ben"_s)}));
    ASSERT_TRUE(joined.call.startedAt);
    EXPECT_EQ(frameCall(*ben), joined.call);

    clock.advance(50'000);  // within the socket's idle bound
    EXPECT_EQ(call(u"ana"_s, u"/api/mirt/calls/%1/leave"_s.arg(started.call.id)).status, 200);
    // One person leaving doesn't end an answered call; it stays active with ben as the sole
    // participant until he leaves too.
    const auto afterAna = frameCall(*ben);
    EXPECT_EQ(afterAna.status, MirtCallStatus::active);
    EXPECT_EQ(afterAna.participants, QList<qint64>{ids.value(u"ben"_s)});
    EXPECT_EQ(call(u"ben"_s, u"/api/mirt/calls/%1/leave"_s.arg(started.call.id)).status, 200);
    const auto ended = frameCall(*ben);
    EXPECT_EQ(ended.status, MirtCallStatus::ended);
    EXPECT_TRUE(ended.endedAt);
    // The clock moved 50'000 ms between ben's join and the last leave, which gives 50 seconds.
    EXPECT_EQ(endedMessage(*ben), (MirtCallEndedMeta{started.call.id, MirtCallKind::video, MirtCallStatus::ended, 50}));
    EXPECT_EQ(active(u"ana"_s, 10), std::nullopt);

    // Starter and joiner each received a room token of their own, so every captured line is
    // checked for both.
    for (const auto& line : log.lines) {
        EXPECT_FALSE(line.contains(started.token) || line.contains(joined.token)) << line.toStdString();
    }
    // The request log did see the calls (so the check above looked at something).
    EXPECT_FALSE(log.lines.filter(u"/api/mirt/calls/"_s).isEmpty());
}

TEST_F(DevServerCallsTest, TheRoomTokenIsSignedAndNamesTheCaller) {
    const auto started = start(u"ben"_s, 30);
    // The token is three base64url parts joined by dots: header, claims and signature.
    const auto parts = started.token.toLatin1().split('.');
    ASSERT_EQ(parts.size(), 3);
    // The HMAC covers the first two parts in their encoded form, joined by the dot. Hashing the
    // decoded JSON would give another value, as would standard base64 or trailing padding.
    const auto signature = QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], kCallSecret,
                                                            QCryptographicHash::Sha256)
                               .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    EXPECT_EQ(parts[2], signature);
    const auto claims = QJsonDocument::fromJson(
        QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object();
    EXPECT_EQ(claims[u"sub"_s].toString(), u"u:%1"_s.arg(ids.value(u"ben"_s)));
    EXPECT_EQ(claims[u"name"_s].toString(), u"Ben"_s);
    EXPECT_EQ(claims[u"room"_s].toString(), u"call-%1"_s.arg(started.call.id));
    // The expiry is in seconds while the clock counts milliseconds, hence the division; it must
    // lie in the future on the fake clock.
    EXPECT_GT(claims[u"exp"_s].toDouble(), double(clock.nowMs() / 1000));
    // The metadata claim is a string that itself holds JSON, so it needs a second parse.
    const auto metadata = QJsonDocument::fromJson(claims[u"metadata"_s].toString().toUtf8()).object();
    EXPECT_TRUE(metadata.contains(u"avatar"_s));
}

TEST_F(DevServerCallsTest, OnlyMembersWithCallsMayTouchARoomsCalls) {
    // This live call in room 10 is what most cases aim at, and it is why ben's second start there
    // conflicts.
    const auto live = start(u"ana"_s, 10).call;
    const QString id = QString::number(live.id);
    struct Case {
        const char* why;
        QString user;
        QByteArray method;
        QString path;
        QJsonObject body;
        int status;
        QString code;
    };
    // Cleo is a member of room 10, so her refusal carries a different code from that of dan, who
    // is outside it. The unknown kind is tried in room 20, where no call is live, so a conflict
    // can't be the reason for the refusal.
    const Case cases[] = {
        {"a stranger asks for the live call", u"dan"_s, "GET", u"/api/mirt/rooms/10/calls/active"_s, {}, 403, u"mirt-not-member"_s},
        {"a stranger starts one", u"dan"_s, "POST", u"/api/mirt/rooms/10/calls"_s, {{u"kind"_s, u"voice"_s}}, 403, u"mirt-not-member"_s},
        {"a stranger joins", u"dan"_s, "POST", u"/api/mirt/calls/"_s + id + u"/join"_s, {}, 403, u"mirt-not-member"_s},
        {"a stranger leaves", u"dan"_s, "POST", u"/api/mirt/calls/"_s + id + u"/leave"_s, {}, 403, u"mirt-not-member"_s},
        {"a stranger declines", u"dan"_s, "POST", u"/api/mirt/calls/"_s + id + u"/decline"_s, {}, 403, u"mirt-not-member"_s},
        {"a guest without calls joins", u"cleo"_s, "POST", u"/api/mirt/calls/"_s + id + u"/join"_s, {}, 403, u"mirt-call-disabled"_s},
        {"a second call in the room", u"ben"_s, "POST", u"/api/mirt/rooms/10/calls"_s, {{u"kind"_s, u"voice"_s}}, 409, u"mirt-call-exists"_s},
        {"an unknown kind", u"ben"_s, "POST", u"/api/mirt/rooms/20/calls"_s, {{u"kind"_s, u"hologram"_s}}, 400, u"mirt-bad-request"_s},
        {"an unknown call", u"ben"_s, "POST", u"/api/mirt/calls/999/join"_s, {}, 404, u"mirt-call-not-found"_s},
        {"an unknown room", u"ben"_s, "GET", u"/api/mirt/rooms/999/calls/active"_s, {}, 404, u"mirt-room-not-found"_s},
    };
    for (const auto& c : cases) {
        const auto reply = c.method == "GET" ? http->get(c.path, tokens.value(c.user))
                                             : http->post(c.path, c.body, tokens.value(c.user));
        EXPECT_EQ(reply.status, c.status) << c.why;
        // The error code is read from the statusMessage field of the reply, not from code.
        EXPECT_EQ(reply.json[u"statusMessage"_s].toString(), c.code) << c.why << " " << reply.body.toStdString();
    }
    EXPECT_EQ(active(u"ben"_s, 10), live);  // none of it moved the call
}

TEST_F(DevServerCallsTest, OnlyADirectRoomsCalleeDeclines) {
    auto ana = connectReady(*http, tokens.value(u"ana"_s));
    const auto group = start(u"ana"_s, 10).call;
    // Takes the group call's frame now, so that the next frameCall returns the direct call's.
    EXPECT_EQ(frameCall(*ana), group);
    // In a group a decline is accepted with 200 but leaves the call ringing unchanged.
    EXPECT_EQ(call(u"ben"_s, u"/api/mirt/calls/%1/decline"_s.arg(group.id)).status, 200);
    EXPECT_EQ(active(u"ana"_s, 10), group);  // the others may still answer

    const auto direct = start(u"ana"_s, 20).call;
    EXPECT_EQ(frameCall(*ana), direct);
    EXPECT_EQ(call(u"ana"_s, u"/api/mirt/calls/%1/decline"_s.arg(direct.id)).status, 200);  // the caller: nothing
    EXPECT_EQ(active(u"ana"_s, 20), direct);
    EXPECT_EQ(call(u"ben"_s, u"/api/mirt/calls/%1/decline"_s.arg(direct.id)).status, 200);
    EXPECT_EQ(frameCall(*ana).status, MirtCallStatus::declined);
    // Nobody answered, so the duration is 0 and the note carries declined as the outcome.
    EXPECT_EQ(endedMessage(*ana), (MirtCallEndedMeta{direct.id, MirtCallKind::voice, MirtCallStatus::declined, 0}));
    EXPECT_EQ(active(u"ana"_s, 20), std::nullopt);
    // Over is over: a late join is refused.
    EXPECT_EQ(call(u"ben"_s, u"/api/mirt/calls/%1/join"_s.arg(direct.id)).status, 409);
}

TEST_F(DevServerCallsTest, AnUnansweredCallIsMissedAfterTheRingTimeAndControlsEndCalls) {
    auto ben = connectReady(*http, tokens.value(u"ben"_s));
    // Set before the call starts, so that it rings for 1000 ms: still live at 999, missed at 1000.
    EXPECT_EQ(http->control("POST", u"/_dev/calls/ring-time"_s, {{u"ms"_s, 1000}}, server->controlToken()).status, 200);
    const auto ringing = start(u"ana"_s, 20).call;
    EXPECT_EQ(frameCall(*ben), ringing);
    clock.advance(999);
    EXPECT_EQ(active(u"ben"_s, 20), ringing);
    clock.advance(1);
    EXPECT_EQ(frameCall(*ben).status, MirtCallStatus::missed);
    EXPECT_EQ(endedMessage(*ben), (MirtCallEndedMeta{ringing.id, MirtCallKind::voice, MirtCallStatus::missed, 0}));

    // The caller hanging up before an answer leaves a missed call too.
    const auto cancelled = start(u"ana"_s, 20).call;
    // Room 20 is free again after the missed call. This ringing frame must be taken before the
    // leave, or the missed check below would read it instead.
    EXPECT_EQ(frameCall(*ben), cancelled);
    EXPECT_EQ(call(u"ana"_s, u"/api/mirt/calls/%1/leave"_s.arg(cancelled.id)).status, 200);
    EXPECT_EQ(frameCall(*ben).status, MirtCallStatus::missed);
    EXPECT_EQ(endedMessage(*ben)->callId, cancelled.id);

    // An answered call ended from the control interface ends, with its duration.
    const auto answered = start(u"ana"_s, 20).call;
    EXPECT_EQ(frameCall(*ben), answered);
    EXPECT_EQ(call(u"ben"_s, u"/api/mirt/calls/%1/join"_s.arg(answered.id)).status, 200);
    // Takes the frame that the join caused, so the following frameCall sees the end of the call.
    EXPECT_EQ(frameCall(*ben).status, MirtCallStatus::active);
    clock.advance(3000);  // past the ring time: an answered call no longer goes missed
    const auto end = http->control("POST", u"/_dev/calls/%1/end"_s.arg(answered.id), {}, server->controlToken());
    EXPECT_EQ(end.status, 200) << end.body.toStdString();
    EXPECT_EQ(frameCall(*ben).status, MirtCallStatus::ended);
    // The call was answered with no time passing after its start, so the 3000 ms advanced since
    // then give 3 seconds.
    EXPECT_EQ(endedMessage(*ben)->durationSec, 3);
}

}  // namespace
