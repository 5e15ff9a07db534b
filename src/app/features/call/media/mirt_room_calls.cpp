#include "features/call/media/mirt_room_calls.h"

MirtMediaRoomError::MirtMediaRoomError(const MediaRoomError& error)
    : MirtError(error.message), _kind(error.kind) {}

void mirtThrowIfRoomFailed(const MediaRoomError& error) {
    if (!error.ok()) throw MirtMediaRoomError(error);
}
