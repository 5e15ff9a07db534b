/*
 * Converts media room errors into exceptions and supplies the room settings.
 */
#include "features/call/media/mirt_room_calls.h"

// The kind is kept beside the message so that catchers can branch on it without reading text.
MirtMediaRoomError::MirtMediaRoomError(const MediaRoomError& error)
    : MirtError(error.message), _kind(error.kind) {}

void mirtThrowIfRoomFailed(const MediaRoomError& error) {
    if (!error.ok()) throw MirtMediaRoomError(error);
}

// Returned by value, so changing one result leaves later rooms unaffected.
MediaRoomOptions mirtTeamRoomOptions() {
    MediaRoomOptions options;
    options.camera = MediaCameraCapture{1280, 720, 30, 1'700'000, {}};
    options.screen = MediaScreenCapture{1920, 1080, 15, 2'500'000, {}};
    options.echoCancellation = true;
    options.noiseSuppression = true;
    options.autoGainControl = true;
    options.highPassFilter = false;
    options.dtx = true;
    return options;
}
