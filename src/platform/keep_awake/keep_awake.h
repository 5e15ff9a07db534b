#pragma once

#include "foundation/async/serial_executor.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

// The platform's switch that keeps the display from going to sleep.
class KeepAwake {
public:
    virtual ~KeepAwake() = default;
    // Completes once the platform has switched; fails when the platform refused.
    virtual QCoro::Task<void> setKeepAwake(bool on) = 0;
};

// Does nothing; for platforms without the service.
class InertKeepAwake final : public KeepAwake {
public:
    QCoro::Task<void> setKeepAwake(bool) override { co_return; }
};

// The freedesktop screen-saver inhibit over the session bus. Inert when there is no session bus
// or no screen-saver service on it. Switches run one at a time, so an off always finds the
// cookie of the on before it; each bus call is bounded to callTimeoutMs. Its state is shared
// with the switch in flight, so destroying it while one waits is safe.
class FreedesktopKeepAwake final : public KeepAwake {
public:
    static constexpr int defaultCallTimeoutMs = 5'000;

    explicit FreedesktopKeepAwake(int callTimeoutMs = defaultCallTimeoutMs);
    ~FreedesktopKeepAwake() override;

    QCoro::Task<void> setKeepAwake(bool on) override;

private:
    struct State;
    std::shared_ptr<State> _s;
};
