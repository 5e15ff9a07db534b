#pragma once

// A track of a GStreamer room: what a MediaTrackRef borrows. The room holds the only strong
// reference, so a track goes dead (its references lock to null) when its connection does.

#include "core/media/room/media_room.h"
#include "media/room/gst_taps.h"

#include <memory>

class GstRoomTrack final : public MediaTrack {
public:
    GstRoomTrack(MediaTrackKind kind, std::shared_ptr<GstFrameSlot> frames,
                 std::shared_ptr<GstAudioMeter> meter)
        : _kind(kind), _frames(std::move(frames)), _meter(std::move(meter)) {}
    MediaTrackKind kind() const override { return _kind; }
    const std::shared_ptr<GstFrameSlot>& frames() const { return _frames; }
    const std::shared_ptr<GstAudioMeter>& meter() const { return _meter; }

private:
    MediaTrackKind _kind;
    std::shared_ptr<GstFrameSlot> _frames;
    std::shared_ptr<GstAudioMeter> _meter;
};
