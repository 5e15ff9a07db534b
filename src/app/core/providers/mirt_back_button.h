#pragma once

#include "foundation/state/providers.h"

#include <functional>
#include <memory>
#include <vector>

class ProviderContainer;

// One place in the back action's order, with a handler that answers whether it took the action
// (closed itself, or refused and ran its own flow). Dropping the last reference to a taker made
// by addTaker takes it out.
class MirtChildBackButtonDispatcher {
public:
    explicit MirtChildBackButtonDispatcher(std::function<bool()> handler) : _handler(std::move(handler)) {}
    bool handle() const { return _handler && _handler(); }
    // Asked only once joined: children at once, takers after the frame that made them.
    bool joined() const { return _joined; }

private:
    friend class MirtRootBackButtonDispatcher;
    std::function<bool()> _handler;
    bool _joined = false;
};

// Where a taker stands: overlays (bottom sheets, full-window pages, the children below) lie
// above the routed page, so all of them are asked before the visible routed page's own taker.
enum class MirtBackLayer { overlay, page };

// The app's system back action (Escape nothing else took, the mouse's back button, Alt+Left):
// overlay takers first, the last opened first; then the visible routed page's taker; unhandled,
// the fallback (the router's pop, which start-up hands in, since the router sits above the
// features). Nothing happens when nothing takes it and the fallback cannot pop.
class MirtRootBackButtonDispatcher {
public:
    explicit MirtRootBackButtonDispatcher(std::function<bool()> fallback = {})
        : _fallback(std::move(fallback)) {}

    // A child under the root that takes priority over the router and the earlier children; it is
    // asked at once and stays until forgotten.
    std::shared_ptr<MirtChildBackButtonDispatcher> createChild(std::function<bool()> handler);
    // A child made earlier takes priority again.
    void takePriority(const std::shared_ptr<MirtChildBackButtonDispatcher>& child);
    void forgetChild(const std::shared_ptr<MirtChildBackButtonDispatcher>& child);

    // A taker in opening order within its layer. It is asked from the next turn of the event
    // loop on, never while the view that opens it is still being built, and leaves when the
    // returned handle is dropped (a view keeps it as long as it may take the action).
    std::shared_ptr<MirtChildBackButtonDispatcher> addTaker(std::function<bool()> handler,
                                                            MirtBackLayer layer = MirtBackLayer::overlay);

    // Whether a taker or the fallback handled it.
    bool dispatch();

private:
    struct Slot {
        std::shared_ptr<MirtChildBackButtonDispatcher> held;  // children: kept until forgotten
        std::weak_ptr<MirtChildBackButtonDispatcher> taker;   // takers: as long as their owner
        MirtBackLayer layer;
        quint64 order;
    };
    std::shared_ptr<MirtChildBackButtonDispatcher> live(const Slot& slot) const;
    void prune();

    std::function<bool()> _fallback;
    std::vector<Slot> _slots;
    quint64 _nextOrder = 0;
};

// A child of the root dispatcher that a full-window overlay holds while it shows something the
// back action must not dismiss: it takes priority when held and is forgotten when released or
// when the hold goes.
class MirtBackChildHold {
public:
    MirtBackChildHold() = default;
    ~MirtBackChildHold() { release(); }
    MirtBackChildHold(const MirtBackChildHold&) = delete;
    MirtBackChildHold& operator=(const MirtBackChildHold&) = delete;

    bool held() const { return bool(_child); }
    // Registers handler under the container's root dispatcher; nothing is held when that fails
    // (the back action then stays with the router).
    void hold(ProviderContainer& container, std::function<bool()> handler);
    void release();

private:
    std::shared_ptr<MirtRootBackButtonDispatcher> _root;
    std::shared_ptr<MirtChildBackButtonDispatcher> _child;
};

// The root dispatcher; without the router's fallback nothing pops.
extern const Provider<std::shared_ptr<MirtRootBackButtonDispatcher>> mirtRootBackButtonDispatcherProvider;
