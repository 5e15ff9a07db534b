#include "features/meeting/media/mirt_meet_media.h"

#include "foundation/errors/mirt_error.h"

using namespace Qt::StringLiterals;

MirtMeetMediaFactory mirtUnsetMeetMediaFactory() {
    return []() -> std::shared_ptr<MirtMeetMedia> {
        throw MirtUnsupportedError(u"未設定會議媒體實作"_s);
    };
}

std::shared_ptr<MirtMeetMedia> RoomMeetMedia::create() { return std::make_shared<RoomMeetMedia>(); }
