/*
 * Keeps one client in a media room over two halves: a control link carrying participants, packets
 * and streams, and a GStreamer session carrying audio and video. connect() opens the link, the
 * join answer brings the participant list up to date and starts the session, and the session's
 * published callback makes the room connected. Losing either half tears both down, and a timer
 * tries again until the waits run out. A generation number, raised at teardowns and attempts, lets
 * late callbacks see that they belong to an earlier connection. Events are queued to the event
 * loop and reach the listener on a later turn.
 */
#include "media/room/gst_media_room.h"

#include "media/room/gst_devices.h"
#include "media/room/gst_media_session.h"
#include "media/room/gst_room_track.h"
#include "media/room/room_control_link.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMetaObject>
#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUuid>

#include <utility>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcGstRoom, "velkin.media.room")

namespace {

// Waits before each attempt to rebuild a dropped connection; after the last one fails the room
// gives up with disconnected (other). About six seconds in all, well inside the control's grace.
constexpr int kRoomBackoffMs[] = {200, 400, 800, 1600, 3200};
// A participant speaks while its level stays above this; two quiet windows end it.
constexpr double kRoomSpeakingDbfs = -45.0;
constexpr int kRoomQuietWindows = 2;

// Events are built member by member: the record has no default for its texts.
struct RoomEventBuilder {
    explicit RoomEventBuilder(MediaRoomEvent::Type type) { event.type = type; }
    RoomEventBuilder& identity(const QString& v) {
        event.identity = v;
        return *this;
    }
    RoomEventBuilder& local(bool v) {
        event.isLocal = v;
        return *this;
    }
    RoomEventBuilder& sid(const QString& v) {
        event.trackSid = v;
        return *this;
    }
    RoomEventBuilder& source(MediaTrackSource v) {
        event.source = v;
        return *this;
    }
    RoomEventBuilder& reason(MediaDisconnectReason v) {
        event.reason = v;
        return *this;
    }
    RoomEventBuilder& topic(const QString& v) {
        event.topic = v;
        return *this;
    }
    RoomEventBuilder& data(const QByteArray& v) {
        event.data = v;
        return *this;
    }
    RoomEventBuilder& fromServer(bool v) {
        event.fromServer = v;
        return *this;
    }
    // Read at the end of a chain. The setters return an lvalue reference, so the record is copied
    // out before the temporary builder dies at the end of the full expression.
    MediaRoomEvent event;
};

// A mid is looked up per participant, so the identity in front keeps two participants' tracks
// apart: identity "anna" with mid "1" gives "anna/1".
QString roomTrackSid(const QString& identity, const QString& mid) {
    return identity + u'/' + mid;
}

MediaRoomError roomNotConnected() {
    return {MediaRoomErrorKind::invalidState, u"not connected"_s};
}
MediaRoomError roomNotBuilt() {
    return {MediaRoomErrorKind::other, u"not available in this build"_s};
}

// The handle listen() gives its caller: destroying it or calling dispose() ends the delivery. It
// shares the state with the room, so either of the two may go first.
class GstRoomListener final : public MediaRoomListener {
public:
    explicit GstRoomListener(std::shared_ptr<GstMediaRoom::ListenerState> state)
        : _state(std::move(state)) {}
    ~GstRoomListener() override { dispose(); }
    void dispose() override;

private:
    std::shared_ptr<GstMediaRoom::ListenerState> _state;
};

}  // namespace

// Shared by the room, the caller's handle and the queued events, so an event still in the queue
// can test live after the handle is gone or another listener has taken over.
struct GstMediaRoom::ListenerState {
    std::function<void(const MediaRoomEvent&)> onEvent;
    bool live = true;
};

// The destructor calls this as well. The state pointer is dropped at the end, so a second call
// returns at once.
void GstRoomListener::dispose() {
    if (!_state) return;
    _state->live = false;
    // Frees what the callback captured now, since the room and queued events may hold the state
    // for longer than the handle.
    _state->onEvent = nullptr;
    _state.reset();
}

GstMediaRoom::GstMediaRoom(const MediaRoomOptions& options, const MirtMediaTestSources* testSources)
    : _options(options) {
    // Copied, so the caller's object has to live only as long as the constructor runs.
    if (testSources) _test = *testSources;
}

GstMediaRoom::~GstMediaRoom() {
    // Set before the teardown so that emitEvent() and failIncoming() stay silent and no stream
    // callback runs out of the destructor. Calls already posted to this object are discarded by Qt
    // together with it.
    _ended = true;
    if (_listener) _listener->live = false;
    tearDownConnection();
}

std::unique_ptr<MediaRoomListener> GstMediaRoom::listen(
    std::function<void(const MediaRoomEvent&)> onEvent) {
    // One listener at a time: a second call silences the first, including for events already
    // queued to it.
    if (_listener) _listener->live = false;
    _listener = std::make_shared<ListenerState>();
    _listener->onEvent = std::move(onEvent);
    // On a room that has ended, the returned handle is dead from the start.
    if (_ended) _listener->live = false;
    return std::make_unique<GstRoomListener>(_listener);
}

// Runs fn on a later turn of the room's event loop, in posting order, or not at all if the room is
// destroyed first. Methods use it so that a caller's callback does not run inside the very call it
// answers.
void GstMediaRoom::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void GstMediaRoom::emitEvent(MediaRoomEvent event) {
    // An event that tells of the end must therefore be emitted before _ended is set, which is the
    // order finish() keeps. The listener is captured at this moment, so one installed later does
    // not receive earlier events.
    if (_ended) return;
    // Later, from the loop: the listener may call back into the room.
    post([listener = _listener, event = std::move(event)] {
        if (listener && listener->live && listener->onEvent) listener->onEvent(event);
    });
}

// done is kept in _connectDone and answered once, by whichever comes first of published(),
// attemptFailed(), finish() and disconnect().
void GstMediaRoom::connect(const QString& url, const QString& token,
                           std::optional<MediaFastConnect> fastConnect, MediaRoomDone done) {
    if (_used || _ended) {
        post([done] { done({MediaRoomErrorKind::invalidState, u"a room connects once"_s}); });
        return;
    }
    _used = true;
    _url = url;
    _token = token;
    _connectDone = std::move(done);
    // A track asked for together with the connection counts as published from the start. Switching
    // it off later clears the on flag alone and leaves the track published and muted.
    _micOn = fastConnect && fastConnect->microphone;
    _micPublished = _micOn;
    _cameraOn = fastConnect && fastConnect->camera;
    _cameraPublished = _cameraOn;
    _state = MediaConnectionState::connecting;
    attempt();
}

// Opens a fresh link under a new generation. The answer carries the number it was asked under: one
// asked as 5 is ignored once a teardown has made it 6.
void GstMediaRoom::attempt() {
    const quint64 generation = ++_generation;
    _control = new RoomControlLink(this);
    _control->open(QUrl(_url), _token,
                   [this, generation](const RoomControlFrame& f, const MediaRoomError& error) {
                       if (generation != _generation || _ended) return;
                       if (!error.ok()) return attemptFailed(generation, error);
                       joined(generation, f);
                   });
}

// Takes the join answer: local participant, then those who left, then those listed, then the room
// info, and last the media. The changes are announced only if the room was connected before; on a
// first connect the lists are filled without events.
void GstMediaRoom::joined(quint64 generation, const RoomControlFrame& f) {
    // Held in a lobby, the control lets us into the media service only once we are let in.
    if (!f.janus && f.participant.canSubscribe) {
        return attemptFailed(
            generation, {MediaRoomErrorKind::mediaTransport, u"no media service for this room"_s});
    }
    // Installed once the join is accepted, so a lost link reaches dropped() only from here on;
    // until then a failure comes through the callback given to open().
    _control->onFrame = [this](const RoomControlFrame& frame) { this->frame(frame); };
    _control->onLost = [this](const QString& why) { dropped(why); };
    const bool announce = _everConnected;
    applyLocal(f.participant, announce);
    // Participants gone while this client was away leave first, then the others are brought up
    // to date in the order the control lists them.
    const auto before = _remotes;
    // Walks the copy, because removeRemote() erases from _remotes.
    for (const auto& r : before) {
        const bool still =
            std::any_of(f.participants.begin(), f.participants.end(),
                        [&](const auto& p) { return p.identity == r.info.identity; });
        if (!still) removeRemote(r.info.identity, announce);
    }
    for (const auto& p : f.participants) applyRemote(p, announce);
    if (announce && (f.room.metadata != _roomInfo.metadata)) {
        _roomInfo = f.room;
        emitEvent(RoomEventBuilder(MediaRoomEvent::Type::roomMetadataChanged).event);
    }
    _roomInfo = f.room;
    if (!f.janus) return published(generation);  // connected, with no media until let in
    startSession(generation, *f.janus);
}

// Builds the session from the options and the current switches, so the microphone, camera and
// output choices carry over from one connection to the next. The caller makes sure that no session
// exists; tearDownConnection() is what removes the old one.
void GstMediaRoom::startSession(quint64 generation, const RoomControlJanus& janus) {
    GstMediaSession::Config config;
    config.janus = janus;
    config.identity = _local.identity;
    config.micOn = _micOn;
    config.cameraOn = _cameraOn;
    config.cameraDeviceId = _cameraDeviceId;
    config.media.echoCancellation = _options.echoCancellation;
    config.media.noiseSuppression = _options.noiseSuppression;
    config.media.autoGainControl = _options.autoGainControl;
    config.media.highPassFilter = _options.highPassFilter;
    config.media.dtx = _options.dtx;
    config.media.width = _options.camera.width;
    config.media.height = _options.camera.height;
    config.media.fps = _options.camera.fps;
    config.media.maxBitrate = _options.camera.maxBitrate;
    config.media.screenWidth = _options.screen.width;
    config.media.screenHeight = _options.screen.height;
    config.media.screenFps = _options.screen.fps;
    config.media.screenMaxBitrate = _options.screen.maxBitrate;
    config.media.outputDeviceId = _outputDeviceId;
    if (_test) {
        config.media.testSources = true;
        config.media.toneHz = _test->toneHz;
    }
    _session = new GstMediaSession(std::move(config), this);
    _session->onPublished = [this, generation] { published(generation); };
    _session->onFailed = [this, generation](const QString& why) {
        if (generation != _generation) return;
        // The state picks the path. Connected means a working room was lost, so the waits begin;
        // connecting or reconnecting means that this attempt did not get through.
        if (_state == MediaConnectionState::connected) return dropped(why);
        attemptFailed(generation, {MediaRoomErrorKind::mediaTransport, why});
    };
    _session->onRemoteTrack = [this](qint64 feed, const QString& mid,
                                     const std::shared_ptr<GstRoomTrack>& track) {
        remoteTrack(feed, mid, track);
    };
    _session->onRemoteFeedGone = [this](qint64 feed) { remoteFeedGone(feed); };
    _session->start();
    if (_screenOn) {
        // A share survives a reconnect; a display gone meanwhile ends it.
        QPointer<GstMediaRoom> self(this);
        // The guarded pointer covers a room destroyed before the answer arrives, the generation
        // one that has moved on to another connection; in both cases the answer is ignored.
        _session->setScreen(_screenSourceId, [self, generation](bool ok) {
            if (self && generation == self->_generation && !ok) self->dropScreenShare();
        });
    }
    if (const auto& meter = _session->micTrack()->meter()) {
        meter->onReading = [this](const GstAudioReading& r) { localReading(r.dbfs); };
    }
    // The participants were taken in before the session existed, when updateFeeds() returns
    // without doing anything, so their feeds are handed over here.
    updateFeeds();
}

// Called by the session when its media is up, and by joined() directly when there is no media
// service yet. It can therefore run twice on one connection: first to make the room connected in a
// lobby, then again once media has started.
void GstMediaRoom::published(quint64 generation) {
    if (generation != _generation || _ended) return;
    if (_state == MediaConnectionState::connected) {
        // Media started after a lobby: what was switched on meanwhile is published now.
        sendTracks();
        announceLocalTracks();
        return;
    }
    const bool reconnect = _everConnected;
    _everConnected = true;
    // Reset on success alone, so a later drop has all five waits ahead of it again, while failures
    // in a row keep using them up.
    _reconnectAttempt = 0;
    _state = MediaConnectionState::connected;
    // The link is new, so the list is sent again after a reconnect even when no switch was
    // touched.
    sendTracks();
    if (reconnect) {
        emitEvent(RoomEventBuilder(MediaRoomEvent::Type::reconnected).event);
        return;
    }
    // Without a session the announcement is left to the call that follows the start of the media.
    if (_session) announceLocalTracks();
    // Moved out and cleared so that no later path can answer it again. It is posted after the
    // track events, so a listener hears of the local tracks before the caller hears that connect()
    // succeeded.
    if (auto done = std::move(_connectDone)) {
        _connectDone = nullptr;
        post([done] { done({}); });
    }
}

// Reports the tracks flagged as published, whether or not they are switched on right now. The
// source, not a sid, tells which one is meant.
void GstMediaRoom::announceLocalTracks() {
    if (_micPublished)
        emitEvent(RoomEventBuilder(MediaRoomEvent::Type::localTrackPublished)
                      .identity(_local.identity)
                      .local(true)
                      .source(MediaTrackSource::microphone)
                      .event);
    if (_cameraPublished)
        emitEvent(RoomEventBuilder(MediaRoomEvent::Type::localTrackPublished)
                      .identity(_local.identity)
                      .local(true)
                      .source(MediaTrackSource::camera)
                      .event);
    if (_screenPublished)
        emitEvent(RoomEventBuilder(MediaRoomEvent::Type::localTrackPublished)
                      .identity(_local.identity)
                      .local(true)
                      .source(MediaTrackSource::screenShare)
                      .event);
}

// Ends one attempt. Before the first success there is no retry: the room ends and connect()'s
// callback gets the error. After it, the failure leads either to the next wait through dropped()
// or to the end of the room.
void GstMediaRoom::attemptFailed(quint64 generation, const MediaRoomError& error) {
    if (generation != _generation || _ended) return;
    tearDownConnection();
    if (!_everConnected) {
        // The first connect reports its failure; the room is spent.
        _ended = true;
        _state = MediaConnectionState::disconnected;
        // Silences the listener as well, so the caller learns of the failure through its callback
        // alone.
        if (_listener) _listener->live = false;
        if (auto done = std::move(_connectDone)) {
            _connectDone = nullptr;
            post([done, error] { done(error); });
        }
        return;
    }
    // A refusal ends the room at once, without using up the remaining waits. The counter was
    // raised before this attempt began: after the last wait of 3200 ms it stands at 5, the size of
    // the table, and a failure then is final.
    if (error.kind == MediaRoomErrorKind::connectNotAllowed ||
        _reconnectAttempt >= int(std::size(kRoomBackoffMs))) {
        return finish(MediaDisconnectReason::other, true);
    }
    dropped(error.message);
}

// Starts an outage or goes on with one. The reconnecting event goes out once per outage, on the
// first drop. A link lost after the join but before the media is up also comes here, so even a
// first connect can pass through a wait.
void GstMediaRoom::dropped(const QString& why) {
    if (_ended) return;
    qCInfo(lcGstRoom) << "connection dropped:" << why;
    tearDownConnection();
    if (_state != MediaConnectionState::reconnecting) {
        _state = MediaConnectionState::reconnecting;
        emitEvent(RoomEventBuilder(MediaRoomEvent::Type::reconnecting).event);
    }
    // attemptFailed() makes the same test, but a link lost between joining and publishing comes
    // straight here, and the index below must stay inside the table.
    if (_reconnectAttempt >= int(std::size(kRoomBackoffMs)))
        return finish(MediaDisconnectReason::other, true);
    // The first drop waits 200 ms and leaves the counter at 1; the fifth in a row waits 3200 ms
    // and leaves it at 5.
    const int wait = kRoomBackoffMs[_reconnectAttempt++];
    // A disconnect or another teardown during the wait raises the number, and the timer then does
    // nothing.
    const quint64 generation = ++_generation;
    QTimer::singleShot(wait, this, [this, generation] {
        if (generation != _generation || _ended) return;
        emitEvent(RoomEventBuilder(MediaRoomEvent::Type::reconnectAttempt).event);
        attempt();
    });
}

// Drops both halves of the connection but keeps what the next one is built from: the participants'
// records, the switches and the chosen devices. The generation goes up first, so callbacks of the
// old connection are stale before anything is closed. Called again with nothing open, it finds
// null pointers and passes over them.
void GstMediaRoom::tearDownConnection() {
    ++_generation;
    // Answered here because screenStarted() will find an old generation and stay silent. The
    // exchange leaves the slot empty, so there is a single answer and the next share can start.
    if (auto starting = std::exchange(_screenStarting, nullptr)) {
        post([starting] { starting({}, {MediaRoomErrorKind::cancelled, u"the connection ended"_s}); });
    }
    // What was coming in on this connection cannot go on on the next one.
    failIncoming();
    if (_control) {
        // Cleared before close(), so that whatever closing reports, it does not come back as a
        // fresh drop and start a second round of waits.
        _control->onFrame = nullptr;
        _control->onLost = nullptr;
        _control->close();
        _control->deleteLater();
        _control = nullptr;
    }
    if (_session) {
        // Cleared for the same reason: the session lives until the next turn of the loop, and
        // nothing it still reports may reach the room.
        _session->onPublished = nullptr;
        _session->onFailed = nullptr;
        _session->onRemoteTrack = nullptr;
        _session->onRemoteFeedGone = nullptr;
        // Often called from inside one of its sockets' signals: deleted on the next turn.
        _session->deleteLater();
        _session = nullptr;
    }
    // The tracks die with their connection: borrowed references now lock to null.
    for (auto& r : _remotes) {
        const auto mids = r.tracks.keys();
        r.tracks.clear();
        for (const auto& mid : mids) {
            emitEvent(RoomEventBuilder(MediaRoomEvent::Type::trackUnsubscribed)
                          .identity(r.info.identity)
                          .sid(roomTrackSid(r.info.identity, mid))
                          .event);
        }
    }
}

// Ends the room for good, with no further attempt. The order matters: the teardown's unsubscribed
// events come before the disconnected event, and _ended is set after both, since emitEvent() drops
// everything from then on.
void GstMediaRoom::finish(MediaDisconnectReason reason, bool tellListener) {
    if (_ended) return;
    tearDownConnection();
    _state = MediaConnectionState::disconnected;
    if (tellListener)
        emitEvent(RoomEventBuilder(MediaRoomEvent::Type::disconnected).reason(reason).event);
    _ended = true;
    // Still set when the control ends the room before the first connect was completed.
    if (auto done = std::move(_connectDone)) {
        _connectDone = nullptr;
        post([done] { done({MediaRoomErrorKind::cancelled, u"disconnected"_s}); });
    }
}

// The caller's own way out, so there is no disconnected event: the listener is silenced first,
// which also stops events already in the queue. done is posted even if the room had ended before,
// so a caller waiting for it gets its answer.
void GstMediaRoom::disconnect(std::function<void()> done) {
    if (_listener) _listener->live = false;
    _incoming.clear();  // no stream callback runs inside the caller's disconnect()
    if (!_ended) {
        tearDownConnection();
        _ended = true;
        _state = MediaConnectionState::disconnected;
        if (auto connectDone = std::move(_connectDone)) {
            _connectDone = nullptr;
            post([connectDone] {
                connectDone({MediaRoomErrorKind::cancelled, u"disconnected"_s});
            });
        }
    }
    if (done) post(std::move(done));
}

// --- the control's frames ---

void GstMediaRoom::frame(const RoomControlFrame& f) {
    using T = RoomControlFrame::Type;
    switch (f.type) {
        case T::participantJoined:
        case T::participantUpdated:
            if (f.participant.identity == _local.identity)
                applyLocal(f.participant, true);
            else
                applyRemote(f.participant, true);
            // The participant's feed, its tracks or this client's right to receive may have
            // changed with the frame, and each of them decides which feeds are wanted.
            updateFeeds();
            break;
        case T::participantLeft:
            removeRemote(f.identity, true);
            updateFeeds();
            break;
        case T::roomUpdated: {
            // The old info is kept for the two comparisons, so one update can give two events,
            // one, or none.
            const auto before = _roomInfo;
            _roomInfo = f.room;
            if (before.metadata != f.room.metadata)
                emitEvent(RoomEventBuilder(MediaRoomEvent::Type::roomMetadataChanged).event);
            if (before.recording != f.room.recording)
                emitEvent(RoomEventBuilder(MediaRoomEvent::Type::recordingStatusChanged).event);
            break;
        }
        case T::packet:
            // A packet without a sender came from the server: the identity is then empty and
            // fromServer is true.
            emitEvent(RoomEventBuilder(MediaRoomEvent::Type::dataReceived)
                          .identity(f.from.value_or(QString()))
                          .topic(f.topic)
                          .data(f.payload)
                          .fromServer(!f.from.has_value())
                          .event);
            break;
        case T::streamOpen:
        case T::streamChunk:
        case T::streamClose:
            streamFrame(f);
            break;
        // The server ended the membership, so this goes to finish() and not to the waits. A reason
        // other than the two texts tested here is reported as other.
        case T::leave: {
            MediaDisconnectReason reason = MediaDisconnectReason::other;
            if (f.reason == u"removed") reason = MediaDisconnectReason::removed;
            if (f.reason == u"room_deleted") reason = MediaDisconnectReason::roomDeleted;
            finish(reason, true);
            break;
        }
        // A mute frame carries the mid of the track in its topic field.
        case T::mute: serverMuted(f.topic); break;
        case T::janus:
            // Let in from a lobby: the media starts over the link already open and under its
            // generation. Ignored when a session is running.
            if (!_session && f.janus) startSession(_generation, *f.janus);
            break;
        case T::joined:
        case T::refused:
        case T::pong:
        case T::other:
            break;
    }
}

// The server muted one of our tracks: it is muted here as the user would, so the others are told
// by the usual tracks frame. Nothing is ever unmuted from afar.
void GstMediaRoom::serverMuted(const QString& mid) {
    // The mid is compared with that of each local track. A track already off is passed over, so a
    // repeated mute changes nothing and sends nothing.
    if (!_session || _state != MediaConnectionState::connected) return;
    if (_micOn && mid == _session->micMid()) setMicrophoneEnabled(false, [](const MediaRoomError&) {});
    if (_cameraOn && mid == _session->cameraMid()) {
        setCameraEnabled(false, {}, [](const MediaRoomError&) {});
    }
    if (_screenOn && mid == _session->screenMid())
        setScreenShareEnabled(false, [](const MediaRoomError&) {});
}

// Stores the new record first, then compares it with the old one and emits one event per kind of
// change. An empty old identity means there was no record yet, so there is nothing to compare.
void GstMediaRoom::applyLocal(const RoomControlParticipant& now, bool announce) {
    const auto before = _local;
    _local = now;
    if (!announce || before.identity.isEmpty()) return;
    // The type given here is a placeholder; typed() replaces it before anything is emitted.
    const auto base = RoomEventBuilder(MediaRoomEvent::Type::reconnecting)
                          .identity(now.identity)
                          .local(true)
                          .event;
    auto typed = [&](MediaRoomEvent::Type type) {
        MediaRoomEvent e = base;
        e.type = type;
        emitEvent(e);
    };
    if (before.name != now.name) typed(MediaRoomEvent::Type::participantNameChanged);
    if (before.metadata != now.metadata) typed(MediaRoomEvent::Type::participantMetadataChanged);
    if (before.attributes != now.attributes)
        typed(MediaRoomEvent::Type::participantAttributesChanged);
    if (before.canPublish != now.canPublish || before.canSubscribe != now.canSubscribe ||
        before.canPublishData != now.canPublishData ||
        before.canUpdateMetadata != now.canUpdateMetadata) {
        typed(MediaRoomEvent::Type::participantPermissionsChanged);
    }
}

// Adds or updates a participant, matched by identity. After a reconnect one that stayed in the
// room is found again, so the listener is told the differences and not a new arrival.
void GstMediaRoom::applyRemote(const RoomControlParticipant& now, bool announce) {
    Remote* r = remoteByIdentity(now.identity);
    if (!r) {
        // A newcomer starts with no received tracks; those arrive through remoteTrack() once its
        // feed has been taken.
        _remotes.append(Remote{now, {}, false, 0});
        if (!announce) return;
        emitEvent(RoomEventBuilder(MediaRoomEvent::Type::participantConnected)
                      .identity(now.identity)
                      .event);
        for (const auto& t : now.tracks) {
            emitEvent(RoomEventBuilder(MediaRoomEvent::Type::trackPublished)
                          .identity(now.identity)
                          .sid(roomTrackSid(now.identity, t.mid))
                          .source(t.source)
                          .event);
        }
        return;
    }
    // A copy, because the stored record is overwritten next and the comparisons below need both.
    const auto before = r->info;
    r->info = now;
    if (before.feed != now.feed) {
        // Another feed: what was received from the old one is gone.
        for (const auto& mid : r->tracks.keys()) {
            emitEvent(RoomEventBuilder(MediaRoomEvent::Type::trackUnsubscribed)
                          .identity(now.identity)
                          .sid(roomTrackSid(now.identity, mid))
                          .event);
        }
        r->tracks.clear();
    }
    if (!announce) return;
    auto typed = [&](MediaRoomEvent::Type type) {
        emitEvent(RoomEventBuilder(type).identity(now.identity).event);
    };
    if (before.name != now.name) typed(MediaRoomEvent::Type::participantNameChanged);
    if (before.metadata != now.metadata) typed(MediaRoomEvent::Type::participantMetadataChanged);
    if (before.attributes != now.attributes)
        typed(MediaRoomEvent::Type::participantAttributesChanged);
    if (before.canPublish != now.canPublish || before.canSubscribe != now.canSubscribe ||
        before.canPublishData != now.canPublishData ||
        before.canUpdateMetadata != now.canUpdateMetadata) {
        typed(MediaRoomEvent::Type::participantPermissionsChanged);
    }
    // Tracks are matched by mid. If mids 0 and 1 were listed and now 0, muted, and 2 are, this
    // loop emits trackMuted for 0 and trackPublished for 2, and the next one trackUnpublished for
    // 1.
    for (const auto& t : now.tracks) {
        const auto old = std::find_if(before.tracks.begin(), before.tracks.end(),
                                      [&](const auto& b) { return b.mid == t.mid; });
        const QString sid = roomTrackSid(now.identity, t.mid);
        // A track that is new and already muted gives trackPublished alone; its muted state is
        // read from the participant's record.
        if (old == before.tracks.end()) {
            emitEvent(RoomEventBuilder(MediaRoomEvent::Type::trackPublished)
                          .identity(now.identity)
                          .sid(sid)
                          .source(t.source)
                          .event);
        } else if (old->muted != t.muted) {
            emitEvent(RoomEventBuilder(t.muted ? MediaRoomEvent::Type::trackMuted
                                               : MediaRoomEvent::Type::trackUnmuted)
                          .identity(now.identity)
                          .sid(sid)
                          .source(t.source)
                          .event);
        }
    }
    for (const auto& b : before.tracks) {
        const bool still = std::any_of(now.tracks.begin(), now.tracks.end(),
                                       [&](const auto& t) { return t.mid == b.mid; });
        if (still) continue;
        const QString sid = roomTrackSid(now.identity, b.mid);
        // remove() tells whether the track was being received. If it was, the unsubscribed event
        // goes out before the unpublished one.
        if (r->tracks.remove(b.mid)) {
            emitEvent(RoomEventBuilder(MediaRoomEvent::Type::trackUnsubscribed)
                          .identity(now.identity)
                          .sid(sid)
                          .event);
        }
        emitEvent(RoomEventBuilder(MediaRoomEvent::Type::trackUnpublished)
                      .identity(now.identity)
                      .sid(sid)
                      .source(b.source)
                      .event);
    }
}

void GstMediaRoom::removeRemote(const QString& identity, bool announce) {
    const auto it = std::find_if(_remotes.begin(), _remotes.end(),
                                 [&](const Remote& r) { return r.info.identity == identity; });
    if (it == _remotes.end()) return;
    // Mids and speaking state are read before the erase, which invalidates the iterator. They are
    // needed for the events that follow.
    const auto mids = it->tracks.keys();
    const bool wasSpeaking = it->speaking;
    _remotes.erase(it);
    if (!announce) return;
    for (const auto& mid : mids) {
        emitEvent(RoomEventBuilder(MediaRoomEvent::Type::trackUnsubscribed)
                      .identity(identity)
                      .sid(roomTrackSid(identity, mid))
                      .event);
    }
    emitEvent(
        RoomEventBuilder(MediaRoomEvent::Type::participantDisconnected).identity(identity).event);
    // No more readings will come for someone who has left, so the change in the set of speakers
    // has to be reported here.
    if (wasSpeaking) emitEvent(RoomEventBuilder(MediaRoomEvent::Type::activeSpeakersChanged).event);
}

// Works out the whole set of wanted feeds anew and hands it over, so callers need not track what
// changed. A participant without a feed or without tracks adds nothing to it, and without the
// right to subscribe the set is empty.
void GstMediaRoom::updateFeeds() {
    if (!_session) return;
    QSet<qint64> feeds;
    // An empty identity means that no local record has arrived, and then the missing right is not
    // held against receiving.
    const bool mayReceive = _local.canSubscribe || _local.identity.isEmpty();
    for (const auto& r : std::as_const(_remotes)) {
        if (mayReceive && r.info.feed && !r.info.tracks.isEmpty()) feeds.insert(*r.info.feed);
    }
    _session->setRemoteFeeds(feeds);
}

// Files a received track under the participant that owns the feed. A feed that matches no
// participant, for instance one who has just left, is ignored.
void GstMediaRoom::remoteTrack(qint64 feed, const QString& mid,
                               const std::shared_ptr<GstRoomTrack>& track) {
    Remote* r = remoteByFeed(feed);
    if (!r) return;
    // Without Janus's mapping the mid stands for the kind; take the participant's first such.
    QString key = mid;
    // With tracks 0 (audio), 1 (camera) and 2 (screen) in the record, a mid of "video" is filed
    // under 1. If no track of that kind is listed, the word itself stays as the key.
    if (key == u"audio" || key == u"video") {
        const auto kind = key == u"audio" ? MediaTrackKind::audio : MediaTrackKind::video;
        for (const auto& t : std::as_const(r->info.tracks)) {
            if (t.kind == kind) {
                key = t.mid;
                break;
            }
        }
    }
    r->tracks.insert(key, track);
    const QString identity = r->info.identity;
    // The callback holds the identity and key by value and looks the participant up again at each
    // reading, because a pointer into _remotes goes stale when the list changes.
    if (const auto& meter = track->meter()) {
        meter->onReading = [this, identity, key](const GstAudioReading& reading) {
            this->reading(identity, key, reading.dbfs, reading.hz);
        };
    }
    emitEvent(RoomEventBuilder(MediaRoomEvent::Type::trackSubscribed)
                  .identity(identity)
                  .sid(roomTrackSid(identity, key))
                  .event);
}

// Only the received tracks go. The participant and its published tracks stay listed until the
// control says otherwise, now shown as not subscribed.
void GstMediaRoom::remoteFeedGone(qint64 feed) {
    Remote* r = remoteByFeed(feed);
    if (!r) return;
    const auto mids = r->tracks.keys();
    r->tracks.clear();
    for (const auto& mid : mids) {
        emitEvent(RoomEventBuilder(MediaRoomEvent::Type::trackUnsubscribed)
                      .identity(r->info.identity)
                      .sid(roomTrackSid(r->info.identity, mid))
                      .event);
    }
}

void GstMediaRoom::reading(const QString& identity, const QString& mid, double dbfs, double hz) {
    if (_ended) return;
    // The test hook comes before the lookup, so it also gets readings for an identity no longer in
    // the list.
    if (_test && _test->onOutput) _test->onOutput(identity, roomTrackSid(identity, mid), dbfs, hz);
    Remote* r = remoteByIdentity(identity);
    if (!r) return;
    const bool loud = dbfs > kRoomSpeakingDbfs;
    r->quietReadings = loud ? 0 : r->quietReadings + 1;
    // One loud reading starts speech at once, while ending it takes two quiet ones in a row.
    // Against the limit of -45, a reading of -30 starts it, a following -50 makes the count 1 and
    // keeps it, and another -50 makes it 2 and ends it. A loud one in between would set the count
    // back to 0.
    const bool speaking = loud || (r->speaking && r->quietReadings < kRoomQuietWindows);
    if (speaking == r->speaking) return;
    r->speaking = speaking;
    emitEvent(RoomEventBuilder(MediaRoomEvent::Type::activeSpeakersChanged).event);
}

void GstMediaRoom::localReading(double dbfs) {
    if (_ended) return;
    // With the microphone off, any level counts as quiet, so a user who mutes in mid-sentence
    // stops being a speaker after two more readings.
    const bool loud = _micOn && dbfs > kRoomSpeakingDbfs;
    _localQuiet = loud ? 0 : _localQuiet + 1;
    const bool speaking = loud || (_localSpeaking && _localQuiet < kRoomQuietWindows);
    if (speaking == _localSpeaking) return;
    _localSpeaking = speaking;
    emitEvent(RoomEventBuilder(MediaRoomEvent::Type::activeSpeakersChanged).event);
}

// Sends the complete list of published tracks, not a change to it. A track that is switched off
// stays listed with its muted flag set: a camera turned off after publishing goes out as muted.
// Without a link or a session nothing is sent, and published() sends the list once media is up.
void GstMediaRoom::sendTracks() {
    if (!_control || !_session) return;
    QList<RoomControlTrack> tracks;
    // Until the session has given the track a mid there is nothing the others could refer to it
    // by, so it is left out.
    if (_micPublished && !_session->micMid().isEmpty()) {
        tracks.append(
            {_session->micMid(), MediaTrackKind::audio, MediaTrackSource::microphone, !_micOn});
    }
    if (_cameraPublished && !_session->cameraMid().isEmpty()) {
        tracks.append(
            {_session->cameraMid(), MediaTrackKind::video, MediaTrackSource::camera, !_cameraOn});
    }
    if (_screenPublished && !_session->screenMid().isEmpty()) {
        tracks.append({_session->screenMid(), MediaTrackKind::video, MediaTrackSource::screenShare,
                       !_screenOn});
    }
    _control->send(roomControlTracksFrame(tracks));
}

// --- what callers read ---

std::optional<QString> GstMediaRoom::roomMetadata() const {
    // Null before a connection has succeeded once and in a room whose first connect failed. After
    // a connected room has ended, the last known metadata can still be read.
    if (_state == MediaConnectionState::disconnected && !_everConnected) return std::nullopt;
    return _roomInfo.metadata;
}

// Joins what the control says of a participant with what the media has delivered. A published
// track that is not being received is listed all the same, with subscribed false and no track
// reference.
MediaParticipantInfo GstMediaRoom::remoteInfo(const Remote& r) const {
    MediaParticipantInfo p;
    p.identity = r.info.identity;
    p.name = r.info.name;
    p.metadata = r.info.metadata;
    p.attributes = r.info.attributes;
    p.speaking = r.speaking;
    p.canSubscribe = r.info.canSubscribe;
    for (const auto& t : r.info.tracks) {
        MediaPublication pub;
        pub.sid = roomTrackSid(r.info.identity, t.mid);
        pub.kind = t.kind;
        pub.source = t.source;
        pub.muted = t.muted;
        const auto track = r.tracks.value(t.mid);
        pub.subscribed = bool(track);
        if (track) pub.track = MediaTrackRef(std::static_pointer_cast<MediaTrack>(track));
        (t.kind == MediaTrackKind::audio ? p.audio : p.video).append(pub);
    }
    return p;
}

QList<MediaParticipantInfo> GstMediaRoom::remoteParticipants() const {
    QList<MediaParticipantInfo> out;
    // The records are still held after the end, but callers see an empty list.
    if (_ended) return out;
    for (const auto& r : _remotes) out.append(remoteInfo(r));
    return out;
}

std::optional<MediaParticipantInfo> GstMediaRoom::localParticipant() const {
    // Available from the first success until the end of the room, and so also while it is
    // reconnecting.
    if (!_everConnected || _ended) return std::nullopt;
    MediaParticipantInfo p;
    p.identity = _local.identity;
    p.name = _local.name;
    p.metadata = _local.metadata;
    p.attributes = _local.attributes;
    p.isLocal = true;
    p.speaking = _localSpeaking;
    p.microphoneEnabled = _micOn;
    p.cameraEnabled = _cameraOn;
    p.screenShareEnabled = _screenPublished && _screenOn;
    p.canSubscribe = _local.canSubscribe;
    // Between connections there is no session and thus no track to refer to: the track lists are
    // then empty, while the enabled flags above still show what the user chose.
    if (_micPublished && _session) {
        p.audio.append({roomTrackSid(_local.identity, _session->micMid()),
                        MediaTrackKind::audio,
                        MediaTrackSource::microphone,
                        !_micOn,
                        true,
                        MediaTrackRef(std::static_pointer_cast<MediaTrack>(_session->micTrack())),
                        {}});
    }
    if (_cameraPublished && _session) {
        p.video.append(
            {roomTrackSid(_local.identity, _session->cameraMid()), MediaTrackKind::video,
             MediaTrackSource::camera, !_cameraOn, true,
             MediaTrackRef(std::static_pointer_cast<MediaTrack>(_session->cameraTrack())),
             _cameraDeviceId});
    }
    if (_screenPublished && _session) {
        p.video.append(
            {roomTrackSid(_local.identity, _session->screenMid()), MediaTrackKind::video,
             MediaTrackSource::screenShare, !_screenOn, true,
             MediaTrackRef(std::static_pointer_cast<MediaTrack>(_session->screenTrack())),
             _screenSourceId});
    }
    return p;
}

// --- local publishing ---

void GstMediaRoom::setMicrophoneEnabled(bool on, MediaRoomDone done) {
    // Only the connected state passes, so a switch is refused while the room is reconnecting too.
    if (_state != MediaConnectionState::connected) {
        post([done] { done(roomNotConnected()); });
        return;
    }
    if (!_session) {
        // In a lobby: published once the media service lets us in.
        _micOn = on;
        // Once set, the flag stays: switched on and off again in the lobby, the track is later
        // published as muted.
        _micPublished = _micPublished || on;
        post([done] { done({}); });
        return;
    }
    if (on != _micOn) {
        _micOn = on;
        _session->setMicOn(on);
        // The type is a placeholder again, chosen below before the event is emitted.
        const auto base = RoomEventBuilder(MediaRoomEvent::Type::reconnecting)
                              .identity(_local.identity)
                              .local(true)
                              .sid(roomTrackSid(_local.identity, _session->micMid()))
                              .source(MediaTrackSource::microphone)
                              .event;
        MediaRoomEvent e = base;
        // The first switch to on publishes the track. After that it stays published, and switching
        // means muting and unmuting.
        if (on && !_micPublished) {
            _micPublished = true;
            e.type = MediaRoomEvent::Type::localTrackPublished;
            emitEvent(e);
        } else if (_micPublished) {
            e.type = on ? MediaRoomEvent::Type::trackUnmuted : MediaRoomEvent::Type::trackMuted;
            emitEvent(e);
        }
        sendTracks();
    }
    post([done] { done({}); });
}

void GstMediaRoom::setCameraEnabled(bool on, const MediaCameraCapture& capture,
                                    MediaRoomDone done) {
    if (_state != MediaConnectionState::connected) {
        post([done] { done(roomNotConnected()); });
        return;
    }
    if (!_session) {
        _cameraOn = on;
        _cameraPublished = _cameraPublished || on;
        // An empty device id keeps the earlier choice.
        if (on && !capture.deviceId.isEmpty()) _cameraDeviceId = capture.deviceId;
        post([done] { done({}); });
        return;
    }
    // Asking for another device while the camera is already on changes nothing here, because the
    // state is the same; switchCamera() handles that case.
    if (on != _cameraOn) {
        _cameraOn = on;
        if (on && !capture.deviceId.isEmpty()) _cameraDeviceId = capture.deviceId;
        _session->setCameraOn(on, _cameraDeviceId);
        MediaRoomEvent e = RoomEventBuilder(MediaRoomEvent::Type::reconnecting)
                               .identity(_local.identity)
                               .local(true)
                               .sid(roomTrackSid(_local.identity, _session->cameraMid()))
                               .source(MediaTrackSource::camera)
                               .event;
        if (on && !_cameraPublished) {
            _cameraPublished = true;
            e.type = MediaRoomEvent::Type::localTrackPublished;
            emitEvent(e);
        } else if (_cameraPublished) {
            e.type = on ? MediaRoomEvent::Type::trackUnmuted : MediaRoomEvent::Type::trackMuted;
            emitEvent(e);
        }
        sendTracks();
    }
    post([done] { done({}); });
}

// Switches the camera off and on again with the new device inside the same session. The
// publication is unchanged, so no event and no tracks frame go out. The id is remembered first, so
// a session built after a reconnect starts on the new device.
void GstMediaRoom::switchCamera(const QString& deviceId, MediaRoomDone done) {
    if (_state != MediaConnectionState::connected || !_session || !_cameraOn) {
        post([done] { done(roomNotConnected()); });
        return;
    }
    _cameraDeviceId = deviceId;
    _session->setCameraOn(false, {});
    _session->setCameraOn(true, deviceId);
    post([done] { done({}); });
}

// The first refusal that applies is the one reported. A share passes through two states:
// _screenStarting holds the caller's callback while the grab is being tried, and the published
// flag is set only after it has worked.
void GstMediaRoom::publishScreenShare(
    const MediaScreenCapture& capture,
    std::function<void(const QString&, const MediaRoomError&)> done) {
    MediaRoomError refusal;
    if (_state != MediaConnectionState::connected || !_session || _session->screenMid().isEmpty())
        refusal = roomNotConnected();
    else if (_screenStarting)
        refusal = {MediaRoomErrorKind::invalidState, u"a screen share is starting"_s};
    else if (_screenPublished)
        refusal = {MediaRoomErrorKind::invalidState, u"a screen is already shared"_s};
    else if (capture.sourceId.isEmpty())
        refusal = {MediaRoomErrorKind::device, u"no screen chosen"_s};
    if (refusal.kind != MediaRoomErrorKind::none) {
        post([done, refusal] { done({}, refusal); });
        return;
    }
    // Stored before setScreen() is called, so that an answer given within that call would find it.
    // It also marks that a share is starting, which blocks a second one.
    _screenStarting = std::move(done);
    QPointer<GstMediaRoom> self(this);
    const quint64 generation = _generation;
    const QString sourceId = capture.sourceId;
    _session->setScreen(sourceId, [self, generation, sourceId](bool ok) {
        if (self) self->screenStarted(generation, sourceId, ok);
    });
}

void GstMediaRoom::screenStarted(quint64 generation, const QString& sourceId, bool ok) {
    if (generation != _generation) return;  // the teardown answered already
    // Emptied before the callback runs, so the callback may ask for another share right away.
    auto done = std::exchange(_screenStarting, nullptr);
    if (!done) return;
    if (!_session) return done({}, roomNotConnected());
    // The chain is back on black when the grab failed: nothing was announced, nothing to take back.
    if (!ok) return done({}, {MediaRoomErrorKind::device, u"the screen could not be captured"_s});
    _screenOn = true;
    _screenPublished = true;
    _screenSourceId = sourceId;
    const QString sid = roomTrackSid(_local.identity, _session->screenMid());
    emitEvent(RoomEventBuilder(MediaRoomEvent::Type::localTrackPublished)
                  .identity(_local.identity)
                  .local(true)
                  .sid(sid)
                  .source(MediaTrackSource::screenShare)
                  .event);
    sendTracks();
    // Called directly while the event above is queued, so the caller has the sid before the
    // listener hears of the track.
    done(sid, {});
}

// Ends the share altogether, unlike setScreenShareEnabled(false), which keeps the publication and
// the source id for resuming. The flags are cleared before sendTracks(), so the list goes out
// without the screen.
void GstMediaRoom::dropScreenShare() {
    if (!_screenPublished) return;
    const QString sid = _session ? roomTrackSid(_local.identity, _session->screenMid()) : QString();
    _screenOn = false;
    _screenPublished = false;
    _screenSourceId.clear();
    if (_session) _session->setScreen({}, [](bool) {});
    emitEvent(RoomEventBuilder(MediaRoomEvent::Type::localTrackUnpublished)
                  .identity(_local.identity)
                  .local(true)
                  .sid(sid)
                  .source(MediaTrackSource::screenShare)
                  .event);
    sendTracks();
}

// Pauses or resumes a share that has been published. Pausing is announced at once, whereas
// resuming waits until the display is being grabbed again, so nobody is told of a picture that did
// not start.
void GstMediaRoom::setScreenShareEnabled(bool on, MediaRoomDone done) {
    if (_state != MediaConnectionState::connected || !_session) {
        post([done] { done(roomNotConnected()); });
        return;
    }
    if (!_screenPublished) {
        post([done] { done({MediaRoomErrorKind::invalidState, u"no screen is shared"_s}); });
        return;
    }
    if (on == _screenOn) {
        post([done] { done({}); });
        return;
    }
    // Reads the session, so it may run only where one is known to exist: the check at the top
    // covers pausing, and the check in the answer covers resuming. That second check also proves
    // that the captured this is still alive.
    auto announce = [this](bool nowOn) {
        _screenOn = nowOn;
        emitEvent(RoomEventBuilder(nowOn ? MediaRoomEvent::Type::trackUnmuted
                                         : MediaRoomEvent::Type::trackMuted)
                      .identity(_local.identity)
                      .local(true)
                      .sid(roomTrackSid(_local.identity, _session->screenMid()))
                      .source(MediaTrackSource::screenShare)
                      .event);
        sendTracks();
    };
    if (!on) {
        _session->setScreen({}, [](bool) {});
        announce(false);
        post([done] { done({}); });
        return;
    }
    QPointer<GstMediaRoom> self(this);
    const quint64 generation = _generation;
    _session->setScreen(_screenSourceId, [self, generation, announce, done](bool ok) {
        if (!self || generation != self->_generation || !self->_session)
            return done(roomNotConnected());
        if (!ok) return done({MediaRoomErrorKind::device, u"the screen could not be captured"_s});
        // The share may have been dropped or resumed while the grab was starting; it is announced
        // only if it is still published and still off.
        if (self->_screenPublished && !self->_screenOn) announce(true);
        done({});
    });
}

void GstMediaRoom::unpublishTrack(const QString& sid, MediaRoomDone done) {
    // The screen share is the one track that can be taken back; a sid of another track gets the
    // not-available error.
    if (_screenPublished && _session && sid == roomTrackSid(_local.identity, _session->screenMid())) {
        dropScreenShare();
        post([done] { done({}); });
        return;
    }
    post([done] { done(roomNotBuilt()); });
}

// --- devices ---

namespace {
QList<MediaDevice> roomDevices(const QList<GstDeviceEntry>& entries) {
    QList<MediaDevice> out;
    for (const auto& e : entries) out.append({e.id, e.label});
    return out;
}
}  // namespace

// Listing blocks, so it runs on a worker. The result is queued to the application object and not
// to the room, which may be destroyed in the meantime; self is tested only back on the
// application's thread. With the room gone, done is not called.
void GstMediaRoom::videoInputs(std::function<void(const QList<MediaDevice>&)> done) {
    QPointer<GstMediaRoom> self(this);
    gstRunOffUi([self, done] {
        const auto devices = roomDevices(gstListCameras());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, done, devices] {
                if (self) done(devices);
            },
            Qt::QueuedConnection);
    });
}

void GstMediaRoom::audioOutputs(std::function<void(const QList<MediaDevice>&)> done) {
    QPointer<GstMediaRoom> self(this);
    gstRunOffUi([self, done] {
        const auto devices = roomDevices(gstListAudioOutputs());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, done, devices] {
                if (self) done(devices);
            },
            Qt::QueuedConnection);
    });
}

void GstMediaRoom::setAudioOutput(const QString& deviceId, MediaRoomDone done) {
    QPointer<GstMediaRoom> self(this);
    // The id is checked against a fresh listing, so an output unplugged since the caller last
    // listed them is refused and the earlier choice stays.
    audioOutputs([self, deviceId, done](const QList<MediaDevice>& devices) {
        if (!self) return;
        const bool found = std::any_of(devices.begin(), devices.end(), [&](const MediaDevice& d) {
            return d.deviceId == deviceId;
        });
        if (!found) return done({MediaRoomErrorKind::device, u"no such output"_s});
        // The output is chosen when the room's media is built; a connection made from now on uses
        // it.
        self->_outputDeviceId = deviceId;
        done({});
    });
}

void GstMediaRoom::screenSources(int thumbWidth, int thumbHeight,
                                 std::function<void(const QList<MediaScreenSource>&)> done) {
    // The X display this process draws on, whole; single windows are not offered.
    const QString display = qEnvironmentVariable("DISPLAY");
    // With no X display to grab, the caller gets an empty list and no error.
    if (display.isEmpty() || qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland") {
        post([done] { done({}); });
        return;
    }
    QPointer<GstMediaRoom> self(this);
    gstRunOffUi([self, done, display, thumbWidth, thumbHeight] {
        const QByteArray thumbnail = gstScreenThumbnail(display, thumbWidth, thumbHeight);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, done, display, thumbnail] {
                // The entry is offered even when the thumbnail is empty because the picture could
                // not be taken.
                if (self) done({MediaScreenSource{display, u"螢幕 1"_s, false, thumbnail}});
            },
            Qt::QueuedConnection);
    });
}

// --- streams over the room control ---

namespace {

// Pieces of a stream frame; the control reads at most 64 KiB of data per piece.
constexpr qsizetype kRoomStreamPieceBytes = 48 * 1024;
// Streams this client takes in at once; more are ignored until some end.
constexpr std::size_t kRoomMaxIncomingStreams = 64;

MediaRoomError roomStreamGone() { return {MediaRoomErrorKind::cancelled, u"the connection ended"_s}; }

// The receiving end of a byte stream, handed to the topic's handler, which sets its callbacks on
// it. cancel() only marks it: streamFrame() sees the mark at the stream's next frame and lets the
// entry go.
class GstByteReader final : public MediaByteStreamReader {
public:
    explicit GstByteReader(MediaStreamInfo info) : _info(std::move(info)) {}
    MediaStreamInfo info() const override { return _info; }
    void cancel() override { cancelled = true; }
    bool cancelled = false;

private:
    MediaStreamInfo _info;
};

// Tied to the connection it was opened on: sendStreamFrame() refuses an older generation, so after
// a reconnect its writes with data fail. It holds the room weakly and may outlive it.
class GstByteWriter final : public MediaByteStreamWriter {
public:
    GstByteWriter(QPointer<GstMediaRoom> room, quint64 generation, MediaStreamInfo info)
        : _room(std::move(room)), _generation(generation), _info(std::move(info)) {}
    MediaStreamInfo info() const override { return _info; }
    void write(const QByteArray& chunk, MediaRoomDone done) override {
        bool ok = !_closed;
        // A chunk of 100000 bytes goes out as pieces of 49152, 49152 and 1696. The loop stops at
        // the first piece that cannot be sent, and the pieces before it have gone out by then. An
        // empty chunk sends no frame.
        for (qsizetype at = 0; ok && at < chunk.size(); at += kRoomStreamPieceBytes) {
            const QByteArray piece = chunk.mid(at, kRoomStreamPieceBytes);
            ok = _room && _room->sendStreamFrame(_generation, roomControlStreamChunkFrame(_info.id, piece));
        }
        finish(ok ? MediaRoomError{} : roomStreamGone(), std::move(done));
    }
    void close(MediaRoomDone done) override {
        // A second close, like a write after the first, is answered with an error and sends
        // nothing.
        const bool ok = !_closed && _room &&
                        _room->sendStreamFrame(_generation, roomControlStreamCloseFrame(_info.id, {}));
        _closed = true;
        finish(ok ? MediaRoomError{} : roomStreamGone(), std::move(done));
    }

private:
    void finish(MediaRoomError error, MediaRoomDone done) {
        // Queued to the application object, because the room may be gone when the answer is due.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done = std::move(done), error] { done(error); }, Qt::QueuedConnection);
    }

    QPointer<GstMediaRoom> _room;
    quint64 _generation;
    MediaStreamInfo _info;
    bool _closed = false;
};

}  // namespace

// One stream being received. Text is gathered in textBytes and handed over whole at the close,
// while bytes go to the reader piece by piece. A text stream whose textHandler is empty has been
// dropped: its entry stays so that the rest can be swallowed until it closes.
struct GstMediaRoom::Incoming {
    QString key;
    bool text = false;
    MediaStreamInfo info;
    qint64 received = 0;
    qint64 maxBytes = 0;
    QByteArray textBytes;
    MediaTextStreamHandler textHandler;
    std::shared_ptr<GstByteReader> reader;
};

bool GstMediaRoom::sendStreamFrame(quint64 generation, const QByteArray& frame) {
    // The generation test keeps a stream opened on an earlier link from going on over a new one,
    // whose other end did not see it open.
    if (!streamsUsable() || generation != _generation) return false;
    _control->send(frame);
    return true;
}

bool GstMediaRoom::registerTextStreamHandler(const QString& topic, MediaTextStreamHandler handler,
                                             qint64 maxBytes) {
    // One handler per topic: the first one stays, and false tells the caller that its own was not
    // taken.
    if (_textHandlers.contains(topic)) return false;
    _textHandlers.emplace(topic, TextHandler{std::move(handler), maxBytes});
    return true;
}
// A text stream already coming in holds its own copy of the handler and still reports to it; only
// later ones are affected.
void GstMediaRoom::unregisterTextStreamHandler(const QString& topic) { _textHandlers.erase(topic); }
bool GstMediaRoom::registerByteStreamHandler(const QString& topic, MediaByteStreamHandler handler) {
    if (_byteHandlers.contains(topic)) return false;
    _byteHandlers.emplace(topic, std::move(handler));
    return true;
}
void GstMediaRoom::unregisterByteStreamHandler(const QString& topic) { _byteHandlers.erase(topic); }

// Sends the whole text at once as an open frame, its pieces and a close frame; an empty text has
// no pieces. Success means that the frames were handed to the link, not that anyone has received
// them.
void GstMediaRoom::sendText(
    const QString& text, const QString& topic,
    std::function<void(const MediaStreamInfo&, const MediaRoomError&)> done) {
    if (!streamsUsable()) {
        post([done] { done({}, roomNotConnected()); });
        return;
    }
    // Size and pieces are counted in UTF-8 bytes, so a cut may fall inside a character. The
    // receiving side joins the bytes before it decodes them, so the character comes out whole.
    const QByteArray bytes = text.toUtf8();
    MediaStreamInfo info;
    info.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    info.topic = topic;
    info.senderIdentity = _local.identity;
    info.timestampMs = QDateTime::currentMSecsSinceEpoch();
    info.totalSize = bytes.size();
    _control->send(roomControlStreamOpenFrame(info, true));
    for (qsizetype at = 0; at < bytes.size(); at += kRoomStreamPieceBytes)
        _control->send(roomControlStreamChunkFrame(info.id, bytes.mid(at, kRoomStreamPieceBytes)));
    _control->send(roomControlStreamCloseFrame(info.id, {}));
    post([done, info] { done(info, {}); });
}

void GstMediaRoom::openByteStream(
    const MediaStreamInfo& header,
    std::function<void(std::shared_ptr<MediaByteStreamWriter>, const MediaRoomError&)> done) {
    if (!streamsUsable()) {
        post([done] { done(nullptr, roomNotConnected()); });
        return;
    }
    MediaStreamInfo info = header;
    // Only a missing id or time is filled in, but the sender is set to this client whatever the
    // header says.
    if (info.id.isEmpty()) info.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!info.timestampMs) info.timestampMs = QDateTime::currentMSecsSinceEpoch();
    info.senderIdentity = _local.identity;
    _control->send(roomControlStreamOpenFrame(info, false));
    auto writer = std::make_shared<GstByteWriter>(QPointer<GstMediaRoom>(this), _generation, info);
    post([done, writer] { done(writer, {}); });
}

void GstMediaRoom::streamFrame(const RoomControlFrame& f) {
    using T = RoomControlFrame::Type;
    // The id is the sender's own, so two senders could use the same one; with the identity in
    // front their streams stay apart.
    const QString key = f.stream.senderIdentity + u'\n' + f.stream.id;
    if (f.type == T::streamOpen) {
        // A second open for a stream already running is ignored and the first goes on. Pieces of a
        // stream that was not taken in find no entry below and are ignored as well.
        if (_incoming.contains(key) || _incoming.size() >= kRoomMaxIncomingStreams) return;
        auto in = std::make_shared<Incoming>();
        in->key = key;
        in->text = f.textStream;
        in->info = f.stream;
        if (f.textStream) {
            const auto handler = _textHandlers.find(f.stream.topic);
            if (handler == _textHandlers.end()) return;
            in->textHandler = handler->second.handler;
            in->maxBytes = handler->second.maxBytes;
            _incoming.emplace(key, in);
            // Announced past the limit: dropped before a byte of it is read.
            if (f.stream.totalSize && *f.stream.totalSize > in->maxBytes) dropIncoming(in, u"text too long"_s);
            return;
        }
        const auto handler = _byteHandlers.find(f.stream.topic);
        if (handler == _byteHandlers.end()) return;
        in->reader = std::make_shared<GstByteReader>(f.stream);
        _incoming.emplace(key, in);
        // A copy is called, because the handler may unregister its own topic while it runs, which
        // destroys the one in the map.
        const auto call = handler->second;
        call(in->reader);
        return;
    }
    const auto it = _incoming.find(key);
    if (it == _incoming.end()) return;
    // Holds the stream by its own reference, so it outlives the erase below and whatever a
    // callback does to the map.
    const auto in = it->second;
    if (in->reader && in->reader->cancelled) {
        _incoming.erase(it);
        return;
    }
    if (f.type == T::streamChunk) {
        in->received += f.payload.size();
        if (in->text) {
            if (!in->textHandler) return;  // dropped: the rest is ignored until it closes
            // Checked before the piece is added, so the buffer stays within the limit: with a
            // limit of 10, pieces of 6 and 6 bring the count to 12, and the second is not stored.
            if (in->received > in->maxBytes) return dropIncoming(in, u"text too long"_s);
            in->textBytes.append(f.payload);
        } else if (in->reader->onChunk) {
            // Copied so that the callback may replace or clear itself while it runs.
            const auto onChunk = in->reader->onChunk;
            onChunk(f.payload);
        }
        return;
    }
    // Closed, normally or aborted.
    _incoming.erase(it);
    // A close with a reason means that the sender gave up. The entry is gone by now, so a teardown
    // started from one of the callbacks below does not fail the same stream again.
    const bool aborted = !f.reason.isEmpty();
    if (in->text) {
        if (!in->textHandler) return;
        const auto handler = in->textHandler;
        if (aborted) return handler(in->info, {}, {MediaRoomErrorKind::other, u"the sender aborted"_s});
        handler(in->info, QString::fromUtf8(in->textBytes), {});
        return;
    }
    if (aborted) {
        if (const auto onError = in->reader->onError) onError({MediaRoomErrorKind::other, u"the sender aborted"_s});
    } else if (const auto onEnd = in->reader->onEnd) {
        onEnd();
    }
}

// Reports the error and gives up the text. Taking the handler out is also what marks the stream as
// dropped, so a second call reports nothing; the bytes gathered so far are released at once.
void GstMediaRoom::dropIncoming(const std::shared_ptr<Incoming>& in, const QString& why) {
    const auto handler = std::exchange(in->textHandler, nullptr);
    in->textBytes = QByteArray();
    if (handler) handler(in->info, {}, {MediaRoomErrorKind::other, why});
}

void GstMediaRoom::failIncoming() {
    // Swapped out before any callback runs: one of them may call disconnect(), which clears
    // _incoming in the middle of the walk.
    auto incoming = std::exchange(_incoming, {});
    if (_ended) return;
    for (const auto& [key, in] : incoming) {
        if (in->text) {
            dropIncoming(in, u"the connection ended"_s);
        } else if (!in->reader->cancelled && in->reader->onError) {
            const auto onError = in->reader->onError;
            onError(roomStreamGone());
        }
    }
}

// The pointer leads into _remotes and holds only until the list changes, so callers use it at once
// and do not store it. The same goes for remoteByIdentity().
GstMediaRoom::Remote* GstMediaRoom::remoteByFeed(qint64 feed) {
    for (auto& r : _remotes) {
        if (r.info.feed && *r.info.feed == feed) return &r;
    }
    return nullptr;
}

GstMediaRoom::Remote* GstMediaRoom::remoteByIdentity(const QString& identity) {
    for (auto& r : _remotes) {
        if (r.info.identity == identity) return &r;
    }
    return nullptr;
}
