/*
 * Translates the media room's description of a participant into the meeting's own snapshot.
 * Identity, metadata and attributes go through the meeting's wire readers, while picture and sound
 * states are derived from the publications.
 */
#include "features/meeting/media/mirt_meet_room_wire.h"

#include "features/meeting/logic/mirt_meet_stage.h"

using namespace Qt::StringLiterals;

namespace {

// The first video publication of that source with a track this client may draw.
MediaTrackRef meetWireVideo(const MediaParticipantInfo& info, MediaTrackSource source) {
    for (const auto& pub : info.video) {
        // A muted publication is passed over rather than ending the search, so a later unmuted one
        // of the same source can still be drawn.
        if (pub.source != source || pub.muted) continue;
        if (!info.isLocal && (!pub.subscribed || pub.track.isNull())) continue;
        if (pub.track.isNull()) continue;
        return pub.track;
    }
    return {};
}

}  // namespace

MirtMeetParticipant mirtMeetParticipantOf(const MediaParticipantInfo& info, bool cameraFront) {
    MirtMeetParticipant p;
    const auto meta = mirtMeetParticipantMetaOf(info.metadata);
    p.identity = info.identity;
    p.userId = mirtMeetUserIdOf(info.identity);
    p.name = !info.name.isEmpty() ? info.name : info.isLocal ? u"我"_s : u"與會者"_s;
    p.avatar = meta.avatar;
    p.isLocal = info.isLocal;
    // Either source is enough: the attribute must be exactly "1", or the metadata must name the
    // host.
    p.isHost = info.attributes.value(u"mirt.host"_s) == u"1"_s || meta.host;
    p.inLobby = info.attributes.value(u"mirt.lobby"_s) == u"1"_s;
    const auto hand = info.attributes.constFind(u"mirt.hand"_s);
    p.handAt = mirtMeetHandAt(hand == info.attributes.constEnd() ? std::nullopt : std::optional<QString>(*hand));
    p.speaking = info.speaking;
    if (info.isLocal) {
        p.micOn = info.microphoneEnabled;
    } else {
        for (const auto& pub : info.audio) {
            // The first microphone publication decides; without one, micOn stays false.
            if (pub.source != MediaTrackSource::microphone) continue;
            p.micOn = !pub.muted;
            break;
        }
    }
    p.videoTrack = meetWireVideo(info, MediaTrackSource::camera);
    // Follows the drawable track, so a remote camera not yet subscribed counts as off.
    p.camOn = !p.videoTrack.isNull();
    p.screenTrack = meetWireVideo(info, MediaTrackSource::screenShare);
    p.mirror = info.isLocal && cameraFront;
    return p;
}
