#pragma once

#include "foundation/clock/mirt_clock.h"

#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <optional>

// The four bars of the wave in an area: t is the animation's value (0 to 1) while it runs, none
// while it stands still.
QList<QRectF> mirtVoiceWaveBars(QSizeF area, std::optional<qreal> t);

// The little equaliser a voice message shows while it plays; the icon otherwise. Still when the
// user asked for less motion.
class ChatVoiceWave final : public QWidget {
    Q_OBJECT
public:
    ChatVoiceWave(MirtClock& clock, QString icon, QWidget* parent = nullptr);

    void setPlaying(bool playing);
    void setReduceMotion(bool reduce);
    void setColor(const QColor& color);
    bool isAnimating() const { return _ticker.isActive(); }
    // The animation's value now, none while still.
    std::optional<qreal> phase() const;

    static constexpr qint64 kPeriodMs = 900;

    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();

    MirtClockHandle _clock;
    QString _icon;
    QColor _color;
    bool _playing = false;
    bool _reduceMotion = false;
    qint64 _startMs = 0;
    MirtTimer _ticker;
};
