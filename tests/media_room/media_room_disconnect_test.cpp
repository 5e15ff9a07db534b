// How a media room ends or recovers, against the devserver's room control and Janus: removal
// and room deletion end it with their reasons, a dropped control connection is rebuilt and the
// tone flows again, a dead Janus ends it after the bounded retries, and an own disconnect is
// never reported.
#include "media_room_rig.h"

#include "devserver/media/dev_room_tokens.h"
#include "support/await.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using T = MediaRoomEvent::Type;

class MediaRoomDisconnectTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto anaCall = e2e.rig->start(u"ana"_s, 20);
        benCall = e2e.rig->join(u"ben"_s, anaCall.call.id);
        room = u"call-%1"_s.arg(anaCall.call.id);
        anaId = MediaRoomE2E::identityOf(e2e.rig->ids.value(u"ana"_s));
        benId = MediaRoomE2E::identityOf(e2e.rig->ids.value(u"ben"_s));
        ana = e2e.makeRoom(440);
        ben = e2e.makeRoom(660);
        ASSERT_TRUE(e2e.connect(ana, anaCall, {.microphone = true}));
        ASSERT_TRUE(e2e.connect(ben, benCall, {.microphone = true}));
        ASSERT_TRUE(waitUntil([&] { return hearsNow(ben, anaId, 440); }));
    }
    void TearDown() override {
        for (TestRoom* r : {&ana, &ben}) {
            if (r->room) r->room->disconnect({});
        }
    }

    // The tone is heard in readings taken after `since` readings of that track.
    static bool hearsNow(const TestRoom& room, const QString& from, double hz, int since = 0) {
        const auto h = room.heardFrom(from);
        return h.readings > since && h.dbfs > -30.0 && std::abs(h.hz - hz) < 15.0;
    }
    static std::optional<MediaRoomEvent> firstOf(const TestRoom& room, T type) {
        for (const auto& e : *room.events) {
            if (e.type == type) return e;
        }
        return std::nullopt;
    }
    HttpReply control(const QString& path) { return e2e.rig->control("POST", u"/_dev/media/rooms/%1%2"_s.arg(room, path)); }

    MediaRoomE2E e2e;
    MirtCallJoinRes benCall;
    QString room;
    QString anaId;
    QString benId;
    TestRoom ana;
    TestRoom ben;
};

// The server's own endings, each with its reason.
TEST_F(MediaRoomDisconnectTest, ServerEndingsCarryTheirReason) {
    ASSERT_EQ(control(u"/participants/%1/remove"_s.arg(benId)).status, 200);
    ASSERT_TRUE(waitUntil([&] { return firstOf(ben, T::disconnected).has_value(); }));
    EXPECT_EQ(firstOf(ben, T::disconnected)->reason, MediaDisconnectReason::removed);
    EXPECT_EQ(ben.room->connectionState(), MediaConnectionState::disconnected);
    EXPECT_FALSE(ben.room->localParticipant());

    const auto deleted = control(u"/delete"_s);
    ASSERT_EQ(deleted.status, 200) << deleted.body.toStdString();
    ASSERT_TRUE(waitUntil([&] { return firstOf(ana, T::disconnected).has_value(); }));
    EXPECT_EQ(firstOf(ana, T::disconnected)->reason, MediaDisconnectReason::roomDeleted);
    // Ana saw ben leave before the room went.
    EXPECT_TRUE(firstOf(ana, T::participantDisconnected));
}

TEST_F(MediaRoomDisconnectTest, ADroppedControlConnectionIsRebuiltAndTheToneFlowsAgain) {
    ASSERT_EQ(control(u"/participants/%1/drop"_s.arg(benId)).status, 200);
    ASSERT_TRUE(waitUntil([&] { return firstOf(ben, T::reconnected).has_value(); }, 20000)) << ben.eventTypes().size();
    const auto types = ben.eventTypes();
    const auto at = [&](T t) { return types.indexOf(t); };
    EXPECT_GE(at(T::reconnecting), 0);
    EXPECT_LT(at(T::reconnecting), at(T::reconnectAttempt));
    EXPECT_LT(at(T::reconnectAttempt), at(T::reconnected));
    EXPECT_FALSE(firstOf(ben, T::disconnected));
    EXPECT_EQ(ben.room->connectionState(), MediaConnectionState::connected);
    // Both directions carry the tones again, in readings taken after the reconnect.
    const int benHad = ben.heardFrom(anaId).readings;
    const int anaHad = ana.heardFrom(benId).readings;
    EXPECT_TRUE(waitUntil([&] { return hearsNow(ben, anaId, 440, benHad + 3) && hearsNow(ana, benId, 660, anaHad + 3); }))
        << ben.heardFrom(anaId).dbfs << " " << ana.heardFrom(benId).dbfs;
}

TEST_F(MediaRoomDisconnectTest, ADeadJanusEndsTheRoomAfterTheBoundedRetries) {
    e2e.janus->stop();
    ASSERT_TRUE(waitUntil([&] { return firstOf(ben, T::disconnected).has_value(); }, 30000)) << ben.eventTypes().size();
    EXPECT_EQ(firstOf(ben, T::disconnected)->reason, MediaDisconnectReason::other);
    const auto types = ben.eventTypes();
    EXPECT_EQ(types.count(T::reconnecting), 1);
    EXPECT_EQ(types.count(T::reconnectAttempt), 5);
    EXPECT_FALSE(firstOf(ben, T::reconnected));
    EXPECT_LT(types.indexOf(T::reconnecting), types.indexOf(T::disconnected));
}

TEST_F(MediaRoomDisconnectTest, AnOwnDisconnectIsNeverReported) {
    bool done = false;
    ana.room->disconnect([&] { done = true; });
    ana.room->disconnect({});  // twice: harmless
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // Ben seeing ana leave comes after anything ana's room could still have said.
    ASSERT_TRUE(waitUntil([&] { return firstOf(ben, T::participantDisconnected).has_value(); }));
    drainEvents();
    EXPECT_FALSE(firstOf(ana, T::disconnected));
    EXPECT_FALSE(firstOf(ana, T::reconnecting));
    EXPECT_EQ(ana.room->connectionState(), MediaConnectionState::disconnected);
    // A spent room does not connect again.
    MediaRoomError error;
    std::optional<MediaRoomError> again;
    ana.room->connect(u"ws://127.0.0.1:1/"_s, u"t"_s, std::nullopt, [&](const MediaRoomError& e) { again = e; });
    ASSERT_TRUE(waitUntil([&] { return again.has_value(); }));
    EXPECT_EQ(again->kind, MediaRoomErrorKind::invalidState);
}

// Refusals by the control reach the caller as not allowed, never as a network failure.
TEST_F(MediaRoomDisconnectTest, RefusedTokensAreNotAllowed) {
    const auto other = e2e.rig->start(u"ana"_s, 10);
    const qint64 now = e2e.rig->clock.nowMs() / 1000;
    const QString expired = devSignRoomToken({benId, u"ben"_s, u"{}"_s, room, now - 10}, now - 700, MediaRoomRig::kSecret);
    const QString foreignSecret =
        devSignRoomToken({benId, u"ben"_s, u"{}"_s, room, now + 600}, now, QByteArrayLiteral("some-other-secret"));
    const struct {
        const char* name;
        QString token;
    } cases[] = {
        {"wrong signature", foreignSecret},
        {"expired", expired},
        {"another room", other.token},
        {"none", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestRoom stranger = e2e.makeRoom(550);
        MirtCallJoinRes answer = benCall;
        answer.token = c.token;
        MediaRoomError error;
        EXPECT_FALSE(e2e.connect(stranger, answer, {}, &error));
        EXPECT_EQ(error.kind, MediaRoomErrorKind::connectNotAllowed) << error.message.toStdString();
        EXPECT_EQ(stranger.room->connectionState(), MediaConnectionState::disconnected);
    }
}

}  // namespace
