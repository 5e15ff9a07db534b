/*
 * Adapts a meeting participant to the tile that calls draw, and supplies the factory used when no
 * media implementation is set.
 */
#include "features/meeting/media/mirt_meet_media.h"

#include "foundation/errors/mirt_error.h"

using namespace Qt::StringLiterals;

MirtCallParticipant MirtMeetParticipant::toCallParticipant(bool screen) const {
    MirtCallParticipant tile;
    tile.identity = identity;
    tile.userId = userId;
    tile.name = name;
    tile.avatar = avatar;
    tile.isLocal = isLocal;
    tile.speaking = speaking;
    tile.micOn = micOn;
    tile.camOn = screen ? true : camOn;
    tile.videoTrack = screen ? screenTrack : videoTrack;
    tile.mirror = screen ? false : mirror;
    return tile;
}

MirtMeetMediaFactory mirtUnsetMeetMediaFactory() {
    // Obtaining the factory succeeds; the error comes only when it is called to make a media
    // object.
    return []() -> std::shared_ptr<MirtMeetMedia> {
        throw MirtUnsupportedError(u"未設定會議媒體實作"_s);
    };
}
