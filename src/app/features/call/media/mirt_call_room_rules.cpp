/*
 * Translates the media room's plain types into what the call shows: events, participant tiles and
 * audio outputs. Remote and local tiles start from the same common fields and then differ in how
 * microphone, camera and mirroring are decided. In both, the camera counts as on exactly when a
 * video track was chosen.
 */
#include "features/call/media/mirt_call_room_rules.h"

#include "features/call/logic/mirt_call_rules.h"

using namespace Qt::StringLiterals;

std::optional<MirtMediaEvent> mirtCallMediaEventOf(const MediaRoomEvent& event) {
    using T = MediaRoomEvent::Type;
    switch (event.type) {
    // Both types map to the same event, so listeners can receive it repeatedly during one outage.
    case T::reconnecting:
    case T::reconnectAttempt:
        return MirtMediaReconnecting{};
    case T::reconnected:
        return MirtMediaReconnected{};
    case T::disconnected:
        if (event.reason == MediaDisconnectReason::clientInitiated) return std::nullopt;
        return MirtMediaDisconnected{};
    case T::participantConnected:
        return MirtMediaParticipantJoined{};
    case T::participantDisconnected:
        return MirtMediaParticipantLeft{};
    // Track, speaker, name and metadata changes collapse into one event without details; the
    // receiver has to read the participants again.
    case T::trackSubscribed:
    case T::trackUnsubscribed:
    case T::trackPublished:
    case T::trackUnpublished:
    case T::localTrackPublished:
    case T::localTrackUnpublished:
    case T::trackMuted:
    case T::trackUnmuted:
    case T::activeSpeakersChanged:
    case T::participantMetadataChanged:
    case T::participantNameChanged:
        return MirtMediaChanged{};
    case T::participantAttributesChanged:
    case T::participantPermissionsChanged:
    case T::roomMetadataChanged:
    case T::recordingStatusChanged:
    case T::dataReceived:
        return std::nullopt;
    }
    // Reached only by a value outside the listed types, which is then ignored.
    return std::nullopt;
}

namespace {

// Fills the fields both kinds of tile share; the user id and avatar stay none when the identity or
// metadata cannot be read.
MirtCallParticipant callRoomCommonOf(const MediaParticipantInfo& info) {
    MirtCallParticipant p;
    p.identity = info.identity;
    p.userId = mirtCallUserIdOf(info.identity);
    p.name = info.name;
    p.avatar = mirtCallAvatarOfMetadata(info.metadata);
    p.isLocal = info.isLocal;
    p.speaking = info.speaking;
    return p;
}

// The pointer points into the given list, so it must not outlive it; null when no publication has
// that source.
const MediaPublication* callRoomFirstOf(const QList<MediaPublication>& list, MediaTrackSource source) {
    for (const auto& pub : list) {
        if (pub.source == source) return &pub;
    }
    return nullptr;
}

}  // namespace

MirtCallParticipant mirtCallRemoteParticipantOf(const MediaParticipantInfo& info) {
    MirtCallParticipant p = callRoomCommonOf(info);
    p.isLocal = false;
    if (p.name.isEmpty()) p.name = u"成員"_s;
    const MediaPublication* mic = callRoomFirstOf(info.audio, MediaTrackSource::microphone);
    // The first microphone publication decides; without one the microphone is off.
    p.micOn = mic && !mic->muted;
    for (const auto& pub : info.video) {
        // A publication that fails one of these tests is skipped and the search goes on, so a
        // muted camera does not hide a usable one after it.
        if (pub.source == MediaTrackSource::camera && pub.subscribed && !pub.track.isNull() && !pub.muted) {
            p.videoTrack = pub.track;
            break;
        }
    }
    p.camOn = !p.videoTrack.isNull();
    return p;
}

MirtCallParticipant mirtCallLocalParticipantOf(const MediaParticipantInfo& info, bool cameraFront) {
    MirtCallParticipant p = callRoomCommonOf(info);
    p.isLocal = true;
    p.micOn = info.microphoneEnabled;
    for (const auto& pub : info.video) {
        // Unlike the remote case, subscription is not asked for. The first unmuted camera ends the
        // search even if its track is null, and the camera then counts as off.
        if (pub.source == MediaTrackSource::camera && !pub.muted) {
            p.videoTrack = pub.track;
            break;
        }
    }
    p.camOn = !p.videoTrack.isNull();
    p.mirror = cameraFront;
    return p;
}

std::optional<MirtAudioOutput> mirtCallAudioOutputOf(const MediaDevice& device) {
    if (device.deviceId.isEmpty()) return std::nullopt;
    MirtAudioOutput out;
    out.id = device.deviceId;
    out.kind = mirtAudioOutputKindOf(device.deviceId);
    switch (out.kind) {
    case MirtAudioOutputKind::speaker:
        out.label = u"喇叭"_s;
        break;
    case MirtAudioOutputKind::earpiece:
        out.label = u"聽筒"_s;
        break;
    case MirtAudioOutputKind::bluetooth:
        // A label that merely repeats the id says nothing about the device, so the general name is
        // used; label "X1" gives "藍牙（X1）".
        out.label = device.label.isEmpty() || device.label == u"bluetooth"
                        ? u"藍牙耳機"_s
                        : u"藍牙（"_s + device.label + u"）"_s;
        break;
    case MirtAudioOutputKind::wiredHeadset:
        out.label = u"有線耳機"_s;
        break;
    case MirtAudioOutputKind::other:
        out.label = device.label.isEmpty() ? u"音訊裝置"_s : device.label;
        break;
    }
    return out;
}
