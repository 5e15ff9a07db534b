#pragma once

#include "foundation/state/provider_container.h"

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <map>
#include <memory>
#include <optional>
#include <typeindex>
#include <typeinfo>
#include <utility>


// Lets a screen read providers and re-render when they change. Each watched provider is
// subscribed on its first watch; any change schedules one onChange call on a later turn of the
// event loop, however many changes arrive before it. Nothing is called once the owner is gone,
// and the subscriptions end with the scope or the owner, whichever goes first.
class WatchScope {
public:
    WatchScope(QObject* owner, ProviderContainer& container, std::function<void()> onChange);
    ~WatchScope();
    WatchScope(const WatchScope&) = delete;
    WatchScope& operator=(const WatchScope&) = delete;

    template <class P>
    typename P::Value watch(const P& provider);

    // selector(value); only a change of the selected part schedules onChange. Each selector
    // lambda (by its type, i.e. its place in the code) keeps its own last shown result.
    template <class P, class Selector>
    auto watch(const P& provider, Selector selector)
        -> std::remove_cvref_t<std::invoke_result_t<Selector&, const typename P::Value&>>;

    ProviderContainer& container() const { return _container; }

private:
    using Key = std::pair<const void*, std::type_index>;
    struct Slot {
        Subscription subscription;
        std::shared_ptr<void> selection;
    };
    struct State {
        QPointer<QObject> owner;
        std::function<void()> onChange;
        bool scheduled = false;
        std::map<Key, Slot> watches;
    };

    static void schedule(const std::weak_ptr<State>& weak);
    bool canSubscribe(const Key& key) const { return _state->owner && !_state->watches.contains(key); }

    ProviderContainer& _container;
    std::shared_ptr<State> _state;
    QMetaObject::Connection _ownerGone;
};

template <class P>
typename P::Value WatchScope::watch(const P& provider) {
    const Key key{&provider, std::type_index(typeid(void))};
    if (canSubscribe(key)) {
        std::weak_ptr<State> weak = _state;
        // Subscribed before reading, so that a failed provider's recovery re-renders too.
        _state->watches.emplace(
            key, Slot{_container.listen(
                          provider, [weak](const auto&, const auto&) { schedule(weak); }, false,
                          [weak](std::exception_ptr) { schedule(weak); }),
                      {}});
    }
    return _container.read(provider);
}

template <class P, class Selector>
auto WatchScope::watch(const P& provider, Selector selector)
    -> std::remove_cvref_t<std::invoke_result_t<Selector&, const typename P::Value&>> {
    using V = typename P::Value;
    using R = std::remove_cvref_t<std::invoke_result_t<Selector&, const V&>>;
    static_assert(std::equality_comparable<R>, "a selector must return a comparable value");
    struct Selection {
        std::optional<Selector> selector;
        std::optional<R> shown;
    };
    const Key key{&provider, std::type_index(typeid(Selector))};
    if (canSubscribe(key)) {
        std::weak_ptr<State> weak = _state;
        auto selection = std::make_shared<Selection>();
        auto onChange = [weak, selection](const std::optional<V>&, const V& next) {
            bool differs = true;
            if (selection->selector && selection->shown) {
                try {
                    differs = !((*selection->selector)(next) == *selection->shown);
                } catch (...) {
                    differs = true;  // the render will meet the failure itself
                }
            }
            if (differs) schedule(weak);
        };
        _state->watches.emplace(
            key, Slot{_container.listen(provider, std::move(onChange), false,
                                        [weak](std::exception_ptr) { schedule(weak); }),
                      selection});
    }
    R selected = selector(_container.read(provider));
    if (auto it = _state->watches.find(key); it != _state->watches.end()) {
        auto selection = std::static_pointer_cast<Selection>(it->second.selection);
        selection->selector.emplace(std::move(selector));
        selection->shown = selected;
    }
    return selected;
}
