#pragma once

#include "core/providers/mirt_back_button.h"
#include "core/widgets/wrapper_widget.h"
#include "features/buzz/logic/mirt_buzz_alert.h"
#include "foundation/async/subscription.h"
#include "foundation/state/container_handle.h"

#include <QtCore/QPointer>

#include <memory>
#include <optional>

class MirtBuzzPanel;
class ProviderContainer;
class WatchScope;

// The buzz controller's current alert over every page: the panel fills the whole area while an
// alert is current, and the back action does nothing meanwhile (a child of the root back-button
// dispatcher, registered after the frame). It tells the controller whether the window is visible
// from the app's life-cycle, and queues each new notice once on the root snackbar host. Building
// it starts the controller.
class MirtBuzzOverlay : public MirtWrapperWidget {
    Q_OBJECT
public:
    explicit MirtBuzzOverlay(ProviderContainer& container, QWidget* parent = nullptr);
    ~MirtBuzzOverlay() override;

    MirtBuzzPanel* panel() const;
    // The back action while an alert is current: taken, so nothing beneath moves.
    bool onBack() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void onState(const MirtBuzzState& state);
    void syncBack();

    ProviderContainerHandle _container;
    std::unique_ptr<WatchScope> _scope;
    Subscription _states;
    Subscription _lifecycle;
    std::optional<qint64> _noticeId;
    bool _current = false;
    bool _panelStale = false;
    QPointer<MirtBuzzPanel> _panel;
    MirtBackChildHold _back;
    bool _syncQueued = false;
};
