#pragma once

// How the call reads the media room: which room events it reports, its participants as tiles,
// and the audio outputs as the picker words them. Pure functions over the room's plain types.

#include "core/media/room/media_room.h"
#include "features/call/media/mirt_call_media.h"

#include <optional>

// The call event a room event stands for; none for what the call does not show (attributes,
// permissions, room metadata, recording, data) and for this client's own disconnect.
std::optional<MirtMediaEvent> mirtCallMediaEventOf(const MediaRoomEvent& event);

// A remote participant as a tile: "成員" for an empty name; the camera only when subscribed.
MirtCallParticipant mirtCallRemoteParticipantOf(const MediaParticipantInfo& info);
// The local participant: its name as it is; mirrored while the camera faces the user.
MirtCallParticipant mirtCallLocalParticipantOf(const MediaParticipantInfo& info, bool cameraFront);

// An output device for the picker: "喇叭", "聽筒", "藍牙（label）" or "藍牙耳機", "有線耳機", or the
// device's own label ("音訊裝置" when empty). None for a device without an id.
std::optional<MirtAudioOutput> mirtCallAudioOutputOf(const MediaDevice& device);
