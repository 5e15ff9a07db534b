#pragma once

#include "core/providers/mirt_back_button.h"
#include "core/widgets/wrapper_widget.h"
#include "features/call/controller/mirt_call_state.h"
#include "foundation/async/subscription.h"
#include "foundation/state/container_handle.h"

#include <QtCore/QPointer>

#include <memory>
#include <optional>

class MirtCallLayer;
class MirtLostCallBanner;
class MirtMiniCallPill;
class ProviderContainer;
class WatchScope;

// Every visible piece of a call over whatever page shows: the minimised call's pill, the lost
// call's banner and the full-window call layer (call screen, incoming panel, switch prompt),
// all decided from the call controller's state alone. It shows the controller's notices once
// each as 4 s snackbars and, while the call layer is up, takes the back action through a child
// of the root back-button dispatcher, registered after the frame.
class MirtCallOverlay : public MirtWrapperWidget {
    Q_OBJECT
public:
    explicit MirtCallOverlay(ProviderContainer& container, QWidget* parent = nullptr);
    ~MirtCallOverlay() override;

    // The back action while the layer is up; whether it was taken.
    bool onBack();
    MirtCallLayer* layer() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void relayout();
    void syncBack();
    void onNotice(const std::optional<MirtCallNotice>& notice);

    ProviderContainerHandle _container;
    std::unique_ptr<WatchScope> _scope;
    Subscription _notices;
    MirtCallState _state;
    std::optional<qint64> _noticeId;
    QPointer<MirtMiniCallPill> _pill;
    QPointer<MirtLostCallBanner> _lost;
    QPointer<MirtCallLayer> _layer;
    MirtBackChildHold _back;
    bool _syncQueued = false;
};
