// The call media over a scripted room: which room events reach the call, leaving once and
// quietly, the participant tiles, the camera switch, the audio outputs, and the audio engine
// gate's rules with a scripted engine switch.
#include "features/call/media/mirt_audio_engine_gate.h"
#include "features/call/media/mirt_call_room_rules.h"
#include "features/call/media/mirt_room_calls.h"
#include "features/call/media/room_call_media.h"
#include "foundation/async/completer.h"
#include "support/await.h"
#include "support/fake_media_room.h"
#include "support/printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using T = MediaRoomEvent::Type;

// event.index() picks the name, so the array has to keep the order of the alternatives in
// MirtMediaEvent: index 2 gives "disconnected". A new alternative needs its name at the same
// place, or the lookup reads past the sixth entry.
QString callEventName(const MirtMediaEvent& event) {
    static const char* const names[] = {"joined", "left", "disconnected", "reconnecting", "reconnected", "changed"};
    return QString::fromLatin1(names[event.index()]);
}

// An engine switch that records each call in the room's log and fails as scripted.
struct RoomCallSwitch {
    explicit RoomCallSwitch(std::shared_ptr<FakeMediaRooms> r) : rooms(std::move(r)) {}
    std::shared_ptr<FakeMediaRooms> rooms;
    QList<bool> failures;  // consumed one per call; missing means success
    std::optional<Completer<void>> gate;  // when set, calls wait on it

    // The returned function captures this object by pointer, so the switch must stay alive for as
    // long as a gate may still call it.
    MirtAudioEngineGate::EngineSwitch make() {
        return [this](bool in, bool out) -> QCoro::Task<void> { return call(in, out); };
    }
    // The attempt is logged and its scripted outcome taken before any waiting. A test can
    // therefore see in the log that a switch has started while it is still held, and failures are
    // matched to calls in the order they start, not the order they end.
    QCoro::Task<void> call(bool in, bool out) {
        // A direction that is off is written as "-": call(false, true) logs "engine -/out" and
        // call(true, true) logs "engine in/out".
        rooms->log.append(u"engine %1/%2"_s.arg(in ? u"in"_s : u"-"_s, out ? u"out"_s : u"-"_s));
        const bool fail = !failures.isEmpty() && failures.takeFirst();
        if (gate) {
            auto waiting = gate->future();
            co_await waiting;
        }
        // Thrown after the wait, so a held call that is scripted to fail does so once the
        // completer has been completed.
        if (fail) throw MirtError(u"switch failed"_s);
    }
};

// The scripted rooms exist as soon as the fixture does, while the media is built by make(). A test
// can thus set a connect failure, remotes or audio outputs first, and must call make() before
// connect().
class RoomCallMediaTest : public ::testing::Test {
protected:
    // The default gate is created with false and an empty switch function. InertAwayFromApple
    // shows that such a gate does not run its switch, so the empty function is enough and no
    // "engine" entries mix with the room's log.
    void make(std::shared_ptr<MirtAudioEngineGate> gate = MirtAudioEngineGate::create(false, {})) {
        media = std::make_shared<RoomCallMedia>(std::move(gate), rooms->factory());
        // Subscribed before any connect, so events raised by the joining itself would be recorded
        // too. The last callback notes the end of the stream, which is how tests tell a closed
        // stream from one that is merely silent.
        sub = media->events().listen([this](const MirtMediaEvent& e) { events.append(callEventName(e)); },
                                     {}, [this] { closed = true; });
    }
    // The room comes from the fake's factory, so address and token are just values to pass
    // through; the token can be read back as lastToken.
    void connect(bool mic = false) { await(media->connect(u"http://127.0.0.1:1/room"_s, u"tok"_s, mic)); }
    // Sets the three text fields and leaves the audio and video lists empty, which is why the
    // tiles of such remotes are expected to have microphone and camera off.
    MediaParticipantInfo remote(const QString& identity, const QString& name, const QString& metadata = {}) {
        MediaParticipantInfo p;
        p.identity = identity;
        p.name = name;
        p.metadata = metadata;
        return p;
    }

    std::shared_ptr<FakeMediaRooms> rooms = FakeMediaRooms::create();
    // Null until make() has run.
    std::shared_ptr<RoomCallMedia> media;
    Subscription sub;
    QStringList events;
    bool closed = false;
};

TEST(RoomCallRules, RoomEventsMapToCallEvents) {
    // The reason is filled in for the disconnected rows, where it decides the result: the same
    // event type gives nothing for clientInitiated, as the user's own leaving is no lost call, and
    // "disconnected" for the three other reasons.
    const struct {
        T type;
        MediaDisconnectReason reason;
        const char* expected;  // empty: nothing
    } cases[] = {
        {T::reconnecting, {}, "reconnecting"},
        {T::reconnectAttempt, {}, "reconnecting"},
        {T::reconnected, {}, "reconnected"},
        {T::disconnected, MediaDisconnectReason::clientInitiated, ""},
        {T::disconnected, MediaDisconnectReason::removed, "disconnected"},
        {T::disconnected, MediaDisconnectReason::roomDeleted, "disconnected"},
        {T::disconnected, MediaDisconnectReason::other, "disconnected"},
        {T::participantConnected, {}, "joined"},
        {T::participantDisconnected, {}, "left"},
        {T::trackSubscribed, {}, "changed"},
        {T::trackUnsubscribed, {}, "changed"},
        {T::trackPublished, {}, "changed"},
        {T::trackUnpublished, {}, "changed"},
        {T::localTrackPublished, {}, "changed"},
        {T::localTrackUnpublished, {}, "changed"},
        {T::trackMuted, {}, "changed"},
        {T::trackUnmuted, {}, "changed"},
        {T::activeSpeakersChanged, {}, "changed"},
        {T::participantMetadataChanged, {}, "changed"},
        {T::participantNameChanged, {}, "changed"},
        {T::participantAttributesChanged, {}, ""},
        {T::participantPermissionsChanged, {}, ""},
        {T::roomMetadataChanged, {}, ""},
        {T::recordingStatusChanged, {}, ""},
        {T::dataReceived, {}, ""},
    };
    for (const auto& c : cases) {
        MediaRoomEvent event;
        event.type = c.type;
        event.reason = c.reason;
        const auto mapped = mirtCallMediaEventOf(event);
        // An unmapped event becomes a null QString and the expected "" an empty one. Qt compares
        // the two as equal, so a row that expects nothing passes exactly when no call event came
        // back.
        EXPECT_EQ(mapped ? callEventName(*mapped) : QString(), QString::fromLatin1(c.expected))
            << static_cast<int>(c.type);
    }
}

// The kind follows from the exact id, and the shown label from the kind. A system label is used
// for bluetooth when it says more than the id ("AirPods" gives 藍牙（AirPods）, "bluetooth" does not)
// and for unknown ids. "Wired-Headset" differs in case from the known id, so it counts as other,
// and with an empty label it gets the generic name.
TEST(RoomCallRules, OutputLabels) {
    const struct {
        const char16_t* id;
        const char16_t* label;
        const char16_t* shown;
        MirtAudioOutputKind kind;
    } cases[] = {
        {u"speaker", u"Speaker", u"喇叭", MirtAudioOutputKind::speaker},
        {u"earpiece", u"", u"聽筒", MirtAudioOutputKind::earpiece},
        {u"bluetooth", u"bluetooth", u"藍牙耳機", MirtAudioOutputKind::bluetooth},
        {u"bluetooth", u"", u"藍牙耳機", MirtAudioOutputKind::bluetooth},
        {u"bluetooth", u"AirPods", u"藍牙（AirPods）", MirtAudioOutputKind::bluetooth},
        {u"wired-headset", u"Jack", u"有線耳機", MirtAudioOutputKind::wiredHeadset},
        {u"alsa_output.pci-0000_00_1f.3.analog-stereo", u"Built-in Audio", u"Built-in Audio",
         MirtAudioOutputKind::other},
        {u"Wired-Headset", u"", u"音訊裝置", MirtAudioOutputKind::other},
    };
    for (const auto& c : cases) {
        const auto out = mirtCallAudioOutputOf({QString::fromUtf16(c.id), QString::fromUtf16(c.label)});
        ASSERT_TRUE(out);
        EXPECT_EQ(out->label, QString::fromUtf16(c.shown)) << out->id.toStdString();
        EXPECT_EQ(out->kind, c.kind) << out->id.toStdString();
    }
    // Selecting an output looks it up again by its id, so an entry without one could not be found
    // and is dropped even though it has a label.
    EXPECT_FALSE(mirtCallAudioOutputOf({QString(), u"nameless"_s}));
}

TEST_F(RoomCallMediaTest, ConnectsWithTheCallsRoomSettingsAndFastConnectOnlyWithTheMicrophone) {
    make();
    connect(true);
    // The listener goes on before the connect, so nothing the room reports while joining is
    // missed.
    EXPECT_EQ(rooms->log, (QStringList{u"listen"_s, u"connect mic"_s}));
    // ASSERT rather than EXPECT, because the next lines read through the optional and must not run
    // when it is empty.
    ASSERT_TRUE(rooms->lastFastConnect);
    EXPECT_TRUE(rooms->lastFastConnect->microphone);
    EXPECT_FALSE(rooms->lastFastConnect->camera);
    EXPECT_FALSE(rooms->lastFastConnect->screen);
    EXPECT_EQ(rooms->lastToken, u"tok"_s);
    const auto& camera = rooms->lastOptions.camera;
    EXPECT_EQ(std::tuple(camera.width, camera.height, camera.fps, camera.maxBitrate),
              std::tuple(1280, 720, 30, 1'700'000));
    EXPECT_TRUE(rooms->lastOptions.echoCancellation && rooms->lastOptions.noiseSuppression &&
                rooms->lastOptions.autoGainControl && rooms->lastOptions.dtx);
    EXPECT_FALSE(rooms->lastOptions.highPassFilter);
    // The microphone counts as on straight after the connect, with no call to setMicEnabled,
    // because it was part of the fast connect.
    EXPECT_TRUE(media->micOn());

    // A second set of rooms, so that lastFastConnect cannot be left over from the first connect;
    // here an empty value has to mean that the quiet connect asked for none.
    auto rooms2 = FakeMediaRooms::create();
    RoomCallMedia quiet(MirtAudioEngineGate::create(false, {}), rooms2->factory());
    await(quiet.connect(u"u"_s, u"t"_s, false));
    EXPECT_FALSE(rooms2->lastFastConnect);
    EXPECT_FALSE(quiet.micOn());
    await(quiet.disconnect());
}

TEST_F(RoomCallMediaTest, AConnectFailureKeepsItsKind) {
    rooms->connectFailure = {MediaRoomErrorKind::connectNotAllowed, u"token refused"_s};
    make();
    try {
        connect();
        FAIL() << "connect succeeded";
    } catch (const MirtMediaRoomError& error) {
        EXPECT_EQ(error.kind(), MediaRoomErrorKind::connectNotAllowed);
    }
    // After a failed connect the media can still be left without an error, and leaving ends its
    // event stream.
    await(media->disconnect());
    EXPECT_TRUE(closed);
}

TEST_F(RoomCallMediaTest, RoomEventsReachTheStreamAndAServerDisconnectIsReported) {
    make();
    connect();
    rooms->send(T::participantConnected);
    rooms->send(T::trackSubscribed);
    rooms->send(T::roomMetadataChanged);
    MediaRoomEvent gone;
    gone.type = T::disconnected;
    // The reason matters: with clientInitiated this event would be swallowed by the mapping and
    // the last entry below would be missing.
    gone.reason = MediaDisconnectReason::removed;
    rooms->send(gone);
    // Four events were sent and three arrive; roomMetadataChanged maps to nothing.
    EXPECT_EQ(events, (QStringList{u"joined"_s, u"changed"_s, u"disconnected"_s}));
}

TEST_F(RoomCallMediaTest, OwnDisconnectLeavesOnceInOrderQuietlyAndClosesTheStream) {
    make();
    connect();
    // Drops the "listen" and "connect" entries, so the comparison below sees the leaving alone.
    rooms->log.clear();
    // Both calls start before either is awaited, so the second finds the first still known to the
    // media. They must share one leaving, and awaiting the second first shows that it finishes
    // without its caller having waited for the other.
    auto first = media->disconnect();
    auto second = media->disconnect();
    await(std::move(second));
    await(std::move(first));
    // The listener is disposed before the room disconnects, so whatever the room emits while it
    // closes no longer reaches the stream. Each step appears once in spite of the two calls.
    EXPECT_EQ(rooms->log, (QStringList{u"dispose listener"_s, u"disconnect"_s, u"destroyed"_s}));
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(closed);

    // Nothing after it: no new room, nothing reported, no participants.
    await(media->disconnect());
    EXPECT_EQ(rooms->roomsMade, 1);
    EXPECT_TRUE(media->snapshot().isEmpty());
    EXPECT_EQ(media->remoteCount(), 0);
    // One media object serves one call: connecting again after leaving throws instead of making a
    // second room, as the unchanged count confirms.
    EXPECT_THROW(connect(), MirtMediaRoomError);
    EXPECT_EQ(rooms->roomsMade, 1);
}

TEST_F(RoomCallMediaTest, AnEventArrivingWhileLeavingIsDropped) {
    // The engine is held, so leaving first waits for the gate's release; the room still
    // delivers meanwhile.
    RoomCallSwitch engine{rooms};
    make(MirtAudioEngineGate::create(true, engine.make()));
    // Held while the switch has no completer yet, so this first switch-off runs straight through
    // and only the later release gets stuck.
    await(media->setAudioEngineHeld(true));
    connect();
    // From here a switch call waits for this completer, which stops disconnect() in the middle of
    // releasing the gate.
    engine.gate.emplace();
    // QCoro tasks start at once, so disconnect() has already run up to the waiting switch when it
    // returns and the state can be checked without awaiting it.
    auto leaving = media->disconnect();
    // These two checks prove that the test is inside the window it is about: the release has begun
    // and the listener is still on. Without them, events could be missing below simply because
    // nobody listened any more.
    ASSERT_TRUE(rooms->listenerLive());
    ASSERT_TRUE(rooms->log.contains(u"engine in/out"_s));
    rooms->send(T::participantConnected);
    MediaRoomEvent gone;
    gone.type = T::disconnected;
    rooms->send(gone);
    engine.gate->complete();
    await(std::move(leaving));
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(closed);
}

TEST_F(RoomCallMediaTest, SnapshotListsRemotesThenLocalWithNamesAvatarsAndTracks) {
    // An avatar needs metadata that is a JSON object with a non-empty string under "avatar". A
    // list, plain text, an empty text, a number and a bare JSON string each give none, and none of
    // them may break the snapshot.
    const struct {
        const char* metadata;
        std::optional<QString> avatar;
    } metadata[] = {
        {R"({"avatar":"https://img.test/a.png"})", u"https://img.test/a.png"_s},
        {R"({"avatar":""})", std::nullopt},
        {R"([{"avatar":"https://img.test/a.png"}])", std::nullopt},
        {"avatar: https://img.test/a.png", std::nullopt},
        {"", std::nullopt},
        {R"({"avatar":5})", std::nullopt},
        {R"("https://img.test/a.png")", std::nullopt},
    };
    for (const auto& m : metadata) {
        // The list grows by one per round, so the identities run u:7, u:8 and so on; the first
        // tile's user id of 7 is read from this text.
        rooms->remotes.append(remote(u"u:%1"_s.arg(rooms->remotes.size() + 7), u"阿明"_s, QString::fromUtf8(m.metadata)));
    }
    make();
    const auto before = media->snapshot();
    EXPECT_EQ(before.size(), 0);  // no room yet, so nobody
    connect();

    // A remote with an empty name, a live microphone and a subscribed camera, and a second
    // camera publication that is not subscribed.
    MediaParticipantInfo nameless = remote(u"guest-1"_s, {});
    MediaPublication mic;
    mic.source = MediaTrackSource::microphone;
    nameless.audio.append(mic);
    MediaPublication unsubscribed;
    unsubscribed.kind = MediaTrackKind::video;
    unsubscribed.source = MediaTrackSource::camera;
    MediaPublication camera = unsubscribed;
    camera.subscribed = true;
    camera.track = rooms->makeTrack(MediaTrackKind::video);
    // The unsubscribed camera comes first on purpose: a snapshot that took the first camera
    // publication would show a tile without a usable track.
    nameless.video = {unsubscribed, camera};
    rooms->remotes.append(nameless);
    rooms->localOnConnect.name.clear();
    // With the name empty on both sides, the tiles below show the difference: a remote falls back
    // to 成員, while the local tile keeps the empty name.
    rooms->local->name.clear();
    await(media->setCameraEnabled(true));

    const auto tiles = media->snapshot();
    // Seven remotes from the table, the guest and the local participant make nine tiles.
    ASSERT_EQ(tiles.size(), static_cast<qsizetype>(std::size(metadata)) + 2);
    // Remotes keep the room's order, so tile i belongs to row i of the table.
    for (qsizetype i = 0; i < static_cast<qsizetype>(std::size(metadata)); ++i) {
        EXPECT_EQ(tiles[i].avatar, metadata[i].avatar) << metadata[i].metadata;
        EXPECT_FALSE(tiles[i].micOn);
        EXPECT_FALSE(tiles[i].camOn);
    }
    EXPECT_EQ(tiles[0].userId, 7);
    // The guest was appended after the seven table rows, so it sits at index 7. Its identity
    // "guest-1" does not have the u:number form and yields no user id.
    const auto& guest = tiles[std::size(metadata)];
    EXPECT_EQ(guest.name, u"成員"_s);
    EXPECT_EQ(guest.userId, std::nullopt);
    EXPECT_TRUE(guest.micOn);
    EXPECT_TRUE(guest.camOn);
    EXPECT_EQ(guest.videoTrack, camera.track);
    EXPECT_FALSE(guest.mirror);
    const auto& me = tiles.last();
    EXPECT_TRUE(me.isLocal);
    EXPECT_EQ(me.name, QString());
    EXPECT_EQ(me.userId, 1);
    EXPECT_TRUE(me.camOn);
    // The local camera is mirrored, while the guest's tile above is not.
    EXPECT_TRUE(me.mirror);
    // The count is 7 + 1 = 8, since the local participant is left out although it has a tile.
    EXPECT_EQ(media->remoteCount(), static_cast<int>(std::size(metadata)) + 1);

    // Borrowed: the tracks go dead with the connection instead of dangling.
    ASSERT_TRUE(me.videoTrack.lock());
    await(media->disconnect());
    EXPECT_FALSE(me.videoTrack.lock());
    EXPECT_FALSE(guest.videoTrack.lock());
}

TEST_F(RoomCallMediaTest, MicrophoneAndCameraActOnlyOnceJoined) {
    make();
    // Before joining, both switches finish without an error and without effect: they are not
    // remembered for a later connect either, which is why the test asks again after it.
    await(media->setMicEnabled(true));
    await(media->setCameraEnabled(true));
    EXPECT_FALSE(rooms->log.contains(u"mic on"_s));
    EXPECT_FALSE(media->micOn());
    EXPECT_FALSE(media->camOn());

    connect();
    await(media->setMicEnabled(true));
    await(media->setCameraEnabled(true));
    EXPECT_TRUE(rooms->log.contains(u"mic on"_s));
    EXPECT_TRUE(rooms->log.contains(u"camera on 1280x720@30"_s));
    EXPECT_TRUE(media->micOn());
    EXPECT_TRUE(media->camOn());
    await(media->setCameraEnabled(false));
    EXPECT_FALSE(media->camOn());

    // Once joined, a failure of the room operation reaches the caller with the media layer's own
    // error type, here even for switching off.
    rooms->operationFailure = {MediaRoomErrorKind::device, u"no microphone"_s};
    EXPECT_THROW(await(media->setMicEnabled(false)), MirtMediaRoomError);
}

TEST_F(RoomCallMediaTest, FlipCameraCyclesTheCamerasAfterTheCameraWasOn) {
    make();
    connect();

    // Before the camera was first on: nothing, not even the one-camera failure.
    rooms->videoInputs = {{u"cam-a"_s, u"A"_s}};
    await(media->flipCamera());
    EXPECT_TRUE(events.isEmpty());

    // Having had the camera on once is what arms flipCamera; the same single-camera list that was
    // ignored above now leads to an error.
    await(media->setCameraEnabled(true));
    try {
        await(media->flipCamera());
        FAIL() << "flipped with one camera";
    } catch (const MirtMediaUnavailable& error) {
        EXPECT_EQ(error.message(), u"只有一顆鏡頭"_s);
    }
    EXPECT_TRUE(events.isEmpty());

    // The rows fit a rule of "place in the list plus one, wrapping": cam-c is at 2, and (2 + 1) %
    // 3 = 0 gives cam-a. An unknown or empty id acts like place -1 and also gives the first
    // camera.
    const struct {
        QString inUse;
        QString next;
    } cases[] = {
        {u"cam-c"_s, u"cam-a"_s},  // the third wraps to the first
        {u"cam-a"_s, u"cam-b"_s},
        {u"unplugged"_s, u"cam-a"_s},
        {QString(), u"cam-a"_s},
    };
    rooms->videoInputs = {{u"cam-a"_s, u"A"_s}, {u"cam-b"_s, u"B"_s}, {u"cam-c"_s, u"C"_s}};
    for (const auto& c : cases) {
        // Overwrites the device of the local camera publication that setCameraEnabled created,
        // which is where the flip reads the camera in use. Index 0 is valid only because the
        // camera is on.
        rooms->local->video[0].deviceId = c.inUse;
        // Cleared per row, so each flip is checked to report exactly one change.
        events.clear();
        await(media->flipCamera());
        EXPECT_EQ(rooms->log.last(), u"switch camera "_s + c.next) << c.inUse.toStdString();
        EXPECT_EQ(events, QStringList{u"changed"_s});
    }
}

TEST_F(RoomCallMediaTest, SelectingAnOutputFindsItAgainByIdOrFails) {
    rooms->audioOutputs = {{u"alsa-1"_s, u"Built-in"_s}, {QString(), u"ghost"_s}, {u"bluetooth"_s, u"Buds"_s}};
    make();
    const auto outputs = await(media->audioOutputs());
    // The entry without an id is left out, so the bluetooth output moves from index 2 of the
    // room's list to index 1 here.
    ASSERT_EQ(outputs.size(), 2);
    EXPECT_EQ(outputs[1].label, u"藍牙（Buds）"_s);

    // Read again with a new label: still the same output.
    rooms->audioOutputs[2].label = u"Buds Pro"_s;
    await(media->selectAudioOutput(outputs[1]));
    EXPECT_EQ(rooms->log.last(), u"output bluetooth"_s);

    // Takes away the bluetooth entry, so the output the test still holds no longer matches an id
    // in the list, which is read again on each selection.
    rooms->audioOutputs.removeLast();
    try {
        await(media->selectAudioOutput(outputs[1]));
        FAIL() << "selected a vanished output";
    } catch (const MirtMediaUnavailable& error) {
        EXPECT_EQ(error.message(), u"找不到聲音輸出裝置"_s);
    }
}

// The gate's rules, with a scripted engine switch.
class AudioEngineGateTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeMediaRooms> rooms = FakeMediaRooms::create();
    // Declared before the gate because the gate holds a function that points into it. Members are
    // destroyed in reverse order, so the gate goes first.
    RoomCallSwitch engine{rooms};
    std::shared_ptr<MirtAudioEngineGate> gate = MirtAudioEngineGate::create(true, engine.make());
    // The gate tells holders apart by object, so two separate shared pointers are enough to play
    // two calls.
    MirtAudioEngineGate::Holder older = std::make_shared<int>(1);
    MirtAudioEngineGate::Holder newer = std::make_shared<int>(2);
};

TEST_F(AudioEngineGateTest, HoldSwitchesOffAndOnlyTheHolderReleases) {
    await(gate->hold(older));
    // A second holder takes the gate over without a release in between. The switch-off runs again,
    // and from now on the older holder has no say.
    await(gate->hold(newer));
    await(gate->release(older));  // late release by the older object: nothing
    EXPECT_TRUE(gate->isHeldBy(newer));
    await(gate->release(newer));
    await(gate->release(newer));
    // Five calls leave three entries: two holds and the one release that counted. The older
    // object's release and the repeated one by the newer object did not touch the engine.
    EXPECT_EQ(rooms->log, (QStringList{u"engine -/-"_s, u"engine -/-"_s, u"engine in/out"_s}));
    EXPECT_FALSE(gate->needsRecovery());
}

TEST_F(AudioEngineGateTest, AFailedSwitchOnLeavesPlayoutOnlyAndIsRetriedByRecover) {
    await(gate->hold(older));
    // One scripted failure hits the full switch-on; the fallback to playout alone then succeeds.
    // That is why this release does not throw and the gate just remembers that recovery is due.
    engine.failures = {true};
    await(gate->release(older));
    EXPECT_EQ(rooms->log, (QStringList{u"engine -/-"_s, u"engine in/out"_s, u"engine -/out"_s}));
    EXPECT_TRUE(gate->needsRecovery());

    // While someone holds the gate, recovery waits.
    await(gate->hold(newer));
    rooms->log.clear();
    await(gate->recover());
    EXPECT_TRUE(rooms->log.isEmpty());
    // An ordinary release makes the full switch-on as well, and as it succeeds here it settles the
    // recovery left over from before.
    await(gate->release(newer));
    EXPECT_FALSE(gate->needsRecovery());

    await(gate->hold(older));
    // Both attempts of the next release fail, first "in/out" and then "-/out". With nothing left
    // to fall back on, the release throws, yet the need for recovery is still recorded.
    engine.failures = {true, true};
    EXPECT_THROW(await(gate->release(older)), MirtError);  // the playout-only switch failed too
    EXPECT_TRUE(gate->needsRecovery());
    rooms->log.clear();
    await(gate->recover());
    EXPECT_EQ(rooms->log, QStringList{u"engine in/out"_s});
    EXPECT_FALSE(gate->needsRecovery());
    rooms->log.clear();
    // With nothing left to recover, the call makes no switch at all, so it can be made before each
    // connect at no cost.
    await(gate->recover());
    EXPECT_TRUE(rooms->log.isEmpty());
}

TEST_F(AudioEngineGateTest, AFailedHoldSwitchesBackOnAndReports) {
    // A single failure: the switch-off fails and the switch back on, which follows at once,
    // succeeds. The caller still gets the error and does not become the holder.
    engine.failures = {true};
    EXPECT_THROW(await(gate->hold(older)), MirtError);
    EXPECT_FALSE(gate->isHeldBy(older));
    EXPECT_EQ(rooms->log, (QStringList{u"engine -/-"_s, u"engine in/out"_s}));
}

TEST_F(AudioEngineGateTest, InertAwayFromApple) {
    auto inert = MirtAudioEngineGate::create(false, engine.make());
    await(inert->hold(older));
    await(inert->release(older));
    await(inert->recover());
    EXPECT_TRUE(rooms->log.isEmpty());
    EXPECT_FALSE(inert->isHeldBy(older));
}

TEST_F(AudioEngineGateTest, TheCallMediaHoldsOnceReleasesOnLeavingAndTheNextConnectRecovers) {
    auto first = std::make_shared<RoomCallMedia>(gate, rooms->factory());
    await(first->setAudioEngineHeld(true));
    // The media remembers that it holds the gate, so asking twice makes one switch.
    await(first->setAudioEngineHeld(true));
    EXPECT_EQ(rooms->log, QStringList{u"engine -/-"_s});
    // Queued here but used up later: the connect has nothing to recover and makes no switch, so
    // the failure meets the release inside disconnect().
    engine.failures = {true};
    await(first->connect(u"u"_s, u"t"_s, false));
    await(first->disconnect());  // the release fails; leaving does not
    EXPECT_TRUE(gate->needsRecovery());
    rooms->log.clear();
    await(first->setAudioEngineHeld(true));  // after leaving: nothing
    EXPECT_TRUE(rooms->log.isEmpty());

    auto second = std::make_shared<RoomCallMedia>(gate, rooms->factory());
    await(second->connect(u"u"_s, u"t"_s, false));
    // Recovery runs after the listener is on and before the room connects, so the engine is whole
    // again by the time the new call joins.
    EXPECT_EQ(rooms->log, (QStringList{u"listen"_s, u"engine in/out"_s, u"connect"_s}));
    EXPECT_FALSE(gate->needsRecovery());
    await(second->disconnect());
}

TEST_F(AudioEngineGateTest, AFailedHoldThroughTheCallMediaClearsItsFlag) {
    auto media = std::make_shared<RoomCallMedia>(gate, rooms->factory());
    engine.failures = {true};
    EXPECT_THROW(await(media->setAudioEngineHeld(true)), MirtError);
    rooms->log.clear();
    await(media->setAudioEngineHeld(false));  // not held: nothing to release
    // Had the failed hold left the media's flag set, this call would count as a repeat and do
    // nothing, and the log would stay empty.
    await(media->setAudioEngineHeld(true));
    EXPECT_EQ(rooms->log, QStringList{u"engine -/-"_s});
    await(media->disconnect());
}

}  // namespace
