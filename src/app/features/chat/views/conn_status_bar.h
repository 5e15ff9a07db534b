#pragma once

#include "core/config/theme/app_theme.h"
#include "features/chat/logic/chat_status.h"
#include "foundation/async/subscription.h"
#include "foundation/clock/mirt_clock.h"

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <optional>

class ProviderContainer;
class QLabel;

// What the strip shows for a connection state; none while connected.
struct MirtConnStrip {
    QString text;
    QColor background;
    QColor foreground;  // text and mark
    bool offline = false;  // a cloud-off icon rather than a progress ring
    bool operator==(const MirtConnStrip&) const = default;
};
std::optional<MirtConnStrip> mirtConnStrip(MirtConnState state, const AppColorScheme& colors);

// The strip that says the realtime connection is being made, was lost, or is offline; no
// height while connected or before the first state.
class ConnStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit ConnStatusBar(ProviderContainer& container, QWidget* parent = nullptr);
    // Size changes and the ring run on the given clock.
    ConnStatusBar(ProviderContainer& container, MirtClock& clock, QWidget* parent = nullptr);
    ~ConnStatusBar() override;

    static constexpr qint64 kResizeMs = 200;

    std::optional<MirtConnState> state() const { return _state; }
    QString text() const;
    // The height it is heading for.
    int targetHeight() const { return _target; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void apply(std::optional<MirtConnState> state);
    // The mark turns only while a turning state is on screen.
    void updateSpin();
    void tick();
    void placeStrip();

    MirtClockHandle _clock;
    Subscription _watch;
    std::optional<MirtConnState> _state;
    QWidget* _strip;
    QWidget* _mark;
    QLabel* _label;
    int _target = 0;
    qreal _height = 0;
    qreal _fromHeight = 0;
    qint64 _startMs = 0;
    MirtTimer _resize;
    MirtTimer _resizeEnd;
    MirtTimer _spin;
    bool _spinning = false;  // the state wants the mark turning
};
