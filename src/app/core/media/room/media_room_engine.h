#pragma once

// Where rooms and video views come from. The default engine is inert: its rooms join nothing
// (connect fails with connectRefused "no media engine") and list no devices, and its views draw
// nothing. The loader of the media module installs the real engine; tests install fakes.
// UI thread only.

#include "core/media/room/media_room.h"

#include <functional>
#include <memory>

class MediaVideoView;
class QWidget;

struct MediaRoomEngine {
    std::function<std::unique_ptr<MediaRoom>(const MediaRoomOptions& options)> createRoom;
    std::function<MediaVideoView*(QWidget* parent)> createVideoView;
};

// The installed engine, or the inert one.
const MediaRoomEngine& mediaRoomEngine();
// Replaces the engine; an empty function falls back to the inert one's.
void setMediaRoomEngine(MediaRoomEngine engine);

// The inert engine's parts, for tests and as fallbacks.
std::unique_ptr<MediaRoom> createInertMediaRoom(const MediaRoomOptions& options);
MediaVideoView* createInertVideoView(QWidget* parent);
