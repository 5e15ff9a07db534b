#pragma once

#include "features/call/controller/mirt_call_state.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/container_handle.h"

#include <QtWidgets/QWidget>

class ProviderContainer;
class QLabel;
class QPushButton;
class QToolButton;

// The minimised call's pill ("miniCall"): a raised green pill with the kind's icon, the status
// (or "通話中") and a muted mark; a tap brings the call screen back. Its own 1 s tick advances
// the duration between state changes.
class MirtMiniCallPill final : public QWidget {
    Q_OBJECT
public:
    explicit MirtMiniCallPill(ProviderContainer& container, QWidget* parent = nullptr);
    ~MirtMiniCallPill() override;

    void setCallState(const MirtCallState& state);
    QString text() const { return _text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refresh();

    ProviderContainerHandle _container;
    MirtClockHandle _clock;
    MirtTimer _tick;
    MirtCallState _state;
    QString _text;
    QWidget* _muted = nullptr;
};

// The banner of a call that dropped while the other side is still in it ("lostCallBanner"):
// "重新加入" rejoins, the close mark forgets the lost call.
class MirtLostCallBanner final : public QWidget {
    Q_OBJECT
public:
    explicit MirtLostCallBanner(ProviderContainer& container, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ProviderContainerHandle _container;
    QLabel* _text = nullptr;
    QPushButton* _rejoin = nullptr;
    QToolButton* _close = nullptr;
};
