#include "features/call/media/mirt_call_media.h"

#include "foundation/errors/mirt_error.h"

using namespace Qt::StringLiterals;

MirtCallMediaFactory mirtUnsetCallMediaFactory() {
    return []() -> std::shared_ptr<MirtCallMedia> {
        throw MirtUnsupportedError(u"未設定通話媒體實作"_s);
    };
}

std::shared_ptr<MirtCallMedia> RoomCallMedia::create() { return std::make_shared<RoomCallMedia>(); }
