#pragma once

#include "features/buzz/logic/mirt_buzz_alert.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/container_handle.h"

#include <QtWidgets/QWidget>

class MirtCallRoundButton;
class ProviderContainer;
class QLabel;
class QScrollArea;

// The current buzz over the whole window ("buzz_" + buzz id): who buzzed, in which room, the
// message's picture and text, how many wait behind it, and "知道了" / "回覆". One panel per
// alert; its buttons stay disabled for the first 500 ms, so a click meant for the page beneath
// cannot answer a buzz that just appeared.
class MirtBuzzPanel final : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 armDelayMs = 500;

    MirtBuzzPanel(ProviderContainer& container, MirtBuzzAlert alert, int waiting, QWidget* parent = nullptr);
    ~MirtBuzzPanel() override;

    const MirtBuzzAlert& alert() const { return _alert; }
    bool armed() const { return _armed; }
    void setWaiting(int waiting);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void respond(bool reply);

    ProviderContainerHandle _container;
    MirtBuzzAlert _alert;
    bool _armed = false;
    MirtTimer _armTimer;
    QScrollArea* _scroll = nullptr;
    QWidget* _card = nullptr;
    QLabel* _waiting = nullptr;
    MirtCallRoundButton* _ack = nullptr;
    MirtCallRoundButton* _reply = nullptr;
};

// The starter's name as the panel shows it: trimmed, "有人" when empty.
QString mirtBuzzSenderText(const MirtBuzzAlert& alert);
