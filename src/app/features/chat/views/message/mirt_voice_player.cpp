/*
 * Runs one voice note as a button: a click starts, pauses or resumes the player, and the player's
 * streams report back what to draw. The playing and paused flags come from those reported states,
 * not from the click itself. A pointer shared by the whole process names the view that started
 * last, which lets the next one stop it. The label, the wave and the mark are all derived from the
 * flags and the last reported position.
 */
#include "features/chat/views/message/mirt_voice_player.h"

#include "features/chat/views/message/chat_voice_wave.h"

#include "core/utils/error_reporter.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "core/widgets/mirt_icons.h"
#include "features/chat/views/chat_format.h"
#include "foundation/async/spawn.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <array>

using namespace Qt::StringLiterals;

namespace {

constexpr int kMarkSize = 30;
constexpr int kWaveSize = 20;

// The one voice note playing in the process.
QPointer<MirtVoicePlayer>& activeVoicePlayer() {
    // A QPointer turns null when its view is destroyed. It is not cleared on pause or completion,
    // so it may name a note that is silent.
    static QPointer<MirtVoicePlayer> active;
    return active;
}

}  // namespace

MirtVoicePlayer::MirtVoicePlayer(std::optional<QString> url, std::optional<qint64> durationMs, QColor colour,
                                 PlayerFactory makePlayer, MirtClock& clock, QWidget* parent)
    : QAbstractButton(parent), _url(std::move(url)), _durationMs(durationMs), _colour(std::move(colour)),
      _makePlayer(std::move(makePlayer)), _wave(new ChatVoiceWave(clock, u"equalizer"_s, this)) {
    setObjectName(u"voicePlayer"_s);
    _wave->setColor(_colour);
    _wave->setFixedSize(kWaveSize, kWaveSize);
    // Clicks on the wave must reach the button underneath, which does the toggling.
    _wave->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (_url && !_url->isEmpty()) setCursor(Qt::PointingHandCursor);
    setAccessibleName(u"語音訊息"_s);
    connect(this, &QAbstractButton::clicked, this, &MirtVoicePlayer::toggle);
}

MirtVoicePlayer::~MirtVoicePlayer() {
    if (activeVoicePlayer() == this) activeVoicePlayer() = nullptr;
    // The subscriptions end before the player whose streams they listen to, so tearing it down
    // cannot call back into this half-destroyed view.
    _stateSub = {};
    _positionSub = {};
    _player.reset();
}

MirtVoicePlayer* MirtVoicePlayer::active() { return activeVoicePlayer().data(); }

QString MirtVoicePlayer::label() const {
    if (_failed) return u"無法播放"_s;
    // A note paused at 4000 ms keeps showing its elapsed time; at position 0 and not playing, the
    // label falls back to the full duration, or to zero when none is known.
    if (_playing || _positionMs > 0) return mirtDuration(_positionMs);
    return mirtDuration(_durationMs.value_or(0));
}

QSize MirtVoicePlayer::sizeHint() const {
    QFont font = this->font();
    font.setPixelSize(13);
    const int text = QFontMetrics(font).horizontalAdvance(u"無法播放"_s);
    // Measured on the failure text, so a failure needs no wider button. The parts before the text
    // add up to 74 pixels, the same left offset paintEvent uses.
    return {8 + kMarkSize + 8 + kWaveSize + 8 + text + 12, 40};
}

void MirtVoicePlayer::resizeEvent(QResizeEvent*) {
    _wave->move(8 + kMarkSize + 8, (height() - kWaveSize) / 2);
}

void MirtVoicePlayer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() && _url) {
        QColor hover = _colour;
        hover.setAlphaF(0.08F);
        p.setPen(Qt::NoPen);
        p.setBrush(hover);
        p.drawRoundedRect(QRectF(rect()), 16, 16);
    }
    const QRectF mark(8, (height() - kMarkSize) / 2.0, kMarkSize, kMarkSize);
    p.setPen(Qt::NoPen);
    p.setBrush(_colour);
    p.drawEllipse(mark);
    QColor glyph = palette().color(QPalette::Base);
    // A glyph too close to the disc in lightness would vanish. With a base of 1.0 on a disc of 0.8
    // the difference is 0.2, so the glyph turns black; on a dark disc it turns white.
    if (qAbs(glyph.lightnessF() - _colour.lightnessF()) < 0.3) glyph = _colour.lightnessF() > 0.5 ? Qt::black : Qt::white;
    p.drawPixmap(mark.adjusted(5, 5, -5, -5).toRect(),
                 MirtIcons::pixmap(_playing ? u"pause"_s : u"play_arrow"_s, kMarkSize - 10, glyph, devicePixelRatioF()));
    QFont font = this->font();
    font.setPixelSize(13);
    p.setFont(font);
    p.setPen(_colour);
    const int left = 8 + kMarkSize + 8 + kWaveSize + 8;
    p.drawText(QRect(left, 0, width() - left - 8, height()), Qt::AlignVCenter | Qt::AlignLeft, label());
}

void MirtVoicePlayer::create() {
    _player = _makePlayer ? _makePlayer() : nullptr;
    if (!_player) return;
    // Streams call back on the UI thread; the subscriptions end with this view.
    _stateSub = _player->states().listen([this](const MirtPlayerState& state) { onState(state); });
    _positionSub = _player->positions().listen([this](const qint64& ms) {
        _positionMs = ms;
        update();
    });
}

void MirtVoicePlayer::onState(MirtPlayerState state) {
    _playing = state == MirtPlayerState::playing;
    _paused = state == MirtPlayerState::paused;
    if (state == MirtPlayerState::completed) _positionMs = 0;
    // Logged once per failure: further failed states are ignored until playback starts or toggle
    // clears the flag for a new attempt.
    if (state == MirtPlayerState::failed && !_failed) {
        _failed = true;
        // The address is signed: only its origin and file name may reach a log.
        mirtSpawn(ErrorReporter::log(u"語音播放失敗："_s + u"無法開啟 "_s +
                                     ErrorReporter::addressForLog(QUrl(_url.value_or(QString())))),
                  u"voice log"_s);
    } else if (state == MirtPlayerState::playing) {
        _failed = false;
    }
    _wave->setPlaying(_playing);
    update();
}

void MirtVoicePlayer::stopPlayback() {
    // Leaves _playing and _paused to the state stream; the position is rewound here so the label
    // does not wait for a report.
    if (_player) _player->stop();
    _positionMs = 0;
    update();
}

void MirtVoicePlayer::toggle() {
    if (!_url || _url->isEmpty()) return;
    if (_playing) {
        // _playing is set by a state from the player alone, so _player exists here.
        _player->pause();
        return;
    }
    auto& active = activeVoicePlayer();
    if (active && active != this) active->stopPlayback();
    active = this;
    if (!_player) create();
    if (!_player) {
        // Without a player no stream can report the failure, so it is fed in by hand. _player
        // stays null, and the next tap tries the factory again.
        onState(MirtPlayerState::failed);
        return;
    }
    if (_paused) {
        _player->resume();
    } else {
        _failed = false;
        _player->play(QUrl(*_url));
    }
    update();
}
