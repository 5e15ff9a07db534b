#pragma once

// The media room's callbacks as tasks, for the call and meeting media over it.

#include "core/media/room/media_room.h"
#include "foundation/async/completer.h"
#include "foundation/errors/mirt_error.h"

#include <QCoro/QCoroTask>

#include <functional>

// The fixed room settings calls and meetings share: 1280 × 720 camera at 30 fps and 1.7 Mbit/s,
// screens at 1920 × 1080, 15 fps and 2.5 Mbit/s, the audio processing on, DTX on.
MediaRoomOptions mirtTeamRoomOptions();

// A failure of the media room, with its kind (the controller words connect failures by it).
class MirtMediaRoomError : public MirtError {
public:
    explicit MirtMediaRoomError(const MediaRoomError& error);
    MediaRoomErrorKind kind() const { return _kind; }

private:
    MediaRoomErrorKind _kind;
};

// Throws MirtMediaRoomError unless the outcome is a success.
void mirtThrowIfRoomFailed(const MediaRoomError& error);

// Starts a room operation and waits for its one completion. The completion holds only the
// shared result, so a room that completes after its caller has gone harms nothing.
template <class T>
QCoro::Task<T> mirtRoomAwait(std::function<void(std::function<void(const T&)>)> start) {
    Completer<T> done;
    start([done](const T& value) mutable { done.complete(value); });
    auto result = done.future();
    co_return co_await result;
}

// A room operation that only succeeds or fails; a failure is thrown.
inline QCoro::Task<void> mirtRoomDo(std::function<void(MediaRoomDone)> start) {
    auto waiting = mirtRoomAwait<MediaRoomError>(std::move(start));
    const MediaRoomError error = co_await waiting;
    mirtThrowIfRoomFailed(error);
}
