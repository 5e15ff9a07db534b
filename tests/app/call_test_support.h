#pragma once

#include "features/notifications/mirt_notification_sink.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "foundation/errors/mirt_error.h"

#include <QtCore/QList>
#include <QtCore/QUrl>

#include <memory>

// Records what the tone players are asked; counts the live ones.
struct ToneLog {
    int made = 0;
    // Raised by the constructor and lowered by the destructor: made 1 with alive 0 means the
    // player was freed.
    int alive = 0;
    QList<QUrl> played;
    // Looked at on each play, so a test can flip it between two starts.
    bool failPlay = false;
};

class RecordingTonePlayer final : public MirtAudioPlayer {
public:
    explicit RecordingTonePlayer(std::shared_ptr<ToneLog> log) : _log(std::move(log)) {
        ++_log->made;
        ++_log->alive;
    }
    ~RecordingTonePlayer() override { --_log->alive; }
    void play(QUrl source) override {
        // Thrown before the append, so a failed play leaves no entry in played, though made has
        // already counted the player.
        if (_log->failPlay) throw MirtError(QStringLiteral("no device"));
        _log->played.append(source);
    }
    void pause() override {}
    void resume() override {}
    void stop() override {}
    Stream<MirtPlayerState> states() const override { return _state.stream(); }
    Stream<qint64> positions() const override { return _position.stream(); }
    qint64 durationMs() const override { return 0; }
    void setLoop(bool) override {}
    void setVolume(double) override {}

private:
    std::shared_ptr<ToneLog> _log;
    ValueStream<MirtPlayerState> _state{MirtPlayerState::stopped};
    ValueStream<qint64> _position{0};
};

// A notification sink that records what it was asked.
class RecordingNotificationSink final : public MirtInertNotificationSink {
public:
    QCoro::Task<void> showIncomingCall(MirtPushPayload payload) override {
        shownCalls.append(payload);
        co_return;
    }
    QCoro::Task<void> cancelCall(qint64 callId) override {
        cancelledCalls.append(callId);
        co_return;
    }
    // Keeps the payload alone; the other three arguments are dropped and cannot be checked through
    // this sink.
    QCoro::Task<void> showBuzz(MirtPushPayload payload, bool, int, bool) override {
        shownBuzzes.append(payload);
        co_return;
    }
    QCoro::Task<void> cancelBuzz(qint64 buzzId) override {
        cancelledBuzzes.append(buzzId);
        co_return;
    }

    QList<MirtPushPayload> shownCalls;
    QList<qint64> cancelledCalls;
    QList<MirtPushPayload> shownBuzzes;
    QList<qint64> cancelledBuzzes;
};
