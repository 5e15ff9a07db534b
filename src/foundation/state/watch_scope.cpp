/*
 * Ties a scope's subscriptions to its owner's lifetime and folds bursts of changes into one queued
 * callback. Signal handlers and queued calls hold the shared State weakly, so neither keeps it
 * alive after the scope is gone.
 */
#include "foundation/state/watch_scope.h"

#include <QtCore/QObject>

WatchScope::WatchScope(QObject* owner, ProviderContainer& container,
                       std::function<void()> onChange)
    : _container(container), _state(std::make_shared<State>()) {
    _state->owner = owner;
    _state->onChange = std::move(onChange);
    if (owner) {
        std::weak_ptr<State> weak = _state;
        _ownerGone = QObject::connect(owner, &QObject::destroyed, [weak] {
            if (auto state = weak.lock()) {
                // Moved out first, so the map is already empty while the subscriptions are being
                // destroyed.
                auto ended = std::exchange(state->watches, {});
            }
        });
    }
}

WatchScope::~WatchScope() {
    QObject::disconnect(_ownerGone);
}

void WatchScope::schedule(const std::weak_ptr<State>& weak) {
    auto state = weak.lock();
    if (!state || state->scheduled || !state->owner) return;
    state->scheduled = true;
    // Posted to the owner: the call is dropped with it if the owner is destroyed first.
    QMetaObject::invokeMethod(
        state->owner.data(),
        [weak] {
            auto state = weak.lock();
            if (!state) return;
            // Cleared before the callback, so a change made during onChange can queue another
            // call.
            state->scheduled = false;
            if (!state->owner || !state->onChange) return;
            auto onChange = state->onChange;
            mirtGuard(onChange, QStringLiteral("watch scope"));
        },
        Qt::QueuedConnection);
}
