#pragma once

#include "foundation/stream/stream.h"

#include <concepts>
#include <utility>

// Holds one immutable state and announces each new one. Subclasses change it with setState();
// after dispose() the notifier is inert, so late callbacks of finished work publish nothing.
template <class S>
class StateNotifier {
public:
    using State = S;

    explicit StateNotifier(S initial) : _state(std::move(initial)) {}
    virtual ~StateNotifier() { _changes.close(); }
    StateNotifier(const StateNotifier&) = delete;
    StateNotifier& operator=(const StateNotifier&) = delete;

    const S& state() const { return _state; }
    // Each new state, delivered synchronously inside setState().
    Stream<S> changes() const { return _changes.stream(); }
    bool mounted() const { return _mounted; }

    void dispose() {
        if (!_mounted) return;
        _mounted = false;
        try {
            onDispose();
        } catch (...) {
            _changes.close();
            throw;
        }
        _changes.close();
    }

protected:
    void setState(S next) {
        if (!_mounted) return;
        if constexpr (std::equality_comparable<S>) {
            if (next == _state) return;
        }
        _state = std::move(next);
        _changes.add(_state);
    }
    // Replaces the state without announcing it: for bookkeeping that no watcher needs to redraw
    // for; the next announced state carries it along.
    void replaceStateQuietly(S next) {
        if (_mounted) _state = std::move(next);
    }

    // Releases what the notifier owns (timers, running requests); called once by dispose().
    virtual void onDispose() {}

private:
    S _state;
    StreamController<S> _changes;
    bool _mounted = true;
};
