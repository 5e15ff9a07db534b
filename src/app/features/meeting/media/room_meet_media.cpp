/*
 * Runs one join of a meeting over a MediaRoom. The room is made on first use; its events, chat
 * texts and incoming files become MirtMeetMediaEvent values, while device switches and sends are
 * coroutines that wait for the room's callbacks. _disposed is set as disconnect() begins, and from
 * then on the getters answer as if not connected and no event goes out. _alive is shared with
 * coroutines and callbacks that may outlast the object, and those check it before touching members
 * after a wait.
 */
#include "features/meeting/media/room_meet_media.h"

#include "core/media/room/media_room_engine.h"
#include "features/call/media/mirt_room_calls.h"
#include "features/meeting/media/mirt_meet_room_wire.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/errors/mirt_argument_error.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QUuid>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcRoomMeetMedia, "velkin.meeting.media")

// One incoming file: its bytes so far and the ways it can end.
struct RoomMeetMedia::Reception {
    // The reception's place in _receptions, by which finishReception removes it.
    quint64 key = 0;
    std::shared_ptr<MediaByteStreamReader> reader;
    MediaStreamInfo info;
    // 0 means the sender gave no size, so the end of the stream cannot be checked against one.
    qint64 announced = 0;
    qint64 received = 0;
    QByteArray buffer;
    MirtTimer deadline;
    // Set once by finishReception; later chunks, errors, ends or timeouts then do nothing.
    bool finished = false;
};

std::shared_ptr<MirtMeetMedia> RoomMeetMedia::create() { return std::make_shared<RoomMeetMedia>(); }

// An empty factory falls back to the engine's rooms and a null clock to the system clock, so both
// can be replaced by the caller.
RoomMeetMedia::RoomMeetMedia(RoomFactory roomFactory, MirtClock* clock)
    : _roomFactory(roomFactory ? std::move(roomFactory) : mediaRoomEngine().createRoom),
      _clock(clock ? *clock : MirtClock::system()) {}

// Unlike disconnect(), this cannot wait for the room to leave. It first marks the object gone for
// suspended coroutines, then detaches the reader callbacks before cancelling, so that a cancel
// cannot call back into a half-destroyed object.
RoomMeetMedia::~RoomMeetMedia() {
    *_alive = false;
    _disposed = true;
    for (const auto& reception : _receptions) {
        reception->deadline.cancel();
        if (reception->reader) {
            reception->reader->onChunk = nullptr;
            reception->reader->onEnd = nullptr;
            reception->reader->onError = nullptr;
            reception->reader->cancel();
        }
    }
    _receptions.clear();
    if (_listener) _listener->dispose();
    _listener.reset();
    _room.reset();
    _events.close();
}

// Makes the room on first request and returns null once disconnecting has begun, so no late call
// can bring up a new one through here.
MediaRoom* RoomMeetMedia::room() {
    if (_disposed) return nullptr;
    if (!_room) _room = _roomFactory(mirtTeamRoomOptions());
    return _room.get();
}

// Doubles as the test for being connected: the switches and sends do their room work only if this
// gives a participant.
std::optional<MediaParticipantInfo> RoomMeetMedia::local() const {
    if (!_room || _disposed) return std::nullopt;
    return _room->localParticipant();
}

// The single way out for events. Checking here lets callers emit after a wait without asking
// whether disconnect() ran meanwhile.
void RoomMeetMedia::emitEvent(MirtMeetMediaEvent event) {
    if (_disposed || _events.isClosed()) return;
    _events.add(std::move(event));
}

// For streams that arrive without an id. Chat and files share the counter, so ids run like m7, f8,
// and are unique only within this object.
QString RoomMeetMedia::fallbackId(QChar prefix) { return QString(prefix) + QString::number(++_counter); }

QCoro::Task<void> RoomMeetMedia::connect(QString url, QString token) {
    MediaRoom* joining = room();
    if (!joining) throw MirtMediaRoomError({MediaRoomErrorKind::invalidState, u"the meeting media was disconnected"_s});
    // A copy held by the coroutine frame, so the flag can still be read after the object is
    // destroyed.
    const auto alive = _alive;
    _listener = joining->listen([this](const MediaRoomEvent& event) { onRoomEvent(event); });
    // Before joining, so that nothing sent right after the join is lost.
    _chatRegistered = joining->registerTextStreamHandler(
        kMirtMeetChatTopic,
        [this](const MediaStreamInfo& info, const QString& text, const MediaRoomError& error) {
            onChatText(info, text, error);
        },
        kMirtMeetChatTextMaxBytes);
    _fileRegistered = joining->registerByteStreamHandler(
        kMirtMeetFileTopic, [this](std::shared_ptr<MediaByteStreamReader> reader) { onFileStream(reader); });
    auto connecting = mirtRoomAwait<MediaRoomError>(
        [joining, url, token](std::function<void(const MediaRoomError&)> done) {
            joining->connect(url, token, std::nullopt, std::move(done));
        });
    const MediaRoomError error = co_await connecting;
    // Destroyed while joining: there is nothing left to report to, so even a failed join ends
    // quietly.
    if (!*alive) co_return;
    mirtThrowIfRoomFailed(error);
}

// A second call returns at once, even while the first is still leaving. The order matters: events
// are silenced, handlers and receptions are ended while the room still exists, then the room is
// left, and the stream closes last.
QCoro::Task<void> RoomMeetMedia::disconnect() {
    if (_disposed) co_return;
    const auto alive = _alive;
    _disposed = true;
    auto listener = std::move(_listener);
    if (_room) {
        if (_chatRegistered) _room->unregisterTextStreamHandler(kMirtMeetChatTopic);
        if (_fileRegistered) _room->unregisterByteStreamHandler(kMirtMeetFileTopic);
        _chatRegistered = _fileRegistered = false;
    }
    // A copy: each one leaves the table as it finishes.
    const auto receptions = _receptions.values();
    // Ended as failed, so each reader is cancelled and partial files are discarded.
    for (const auto& reception : receptions) finishReception(reception, false);
    if (listener) listener->dispose();
    listener.reset();
    // Calls the factory directly because room() returns null by now.
    if (!_room) _room = _roomFactory(mirtTeamRoomOptions());  // a room is made even when never used
    if (_room) {
        MediaRoom* leaving = _room.get();
        auto left = mirtRoomAwait<bool>([leaving](std::function<void(const bool&)> done) {
            leaving->disconnect([done] { done(true); });
        });
        co_await left;
        // The object may have been destroyed during the wait; the members below would then be
        // gone.
        if (!*alive) co_return;
    }
    _room.reset();
    _events.close();
}

void RoomMeetMedia::onRoomEvent(const MediaRoomEvent& event) {
    using T = MediaRoomEvent::Type;
    switch (event.type) {
        case T::reconnecting:
        case T::reconnectAttempt: return emitEvent(MirtMeetReconnecting{});
        case T::reconnected: return emitEvent(MirtMeetReconnected{});
        case T::disconnected:
            switch (event.reason) {
                // Our own leaving is not news to the controller, so no event is sent for it.
                case MediaDisconnectReason::clientInitiated: return;
                case MediaDisconnectReason::removed: return emitEvent(MirtMeetDisconnected{MirtMeetDisconnectReason::removed});
                case MediaDisconnectReason::roomDeleted:
                    return emitEvent(MirtMeetDisconnected{MirtMeetDisconnectReason::roomDeleted});
                case MediaDisconnectReason::other: return emitEvent(MirtMeetDisconnected{MirtMeetDisconnectReason::other});
            }
            return;
        case T::participantConnected:
        case T::participantDisconnected:
        case T::trackSubscribed:
        case T::trackUnsubscribed:
        case T::trackPublished:
        case T::trackUnpublished:
        case T::localTrackPublished:
        case T::trackMuted:
        case T::trackUnmuted:
        case T::activeSpeakersChanged:
        case T::participantMetadataChanged:
        case T::participantNameChanged: return emitEvent(MirtMeetChanged{false});
        case T::localTrackUnpublished:
            // A share can also end without setScreenShareEnabled(false), so the preview flag is
            // cleared here as well.
            if (event.source == MediaTrackSource::screenShare) _previewSafe = false;
            return emitEvent(MirtMeetChanged{false});
        case T::participantAttributesChanged:
        case T::participantPermissionsChanged: {
            const auto me = local();
            // Recognised by the event's own flag or by identity; an empty identity is not
            // compared, as it could match a local participant without one.
            const bool mine = event.isLocal || (me && !event.identity.isEmpty() && me->identity == event.identity);
            return emitEvent(MirtMeetChanged{mine});
        }
        case T::recordingStatusChanged:
        case T::roomMetadataChanged: return emitEvent(MirtMeetRecordingChanged{});
        case T::dataReceived:
            // Only the server speaks on this topic; a participant's packet always has a sender.
            if (!event.fromServer || event.topic != kMirtMeetLiveTopic) return;
            // An announcement that cannot be read is ignored without an event.
            if (const auto push = mirtMeetSessionPushOf(event.data))
                emitEvent(MirtMeetSessionChanged{push->session, push->previous});
            return;
    }
}

// Failed and empty texts are dropped without an event. A missing send time is replaced by the time
// of arrival.
void RoomMeetMedia::onChatText(const MediaStreamInfo& info, const QString& text, const MediaRoomError& error) {
    if (_disposed) return;
    if (!error.ok()) {
        qCDebug(lcRoomMeetMedia) << "a chat text was dropped:" << error.message;
        return;
    }
    if (text.isEmpty()) return;
    const QString id = !info.id.isEmpty() ? info.id : fallbackId(u'm');
    const qint64 at = info.timestampMs.value_or(_clock.nowMs());
    emitEvent(MirtMeetChatReceived{id, info.senderIdentity, text, at});
}

void RoomMeetMedia::onFileStream(const std::shared_ptr<MediaByteStreamReader>& reader) {
    const MediaStreamInfo info = reader->info();
    // An absent or negative size becomes 0, meaning unknown; such a file is still held to the
    // limit while its chunks arrive.
    const qint64 announced = std::max<qint64>(0, info.totalSize.value_or(0));
    // Refused before anything is stored or counted. The reader gets callbacks that do nothing and
    // is then cancelled.
    if (_disposed || announced > kMirtMeetFileMaxBytes || _receiving >= kMirtMeetFileMaxReceptions) {
        reader->onChunk = [](const QByteArray&) {};
        reader->onEnd = [] {};
        reader->onError = [](const MediaRoomError&) {};
        reader->cancel();
        return;
    }
    ++_receiving;
    auto reception = std::make_shared<Reception>();
    reception->key = ++_nextReception;
    reception->reader = reader;
    reception->info = info;
    reception->announced = announced;
    _receptions.insert(reception->key, reception);
    // The reception owns the reader and the reader owns its callbacks; a strong pointer in them
    // would form a cycle and keep both alive.
    const std::weak_ptr<Reception> weak = reception;
    const auto alive = _alive;
    // Bounds the whole reception, not the pause between chunks, so a stalled sender cannot hold
    // one of the few places for good.
    reception->deadline = _clock.timer(kMirtMeetFileReceiveMs, [this, weak, alive] {
        if (!*alive) return;
        if (auto r = weak.lock()) finishReception(r, false);
    });
    reader->onChunk = [this, weak, alive](const QByteArray& chunk) {
        if (!*alive) return;
        auto r = weak.lock();
        if (!r || r->finished) return;
        try {
            r->received += chunk.size();
            // Checked before appending, so the buffer does not grow past the limit whatever size
            // was announced.
            if (r->received > kMirtMeetFileMaxBytes) return finishReception(r, false);
            r->buffer.append(chunk);
        } catch (const std::exception& e) {
            qCDebug(lcRoomMeetMedia) << "a file reception failed:" << e.what();
            // A failure to grow the buffer ends this one file instead of escaping into the room's
            // code.
            finishReception(r, false);
        }
    };
    reader->onError = [this, weak, alive](const MediaRoomError&) {
        if (!*alive) return;
        if (auto r = weak.lock()) finishReception(r, false);
    };
    reader->onEnd = [this, weak, alive] {
        if (!*alive) return;
        auto r = weak.lock();
        if (!r) return;
        // With a size announced, the count must match exactly: 9,000 bytes of an announced 10,000
        // are discarded.
        finishReception(r, r->announced == 0 || r->received == r->announced);
    };
}

// Every ending of an accepted file comes through here: completion, error, timeout, excess size and
// disconnect. The finished flag lets only the first one act, which keeps _receiving equal to the
// number of open receptions.
void RoomMeetMedia::finishReception(const std::shared_ptr<Reception>& r, bool ok) {
    if (r->finished) return;
    r->finished = true;
    --_receiving;
    r->deadline.cancel();
    _receptions.remove(r->key);
    // Moved to a local so that the reader lives until this function returns, even when called from
    // one of its own callbacks.
    auto reader = std::move(r->reader);
    if (!ok) {
        if (reader) reader->cancel();
        r->buffer = QByteArray();
        return;
    }
    // An empty file counts as finished but is not announced.
    if (r->received <= 0 || _disposed) return;
    const QString id = !r->info.id.isEmpty() ? r->info.id : fallbackId(u'f');
    const qint64 at = r->info.timestampMs.value_or(_clock.nowMs());
    QByteArray bytes = std::move(r->buffer);
    r->buffer = QByteArray();
    emitEvent(MirtMeetFileReceived{id, r->info.senderIdentity, r->info.name, r->info.mimeType, std::move(bytes), at});
}

// Without a local participant no switch is attempted, but the change event is still sent so that
// listeners read the actual state again.
QCoro::Task<void> RoomMeetMedia::setMicEnabled(bool on) {
    const auto alive = _alive;
    if (local()) {
        MediaRoom* r = _room.get();
        auto switching = mirtRoomDo([r, on](MediaRoomDone done) { r->setMicrophoneEnabled(on, std::move(done)); });
        co_await switching;
        if (!*alive) co_return;
    }
    emitEvent(MirtMeetChanged{false});
}

QCoro::Task<void> RoomMeetMedia::setCameraEnabled(bool on) {
    const auto alive = _alive;
    // Set before the wait, so a snapshot taken while the camera is starting already mirrors my
    // picture.
    if (on) _cameraFront = true;
    if (local()) {
        MediaRoom* r = _room.get();
        const MediaCameraCapture capture = mirtTeamRoomOptions().camera;
        auto switching = mirtRoomDo(
            [r, on, capture](MediaRoomDone done) { r->setCameraEnabled(on, capture, std::move(done)); });
        co_await switching;
        if (!*alive) co_return;
    }
    emitEvent(MirtMeetChanged{false});
}

// Takes one of three ways: publish a new share of the given source, enable one that is already
// published, or switch sharing off. Without a local participant it does nothing and sends no
// event.
QCoro::Task<void> RoomMeetMedia::setScreenShareEnabled(bool on, bool previewSafe, std::optional<QString> sourceId) {
    const auto me = local();
    if (!me) co_return;
    const auto alive = _alive;
    // Set ahead of publishing so it is in place when the share appears; a failure below resets it.
    if (on) _previewSafe = previewSafe;
    bool published = false;
    // A muted share counts too; it is enabled again rather than published twice, and sourceId is
    // then not used.
    for (const auto& pub : me->video) published = published || pub.source == MediaTrackSource::screenShare;
    QString createdSid;
    try {
        MediaRoom* r = _room.get();
        if (on && !published) {
            if (!sourceId || sourceId->isEmpty()) throw MirtMediaUnavailable(u"請選擇要分享的畫面"_s);
            MediaScreenCapture capture = mirtTeamRoomOptions().screen;
            capture.sourceId = *sourceId;
            auto publishing = mirtRoomAwait<std::pair<QString, MediaRoomError>>(
                [r, capture](std::function<void(const std::pair<QString, MediaRoomError>&)> done) {
                    r->publishScreenShare(capture, [done](const QString& sid, const MediaRoomError& error) {
                        done({sid, error});
                    });
                });
            const auto [sid, error] = co_await publishing;
            if (!*alive) co_return;
            // Kept before the error is checked, so the handler below can withdraw a track that was
            // created although the call failed.
            createdSid = sid;
            mirtThrowIfRoomFailed(error);
        } else if (on) {
            auto enabling = mirtRoomDo([r](MediaRoomDone done) { r->setScreenShareEnabled(true, std::move(done)); });
            co_await enabling;
            if (!*alive) co_return;
        } else {
            auto disabling = mirtRoomDo([r](MediaRoomDone done) { r->setScreenShareEnabled(false, std::move(done)); });
            co_await disabling;
            if (!*alive) co_return;
            _previewSafe = false;
        }
    } catch (...) {
        // With the object gone, only the exception is passed on; no member may be touched.
        if (!*alive) throw;
        if (on) _previewSafe = false;
        // Withdraw what this call published; the room already took back a half-started one.
        if (!createdSid.isEmpty() && _room && !_disposed) {
            MediaRoom* r = _room.get();
            const QString sid = createdSid;
            // Not waited for, and its result is ignored, so the caller gets the original failure.
            r->unpublishTrack(sid, [](const MediaRoomError&) {});
        }
        throw;
    }
    emitEvent(MirtMeetChanged{false});
}

// Needs no connection: room() makes the room if necessary, so sources can be listed before
// joining. After disconnect() the list is empty.
QCoro::Task<QList<MirtScreenSource>> RoomMeetMedia::screenSources() {
    MediaRoom* r = room();
    QList<MirtScreenSource> out;
    if (!r) co_return out;
    const auto alive = _alive;
    auto listing = mirtRoomAwait<QList<MediaScreenSource>>(
        [r](std::function<void(const QList<MediaScreenSource>&)> done) { r->screenSources(320, 180, std::move(done)); });
    const QList<MediaScreenSource> sources = co_await listing;
    if (!*alive) co_return out;
    // The app's own window handle is never known here, so no source is safe to preview.
    for (const auto& s : sources) {
        out.append({s.id, s.name, s.isWindow, false,
                    s.thumbnail.isEmpty() ? std::nullopt : std::optional<QByteArray>(s.thumbnail)});
    }
    co_return out;
}

QList<MirtMeetParticipant> RoomMeetMedia::snapshot() const {
    QList<MirtMeetParticipant> out;
    if (!_room || _disposed) return out;
    if (const auto me = _room->localParticipant()) out.append(mirtMeetParticipantOf(*me, _cameraFront));
    // The camera flag has no effect on remote participants, because mirroring also requires
    // isLocal.
    for (const auto& remote : _room->remoteParticipants()) out.append(mirtMeetParticipantOf(remote, _cameraFront));
    return out;
}

bool RoomMeetMedia::micOn() const {
    const auto me = local();
    return me && me->microphoneEnabled;
}

bool RoomMeetMedia::camOn() const {
    const auto me = local();
    return me && me->cameraEnabled;
}

bool RoomMeetMedia::screenOn() const {
    const auto me = local();
    return me && me->screenShareEnabled;
}

bool RoomMeetMedia::screenPreviewSafe() const { return screenOn() && _previewSafe; }

// None means there is no local participant yet, which is different from a participant who may not
// subscribe.
std::optional<bool> RoomMeetMedia::localCanSubscribe() const {
    const auto me = local();
    if (!me) return std::nullopt;
    return me->canSubscribe;
}

bool RoomMeetMedia::localLobbyAttr() const {
    const auto me = local();
    return me && me->attributes.value(u"mirt.lobby"_s) == u"1"_s;
}

std::optional<QString> RoomMeetMedia::roomMetadata() const {
    if (!_room || _disposed) return std::nullopt;
    return _room->roomMetadata();
}

std::optional<bool> RoomMeetMedia::isRecording() const {
    // While disconnected the answer is unknown rather than false, so a lost connection does not
    // read as a stopped recording.
    if (!_room || _disposed || _room->connectionState() == MediaConnectionState::disconnected) return std::nullopt;
    return _room->isRecording();
}

// Nothing of this object is used after the wait, so there is no check of _alive here.
QCoro::Task<MirtMeetSent> RoomMeetMedia::sendChat(QString text) {
    if (!local()) throw MirtMediaUnavailable(u"尚未連上會議"_s);
    MediaRoom* r = _room.get();
    auto sending = mirtRoomAwait<std::pair<MediaStreamInfo, MediaRoomError>>(
        [r, text](std::function<void(const std::pair<MediaStreamInfo, MediaRoomError>&)> done) {
            r->sendText(text, kMirtMeetChatTopic,
                        [done](const MediaStreamInfo& info, const MediaRoomError& error) { done({info, error}); });
        });
    const auto [info, error] = co_await sending;
    mirtThrowIfRoomFailed(error);
    co_return MirtMeetSent{info.timestampMs.value_or(0), info.id};
}

// Sends the file as one byte stream: open with a header, write slice by slice, close. After
// opening it works only on values held in its own frame, so the loop does not depend on the
// object.
QCoro::Task<MirtMeetSent> RoomMeetMedia::sendChatFile(QByteArray bytes, QString mime, QString name) {
    if (!local()) throw MirtMediaUnavailable(u"尚未連上會議"_s);
    if (bytes.size() > kMirtMeetFileMaxBytes) throw MirtArgumentError(u"超過會中聊天單檔上限"_s);
    const auto alive = _alive;
    MediaRoom* r = _room.get();
    MediaStreamInfo header;
    header.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    header.topic = kMirtMeetFileTopic;
    header.timestampMs = _clock.nowMs();
    header.totalSize = bytes.size();
    header.name = name;
    header.mimeType = mime.isEmpty() ? u"application/octet-stream"_s : mime;
    using Opened = std::pair<std::shared_ptr<MediaByteStreamWriter>, MediaRoomError>;
    auto opening = mirtRoomAwait<Opened>([r, header](std::function<void(const Opened&)> done) {
        r->openByteStream(header, [done](std::shared_ptr<MediaByteStreamWriter> writer, const MediaRoomError& error) {
            done({std::move(writer), error});
        });
    });
    const auto [writer, openError] = co_await opening;
    // Throws rather than returning quietly, because the caller expects the id and time of a send
    // that did not happen.
    if (!*alive) throw MirtMediaRoomError({MediaRoomErrorKind::cancelled, u"the meeting media went away"_s});
    mirtThrowIfRoomFailed(openError);
    const MediaStreamInfo sent = writer->info();
    // Each write finishes before the next begins, keeping the bytes in order: 40,000 go out as
    // 15,000, 15,000 and 10,000. An empty file skips the loop and is only opened and closed.
    for (qsizetype at = 0; at < bytes.size(); at += kMirtMeetFileSliceBytes) {
        const qsizetype n = std::min<qsizetype>(kMirtMeetFileSliceBytes, bytes.size() - at);
        // A view of the caller's bytes, which this frame keeps until the write is done.
        const QByteArray slice = QByteArray::fromRawData(bytes.constData() + at, n);
        auto writing = mirtRoomDo([writer, slice](MediaRoomDone done) { writer->write(slice, std::move(done)); });
        try {
            co_await writing;
        } catch (...) {
            // The stream is closed without waiting, and the write's own error goes to the caller.
            writer->close([](const MediaRoomError&) {});
            throw;
        }
    }
    auto closing = mirtRoomDo([writer](MediaRoomDone done) { writer->close(std::move(done)); });
    co_await closing;
    // The writer's details win over the header's, since they describe the stream as it was opened;
    // the header fills in what they lack.
    co_return MirtMeetSent{sent.timestampMs.value_or(header.timestampMs.value_or(0)),
                           sent.id.isEmpty() ? header.id : sent.id};
}
