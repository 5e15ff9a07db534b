// The meeting media over a scripted room: which room events reach the meeting, the snapshot,
// the chat topics both ways with their limits (on a fake clock), the session announcements,
// screen sharing with its rollback, and leaving.
#include "features/meeting/media/mirt_meet_room_wire.h"
#include "features/meeting/media/room_meet_media.h"
#include "foundation/errors/mirt_argument_error.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/fake_media_room.h"

#include <QtCore/QUuid>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using T = MediaRoomEvent::Type;

// The tests drive the fake room and look at two records: rooms->log holds the calls the media made
// to the room, events holds what the media told its listener. The subscription is declared last
// and so destroyed first, which ends the listener before the events list it writes to is gone.
class RoomMeetMediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The media gets a pointer to the fake clock, so time limits advance when a test moves the
        // clock and not by waiting.
        media = std::make_shared<RoomMeetMedia>(rooms->factory(), &clock);
        // The last callback runs when the event stream ends, which lets tests tell a finished
        // stream from one that is merely quiet.
        sub = media->events().listen([this](const MirtMeetMediaEvent& e) { events.append(e); }, {},
                                     [this] { closed = true; });
    }
    void connect() { await(media->connect(u"ws://127.0.0.1:1/api/mirt/media/meeting-x"_s, u"tok"_s)); }
    // Lets queued deliveries run. Tests call it before comparing events, as one might still be
    // waiting, and an empty list would then prove nothing.
    void flush() { drainEvents(); }
    MediaParticipantInfo remote(const QString& identity, const QString& name = {}) {
        MediaParticipantInfo p;
        p.identity = identity;
        p.name = name;
        return p;
    }
    // An empty size stands for a sender that does not announce one, and an empty id makes the
    // receiver supply its own.
    MediaStreamInfo fileInfo(std::optional<qint64> size, const QString& id = u"F1"_s) {
        MediaStreamInfo info;
        info.id = id;
        info.senderIdentity = u"u:2"_s;
        info.totalSize = size;
        info.name = u"a.bin"_s;
        info.mimeType = u"application/x-test"_s;
        info.timestampMs = 123;
        return info;
    }
    // Picks the received files out of the mixed event list, so that tests about files need not
    // care what else was raised.
    QList<MirtMeetFileReceived> files() const {
        QList<MirtMeetFileReceived> out;
        for (const auto& e : events) {
            if (const auto* f = std::get_if<MirtMeetFileReceived>(&e)) out.append(*f);
        }
        return out;
    }

    FakeClock clock;
    std::shared_ptr<FakeMediaRooms> rooms = FakeMediaRooms::create();
    std::shared_ptr<RoomMeetMedia> media;
    QList<MirtMeetMediaEvent> events;
    bool closed = false;
    Subscription sub;
};

}  // namespace

TEST_F(RoomMeetMediaTest, RegistersTheChatTopicsBeforeJoining) {
    connect();
    ASSERT_GE(rooms->log.size(), 4);
    // Checks the order as well as the calls: the listener and both handlers are in place before
    // connect, so a message that arrives right after joining finds its handler.
    EXPECT_EQ(rooms->log.mid(0, 4),
              (QStringList{u"listen"_s, u"register text mirt-chat"_s, u"register bytes mirt-file"_s, u"connect"_s}));
    EXPECT_EQ(rooms->textHandlers.at(u"mirt-chat"_s).second, kMirtMeetChatTextMaxBytes);
    EXPECT_GT(kMirtMeetChatTextMaxBytes, 3 * 2000);
}

TEST_F(RoomMeetMediaTest, RoomEventsMapToMeetingEvents) {
    connect();
    MediaRoomEvent mine;
    mine.type = T::participantAttributesChanged;
    mine.identity = u"u:1"_s;  // the local identity, reported without the local flag
    MediaRoomEvent theirs;
    theirs.type = T::participantPermissionsChanged;
    theirs.identity = u"u:2"_s;
    MediaRoomEvent removed;
    removed.type = T::disconnected;
    removed.reason = MediaDisconnectReason::removed;
    rooms->send(T::reconnectAttempt);
    rooms->send(T::reconnected);
    rooms->send(T::trackMuted);
    rooms->send(mine);
    rooms->send(theirs);
    rooms->send(T::roomMetadataChanged);
    rooms->send(T::recordingStatusChanged);
    rooms->send(removed);
    flush();
    // Eight room events give eight meeting events in the same order. The flag in Changed is true
    // just for the event carrying my identity, found by comparing identities, and both metadata
    // and recording status come out as RecordingChanged.
    const QList<MirtMeetMediaEvent> want = {MirtMeetReconnecting{}, MirtMeetReconnected{}, MirtMeetChanged{false},
                                            MirtMeetChanged{true}, MirtMeetChanged{false}, MirtMeetRecordingChanged{},
                                            MirtMeetRecordingChanged{},
                                            MirtMeetDisconnected{MirtMeetDisconnectReason::removed}};
    EXPECT_EQ(events, want);
}

TEST_F(RoomMeetMediaTest, OwnDisconnectRaisesNothingAndIsSafeTwice) {
    connect();
    MediaRoomEvent own;
    own.type = T::disconnected;
    // A disconnect that this side asked for is not news to the meeting, in contrast to the removal
    // tested above, which is passed on with its reason.
    own.reason = MediaDisconnectReason::clientInitiated;
    rooms->send(own);
    await(media->disconnect());
    await(media->disconnect());
    flush();
    EXPECT_TRUE(events.isEmpty());
    // The end of the stream is the one thing a listener gets from leaving: neither the room's own
    // event nor the second disconnect adds anything to the list.
    EXPECT_TRUE(closed);
    EXPECT_TRUE(rooms->log.contains(u"unregister text mirt-chat"_s));
    EXPECT_TRUE(rooms->log.contains(u"destroyed"_s));
}

TEST_F(RoomMeetMediaTest, DisconnectBeforeConnectMakesAndDisposesAnEmptyRoom) {
    EXPECT_TRUE(media->snapshot().isEmpty());
    await(media->disconnect());
    EXPECT_EQ(rooms->roomsMade, 1);
    EXPECT_TRUE(rooms->log.contains(u"destroyed"_s));
    // The stream ends here as well, so a listener learns that it is over even if the meeting was
    // never joined.
    EXPECT_TRUE(closed);
}

TEST_F(RoomMeetMediaTest, SessionAnnouncementsComeOnlyFromTheServer) {
    connect();
    // The first case is the valid one, and each of the others spoils a single thing: the sender is
    // a participant, the session is a string, or the topic has one letter too many.
    struct Case {
        QByteArray data;
        bool fromServer;
        QString topic;
        bool raises;
    } cases[] = {
        {R"({"type":"session","session":4,"previous":3})", true, u"mirt-live"_s, true},
        {R"({"type":"session","session":4,"previous":3})", false, u"mirt-live"_s, false},
        {R"({"type":"session","session":"4"})", true, u"mirt-live"_s, false},
        {R"({"type":"session","session":4})", true, u"mirt-livex"_s, false},
    };
    for (const auto& c : cases) {
        MediaRoomEvent e;
        e.type = T::dataReceived;
        e.data = c.data;
        e.fromServer = c.fromServer;
        e.identity = c.fromServer ? QString() : u"u:2"_s;
        e.topic = c.topic;
        rooms->send(e);
    }
    flush();
    // Exactly one event from four messages, with the session first and the previous one second.
    EXPECT_EQ(events, (QList<MirtMeetMediaEvent>{MirtMeetSessionChanged{4, 3}}));
}

TEST(MeetSessionPush, ReadsOnlyWholeSessionNumbers) {
    // The session must be a whole number above 0, so 3.0 passes while 2.5, 0 and "4" are refused.
    // The previous number is treated more leniently: 1.9 is cut to 1, and a missing or unusable
    // one becomes the session less one, so 3.0 alone gives {3, 2}.
    struct Case {
        QByteArray bytes;
        std::optional<MirtMeetSessionPush> want;
    } cases[] = {
        {R"({"type":"session","session":4,"previous":3})", MirtMeetSessionPush{4, 3}},
        {R"({"type":"session","session":3.0})", MirtMeetSessionPush{3, 2}},
        {R"({"type":"session","session":5,"previous":1.9})", MirtMeetSessionPush{5, 1}},
        {R"({"type":"session","session":5,"previous":"x"})", MirtMeetSessionPush{5, 4}},
        {R"({"type":"session","session":2.5})", std::nullopt},
        {R"({"type":"session","session":0})", std::nullopt},
        {R"({"type":"session","session":"4"})", std::nullopt},
        {R"({"type":"other","session":4})", std::nullopt},
        {R"([1])", std::nullopt},
        {"{\"type\":\"session\",\"session\":4,\"x\":\"\xff\"}", std::nullopt},  // not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(mirtMeetSessionPushOf(c.bytes), c.want) << c.bytes.constData();
}

TEST_F(RoomMeetMediaTest, SnapshotPutsMeFirstAndReadsAttributesAndMetadata) {
    auto host = remote(u"u:2"_s, u"主持人"_s);
    host.metadata = uR"({"isHost":true,"avatar":"/a.png"})"_s;
    // The raise time travels as text in an attribute and has to come back as a number in handAt.
    host.attributes = {{u"mirt.hand"_s, u"1700000000123"_s}};
    MediaPublication mic;
    mic.source = MediaTrackSource::microphone;
    mic.kind = MediaTrackKind::audio;
    host.audio = {mic};
    MediaPublication cam;
    cam.source = MediaTrackSource::camera;
    cam.kind = MediaTrackKind::video;
    cam.subscribed = true;
    cam.track = rooms->makeTrack(MediaTrackKind::video);
    host.video = {cam};
    auto waiting = remote(u"u:3"_s);
    // The value counts and not the presence of the key: "1" puts this person in the lobby, while
    // "0" leaves them without the host role.
    waiting.attributes = {{u"mirt.lobby"_s, u"1"_s}, {u"mirt.host"_s, u"0"_s}};
    // Metadata that cannot be parsed must not cost the participant their place in the snapshot;
    // they are listed without an avatar.
    waiting.metadata = u"not json"_s;
    rooms->remotes = {host, waiting};
    // Without a name the snapshot fills one in, and the text differs: the local participant
    // becomes 我 and a remote one 與會者.
    rooms->localOnConnect.name = QString();
    rooms->localOnConnect.attributes = {{u"mirt.lobby"_s, u"1"_s}};
    rooms->localOnConnect.canSubscribe = false;
    connect();
    const auto snap = media->snapshot();
    ASSERT_EQ(snap.size(), 3);
    EXPECT_TRUE(snap[0].isLocal);
    EXPECT_EQ(snap[0].name, u"我"_s);
    // Mirroring is for my own picture; the host's camera below is on as well but stays as sent.
    EXPECT_TRUE(snap[0].mirror);
    EXPECT_EQ(snap[1].name, u"主持人"_s);
    EXPECT_TRUE(snap[1].isHost);
    EXPECT_EQ(snap[1].avatar, u"/a.png"_s);
    EXPECT_EQ(snap[1].handAt, 1700000000123);
    EXPECT_TRUE(snap[1].micOn);
    EXPECT_TRUE(snap[1].camOn);
    EXPECT_FALSE(snap[1].mirror);
    EXPECT_EQ(snap[2].name, u"與會者"_s);
    EXPECT_TRUE(snap[2].inLobby);
    EXPECT_FALSE(snap[2].isHost);
    EXPECT_FALSE(snap[2].avatar);
    EXPECT_EQ(snap[1].userId, 2);
    EXPECT_TRUE(media->localLobbyAttr());
    EXPECT_EQ(media->localCanSubscribe(), false);
    EXPECT_EQ(media->snapshot().size(), 3);  // a fresh list each time

    // Both values change after joining and no room event is sent, so the getters must read the
    // room at the time of the call and not a copy taken earlier.
    rooms->metadata = uR"({"mirt.rec":"1"})"_s;
    rooms->recording = false;
    EXPECT_EQ(media->roomMetadata(), rooms->metadata);
    EXPECT_EQ(media->isRecording(), false);
}

TEST_F(RoomMeetMediaTest, ChatTextArrivesWithItsIdAndTimeAndEmptyOnesDoNot) {
    connect();
    MediaStreamInfo info;
    info.id = u"S1"_s;
    info.senderIdentity = u"u:2"_s;
    info.timestampMs = 42;
    rooms->deliverText(u"mirt-chat"_s, info, u"哈囉"_s);
    rooms->deliverText(u"mirt-chat"_s, info, QString());
    // No id and no timestamp: the media then makes up an id from "m" and a counter and takes the
    // time from its clock.
    MediaStreamInfo bare;
    bare.senderIdentity = u"u:3"_s;
    // Moves the clock on first, so the fallback time cannot be confused with the moment of
    // joining.
    clock.advance(1000);
    rooms->deliverText(u"mirt-chat"_s, bare, u"x"_s);
    // Past the limit the room hands an error, not the text.
    rooms->deliverText(u"mirt-chat"_s, info, QString(kMirtMeetChatTextMaxBytes + 1, u'a'));
    flush();
    // Four deliveries lead to two events: the empty text and the one past the limit leave no
    // trace, and they do not use up a number either, as the made-up id is m1.
    const QList<MirtMeetMediaEvent> want = {MirtMeetChatReceived{u"S1"_s, u"u:2"_s, u"哈囉"_s, 42},
                                            MirtMeetChatReceived{u"m1"_s, u"u:3"_s, u"x"_s, clock.nowMs()}};
    EXPECT_EQ(events, want);
}

TEST_F(RoomMeetMediaTest, SendChatAnswersTheStreamsIdAndTime) {
    EXPECT_THROW(await(media->sendChat(u"x"_s)), MirtMediaUnavailable);
    connect();
    const auto sent = await(media->sendChat(u"大家好"_s));
    ASSERT_EQ(rooms->sentTexts.size(), 1);
    EXPECT_EQ(rooms->sentTexts[0], (std::pair(u"mirt-chat"_s, u"大家好"_s)));
    EXPECT_EQ(QUuid::fromString(sent.id).version(), QUuid::Random);
    // The fake room steps nextTimestamp on after using it, so the value just sent is one less. The
    // time of a chat text thus comes from the room, unlike that of a file below, which comes from
    // the clock.
    EXPECT_EQ(sent.at, rooms->nextTimestamp - 1);
}

TEST_F(RoomMeetMediaTest, SendChatFileSlicesAndRefusesPastTheLimit) {
    connect();
    // One byte more than a full slice of 15,000, which forces a second slice of length 1. The
    // differing last byte shows that this slice carries the tail and not a repeat of the start.
    QByteArray bytes(15'001, 'x');
    bytes[15'000] = 'y';
    const auto sent = await(media->sendChatFile(bytes, QString(), u"a.bin"_s));
    ASSERT_EQ(rooms->sentStreams.size(), 1);
    const auto& stream = *rooms->sentStreams[0];
    EXPECT_EQ(stream.chunkSizes, (QList<qsizetype>{15'000, 1}));
    EXPECT_EQ(stream.bytes, bytes);
    EXPECT_TRUE(stream.closed);
    EXPECT_EQ(stream.header.topic, u"mirt-file"_s);
    // The MIME type was passed empty, and the header falls back to the general binary type.
    EXPECT_EQ(stream.header.mimeType, u"application/octet-stream"_s);
    EXPECT_EQ(stream.header.totalSize, 15'001);
    EXPECT_EQ(stream.header.name, u"a.bin"_s);
    EXPECT_EQ(sent.id, stream.header.id);
    EXPECT_EQ(QUuid::fromString(sent.id).version(), QUuid::Random);
    EXPECT_EQ(sent.at, clock.nowMs());

    try {
        await(media->sendChatFile(QByteArray(kMirtMeetFileMaxBytes + 1, 'z'), u"a/b"_s, u"big"_s));
        ADD_FAILURE() << "one byte over the limit was sent";
    } catch (const MirtArgumentError& e) {
        EXPECT_EQ(e.message(), u"超過會中聊天單檔上限"_s);
    }
    // The size is checked before a stream is opened, so the count still shows just the first file
    // and the others in the room see no aborted transfer.
    EXPECT_EQ(rooms->sentStreams.size(), 1);

    // A failed write closes the stream and passes the failure on.
    rooms->failWriteAt = 1;
    EXPECT_THROW(await(media->sendChatFile(QByteArray(40'000, 'q'), u"a/b"_s, u"c"_s)), MirtError);
    EXPECT_TRUE(rooms->sentStreams.last()->closed);
    EXPECT_EQ(rooms->sentStreams.last()->chunkSizes.size(), 2);
}

TEST_F(RoomMeetMediaTest, FileArrivesWholeAtItsAnnouncedSize) {
    connect();
    // The announced 6 bytes equal "abc" and "def" together, so the file is complete when the
    // stream ends.
    auto r = rooms->openIncoming(u"mirt-file"_s, fileInfo(6));
    ASSERT_TRUE(r);
    r->chunk("abc");
    r->chunk("def");
    r->end();
    flush();
    ASSERT_EQ(files().size(), 1);
    EXPECT_EQ(files()[0], (MirtMeetFileReceived{u"F1"_s, u"u:2"_s, u"a.bin"_s, u"application/x-test"_s, "abcdef", 123}));
    EXPECT_EQ(media->receptionsInProgress(), 0);
}

TEST_F(RoomMeetMediaTest, FileReceptionLimits) {
    connect();
    // Announced past the limit: discarded at once.
    auto big = rooms->openIncoming(u"mirt-file"_s, fileInfo(kMirtMeetFileMaxBytes + 1, u"big"_s));
    EXPECT_TRUE(big->cancelled);
    // Ending short of its announced size.
    auto shortOne = rooms->openIncoming(u"mirt-file"_s, fileInfo(10, u"short"_s));
    shortOne->chunk("abc");
    // Three of ten bytes have come, and a file cut short is dropped without an event.
    shortOne->end();
    // No size: accepted at its end unless empty; the id falls back to "f" and a counter.
    auto unsized = rooms->openIncoming(u"mirt-file"_s, fileInfo(std::nullopt, QString()));
    unsized->chunk("xyz");
    unsized->end();
    auto empty = rooms->openIncoming(u"mirt-file"_s, fileInfo(std::nullopt, u"empty"_s));
    empty->end();
    // A stream error.
    auto broken = rooms->openIncoming(u"mirt-file"_s, fileInfo(3, u"broken"_s));
    broken->chunk("ab");
    broken->fail();
    flush();
    // Five streams were opened and one file came through. The four others end in different ways
    // without telling the meeting.
    ASSERT_EQ(files().size(), 1);
    EXPECT_EQ(files()[0].id, u"f1"_s);
    EXPECT_EQ(files()[0].bytes, "xyz");
    // Each of these endings must give its slot back, or failed transfers would gradually use up
    // the few that may run at once.
    EXPECT_EQ(media->receptionsInProgress(), 0);
}

TEST_F(RoomMeetMediaTest, FileSendingPastTheLimitWithoutAnnouncingIsDiscarded) {
    connect();
    auto r = rooms->openIncoming(u"mirt-file"_s, fileInfo(std::nullopt));
    const QByteArray slice(1024 * 1024, 'a');
    // 25 slices of 1 MiB reach 25 MiB exactly, which is still accepted; the single byte after them
    // goes over. With no announced size, the limit has to be kept by counting what arrives.
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(r->chunk(slice));
    EXPECT_FALSE(r->cancelled);
    r->chunk("b");
    EXPECT_TRUE(r->cancelled);
    // Ending a stream that was already discarded is refused and must not bring the file back.
    EXPECT_FALSE(r->end());
    flush();
    EXPECT_TRUE(files().isEmpty());
    EXPECT_EQ(media->receptionsInProgress(), 0);
}

TEST_F(RoomMeetMediaTest, AFourthConcurrentFileIsDroppedAndAStallIsAbandonedAfterFiveMinutes) {
    connect();
    auto a = rooms->openIncoming(u"mirt-file"_s, fileInfo(2, u"a"_s));
    // Puts 100 seconds between a and the next two, so that a reaches its time limit while b and c
    // still have 100 seconds left.
    clock.advance(100'000);
    auto b = rooms->openIncoming(u"mirt-file"_s, fileInfo(2, u"b"_s));
    auto c = rooms->openIncoming(u"mirt-file"_s, fileInfo(2, u"c"_s));
    // Three are already running, so this one is cancelled on opening and does not wait for a free
    // slot.
    auto d = rooms->openIncoming(u"mirt-file"_s, fileInfo(2, u"d"_s));
    EXPECT_TRUE(d->cancelled);
    EXPECT_EQ(media->receptionsInProgress(), 3);
    a->chunk("a");
    // 100,000 + 199,999 = 299,999 ms since a began, one short of the limit; the next millisecond
    // makes it 300,000.
    clock.advance(199'999);
    EXPECT_FALSE(a->cancelled);
    clock.advance(1);
    EXPECT_TRUE(a->cancelled);  // 300 s after it began, though it was not silent
    // The two left are b and c, which have been running for 200 seconds.
    EXPECT_EQ(media->receptionsInProgress(), 2);
    b->chunk("bb");
    b->end();
    flush();
    ASSERT_EQ(files().size(), 1);
    EXPECT_EQ(files()[0].id, u"b"_s);
    // A slot is free again.
    auto e = rooms->openIncoming(u"mirt-file"_s, fileInfo(2, u"e"_s));
    EXPECT_FALSE(e->cancelled);
    // Leaving aborts what is still coming in, and nothing arrives afterwards.
    await(media->disconnect());
    EXPECT_TRUE(c->cancelled);
    EXPECT_TRUE(e->cancelled);
    EXPECT_EQ(media->receptionsInProgress(), 0);
    // Goes well past the time limits that c and e would have had, to show that nothing is left
    // over from them after leaving.
    clock.advance(400'000);
    flush();
    EXPECT_EQ(files().size(), 1);
}

TEST_F(RoomMeetMediaTest, ScreenShareNeedsASourceAndWithdrawsOnFailure) {
    // Without a connection nothing happens.
    await(media->setScreenShareEnabled(true, true, u"1"_s));
    connect();
    try {
        await(media->setScreenShareEnabled(true, true, std::nullopt));
        ADD_FAILURE() << "no source, yet it shared";
    } catch (const MirtMediaUnavailable& e) {
        EXPECT_EQ(e.message(), u"請選擇要分享的畫面"_s);
    }
    // The refused call asked for a preview, but that wish must not stick when no sharing came of
    // it.
    EXPECT_FALSE(media->screenPreviewSafe());

    rooms->screenPublishFailure = {MediaRoomErrorKind::device, u"no display"_s};
    // The failure reaches the caller, and the checks below show that the state was put back as it
    // was before the call.
    EXPECT_THROW(await(media->setScreenShareEnabled(true, true, u":99"_s)), MirtError);
    EXPECT_FALSE(media->screenOn());
    EXPECT_FALSE(media->screenPreviewSafe());

    rooms->screenPublishFailure = {};
    // Starts a new record, so the count at the end belongs to the three calls that follow: share,
    // share again and stop.
    events.clear();
    await(media->setScreenShareEnabled(true, true, u":99"_s));
    EXPECT_TRUE(rooms->log.contains(u"publish screen :99 1920x1080@15 2500000"_s));
    EXPECT_TRUE(media->screenOn());
    EXPECT_TRUE(media->screenPreviewSafe());
    EXPECT_FALSE(media->snapshot()[0].screenTrack.isNull());
    // Already published: enabled again instead of a second track.
    await(media->setScreenShareEnabled(true, false, u":99"_s));
    EXPECT_TRUE(rooms->log.contains(u"screen on"_s));
    // The flag follows the latest call, which passed false, even though the same screen stays
    // shared.
    EXPECT_FALSE(media->screenPreviewSafe());
    await(media->setScreenShareEnabled(false, false, std::nullopt));
    EXPECT_FALSE(media->screenOn());
    flush();
    EXPECT_EQ(events.count(MirtMeetMediaEvent(MirtMeetChanged{false})), 3);
}

TEST_F(RoomMeetMediaTest, ScreenSourcesComeWithThumbnailsAndAreNeverPreviewSafe) {
    // One screen with a thumbnail and one window without, to cover both kinds and both outcomes
    // for the picture.
    rooms->screens = {{u":99"_s, u"畫面 1"_s, false, "png"}, {u"42"_s, u"視窗"_s, true, {}}};
    connect();
    const auto sources = await(media->screenSources());
    EXPECT_TRUE(rooms->log.contains(u"sources 320x180"_s));
    ASSERT_EQ(sources.size(), 2);
    EXPECT_EQ(sources[0], (MirtScreenSource{u":99"_s, u"畫面 1"_s, false, false, QByteArray("png")}));
    EXPECT_TRUE(sources[1].isWindow);
    EXPECT_FALSE(sources[1].previewSafe);
    // Empty image data turns into no thumbnail at all, so a caller can test for presence and need
    // not look at the size.
    EXPECT_FALSE(sources[1].thumbnail);
}

TEST_F(RoomMeetMediaTest, DevicesRaiseChangedAlsoWithoutAConnection) {
    // There is no room to act on yet, but the change is announced all the same.
    await(media->setMicEnabled(true));
    connect();
    await(media->setCameraEnabled(true));
    EXPECT_TRUE(rooms->log.contains(u"camera on 1280x720@30"_s));
    EXPECT_TRUE(media->camOn());
    flush();
    // One event for each of the two device calls; connecting in between adds none.
    EXPECT_EQ(events, (QList<MirtMeetMediaEvent>{MirtMeetChanged{false}, MirtMeetChanged{false}}));
}
