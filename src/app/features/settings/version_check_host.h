#pragma once

#include "core/widgets/wrapper_widget.h"
#include "foundation/async/subscription.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/container_handle.h"

class ProviderContainer;

// Wraps the main shell and runs the automatic update check after the first delay and then every
// period, on the update clock. A turn that comes while the app is in the background waits for its
// return and then checks once. Shows its child unchanged; does nothing on a store install.
class VersionCheckHost : public MirtWrapperWidget {
    Q_OBJECT
public:
    VersionCheckHost(ProviderContainer& container, int firstDelayMs, int periodMs,
                     QWidget* parent = nullptr);
    ~VersionCheckHost() override;
    int firstDelayMs() const { return _firstDelayMs; }
    int periodMs() const { return _periodMs; }
    bool pending() const { return _pending; }

private:
    void trigger();
    void check();

    ProviderContainerHandle _container;
    int _firstDelayMs;
    int _periodMs;
    bool _pending = false;
    MirtTimer _first;
    MirtTimer _periodic;
    Subscription _lifecycle;
};
