#pragma once

#include "core/widgets/adapters/platform_adapters.h"
#include "features/meeting/recordings/mirt_rec_audio_controller.h"

#include <QtCore/QUrl>

#include <memory>
#include <vector>

// MirtRecPlayer over one of the kit's audio players, which keeps the file loaded at its end so
// that it can play again. Where the kit cannot play (no output device) play() throws.
class LocalRecPlayer final : public MirtRecPlayer {
public:
    explicit LocalRecPlayer(std::unique_ptr<MirtAudioPlayer> player);
    ~LocalRecPlayer() override;

    QCoro::Task<void> setFile(QString path) override;
    QCoro::Task<void> play() override;
    QCoro::Task<void> pause() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> seek(std::chrono::milliseconds position) override;
    void dispose() override;
    Stream<std::chrono::milliseconds> position() const override { return _position.stream(); }
    Stream<std::chrono::milliseconds> duration() const override { return _duration.stream(); }
    Stream<bool> playing() const override { return _playing.stream(); }
    Stream<bool> completed() const override { return _completed.stream(); }

private:
    std::unique_ptr<MirtAudioPlayer> _player;
    std::vector<Subscription> _subs;
    QUrl _source;
    bool _started = false;  // the source has been handed to the kit's player
    std::chrono::milliseconds _pendingSeek{0};
    MirtPlayerState _last = MirtPlayerState::stopped;
    StreamController<std::chrono::milliseconds> _position;
    StreamController<std::chrono::milliseconds> _duration;
    StreamController<bool> _playing;
    StreamController<bool> _completed;
};
