#pragma once

#include "features/call/controller/mirt_call_state.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class MirtCallLayerNav;
class MirtCallScreen;
class MirtIncomingCallPanel;
class ProviderContainer;
class QLabel;
class QPushButton;

// The prompt over the call layer when a start or join waits for ending the present call
// ("callSwitchConfirm"); its texts follow the case (a join after the call ended, or a start or
// join while in a call).
class MirtCallSwitchConfirm final : public QWidget {
    Q_OBJECT
public:
    MirtCallSwitchConfirm(ProviderContainer& container, QWidget* parent = nullptr);
    void setCallState(const MirtCallState& state);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static QCoro::Task<void> confirm(QPointer<MirtCallSwitchConfirm> self);

    ProviderContainerHandle _container;
    QWidget* _dialog = nullptr;
    QLabel* _title = nullptr;
    QLabel* _text = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _ok = nullptr;
};

// The texts of the switch prompt: title, text, cancel and confirm labels.
struct MirtCallSwitchTexts {
    QString title;
    QString text;
    QString cancel;
    QString confirm;
    bool operator==(const MirtCallSwitchTexts&) const = default;
};
MirtCallSwitchTexts mirtCallSwitchTexts(const MirtCallState& state);

// The full-window call layer: the call screen while a call shows and is not minimised, else the
// incoming panel of an in-app offer; the switch prompt above either. It holds the layer's own
// navigation, so the sheets opened from the call screen close when the layer goes.
class MirtCallLayer final : public QWidget {
    Q_OBJECT
public:
    explicit MirtCallLayer(ProviderContainer& container, QWidget* parent = nullptr);
    ~MirtCallLayer() override;

    void setCallState(const MirtCallState& state);
    MirtCallLayerNav* nav() const { return _nav; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    ProviderContainerHandle _container;
    MirtCallLayerNav* _nav = nullptr;
    QPointer<MirtCallScreen> _screen;
    QPointer<MirtIncomingCallPanel> _incoming;
    QPointer<MirtCallSwitchConfirm> _switch;
};
