/*
 * Decides who handles the back action. Every handler has a slot with a layer and a rising order
 * number; dispatch sorts the live slots and asks each joined one until a handler returns true,
 * then tries the fallback. Children are owned by their slot and stay until forgotten, while takers
 * are only watched and vanish with their owner's handle. MirtBackChildHold wraps registering and
 * forgetting one child.
 */
#include "core/providers/mirt_back_button.h"

#include "foundation/state/provider_container.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

#include <algorithm>

using namespace Qt::StringLiterals;

std::shared_ptr<MirtChildBackButtonDispatcher> MirtRootBackButtonDispatcher::createChild(
    std::function<bool()> handler) {
    auto child = std::make_shared<MirtChildBackButtonDispatcher>(std::move(handler));
    child->_joined = true;
    _slots.push_back({child, child, MirtBackLayer::overlay, ++_nextOrder});
    return child;
}

void MirtRootBackButtonDispatcher::takePriority(const std::shared_ptr<MirtChildBackButtonDispatcher>& child) {
    if (!child) return;
    for (auto& slot : _slots) {
        // A known entry only gets a newer number and keeps its layer; one that was forgotten is
        // added again below as an overlay child.
        if (live(slot) == child) {
            slot.order = ++_nextOrder;
            return;
        }
    }
    child->_joined = true;
    _slots.push_back({child, child, MirtBackLayer::overlay, ++_nextOrder});
}

void MirtRootBackButtonDispatcher::forgetChild(const std::shared_ptr<MirtChildBackButtonDispatcher>& child) {
    _slots.erase(std::remove_if(_slots.begin(), _slots.end(),
                                [&](const Slot& slot) { return live(slot) == child; }),
                 _slots.end());
}

std::shared_ptr<MirtChildBackButtonDispatcher> MirtRootBackButtonDispatcher::addTaker(
    std::function<bool()> handler, MirtBackLayer layer) {
    prune();
    auto taker = std::make_shared<MirtChildBackButtonDispatcher>(std::move(handler));
    // The place is taken now, in opening order; the taker is asked once the frame is done.
    _slots.push_back({nullptr, taker, layer, ++_nextOrder});
    if (auto* app = QCoreApplication::instance()) {
        // Weak, so the queued call does not keep a taker alive whose view has already gone.
        std::weak_ptr<MirtChildBackButtonDispatcher> weak = taker;
        QMetaObject::invokeMethod(
            app,
            [weak] {
                if (auto t = weak.lock()) t->_joined = true;
            },
            Qt::QueuedConnection);
    } else {
        taker->_joined = true;
    }
    return taker;
}

std::shared_ptr<MirtChildBackButtonDispatcher> MirtRootBackButtonDispatcher::live(const Slot& slot) const {
    return slot.held ? slot.held : slot.taker.lock();
}

void MirtRootBackButtonDispatcher::prune() {
    _slots.erase(std::remove_if(_slots.begin(), _slots.end(), [this](const Slot& slot) { return !live(slot); }),
                 _slots.end());
}

bool MirtRootBackButtonDispatcher::dispatch() {
    prune();
    // A copy that holds its takers: a handler may drop itself or open another while it runs.
    std::vector<std::pair<const Slot*, std::shared_ptr<MirtChildBackButtonDispatcher>>> order;
    for (const auto& slot : _slots) order.emplace_back(&slot, live(slot));
    // Overlays with orders 2 and 3 and a page with order 5 are asked as 3, 2, 5: the layer counts
    // before the order.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        if (a.first->layer != b.first->layer) return a.first->layer == MirtBackLayer::overlay;
        return a.first->order > b.first->order;
    });
    std::vector<std::shared_ptr<MirtChildBackButtonDispatcher>> asked;
    // The slot pointers are not used past this point, because a handler that adds or forgets an
    // entry may move or erase the slots.
    for (auto& [slot, taker] : order) asked.push_back(std::move(taker));
    for (const auto& taker : asked) {
        // A taker not yet joined is passed over, and the next one in order is asked.
        if (taker && taker->joined() && taker->handle()) return true;
    }
    return _fallback && _fallback();
}

const Provider<std::shared_ptr<MirtRootBackButtonDispatcher>> mirtRootBackButtonDispatcherProvider(
    u"mirtRootBackButtonDispatcherProvider"_s,
    [](Ref) { return std::make_shared<MirtRootBackButtonDispatcher>(); });

void MirtBackChildHold::hold(ProviderContainer& container, std::function<bool()> handler) {
    // While something is held, a second call changes nothing and the first handler stays.
    if (_child) return;
    try {
        auto root = container.read(mirtRootBackButtonDispatcherProvider);
        if (!root) return;
        auto child = root->createChild(std::move(handler));
        root->takePriority(child);
        // Stored only after registration succeeded, so held() is true only for a registered child.
        // Keeping the root lets release() reach the same dispatcher.
        _root = std::move(root);
        _child = std::move(child);
    } catch (const std::exception&) {
        _root.reset();
        _child.reset();
    }
}

// May be called repeatedly, and the destructor calls it too; with nothing held it does nothing.
void MirtBackChildHold::release() {
    if (_root && _child) _root->forgetChild(_child);
    _root.reset();
    _child.reset();
}
