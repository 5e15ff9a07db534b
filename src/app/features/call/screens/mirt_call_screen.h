#pragma once

#include "features/call/controller/mirt_call_state.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class MirtCallController;
class MirtCallRoundButton;
class MirtCallStage;
class ProviderContainer;
class QLabel;
class QToolButton;
class WatchScope;

// The full-window view of the one current call ("callScreen"): the header (minimise, title,
// status line, kind), the stage and a wrapping row of round controls. It keeps only the elapsed
// seconds it last showed; a 1 s tick on the container's clock redraws the status line only when
// that value changes, and a new startedAt recomputes it at once. Every control calls one
// operation of the call controller.
class MirtCallScreen final : public QWidget {
    Q_OBJECT
public:
    explicit MirtCallScreen(ProviderContainer& container, QWidget* parent = nullptr);
    ~MirtCallScreen() override;

    qint64 elapsedSec() const { return _elapsed; }
    // The output picker, as the output control runs it; started without waiting by the control.
    static QCoro::Task<void> pickOutput(QPointer<MirtCallScreen> self);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void update_();
    void renderStatus();
    void layoutControls();
    QDateTime now() const;
    std::shared_ptr<MirtCallController> controller() const;
    void call(const char* label, QCoro::Task<void> (MirtCallController::*op)());

    ProviderContainerHandle _container;
    MirtClockHandle _clock;
    std::unique_ptr<WatchScope> _scope;
    MirtTimer _tick;
    MirtCallState _state;
    qint64 _elapsed = 0;
    std::optional<QString> _startedAt;
    QString _roomName;

    QWidget* _header = nullptr;
    QToolButton* _minimize = nullptr;
    QLabel* _title = nullptr;
    QLabel* _status = nullptr;
    QLabel* _kind = nullptr;
    MirtCallStage* _stage = nullptr;
    QWidget* _controls = nullptr;
    MirtCallRoundButton* _mic = nullptr;
    MirtCallRoundButton* _cam = nullptr;
    MirtCallRoundButton* _flip = nullptr;
    MirtCallRoundButton* _output = nullptr;
    MirtCallRoundButton* _hangup = nullptr;
};
