#pragma once

#include "foundation/state/providers.h"

#include <functional>
#include <memory>
#include <vector>

// A dispatcher that took priority under the root: asked first, with one handler that answers
// whether it handled the back action.
class MirtChildBackButtonDispatcher {
public:
    explicit MirtChildBackButtonDispatcher(std::function<bool()> handler) : _handler(std::move(handler)) {}
    bool handle() const { return _handler && _handler(); }

private:
    std::function<bool()> _handler;
};

// The app's system back action (Escape nothing else took, the mouse's back button, Alt+Left):
// child dispatchers first, the one that took priority last asked first; unhandled, the fallback
// (the router's pop, which start-up hands in, since the router sits above the features).
class MirtRootBackButtonDispatcher {
public:
    explicit MirtRootBackButtonDispatcher(std::function<bool()> fallback = {})
        : _fallback(std::move(fallback)) {}

    // A child under the root that takes priority over the router and the earlier children.
    std::shared_ptr<MirtChildBackButtonDispatcher> createChild(std::function<bool()> handler);
    // A child made earlier takes priority again.
    void takePriority(const std::shared_ptr<MirtChildBackButtonDispatcher>& child);
    void forgetChild(const std::shared_ptr<MirtChildBackButtonDispatcher>& child);
    // Whether a child or the fallback handled it.
    bool dispatch();

private:
    std::function<bool()> _fallback;
    std::vector<std::shared_ptr<MirtChildBackButtonDispatcher>> _children;  // by priority, last first
};

// The root dispatcher; without the router's fallback nothing pops.
extern const Provider<std::shared_ptr<MirtRootBackButtonDispatcher>> mirtRootBackButtonDispatcherProvider;
