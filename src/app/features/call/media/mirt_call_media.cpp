#include "features/call/media/mirt_call_media.h"

using namespace Qt::StringLiterals;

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
    return []() -> std::shared_ptr<MirtCallMedia> {
        throw MirtUnsupportedError(u"未設定通話媒體實作"_s);
    };
}

std::shared_ptr<MirtCallMedia> RoomCallMedia::create() { return std::make_shared<RoomCallMedia>(); }

RoomCallMedia::~RoomCallMedia() { _events.close(); }

QCoro::Task<void> RoomCallMedia::connect(QString, QString, bool) {
    throw MirtUnsupportedError(u"RoomCallMedia cannot join a room yet"_s);
    co_return;
}

QCoro::Task<void> RoomCallMedia::disconnect() {
    _events.close();
    co_return;
}

QCoro::Task<void> RoomCallMedia::flipCamera() {
    throw MirtMediaUnavailable(u"只有一顆鏡頭"_s);
    co_return;
}

QCoro::Task<void> RoomCallMedia::selectAudioOutput(MirtAudioOutput) {
    throw MirtMediaUnavailable(u"找不到聲音輸出裝置"_s);
    co_return;
}
