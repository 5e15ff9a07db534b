/*
 * Shows a voice message's icon at rest and four bars while it plays, moving them on a clock timer
 * unless less motion is asked for. The setters for playing and motion meet in sync(), which starts
 * or cancels the timer. A tick only asks for a repaint; painting works out the bars from the time
 * since the start, so a late tick makes the motion coarser but not slower.
 */
#include "features/chat/views/message/chat_voice_wave.h"

#include "core/widgets/mirt_icons.h"

#include <QtGui/QPainter>

#include <array>
#include <cmath>
#include <numbers>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kVoiceWaveFrameMs = 16;
constexpr std::array<qreal, 4> kVoiceWaveStill{0.5, 1.0, 0.7, 0.85};

}  // namespace

QList<QRectF> mirtVoiceWaveBars(QSizeF area, std::optional<qreal> t) {
    const qreal w = area.width();
    const qreal h = area.height();
    // At 20 px the margin is 1.67 and the rest is split in seven: four bars and three gaps of 2.38
    // each.
    const qreal m = w / 12;
    const qreal b = (w - 2 * m) / 7;
    const qreal tallest = h - 2 * m;
    QList<QRectF> out;
    for (int i = 0; i < 4; ++i) {
        // Each bar runs a quarter period ahead of the one on its left.
        const qreal factor = t ? 0.65 + 0.35 * std::sin(2 * std::numbers::pi * (*t + i / 4.0))
                               : kVoiceWaveStill[static_cast<size_t>(i)];
        const qreal height = factor * tallest;
        out.append(QRectF(m + 2 * i * b, (h - height) / 2, b, height));
    }
    return out;
}

ChatVoiceWave::ChatVoiceWave(MirtClock& clock, QString icon, QWidget* parent)
    : QWidget(parent), _clock(clock.handle()), _icon(std::move(icon)) {
    setObjectName(u"voiceWave"_s);
    setFixedSize(20, 20);
}

void ChatVoiceWave::setPlaying(bool playing) {
    if (playing == _playing) return;
    _playing = playing;
    sync();
}

void ChatVoiceWave::setReduceMotion(bool reduce) {
    if (reduce == _reduceMotion) return;
    _reduceMotion = reduce;
    sync();
}

void ChatVoiceWave::setColor(const QColor& color) {
    _color = color;
    update();
}

void ChatVoiceWave::sync() {
    auto* clock = _clock.get();
    if (!_playing || _reduceMotion || !clock) {
        _ticker.cancel();
    } else if (!_ticker.isActive()) {
        // Set only on a fresh start, so another sync() while the timer runs does not make the
        // phase jump.
        _startMs = clock->nowMs();
        // Dies with the view.
        _ticker = clock->periodic(kVoiceWaveFrameMs, [this] { update(); });
    }
    update();
}

std::optional<qreal> ChatVoiceWave::phase() const {
    const auto* clock = _clock.get();
    if (!isAnimating() || !clock) return std::nullopt;
    // A clock that stepped back counts as no time passed. 1125 ms gives 1125 % 900 = 225, a phase
    // of 0.25.
    const qint64 elapsed = std::max<qint64>(0, clock->nowMs() - _startMs);
    return qreal(elapsed % kPeriodMs) / kPeriodMs;
}

void ChatVoiceWave::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = _color.isValid() ? _color : palette().color(QPalette::WindowText);
    if (!_playing) {
        p.drawPixmap(rect(), MirtIcons::pixmap(_icon, width(), color, devicePixelRatioF()));
        return;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (const QRectF& bar : mirtVoiceWaveBars(QSizeF(size()), phase())) {
        p.drawRoundedRect(bar, bar.width() / 2, bar.width() / 2);
    }
}
