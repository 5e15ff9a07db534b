#pragma once

#include <functional>
#include <utility>

// RAII handle of a listener, timer callback or watch: cancels on destruction. Move-only.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : _cancel(std::exchange(other._cancel, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            _cancel = std::exchange(other._cancel, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
        if (auto fn = std::exchange(_cancel, {})) fn();
    }
    bool isActive() const { return static_cast<bool>(_cancel); }

    // Leaves the listener in place for the lifetime of its source.
    void release() { _cancel = {}; }

private:
    std::function<void()> _cancel;
};
