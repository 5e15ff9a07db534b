// The room control on its own (no Janus): who is let in, what participants see of each other,
// the reasons they are put out with, a dropped connection's grace, and the relays.
#include "media_room_support.h"

#include "devserver/media/dev_room_tokens.h"

#include <QtCore/QJsonArray>

using namespace Qt::StringLiterals;

namespace {

// Keeps the order of the array, which the arrival-order test relies on. A value that is not an
// array gives an empty list.
QStringList identitiesIn(const QJsonValue& participants) {
    QStringList out;
    for (const auto& p : participants.toArray()) out.append(p[u"identity"_s].toString());
    return out;
}

}  // namespace

TEST(DevMediaRoomsTest, TokensThatDoNotFitTheRoomAreRefusedAsNotAllowed) {
    // Made without a Janus, so what is tested here is the room control alone, on the rig's fake
    // clock.
    MediaRoomRig rig;
    const auto call = rig.start(u"ana"_s, 20);
    const auto other = rig.start(u"ben"_s, 30);  // a live call of another room
    // The clock counts milliseconds and the tokens count seconds, hence the division.
    const qint64 now = rig.clock.nowMs() / 1000;
    // Every grant names Ana, who is a rightful participant, so a refusal cannot be due to the
    // identity.
    const auto grant = [&](const QString& room, qint64 expires) {
        return DevRoomGrant{u"u:%1"_s.arg(rig.ids.value(u"ana"_s)), u"安娜"_s, {}, room, expires};
    };
    const QString room = u"call-%1"_s.arg(call.call.id);
    // Room, identity and expiry are all right here; only the signing secret differs.
    const QString forged = devSignRoomToken(grant(room, now + 600), now, "another-secret");
    // Signed with the right secret, issued 600 s ago and expired 1 s ago, so the expiry is the
    // single thing wrong with it.
    const QString expired = devSignRoomToken(grant(room, now - 1), now - 600, MediaRoomRig::kSecret);
    // The token is held as a JSON value so that rows can leave it out or send a number, which a
    // string field could not express.
    const struct {
        const char* what;
        QJsonValue token;
    } cases[] = {
        {"wrong signature", forged},
        {"expired", expired},
        {"another room's token", other.token},
        {"a token for a room that is not open", devSignRoomToken(grant(u"call-999"_s, now + 600), now, MediaRoomRig::kSecret)},
        {"no token", QJsonValue::Undefined},
        {"an empty token", u""_s},
        {"not a token", u"a.b.c"_s},
        {"a token that is no text", 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto ws = rig.connect(call.url, c.token);
        const auto refused = ws->next(u"refused"_s);
        ASSERT_TRUE(refused);
        // Each fault gives the same reason and the same close code, so the client does not learn
        // which check its token failed.
        EXPECT_EQ((*refused)[u"reason"_s].toString(), u"not_allowed"_s);
        EXPECT_EQ(ws->waitClosed(), 4403);
        // Looks without waiting: the socket is closed by now, so a "joined" message would already
        // have arrived.
        EXPECT_FALSE(ws->next(u"joined"_s, 0));
    }
    // The same address with the call's own token is let in.
    QJsonObject joined;
    // Eight refusals came before this on the same address, and none of them keeps the rightful
    // token from working.
    rig.enter(call, &joined);
    EXPECT_EQ(joined[u"local"_s][u"identity"_s].toString(), u"u:%1"_s.arg(rig.ids.value(u"ana"_s)));
    EXPECT_EQ(joined[u"room"_s][u"name"_s].toString(), room);
}

TEST(DevMediaRoomsTest, ANonJoinFirstFrameOrNoJoinInTimeIsRefused) {
    MediaRoomRig rig;
    const auto call = rig.start(u"ana"_s, 20);
    WsClient chatty;
    ASSERT_TRUE(chatty.open(QUrl(call.url)));
    // A ping is a valid message once joined, but the first frame has to be a join.
    chatty.send({{u"type"_s, u"ping"_s}});
    EXPECT_EQ((*chatty.next(u"refused"_s))[u"reason"_s].toString(), u"bad_request"_s);
    EXPECT_EQ(chatty.waitClosed(), 4400);

    WsClient silent;
    ASSERT_TRUE(silent.open(QUrl(call.url)));
    // Ten seconds pass on the fake clock for a connection that is open but has sent nothing. The
    // close code differs from that of a wrong first frame, so a client can tell the two apart.
    rig.clock.advance(10'000);
    EXPECT_EQ((*silent.next(u"refused"_s))[u"reason"_s].toString(), u"timeout"_s);
    EXPECT_EQ(silent.waitClosed(), 4408);
}

TEST(DevMediaRoomsTest, ParticipantsSeeEachOtherInArrivalOrderWithNameAndMetadata) {
    MediaRoomRig rig;
    const auto call = rig.start(u"ana"_s, 10);
    auto ana = rig.enter(call);
    QJsonObject benJoined;
    auto ben = rig.enter(rig.join(u"ben"_s, call.call.id), &benJoined);
    QJsonObject cleoJoined;
    auto cleo = rig.enter(rig.signedFor(u"cleo"_s, call), &cleoJoined);

    const QString anaId = u"u:%1"_s.arg(rig.ids.value(u"ana"_s));
    const QString benId = u"u:%1"_s.arg(rig.ids.value(u"ben"_s));
    const QString cleoId = u"u:%1"_s.arg(rig.ids.value(u"cleo"_s));
    // The list given on joining holds those who were there before and leaves out the newcomer: Ben
    // sees Ana, Cleo sees Ana and then Ben.
    EXPECT_EQ(identitiesIn(benJoined[u"participants"_s]), QStringList{anaId});
    EXPECT_EQ(identitiesIn(cleoJoined[u"participants"_s]), (QStringList{anaId, benId}));
    EXPECT_EQ(cleoJoined[u"participants"_s][0][u"name"_s].toString(), u"安娜"_s);
    EXPECT_TRUE(cleoJoined[u"participants"_s][0][u"metadata"_s].toString().contains(u"avatar"_s));
    EXPECT_TRUE(cleoJoined[u"janus"_s].isNull());  // no Janus in this rig
    // Each call to next takes one message off the queue, so Ana's first notice is Ben and her
    // second is Cleo. Ben has just the one about Cleo, as he learned of Ana from his own list.
    EXPECT_EQ((*ana->next(u"participant_joined"_s))[u"participant"_s][u"identity"_s].toString(), benId);
    EXPECT_EQ((*ana->next(u"participant_joined"_s))[u"participant"_s][u"identity"_s].toString(), cleoId);
    EXPECT_EQ((*ben->next(u"participant_joined"_s))[u"participant"_s][u"identity"_s].toString(), cleoId);

    // A leave is announced at once.
    cleo->send({{u"type"_s, u"leave"_s}});
    EXPECT_EQ((*ana->next(u"participant_left"_s))[u"identity"_s].toString(), cleoId);
    // 1000 is the normal WebSocket closure, since the participant asked to leave.
    EXPECT_EQ(cleo->waitClosed(), 1000);
}

TEST(DevMediaRoomsTest, RemovalAndRoomDeletionReachTheParticipantWithTheirReasons) {
    MediaRoomRig rig;
    const auto call = rig.start(u"ana"_s, 10);
    auto ana = rig.enter(call);
    auto ben = rig.enter(rig.join(u"ben"_s, call.call.id));
    const QString room = u"call-%1"_s.arg(call.call.id);
    const QString benId = u"u:%1"_s.arg(rig.ids.value(u"ben"_s));

    ASSERT_EQ(rig.control("POST", u"/_dev/media/rooms/%1/participants/%2/remove"_s.arg(room, benId)).status, 200);
    // The reason travels in the leave message, and the socket then closes with the ordinary 1000.
    // A client that looked at the close code alone could not tell a removal from leaving by
    // itself.
    EXPECT_EQ((*ben->next(u"leave"_s))[u"reason"_s].toString(), u"removed"_s);
    EXPECT_EQ(ben->waitClosed(), 1000);
    // The one removed gets "leave" while those who stay get "participant_left", so each side hears
    // of it through a different message.
    EXPECT_EQ((*ana->next(u"participant_left"_s))[u"identity"_s].toString(), benId);
    // Removed is out: the room no longer lists it.
    const auto listed = rig.control("GET", u"/_dev/media/rooms/%1"_s.arg(room)).dataObject();
    EXPECT_EQ(identitiesIn(listed[u"participants"_s]), QStringList{u"u:%1"_s.arg(rig.ids.value(u"ana"_s))});

    // The call's end deletes its room.
    ASSERT_EQ(rig.control("POST", u"/_dev/calls/%1/end"_s.arg(call.call.id)).status, 200);
    EXPECT_EQ((*ana->next(u"leave"_s))[u"reason"_s].toString(), u"room_deleted"_s);
    EXPECT_EQ(ana->waitClosed(), 1000);
    EXPECT_EQ(rig.control("GET", u"/_dev/media/rooms/%1"_s.arg(room)).status, 404);
    // Its token no longer opens anything.
    auto late = rig.connect(call.url, call.token);
    // The token's signature has not changed; it is refused because the room it names is gone.
    EXPECT_EQ((*late->next(u"refused"_s))[u"reason"_s].toString(), u"not_allowed"_s);
}

// Here the room is deleted directly and not through the end of its call, and the participants are
// given the same reason.
TEST(DevMediaRoomsTest, ADeletedRoomTellsEveryoneInItRoomDeleted) {
    MediaRoomRig rig;
    const auto call = rig.start(u"ana"_s, 10);
    auto ana = rig.enter(call);
    auto ben = rig.enter(rig.join(u"ben"_s, call.call.id));
    ASSERT_EQ(rig.control("POST", u"/_dev/media/rooms/call-%1/delete"_s.arg(call.call.id)).status, 200);
    // Plain pointers suffice for the loop, as ana and ben keep ownership until the test ends.
    for (auto* ws : {ana.get(), ben.get()}) {
        EXPECT_EQ((*ws->next(u"leave"_s))[u"reason"_s].toString(), u"room_deleted"_s);
        EXPECT_EQ(ws->waitClosed(), 1000);
    }
}

TEST(DevMediaRoomsTest, ADroppedConnectionResumesWithinTheGraceAndLeavesAfterIt) {
    MediaRoomRig rig;
    const auto call = rig.start(u"ana"_s, 10);
    auto ana = rig.enter(call);
    // Kept so that Ben can come back later with the very same token.
    const auto benAnswer = rig.join(u"ben"_s, call.call.id);
    QJsonObject first;
    auto ben = rig.enter(benAnswer, &first);
    const QString room = u"call-%1"_s.arg(call.call.id);
    const QString benId = u"u:%1"_s.arg(rig.ids.value(u"ben"_s));

    // Cuts the connection without a leave message, which is what a lost network looks like to the
    // room.
    ASSERT_EQ(rig.control("POST", u"/_dev/media/rooms/%1/participants/%2/drop"_s.arg(room, benId)).status, 200);
    EXPECT_TRUE(ben->waitClosed());
    // One second short of the 15 s grace, so Ben is still held as a participant.
    rig.clock.advance(14'000);
    QJsonObject resumed;
    ben = rig.enter(benAnswer, &resumed);
    EXPECT_TRUE(resumed[u"resumed"_s].toBool());
    // An unchanged joinedAt shows that he kept his old place and was not entered as a newcomer.
    EXPECT_EQ(resumed[u"local"_s][u"joinedAt"_s], first[u"local"_s][u"joinedAt"_s]);
    // 14 s and 5 s make 19 s since the drop, so a grace timer still running would have fired at 15
    // s.
    rig.clock.advance(5'000);  // past the first grace: it was cancelled
    // The pong marks a point in Ana's message stream: a "participant_left" sent before it would
    // already be queued, so the next check need not wait. The ping also restarts her own 20 s of
    // allowed silence, which the further 15 s below would otherwise exceed.
    ana->send({{u"type"_s, u"ping"_s}});
    ASSERT_TRUE(ana->next(u"pong"_s));
    EXPECT_FALSE(ana->next(u"participant_left"_s, 0));

    // Dropped again and not back within 15 s: gone.
    ASSERT_EQ(rig.control("POST", u"/_dev/media/rooms/%1/participants/%2/drop"_s.arg(room, benId)).status, 200);
    EXPECT_TRUE(ben->waitClosed());
    // The grace is over at exactly 15 s, counted from the second drop.
    rig.clock.advance(15'000);
    EXPECT_EQ((*ana->next(u"participant_left"_s))[u"identity"_s].toString(), benId);
}

TEST(DevMediaRoomsTest, ANewerConnectionOfTheSameIdentityTakesOver) {
    MediaRoomRig rig;
    const auto call = rig.start(u"ana"_s, 20);
    auto older = rig.enter(call);
    QJsonObject joined;
    // Enters with the same token while the first connection is still open, so both claim one
    // identity.
    auto newer = rig.enter(call, &joined);
    EXPECT_EQ((*older->next(u"leave"_s))[u"reason"_s].toString(), u"duplicate_identity"_s);
    EXPECT_EQ(older->waitClosed(), 1000);
    // Resuming applies to a participant whose connection had dropped. Replacing a live connection
    // counts as a new entry.
    EXPECT_FALSE(joined[u"resumed"_s].toBool());
    // Closing the older connection must not take the newer one with it, although both have the
    // same identity.
    newer->send({{u"type"_s, u"ping"_s}});
    EXPECT_TRUE(newer->next(u"pong"_s));
}

TEST(DevMediaRoomsTest, TracksUpdatesPacketsAndStreamsReachTheOthers) {
    MediaRoomRig rig;
    const auto call = rig.start(u"ana"_s, 10);
    auto ana = rig.enter(call);
    auto ben = rig.enter(rig.join(u"ben"_s, call.call.id));
    auto cleo = rig.enter(rig.signedFor(u"cleo"_s, call));
    const QString anaId = u"u:%1"_s.arg(rig.ids.value(u"ana"_s));
    const QString cleoId = u"u:%1"_s.arg(rig.ids.value(u"cleo"_s));

    ana->send({{u"type"_s, u"tracks"_s},
               {u"tracks"_s, QJsonArray{QJsonObject{{u"mid"_s, u"0"_s}, {u"kind"_s, u"audio"_s},
                                                    {u"source"_s, u"microphone"_s}, {u"muted"_s, true}}}}});
    // The sender is told of its own change too, so a client can take its state from the server's
    // message instead of assuming that the update was accepted.
    for (auto* ws : {ana.get(), ben.get()}) {
        const auto updated = ws->next(u"participant_updated"_s);
        ASSERT_TRUE(updated);
        EXPECT_EQ((*updated)[u"participant"_s][u"identity"_s].toString(), anaId);
        EXPECT_TRUE((*updated)[u"participant"_s][u"tracks"_s][0][u"muted"_s].toBool());
    }
    ana->send({{u"type"_s, u"update"_s}, {u"attributes"_s, QJsonObject{{u"mirt.hand"_s, u"1700000000000"_s}}}});
    EXPECT_EQ((*ben->next(u"participant_updated"_s))[u"participant"_s][u"attributes"_s][u"mirt.hand"_s].toString(),
              u"1700000000000"_s);

    // A packet to cleo alone; ben gets only the broadcast one after it.
    ana->send({{u"type"_s, u"packet"_s}, {u"topic"_s, u"t"_s}, {u"payload"_s, u"AQI="_s}, {u"to"_s, QJsonArray{cleoId}}});
    ana->send({{u"type"_s, u"packet"_s}, {u"topic"_s, u"all"_s}, {u"payload"_s, u""_s}});
    // The packet for Cleo was sent first, so it is also the first she reads; the broadcast comes
    // after it.
    const auto toCleo = cleo->next(u"packet"_s);
    ASSERT_TRUE(toCleo);
    EXPECT_EQ((*toCleo)[u"topic"_s].toString(), u"t"_s);
    // Ana's message contained no sender. The server adds it from the connection, so a client
    // cannot pose as someone else.
    EXPECT_EQ((*toCleo)[u"from"_s].toString(), anaId);
    EXPECT_EQ((*ben->next(u"packet"_s))[u"topic"_s].toString(), u"all"_s);
    EXPECT_EQ((*cleo->next(u"packet"_s))[u"topic"_s].toString(), u"all"_s);

    ana->send({{u"type"_s, u"stream_open"_s}, {u"id"_s, u"s1"_s}, {u"topic"_s, u"mirt-chat"_s},
               {u"kind"_s, u"text"_s}, {u"timestamp"_s, 1700000000000.0}, {u"size"_s, 2}});
    ana->send({{u"type"_s, u"stream_chunk"_s}, {u"id"_s, u"s1"_s}, {u"data"_s, u"aGk="_s}});
    // No stream was opened under this id. The chunk is sent before the close, so had it been
    // relayed it would have reached Ben before the close did.
    ana->send({{u"type"_s, u"stream_chunk"_s}, {u"id"_s, u"unknown"_s}, {u"data"_s, u"aGk="_s}});
    ana->send({{u"type"_s, u"stream_close"_s}, {u"id"_s, u"s1"_s}});
    // Waits for the last message of the stream first. next picks by type and leaves the other
    // messages queued, so the open and the chunk can still be read after it.
    ASSERT_TRUE(ben->next(u"stream_close"_s));
    ASSERT_EQ(ben->next(u"stream_open"_s).value()[u"topic"_s].toString(), u"mirt-chat"_s);
    EXPECT_EQ(ben->next(u"stream_chunk"_s).value()[u"data"_s].toString(), u"aGk="_s);
    EXPECT_FALSE(ben->next(u"stream_chunk"_s, 0));  // the unknown stream's chunk went nowhere

    // The server's own packet has no sender.
    ASSERT_EQ(rig.control("POST", u"/_dev/media/rooms/call-%1/packets"_s.arg(call.call.id),
                          {{u"topic"_s, u"mirt-live"_s}, {u"payload"_s, u"e30="_s}})
                  .status,
              200);
    const auto live = cleo->next(u"packet"_s);
    ASSERT_TRUE(live);
    EXPECT_EQ((*live)[u"topic"_s].toString(), u"mirt-live"_s);
    // A null sender is how a client tells the server's own packets from those of participants.
    EXPECT_TRUE((*live)[u"from"_s].isNull());
}

TEST(DevMediaRoomsTest, RoomMetadataRecordingAndPermissionsReachEveryone) {
    MediaRoomRig rig;
    const auto call = rig.start(u"ana"_s, 20);
    auto ana = rig.enter(call);
    const QString room = u"call-%1"_s.arg(call.call.id);
    const QString anaId = u"u:%1"_s.arg(rig.ids.value(u"ana"_s));
    // Recording is a property of the room, so the change arrives as "room_updated" and not as an
    // update of a participant.
    ASSERT_EQ(rig.control("POST", u"/_dev/media/rooms/%1/recording"_s.arg(room), {{u"recording"_s, true}}).status, 200);
    EXPECT_TRUE(ana->next(u"room_updated"_s).value()[u"room"_s][u"recording"_s].toBool());
    ASSERT_EQ(rig.control("POST", u"/_dev/media/rooms/%1/participants/%2"_s.arg(room, anaId),
                          {{u"permissions"_s, QJsonObject{{u"canPublishData"_s, false}}}})
                  .status,
              200);
    const auto updated = ana->next(u"participant_updated"_s);
    ASSERT_TRUE(updated);
    EXPECT_FALSE((*updated)[u"participant"_s][u"permissions"_s][u"canPublishData"_s].toBool());
    // The request named canPublishData alone. That canSubscribe is still true shows that the given
    // permissions are merged into the old ones and do not replace them.
    EXPECT_TRUE((*updated)[u"participant"_s][u"permissions"_s][u"canSubscribe"_s].toBool());
}

// Two delays follow one another: 20 s of silence until the connection is dropped, then 15 s of
// grace until the participant is gone.
TEST(DevMediaRoomsTest, AConnectionSilentPastThePingTimeoutIsDroppedAndLeavesAfterTheGrace) {
    MediaRoomRig rig;
    const auto call = rig.start(u"ana"_s, 20);
    QJsonObject joined;
    auto ana = rig.enter(call, &joined);
    auto ben = rig.enter(rig.join(u"ben"_s, call.call.id));
    EXPECT_EQ(joined[u"pingTimeoutMs"_s].toInt(), 20'000);
    // Ben has to speak within each 20 s or he would be dropped as well and could not report on
    // Ana. His pong also shows that what the server sent him earlier has arrived.
    const auto keepBenAlive = [&] {
        ben->send({{u"type"_s, u"ping"_s}});
        ASSERT_TRUE(ben->next(u"pong"_s));
    };
    rig.clock.advance(10'000);
    keepBenAlive();
    // At 20 s Ana's silence reaches the limit, while Ben last spoke at 10 s and is well within it.
    rig.clock.advance(10'000);  // ana has said nothing for 20 s
    EXPECT_TRUE(ana->waitClosed());
    keepBenAlive();
    // The pong just received makes it enough to look without waiting: a notice sent before it
    // would be in the queue.
    EXPECT_FALSE(ben->next(u"participant_left"_s, 0));  // still within the grace
    // Now at 30 s, which is 10 s into Ana's grace. Ben pings again so that his own silence starts
    // afresh.
    rig.clock.advance(10'000);
    keepBenAlive();
    // 35 s in all: the drop at 20 s plus the full grace of 15 s.
    rig.clock.advance(5'000);
    EXPECT_EQ((*ben->next(u"participant_left"_s))[u"identity"_s].toString(), u"u:%1"_s.arg(rig.ids.value(u"ana"_s)));
}
