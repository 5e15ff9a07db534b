/*
 * Supplies the error text, the device id mapping and the placeholder factory behind the call media
 * interface.
 */
#include "features/call/media/mirt_call_media.h"

using namespace Qt::StringLiterals;

// The base is built first, so text() can already read the message; the stored bytes keep the
// pointer from what() valid.
MirtMediaUnavailable::MirtMediaUnavailable(QString message)
    : MirtError(std::move(message)), _text(text().toUtf8()) {}

MirtAudioOutputKind mirtAudioOutputKindOf(const QString& deviceId) {
    if (deviceId == u"speaker") return MirtAudioOutputKind::speaker;
    if (deviceId == u"earpiece") return MirtAudioOutputKind::earpiece;
    if (deviceId == u"bluetooth") return MirtAudioOutputKind::bluetooth;
    if (deviceId == u"wired-headset") return MirtAudioOutputKind::wiredHeadset;
    return MirtAudioOutputKind::other;
}

MirtCallMediaFactory mirtUnsetCallMediaFactory() {
    // Throws when called, not when the factory is made.
    return []() -> std::shared_ptr<MirtCallMedia> {
        throw MirtUnsupportedError(u"未設定通話媒體實作"_s);
    };
}
