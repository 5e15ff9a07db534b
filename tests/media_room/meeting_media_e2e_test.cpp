// Two meetings' media over the media module, end to end: RoomMeetMedia for ana and ben in one
// meeting room, each with a tone of its own, through the devserver's meetings, its room control
// and Janus: tones, chat texts and files both ways, the lobby the room control enforces, and what
// the server does to the room.
#include "media_room_rig.h"

#include "core/media/room/media_video_view.h"

#include "devserver/media/dev_room_tokens.h"
#include "features/meeting/logic/mirt_meet_stage.h"
#include "features/call/media/mirt_room_calls.h"
#include "features/meeting/media/mirt_meet_room_wire.h"
#include "features/meeting/media/room_meet_media.h"
#include "features/meeting/models/mirt_meeting_view.h"
#include "foundation/errors/mirt_argument_error.h"
#include "support/await.h"
#include "support/xvfb_display.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// One participant of the meeting with what the test observes of it: the tones its output measured,
// the events its media raised and its join answer. heard and events are shared pointers because
// the callbacks installed by side() hold them too, which keeps them valid when the struct is moved
// into the fixture.
struct MeetSide {
    std::shared_ptr<RoomMeetMedia> media;
    std::shared_ptr<QHash<QString, HeardTone>> heard = std::make_shared<QHash<QString, HeardTone>>();
    std::shared_ptr<QList<MirtMeetMediaEvent>> events = std::make_shared<QList<MirtMeetMediaEvent>>();
    Subscription sub;
    MirtMeetingJoinRes join;

    HeardTone heardFrom(const QString& identity) const {
        HeardTone best;
        for (auto it = heard->begin(); it != heard->end(); ++it) {
            // Keys begin with the participant's identity and a slash, so one identity cannot match
            // another that merely starts with it. The comparison is strict and starts at the
            // default reading, so a participant without tracks yields -120 dBFS and 0 readings.
            if (it.key().startsWith(identity + u'/') && it->dbfs > best.dbfs) best = *it;
        }
        return best;
    }
    bool hears(const QString& identity, double hz) const {
        // Both level and pitch must fit. With 15 Hz of tolerance 440 accepts pitches between 425
        // and 455, and 660 those between 645 and 675, so one side's tone cannot pass for the
        // other's.
        const auto h = heardFrom(identity);
        return h.dbfs > -30.0 && std::abs(h.hz - hz) < 15.0;
    }
    // E is one alternative of the event variant; events of other types are skipped. The order of
    // arrival is kept, so first() is the earliest of its type and size() counts how often it was
    // raised.
    template <class E>
    QList<E> all() const {
        QList<E> out;
        for (const auto& e : *events) {
            if (const auto* x = std::get_if<E>(&e)) out.append(*x);
        }
        return out;
    }
    // Searches a new snapshot on each call and returns a copy, so a waiting test must call it
    // again to see a change. nullopt means that this side does not have the participant in its
    // list, which is how the tests see someone leave.
    std::optional<MirtMeetParticipant> participant(const QString& identity) const {
        for (const auto& p : media->snapshot()) {
            if (p.identity == identity) return p;
        }
        return std::nullopt;
    }
};

// Runs two RoomMeetMedia sides, ana with 440 Hz and ben with 660 Hz, in one meeting of the
// devserver. Tests call enter(), then act through the meetings' HTTP API, the room control or the
// media itself, and wait for the effect on the sides.
class MeetingMediaE2ETest : public ::testing::Test {
protected:
    MeetSide side(double toneHz) {
        MeetSide out;
        MirtMediaTestSources sources;
        sources.toneHz = toneHz;
        sources.onOutput = [heard = out.heard](const QString&, const QString& sid, double dbfs, double hz) {
            (*heard)[sid] = HeardTone{dbfs, hz, (*heard)[sid].readings + 1};
        };
        // RoomMeetMedia gets a factory and not a room, so the factory copies the sources: sources
        // itself is a local that is gone once side() has returned. The pointer given to createRoom
        // is to the factory's own copy.
        auto factory = [sources](const MediaRoomOptions& options) {
            return std::unique_ptr<MediaRoom>(mirtMediaModule()->createRoom(options, &sources));
        };
        out.media = std::make_shared<RoomMeetMedia>(factory);
        out.sub = out.media->events().listen([events = out.events](const MirtMeetMediaEvent& e) { events->append(e); });
        return out;
    }

    QString createMeeting(bool lobby) {
        const auto reply = e2e.rig->http->post(
            u"/api/mirt/meetings"_s, {{u"title"_s, u"週會"_s}, {u"lobby"_s, lobby}, {u"allowGuest"_s, true}},
            e2e.rig->tokens.value(u"ana"_s));
        EXPECT_EQ(reply.status, 201) << reply.body.toStdString();
        return reply.dataObject().value(u"code"_s).toString();
    }
    MirtMeetingJoinRes join(const QString& user, const QString& code) {
        const auto reply = e2e.rig->http->post(u"/api/mirt/meetings/%1/join"_s.arg(code), {}, e2e.rig->tokens.value(user));
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return MirtMeetingJoinRes::fromJson(reply.data());
    }
    // ana hosts; ben joins (held in the lobby when the meeting has one); both with the mic on.
    void enter(bool lobby) {
        ASSERT_TRUE(mirtMediaModule());
        code = createMeeting(lobby);
        room = u"meeting-"_s + code;
        ana = side(440);
        ben = side(660);
        ana.join = join(u"ana"_s, code);
        ben.join = join(u"ben"_s, code);
        // Ben is held exactly when the meeting has a lobby; his token connects either way, and the
        // room control then decides what he gets.
        EXPECT_EQ(ben.join.inLobby, lobby);
        await(ana.media->connect(ana.join.url, ana.join.token), 20000);
        await(ben.media->connect(ben.join.url, ben.join.token), 20000);
        await(ana.media->setMicEnabled(true));
        await(ben.media->setMicEnabled(true));
    }
    HttpReply control(const QString& path, const QJsonObject& body) {
        const auto reply = e2e.rig->control("POST", u"/_dev/media/rooms/%1%2"_s.arg(room, path), body);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return reply;
    }
    // Also runs after a failed ASSERT, when a side may not have been made yet, and after the
    // screen test, which resets both sides; hence the null checks.
    void TearDown() override {
        if (ana.media) await(ana.media->disconnect());
        if (ben.media) await(ben.media->disconnect());
    }

    // First member, so last destroyed: the sides leave and go while the server and Janus still
    // run.
    MediaRoomE2E e2e;
    QString code;
    QString room;
    MeetSide ana;
    MeetSide ben;
};

QByteArray meetPattern(qsizetype size) {
    QByteArray out(size, Qt::Uninitialized);
    // i * 7 alone repeats every 256 bytes; adding i / 251 makes neighbouring blocks differ. Byte 0
    // is 0, while byte 256 is (1792 + 1) & 0xff = 1, so swapped slices are likely to show. The
    // whole pattern repeats after 251 * 256 = 64,256 bytes.
    for (qsizetype i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return out;
}

TEST_F(MeetingMediaE2ETest, TonesChatAndFilesCrossTheRoom) {
    enter(false);
    EXPECT_TRUE(waitUntil([&] { return ana.hears(ben.join.identity, 660) && ben.hears(ana.join.identity, 440); }))
        << "ana heard " << ana.heardFrom(ben.join.identity).hz << " Hz at " << ana.heardFrom(ben.join.identity).dbfs
        << " dBFS; ben heard " << ben.heardFrom(ana.join.identity).hz << " Hz at "
        << ben.heardFrom(ana.join.identity).dbfs << " dBFS";
    // The local participant comes first in a snapshot; later tests read snapshot().first() as a
    // side's own entry.
    EXPECT_TRUE(ana.media->snapshot().first().isLocal);

    // An empty text raises nothing at the peer: the next text is the first to arrive.
    await(ana.media->sendChat(QString()));
    const auto sent = await(ana.media->sendChat(u"大家好"_s));
    ASSERT_TRUE(waitUntil([&] { return !ben.all<MirtMeetChatReceived>().isEmpty(); }));
    EXPECT_EQ(ben.all<MirtMeetChatReceived>().first(),
              (MirtMeetChatReceived{sent.id, ana.join.identity, u"大家好"_s, sent.at}));
    EXPECT_EQ(QUuid::fromString(sent.id).version(), QUuid::Random);

    const QByteArray twoSlices = meetPattern(15'001);
    // The limit itself is still allowed: this size must arrive whole, and one byte more is refused
    // further down.
    const QByteArray largest = meetPattern(kMirtMeetFileMaxBytes);
    const auto small = await(ana.media->sendChatFile(twoSlices, u"image/png"_s, u"a.png"_s));
    const auto big = await(ana.media->sendChatFile(largest, QString(), u"big.bin"_s), 60000);
    // The first send was awaited before the second began, so files[0] is the small one and
    // files[1] the large one.
    ASSERT_TRUE(waitUntil([&] { return ben.all<MirtMeetFileReceived>().size() == 2; }, 60000));
    const auto files = ben.all<MirtMeetFileReceived>();
    EXPECT_EQ(files[0].id, small.id);
    EXPECT_EQ(files[0].name, u"a.png"_s);
    EXPECT_EQ(files[0].mime, u"image/png"_s);
    EXPECT_TRUE(files[0].bytes == twoSlices);
    EXPECT_EQ(files[1].id, big.id);
    EXPECT_EQ(files[1].mime, u"application/octet-stream"_s);
    EXPECT_EQ(files[1].bytes.size(), largest.size());
    EXPECT_TRUE(files[1].bytes == largest);
    try {
        await(ana.media->sendChatFile(meetPattern(kMirtMeetFileMaxBytes + 1), {}, u"c"_s));
        ADD_FAILURE() << "one byte over the limit was sent";
    } catch (const MirtArgumentError& e) {
        EXPECT_EQ(e.message(), u"超過會中聊天單檔上限"_s);
    }
    // And back the other way.
    await(ben.media->sendChat(u"收到"_s));
    EXPECT_TRUE(waitUntil([&] { return !ana.all<MirtMeetChatReceived>().isEmpty(); }));
}

// Proves an absence by order: text and file are sent while ben waits, then ben is let in and a new
// text is sent. If the new text is the first he receives, the earlier one was neither delivered
// nor kept for later.
TEST_F(MeetingMediaE2ETest, TheLobbyHearsAndReceivesNothingUntilLetIn) {
    enter(true);  // ben switched his microphone on in the lobby
    EXPECT_TRUE(ben.media->localLobbyAttr());
    EXPECT_EQ(ben.media->localCanSubscribe(), false);
    ASSERT_TRUE(ana.participant(ben.join.identity));
    EXPECT_TRUE(ana.participant(ben.join.identity)->inLobby);
    // Neither chat nor files reach the lobby.
    await(ana.media->sendChat(u"秘密"_s));
    await(ana.media->sendChatFile(meetPattern(20'000), {}, u"secret.bin"_s));

    // The lobby is kept out of Janus itself: its join carries no admission and no feed of the
    // others, so Janus can tell it of no publisher.
    const QString danId = u"u:%1"_s.arg(e2e.rig->ids.value(u"dan"_s));
    const qint64 nowSec = e2e.rig->clock.nowMs() / 1000;
    // dan is a bare control connection and not a RoomMeetMedia, so the test can read the messages
    // themselves. The final true in his token marks him as waiting in the lobby; the token dan
    // gets in the next test leaves it out.
    auto dan = e2e.rig->connect(
        ana.join.url, devSignRoomToken({danId, u"dan"_s, u"{}"_s, room, nowSec + 600, true}, nowSec, MediaRoomRig::kSecret));
    const auto danJoined = dan->next(u"joined"_s, 15000);
    ASSERT_TRUE(danJoined);
    // isNull() is false for a key that is absent, so the answer must carry janus as an explicit
    // null; the same holds for feed below.
    EXPECT_TRUE(danJoined->value(u"janus"_s).isNull());
    for (const auto& other : danJoined->value(u"participants"_s).toArray()) {
        EXPECT_TRUE(other.toObject().value(u"feed"_s).isNull()) << QJsonDocument(other.toObject()).toJson().toStdString();
    }
    // Counting readings is stricter than testing the level: 0 means that no track of the other
    // side was measured at all, not even a silent one.
    EXPECT_EQ(ana.heardFrom(ben.join.identity).readings, 0);
    EXPECT_EQ(ben.heardFrom(ana.join.identity).readings, 0);

    // One update does both halves of the admission: a null value removes the lobby attribute, and
    // canSubscribe opens the room's media and data to ben.
    control(u"/participants/"_s + ben.join.identity,
            {{u"attributes"_s, QJsonObject{{u"mirt.lobby"_s, QJsonValue::Null}}},
             {u"permissions"_s, QJsonObject{{u"canSubscribe"_s, true}}}});
    ASSERT_TRUE(waitUntil([&] { return ben.media->localCanSubscribe() == true; }));
    EXPECT_FALSE(ben.media->localLobbyAttr());
    // The room's events come a turn after its state: wait for the change, do not expect it at once.
    EXPECT_TRUE(waitUntil([&] { return ben.all<MirtMeetChanged>().contains(MirtMeetChanged{true}); }));
    // Let in: into Janus, where the microphone switched on in the lobby is published. A whole
    // media session starts here (Janus join, offer, ICE, first decoded audio), as at a connect.
    EXPECT_TRUE(waitUntil([&] { return ben.hears(ana.join.identity, 440) && ana.hears(ben.join.identity, 660); }, 20000))
        << ben.heardFrom(ana.join.identity).dbfs << " " << ana.heardFrom(ben.join.identity).dbfs;
    EXPECT_TRUE(ben.all<MirtMeetReconnected>().isEmpty());
    await(ana.media->sendChat(u"歡迎"_s));
    ASSERT_TRUE(waitUntil([&] { return !ben.all<MirtMeetChatReceived>().isEmpty(); }));
    EXPECT_EQ(ben.all<MirtMeetChatReceived>().first().text, u"歡迎"_s);
    EXPECT_TRUE(ben.all<MirtMeetFileReceived>().isEmpty());

    // dan, let in as well, gets his admission on the open connection.
    control(u"/participants/"_s + danId, {{u"permissions"_s, QJsonObject{{u"canSubscribe"_s, true}}}});
    const auto admission = dan->next(u"janus"_s, 15000);
    ASSERT_TRUE(admission);
    EXPECT_TRUE(admission->value(u"janus"_s).toObject().contains(u"token"_s));
}

TEST_F(MeetingMediaE2ETest, WhatTheServerDoesToTheRoomReachesBothSides) {
    enter(false);
    // Counts the change events of one side by their flag: true for a change to its own
    // participant, false for someone else's.
    const auto countChanged = [](const MeetSide& s, bool local) {
        return s.all<MirtMeetChanged>().count(MirtMeetChanged{local});
    };
    const qsizetype anaLocalBefore = countChanged(ana, true);
    control(u"/participants/"_s + ben.join.identity,
            {{u"attributes"_s, QJsonObject{{u"mirt.hand"_s, u"1700000000123"_s}, {u"mirt.host"_s, u"1"_s}}}});
    ASSERT_TRUE(waitUntil([&] {
        const auto seen = ana.participant(ben.join.identity);
        return seen && seen->handAt && countChanged(ben, true) > 0;
    }));
    EXPECT_EQ(ana.participant(ben.join.identity)->handAt, 1700000000123);
    EXPECT_TRUE(ana.participant(ben.join.identity)->isHost);
    EXPECT_EQ(ben.media->snapshot().first().handAt, 1700000000123);
    EXPECT_EQ(countChanged(ana, true), anaLocalBefore);  // not ana's own

    // Metadata alone makes a host.
    control(u"/participants/"_s + ana.join.identity, {{u"metadata"_s, u"{\"isHost\":true}"_s}});
    EXPECT_TRUE(waitUntil([&] { return ben.participant(ana.join.identity)->isHost; }));

    control(u"/metadata"_s, {{u"metadata"_s, u"{\"mirt.rec\":\"1\"}"_s}});
    ASSERT_TRUE(waitUntil([&] { return !ben.all<MirtMeetRecordingChanged>().isEmpty(); }));
    EXPECT_TRUE(mirtMeetRoomRecFlag(ben.media->roomMetadata()));

    // A participant's packet on "mirt-live" cannot pass for the server's.
    auto dan = e2e.rig->connect(ana.join.url,
                                devSignRoomToken({u"u:%1"_s.arg(e2e.rig->ids.value(u"dan"_s)), u"dan"_s, u"{}"_s, room,
                                                  e2e.rig->clock.nowMs() / 1000 + 600},
                                                 e2e.rig->clock.nowMs() / 1000, MediaRoomRig::kSecret));
    ASSERT_TRUE(dan->next(u"joined"_s, 15000));
    // A well-formed session change with numbers, used twice: first from dan, where it must be
    // ignored, then from the server, where it must arrive. Its payload travels in base64.
    const QByteArray push = R"({"type":"session","session":4,"previous":3})";
    dan->send({{u"type"_s, u"packet"_s}, {u"topic"_s, u"mirt-live"_s}, {u"payload"_s, QString::fromLatin1(push.toBase64())}});
    // Sent after the packet on the same connection, so once ana sees it the packet has been dealt with.
    dan->send({{u"type"_s, u"update"_s}, {u"attributes"_s, QJsonObject{{u"mirt.hand"_s, u"5"_s}}}});
    const QString danId = u"u:%1"_s.arg(e2e.rig->ids.value(u"dan"_s));
    ASSERT_TRUE(waitUntil([&] {
        const auto seen = ana.participant(danId);
        return seen && seen->handAt == 5;
    }));
    EXPECT_TRUE(ana.all<MirtMeetSessionChanged>().isEmpty());
    // The session is a string here and a number in the next packet. Both come from the server, and
    // in the end ana has the single event {4, 3}, so the wrongly typed one raised nothing.
    control(u"/packets"_s, {{u"topic"_s, u"mirt-live"_s},
                            {u"payload"_s, QString::fromLatin1(QByteArray(R"({"type":"session","session":"4"})").toBase64())}});
    control(u"/packets"_s, {{u"topic"_s, u"mirt-live"_s}, {u"payload"_s, QString::fromLatin1(push.toBase64())}});
    ASSERT_TRUE(waitUntil([&] { return !ana.all<MirtMeetSessionChanged>().isEmpty() && !ben.all<MirtMeetSessionChanged>().isEmpty(); }));
    EXPECT_EQ(ana.all<MirtMeetSessionChanged>(), (QList<MirtMeetSessionChanged>{{4, 3}}));

    // Removal, then the room's end; the client's own leaving raises nothing.
    control(u"/participants/"_s + ben.join.identity + u"/remove"_s, {});
    // Ben's removal is awaited before the meeting ends, so his reason is the removal and not the
    // deletion of the room.
    ASSERT_TRUE(waitUntil([&] { return !ben.all<MirtMeetDisconnected>().isEmpty(); }));
    EXPECT_EQ(ben.all<MirtMeetDisconnected>().first().reason, MirtMeetDisconnectReason::removed);
    const auto ended = e2e.rig->http->post(u"/api/mirt/meetings/%1/end"_s.arg(code), {}, e2e.rig->tokens.value(u"ana"_s));
    ASSERT_EQ(ended.status, 200) << ended.body.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !ana.all<MirtMeetDisconnected>().isEmpty(); }));
    // Comparing the whole list also proves that ana was told once. Ben was already out, so the end
    // of the room adds no second event to his.
    EXPECT_EQ(ana.all<MirtMeetDisconnected>(), (QList<MirtMeetDisconnected>{{MirtMeetDisconnectReason::roomDeleted}}));
    EXPECT_EQ(ben.all<MirtMeetDisconnected>().size(), 1);
}

TEST_F(MeetingMediaE2ETest, TheServerMutesAMicrophoneAndNeverUnmutesIt) {
    enter(false);
    // Hearing ben first makes sure that his microphone is published: muting a source that is not
    // published answers 404, and the fading tone would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return ana.hears(ben.join.identity, 660); }));
    const qsizetype benChangedBefore = ben.all<MirtMeetChanged>().size();
    control(u"/participants/%1/mute"_s.arg(ben.join.identity), {{u"source"_s, u"microphone"_s}});
    ASSERT_TRUE(waitUntil([&] { return !ben.media->micOn(); }));
    // The room's events come a turn after its state: wait for the change, do not expect it at once.
    EXPECT_TRUE(waitUntil([&] { return ben.all<MirtMeetChanged>().size() > benChangedBefore; }));
    EXPECT_TRUE(waitUntil([&] { return !ana.participant(ben.join.identity)->micOn; }));
    EXPECT_FALSE(ben.media->snapshot().first().micOn);
    // ben's tone fades at ana (a muted track sends silence); ana's own still reaches ben.
    EXPECT_TRUE(waitUntil([&] { return ana.heardFrom(ben.join.identity).dbfs < -60.0; }))
        << ana.heardFrom(ben.join.identity).dbfs;
    EXPECT_TRUE(waitUntil([&] { return ben.hears(ana.join.identity, 440); }));

    // A source that is not published is not found.
    const auto missing = e2e.rig->control("POST", u"/_dev/media/rooms/%1/participants/%2/mute"_s.arg(room, ben.join.identity),
                                          {{u"source"_s, u"camera"_s}});
    EXPECT_EQ(missing.status, 404);
    // ben may speak again by himself.
    await(ben.media->setMicEnabled(true));
    EXPECT_TRUE(waitUntil([&] { return ana.participant(ben.join.identity)->micOn && ana.hears(ben.join.identity, 660); }));
}

TEST_F(MeetingMediaE2ETest, TheHostAdmitsMutesAndRemovesAndEachRaisesOnlyTheirOwnHand) {
    enter(true);
    const auto post = [&](const QString& user, const QString& action, const QJsonObject& body) {
        return e2e.rig->http->post(u"/api/mirt/meetings/%1/%2"_s.arg(code, action), body, e2e.rig->tokens.value(user));
    };
    const QJsonObject onBen{{u"identity"_s, ben.join.identity}};
    // Only the host: ben cannot let himself in, nor mute or remove ana.
    for (const QString& action : {u"admit"_s, u"mute"_s, u"remove"_s}) {
        // Ben tries to admit himself, but to mute and remove ana, so each attempt names a
        // participant who is in the room and the 403 comes from his not being the host.
        const QJsonObject target{{u"identity"_s, action == u"admit"_s ? ben.join.identity : ana.join.identity}};
        EXPECT_EQ(post(u"ben"_s, action, target).status, 403) << action.toStdString();
    }
    EXPECT_EQ(post(u"ana"_s, u"admit"_s, {{u"identity"_s, u"u:999999"_s}}).status, 404);
    ASSERT_EQ(post(u"ana"_s, u"admit"_s, onBen).status, 200);
    ASSERT_TRUE(waitUntil([&] { return ben.media->localCanSubscribe() == true && !ben.media->localLobbyAttr(); }));
    EXPECT_FALSE(ana.participant(ben.join.identity)->inLobby);
    EXPECT_TRUE(waitUntil([&] { return ana.hears(ben.join.identity, 660) && ben.hears(ana.join.identity, 440); }));

    // A hand: one's own only, its time answered and shown to both.
    EXPECT_EQ(post(u"ben"_s, u"hand"_s, {{u"up"_s, true}, {u"identity"_s, ana.join.identity}}).status, 403);
    const auto raised = post(u"ben"_s, u"hand"_s, {{u"up"_s, true}, {u"identity"_s, ben.join.identity}});
    ASSERT_EQ(raised.status, 200) << raised.body.toStdString();
    // The time comes as a string. toLongLong() gives 0 for text that is no number, so the check
    // above zero also catches a malformed answer.
    const qint64 at = raised.dataObject().value(u"hand"_s).toString().toLongLong();
    EXPECT_GT(at, 0);
    EXPECT_TRUE(waitUntil([&] { return ana.participant(ben.join.identity)->handAt == at; }));
    EXPECT_EQ(ben.media->snapshot().first().handAt, at);
    // Without an identity the request applies to the caller.
    const auto lowered = post(u"ben"_s, u"hand"_s, {{u"up"_s, false}});
    ASSERT_EQ(lowered.status, 200);
    EXPECT_TRUE(lowered.dataObject().value(u"hand"_s).isNull());
    EXPECT_TRUE(waitUntil([&] { return !ana.participant(ben.join.identity)->handAt; }));

    ASSERT_EQ(post(u"ana"_s, u"mute"_s, onBen).status, 200);
    EXPECT_TRUE(waitUntil([&] { return !ben.media->micOn() && !ana.participant(ben.join.identity)->micOn; }));
    ASSERT_EQ(post(u"ana"_s, u"remove"_s, onBen).status, 200);
    ASSERT_TRUE(waitUntil([&] { return !ben.all<MirtMeetDisconnected>().isEmpty(); }));
    EXPECT_EQ(ben.all<MirtMeetDisconnected>().first().reason, MirtMeetDisconnectReason::removed);
    EXPECT_TRUE(waitUntil([&] { return !ana.participant(ben.join.identity); }));
}

TEST_F(MeetingMediaE2ETest, TheHostRecordsOneMeetingAtATime) {
    enter(false);
    // Recording is offered in the join answer to the host alone; the 403 below shows that the
    // server also refuses ben's request itself.
    EXPECT_TRUE(ana.join.canRecord);
    EXPECT_FALSE(ben.join.canRecord);
    const auto record = [&](const QString& user, const QString& meeting, bool on) {
        return e2e.rig->http->post(u"/api/mirt/meetings/%1/recording"_s.arg(meeting), {{u"on"_s, on}},
                                   e2e.rig->tokens.value(user));
    };
    EXPECT_EQ(record(u"ben"_s, code, true).status, 403);
    const auto on = record(u"ana"_s, code, true);
    ASSERT_EQ(on.status, 200) << on.body.toStdString();
    EXPECT_TRUE(on.dataObject().value(u"recording"_s).toBool());
    ASSERT_TRUE(waitUntil([&] { return ben.media->isRecording() == true && ana.media->isRecording() == true; }));
    EXPECT_TRUE(mirtMeetRoomRecFlag(ben.media->roomMetadata()));
    EXPECT_FALSE(ben.all<MirtMeetRecordingChanged>().isEmpty());
    const auto info = e2e.rig->http->get(u"/api/mirt/meetings/%1/info"_s.arg(code), e2e.rig->tokens.value(u"ben"_s));
    EXPECT_TRUE(info.dataObject().value(u"recording"_s).toBool()) << info.body.toStdString();

    // A second meeting of ana's: not live yet, then live but ana already records elsewhere.
    const QString other = createMeeting(false);
    // Both refusals are 409, so the code tells them apart. Nobody has joined the second meeting
    // yet, and this comes before the check of a busy host: ana is already recording the first.
    const auto notLive = record(u"ana"_s, other, true);
    EXPECT_EQ(notLive.status, 409);
    EXPECT_EQ(notLive.code(), u"mirt-meeting-rec-not-live"_s);
    // The HTTP join alone makes the meeting live; no media connects to it.
    join(u"ana"_s, other);
    const auto busy = record(u"ana"_s, other, true);
    EXPECT_EQ(busy.status, 409);
    EXPECT_EQ(busy.code(), u"mirt-meeting-rec-host-busy"_s);

    ASSERT_EQ(record(u"ana"_s, code, false).status, 200);
    EXPECT_TRUE(waitUntil([&] { return ben.media->isRecording() == false; }));
    EXPECT_FALSE(mirtMeetRoomRecFlag(ben.media->roomMetadata()));
    EXPECT_EQ(record(u"ana"_s, other, true).status, 200);
}

TEST_F(MeetingMediaE2ETest, OwnLeavingRaisesNoDisconnect) {
    enter(false);
    await(ben.media->disconnect());
    // Waiting until ana has seen ben go gives an event of his own time to arrive before the check
    // that there is none.
    ASSERT_TRUE(waitUntil([&] { return !ana.participant(ben.join.identity); }));
    EXPECT_TRUE(ben.all<MirtMeetDisconnected>().isEmpty());
    EXPECT_TRUE(ana.all<MirtMeetDisconnected>().isEmpty());
}

TEST_F(MeetingMediaE2ETest, ASharedXScreenReachesThePeerAndAFailedShareLeavesNothingBehind) {
    // A virtual X screen of 640 by 360 at 24 bits. As a local it ends with the test body, before
    // TearDown() runs, so the body has to take down the grab of this display itself.
    XvfbDisplay screen("640x360x24");
    ASSERT_FALSE(screen.display().isEmpty());
    enter(false);
    const QString anaId = ana.join.identity;
    ASSERT_TRUE(waitUntil([&] { return ben.participant(anaId).has_value(); }));

    // A display that cannot be opened: refused, and nothing is left published on either side.
    EXPECT_THROW(await(ana.media->setScreenShareEnabled(true, false, u":9876"_s), 20000), MirtMediaRoomError);
    EXPECT_FALSE(ana.media->screenOn());
    EXPECT_TRUE(ana.participant(anaId)->screenTrack.isNull());

    // The display this process would draw on is what is offered, with its picture.
    const QByteArray display = qgetenv("DISPLAY");
    // DISPLAY is changed for the listing alone and then put back; the share further down names the
    // display by its id. An empty former value is treated as unset.
    qputenv("DISPLAY", screen.display());
    const auto sources = await(ana.media->screenSources(), 20000);
    if (display.isEmpty()) qunsetenv("DISPLAY");
    else qputenv("DISPLAY", display);
    ASSERT_EQ(sources.size(), 1);
    EXPECT_EQ(sources[0].id, QString::fromLatin1(screen.display()));
    EXPECT_FALSE(sources[0].isWindow);
    EXPECT_FALSE(sources[0].previewSafe);
    ASSERT_TRUE(sources[0].thumbnail.has_value());
    EXPECT_TRUE(sources[0].thumbnail->startsWith("\xff\xd8")) << "not a JPEG";

    await(ana.media->setScreenShareEnabled(true, false, sources[0].id), 20000);
    EXPECT_TRUE(ana.media->screenOn());
    // The track reference is null until the share is known at ben; setTrack below needs a real
    // one.
    ASSERT_TRUE(waitUntil([&] { return !ben.participant(anaId)->screenTrack.isNull(); }, 20000));
    QWidget window;
    window.resize(320, 180);
    MediaVideoView* view = mirtMediaModule()->createVideoView(&window);
    view->resize(320, 180);
    view->setTrack(ben.participant(anaId)->screenTrack);
    window.show();
    EXPECT_TRUE(waitUntil([&] { return view->framesDrawn() >= 3; }, 20000)) << view->framesDrawn();
    // The camera stays what it was: the screen is a track of its own.
    EXPECT_FALSE(ben.participant(anaId)->camOn);

    await(ana.media->setScreenShareEnabled(false, false, std::nullopt));
    EXPECT_FALSE(ana.media->screenOn());
    // The grab must be gone before its X server: Xlib ends the process when its display dies.
    await(ana.media->disconnect());
    await(ben.media->disconnect());
    // disconnect() is not enough: the sides' references are dropped here so that the rooms can be
    // destroyed, drainEvents() lets queued work run, and the last call waits for the worker that
    // runs GStreamer's teardown. After that the display may go. TearDown() skips the empty
    // pointers.
    ana.media.reset();
    ben.media.reset();
    drainEvents();
    mirtMediaModule()->waitForMediaWorker();
}

}  // namespace
