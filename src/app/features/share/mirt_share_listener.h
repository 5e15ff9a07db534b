#pragma once

#include "core/widgets/wrapper_widget.h"
#include "foundation/async/subscription.h"
#include "foundation/state/container_handle.h"

#include <memory>

class ProviderContainer;
class MirtSharePlatform;
struct MirtPendingShare;
struct MirtShareRouter;

// Wraps the app's pages and shows its child unchanged. Takes what the platform shares (at start,
// when it says items wait, when the app comes back to the front) and opens the share page over
// the page on top once the user is signed in; leaving that page discards what is pending.
// Checks are folded into one per turn of the event loop.
class MirtShareListener final : public MirtWrapperWidget {
    Q_OBJECT
public:
    explicit MirtShareListener(ProviderContainer& container, QWidget* parent = nullptr);
    ~MirtShareListener() override;

    bool openWanted() const { return _openWanted; }

private:
    void poll();
    void onPending(const MirtPendingShare* previous, const MirtPendingShare& next);
    void scheduleCheck();
    void check();

    ProviderContainerHandle _container;
    std::shared_ptr<MirtShareRouter> _router;
    std::shared_ptr<MirtSharePlatform> _platform;
    bool _checkScheduled = false;
    bool _openWanted = false;
    QString _lastPath;
    Subscription _routes;
    Subscription _lifecycle;
    Subscription _pending;
};
