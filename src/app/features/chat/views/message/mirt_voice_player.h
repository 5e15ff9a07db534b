#pragma once

#include "foundation/clock/mirt_clock.h"
#include "foundation/stream/stream.h"

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtWidgets/QAbstractButton>

#include <functional>
#include <memory>
#include <optional>

class ChatVoiceWave;
class MirtAudioPlayer;
enum class MirtPlayerState;

// Plays the voice note of an audio message. One note plays in the whole process at a time:
// starting one stops (and rewinds) the one that played before. The audio player is made on the
// first play and kept until the view goes.
class MirtVoicePlayer final : public QAbstractButton {
    Q_OBJECT
public:
    using PlayerFactory = std::function<std::unique_ptr<MirtAudioPlayer>()>;

    // url: absolute, none while the file is not uploaded (taps then do nothing).
    MirtVoicePlayer(std::optional<QString> url, std::optional<qint64> durationMs, QColor colour,
                    PlayerFactory makePlayer, MirtClock& clock = MirtClock::system(),
                    QWidget* parent = nullptr);
    ~MirtVoicePlayer() override;

    QString label() const;
    bool isPlaying() const { return _playing; }
    bool hasFailed() const { return _failed; }
    // The player that started playback last, if it is still shown.
    static MirtVoicePlayer* active();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void toggle();
    void stopPlayback();
    void create();
    void onState(MirtPlayerState state);

    std::optional<QString> _url;
    std::optional<qint64> _durationMs;
    QColor _colour;
    PlayerFactory _makePlayer;
    std::unique_ptr<MirtAudioPlayer> _player;
    Subscription _stateSub;
    Subscription _positionSub;
    ChatVoiceWave* _wave;
    bool _playing = false;
    bool _paused = false;
    bool _failed = false;
    qint64 _positionMs = 0;
};
