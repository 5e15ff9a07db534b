#include "features/call/screens/mirt_call_screen_rules.h"

#include "features/call/logic/mirt_call_rules.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
constexpr int kStageMargin = 8;
constexpr int kTileGap = 6;
constexpr int kTileMinHeight = 80;
}  // namespace

QString mirtCallStatusText(const MirtCallState& state, qint64 elapsedSec) {
    if (state.connState == MirtCallConnState::connecting) return u"連線中…"_s;
    if (state.connState == MirtCallConnState::reconnecting) return u"連線不穩，重新連線中…"_s;
    if (state.peerLeft) return u"對方已離開，即將結束通話…"_s;
    if (!state.current) return {};
    if (!state.current->startedAt) {
        return state.current->status == MirtCallStatus::ringing ? u"等待對方接聽…"_s : u"等待其他人加入…"_s;
    }
    return mirtCallDurationText(elapsedSec);
}

bool mirtCallStatusWarns(const MirtCallState& state) {
    return state.connState == MirtCallConnState::reconnecting || state.peerLeft;
}

QRect MirtCallGrid::rectOf(int i) const {
    const int col = i % std::max(1, columns);
    const int row = i / std::max(1, columns);
    return {kStageMargin + col * (tile.width() + kTileGap), kStageMargin + row * (tile.height() + kTileGap),
            tile.width(), tile.height()};
}

MirtCallGrid mirtCallGridFor(int n, QSize stage) {
    MirtCallGrid g;
    g.columns = n <= 1 ? 1 : n <= 4 ? 2 : n <= 9 ? 3 : 4;
    g.rows = std::max(1, (n + g.columns - 1) / g.columns);
    const int w = (stage.width() - 2 * kStageMargin - (g.columns - 1) * kTileGap) / g.columns;
    const int h = (stage.height() - 2 * kStageMargin - (g.rows - 1) * kTileGap) / g.rows;
    g.tile = QSize(std::max(0, w), std::max(kTileMinHeight, h));
    return g;
}

QString mirtCallOutputLabel(const MirtCallState& state) {
    if (state.audioOutput) return state.audioOutput->label;
    return state.speakerOn ? u"喇叭"_s : u"聽筒"_s;
}

QString mirtCallOutputIconOf(MirtAudioOutputKind kind) {
    switch (kind) {
    case MirtAudioOutputKind::speaker: return u"volume_up"_s;
    case MirtAudioOutputKind::earpiece: return u"hearing"_s;
    case MirtAudioOutputKind::bluetooth: return u"bluetooth_audio"_s;
    case MirtAudioOutputKind::wiredHeadset: return u"headset"_s;
    case MirtAudioOutputKind::other: break;
    }
    return u"speaker"_s;
}

QString mirtCallOutputIcon(const MirtCallState& state) {
    if (state.audioOutput) return mirtCallOutputIconOf(state.audioOutput->kind);
    return state.speakerOn ? u"volume_up"_s : u"phone"_s;
}

QString mirtCallTitle(const MirtCallState& state, const QString& roomName) {
    if (!state.current) return u"通話"_s;
    if (!roomName.isEmpty()) return roomName;
    return state.current->kind == MirtCallKind::video ? u"視訊通話"_s : u"語音通話"_s;
}
