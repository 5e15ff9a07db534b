// The call controller end to end: two signed-in sessions of the app (the headless call peer) in
// a direct room, through the devserver's calls, its room control and a real Janus. Ben calls, ana
// is offered the call and rings, answers, and each hears the other's tone; ben hangs up and ana's
// call ends after the peer-left wait, with nothing left live on the server.
#include "media_room_rig.h"

#include "features/call/data/mirt_call_api.h"
#include "support/await.h"
#include "support/call_peer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class CallControllerE2ETest : public ::testing::Test {
protected:
    CallControllerE2ETest()
        : client(peerOptions(u"ana"_s, 440)), peer(peerOptions(u"ben"_s, 660)) {}

    CallPeer::Options peerOptions(const QString& user, double hz) {
        CallPeer::Options o;
        o.baseUrl = e2e.rig->server->baseUrl();
        o.controlToken = e2e.rig->server->controlToken();
        o.user = user;
        o.clock = &e2e.rig->clock;
        o.toneHz = hz;
        return o;
    }
    // The room's live call as the server lists it.
    bool serverHoldsLiveCall(qint64 roomId) {
        const auto reply = e2e.rig->http->get(u"/api/mirt/rooms/%1/calls/active"_s.arg(roomId),
                                              e2e.rig->tokens.value(u"ana"_s));
        EXPECT_EQ(reply.status, 200);
        return !reply.data().isNull();
    }

    MediaRoomE2E e2e;
    CallPeer client;
    CallPeer peer;
};

TEST_F(CallControllerE2ETest, ACallRingsIsAnsweredCarriesBothTonesAndEndsWhenThePeerHangsUp) {
    ASSERT_TRUE(mirtMediaModule());
    ASSERT_TRUE(client.signIn());
    ASSERT_TRUE(peer.signIn());

    peer.startCall(20, MirtCallKind::voice);
    ASSERT_TRUE(peer.state().current);
    const qint64 callId = peer.state().current->id;
    EXPECT_EQ(peer.state().connState, MirtCallConnState::connected);

    ASSERT_TRUE(waitUntil([&] { return client.state().incoming && client.state().ringing; }));
    EXPECT_EQ(client.state().incoming->id, callId);
    EXPECT_EQ(client.platform().count(u"startRinger"_s), 1);

    client.answer(callId);
    EXPECT_FALSE(client.state().incoming);
    EXPECT_EQ(client.platform().count(u"stopRinger"_s), 1);
    ASSERT_TRUE(client.state().current);
    EXPECT_EQ(client.state().current->id, callId);
    EXPECT_EQ(client.state().connState, MirtCallConnState::connected);

    // Each sees the other in the room and hears the other's tone.
    EXPECT_TRUE(waitUntil([&] {
        return client.state().participants.size() == 2 && peer.state().participants.size() == 2;
    }));
    EXPECT_TRUE(waitUntil([&] { return client.hears(peer.identity(), 660) && peer.hears(client.identity(), 440); },
                          20000))
        << "ana heard " << client.heardFrom(peer.identity()).hz << " Hz at " << client.heardFrom(peer.identity()).dbfs
        << " dBFS; ben heard " << peer.heardFrom(client.identity()).hz << " Hz at "
        << peer.heardFrom(client.identity()).dbfs << " dBFS";
    // Answered: the caller's ringback has stopped.
    EXPECT_TRUE(waitUntil([&] { return peer.platform().count(u"stopRingback"_s) >= 1; }));

    peer.hangUp();
    EXPECT_FALSE(peer.state().current);
    ASSERT_TRUE(waitUntil([&] { return client.state().peerLeft; }));
    EXPECT_TRUE(client.state().current);
    e2e.rig->clock.advance(3000);
    ASSERT_TRUE(waitUntil([&] { return !client.state().current.has_value(); }));
    ASSERT_TRUE(client.state().notice);
    EXPECT_EQ(client.state().notice->text, u"對方已離開，通話已結束"_s);
    EXPECT_EQ(client.state().connState, MirtCallConnState::idle);
    EXPECT_TRUE(waitUntil([&] { return !serverHoldsLiveCall(20); }));
}

}  // namespace
