#pragma once

#include "foundation/async/spawn.h"
#include "foundation/async/subscription.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

#include <concepts>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <variant>

// How a stream hands events to its listeners: inside add() (sync) or on a later turn of the
// event loop, in order (nextTurn). The owner chooses; listeners cannot tell the difference
// except by timing.
enum class StreamDelivery { sync, nextTurn };

template <class T>
class StreamController;
template <class T>
class StreamSink;

namespace mirt::detail {

template <class T>
struct StreamState {
    struct Listener {
        std::function<void(const T&)> onData;
        std::function<void(std::exception_ptr)> onError;
        std::function<void()> onDone;
    };
    struct Done {};
    using Event = std::variant<T, std::exception_ptr, Done>;

    StreamDelivery delivery = StreamDelivery::sync;
    bool closed = false;
    quint64 nextId = 0;
    std::map<quint64, Listener> listeners;
    std::function<void(quint64 id)> onListen;
    std::function<void()> onCancel;  // after a listener cancelled its subscription
    std::deque<std::pair<std::optional<quint64>, Event>> pending;  // target listener or all
    bool flushScheduled = false;

    void deliverNow(quint64 id, const Event& event) {
        auto it = listeners.find(id);
        if (it == listeners.end()) return;
        auto& l = it->second;
        if (auto* data = std::get_if<T>(&event)) {
            if (l.onData) {
                auto fn = l.onData;  // the listener may cancel itself while running
                mirtGuard([&] { fn(*data); }, QStringLiteral("stream listener"));
            }
        } else if (auto* error = std::get_if<std::exception_ptr>(&event)) {
            if (l.onError) {
                auto fn = l.onError;
                mirtGuard([&] { fn(*error); }, QStringLiteral("stream listener"));
            } else {
                mirtReportUncaught(*error, QStringLiteral("unhandled stream error"));
            }
        } else {
            auto fn = l.onDone;
            listeners.erase(it);
            if (fn) mirtGuard(fn, QStringLiteral("stream listener"));
        }
    }

    void dispatch(std::optional<quint64> target, Event event, std::shared_ptr<StreamState> self) {
        if (delivery == StreamDelivery::sync) {
            if (target) {
                deliverNow(*target, event);
            } else {
                std::vector<quint64> ids;
                ids.reserve(listeners.size());
                for (auto& [id, l] : listeners) ids.push_back(id);
                for (auto id : ids) deliverNow(id, event);
            }
            return;
        }
        pending.emplace_back(target, std::move(event));
        if (!flushScheduled) {
            flushScheduled = true;
            std::weak_ptr<StreamState> weak = self;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak] {
                    if (auto s = weak.lock()) s->flush();
                },
                Qt::QueuedConnection);
        }
    }

    void flush() {
        flushScheduled = false;
        auto batch = std::move(pending);
        pending.clear();
        for (auto& [target, event] : batch) {
            if (target) {
                deliverNow(*target, event);
            } else {
                std::vector<quint64> ids;
                for (auto& [id, l] : listeners) ids.push_back(id);
                for (auto id : ids) deliverNow(id, event);
            }
        }
    }
};

}  // namespace mirt::detail

// A broadcast stream: every listener sees every event added after it started listening.
// Copies share the source. Listening after close() delivers only the done event.
template <class T>
class Stream {
public:
    Stream() = default;

    [[nodiscard]] Subscription listen(std::function<void(const T&)> onData,
                                      std::function<void(std::exception_ptr)> onError = {},
                                      std::function<void()> onDone = {}) const {
        if (!_s) return {};
        typename State::Listener listener{std::move(onData), std::move(onError),
                                          std::move(onDone)};
        if (_s->closed) {
            if (listener.onDone) mirtGuard(listener.onDone, QStringLiteral("stream listener"));
            return {};
        }
        const auto id = _s->nextId++;
        _s->listeners.emplace(id, std::move(listener));
        if (_s->onListen) _s->onListen(id);
        std::weak_ptr<State> weak = _s;
        return Subscription([weak, id] {
            if (auto s = weak.lock(); s && s->listeners.erase(id) && s->onCancel) {
                auto fn = s->onCancel;  // may drop the stream's last owner
                fn();
            }
        });
    }

    bool isValid() const { return static_cast<bool>(_s); }
    bool operator==(const Stream& other) const { return _s == other._s; }

private:
    using State = mirt::detail::StreamState<T>;
    friend class StreamController<T>;
    friend class StreamSink<T>;
    explicit Stream(std::shared_ptr<State> s) : _s(std::move(s)) {}
    std::shared_ptr<State> _s;
};

// The owner's side of a Stream.
template <class T>
class StreamController {
public:
    explicit StreamController(StreamDelivery delivery = StreamDelivery::sync)
        : _s(std::make_shared<State>()) {
        _s->delivery = delivery;
    }
    StreamController(const StreamController&) = delete;
    StreamController& operator=(const StreamController&) = delete;

    Stream<T> stream() const { return Stream<T>(_s); }
    // A handle that adds to this stream without keeping it alive.
    StreamSink<T> sink() const { return StreamSink<T>(_s); }

    void add(T value) {
        if (_s->closed) return;
        _s->dispatch(std::nullopt, typename State::Event(std::in_place_index<0>, std::move(value)),
                     _s);
    }
    void addError(std::exception_ptr error) {
        if (_s->closed) return;
        _s->dispatch(std::nullopt, typename State::Event(std::in_place_index<1>, std::move(error)),
                     _s);
    }
    // Ends the stream: listeners get their done callback and are dropped.
    void close() {
        if (_s->closed) return;
        _s->dispatch(std::nullopt, typename State::Event(std::in_place_index<2>), _s);
        _s->closed = true;
    }
    bool isClosed() const { return _s->closed; }
    bool hasListeners() const { return !_s->listeners.empty(); }

    // Called for each new listener with a way to send it (only it) a first value.
    void setOnListen(std::function<void(std::function<void(const T&)> sendToNew)> fn) {
        if (!fn) {
            _s->onListen = {};
            return;
        }
        std::weak_ptr<State> weak = _s;
        _s->onListen = [weak, fn = std::move(fn)](quint64 id) {
            fn([weak, id](const T& value) {
                if (auto s = weak.lock()) {
                    s->dispatch(id, typename State::Event(std::in_place_index<0>, value), s);
                }
            });
        };
    }

    // Called after a listener cancelled its subscription (not when the stream ends).
    void setOnCancel(std::function<void()> fn) { _s->onCancel = std::move(fn); }

private:
    using State = mirt::detail::StreamState<T>;
    std::shared_ptr<State> _s;
};

// Adds to a stream without owning it, so that a source kept alive by its own stream (through
// the stream's listen hook) makes no ownership cycle. Does nothing once the stream is gone.
template <class T>
class StreamSink {
public:
    StreamSink() = default;

    void add(T value) const {
        if (auto s = _s.lock(); s && !s->closed) {
            s->dispatch(std::nullopt, typename State::Event(std::in_place_index<0>, std::move(value)),
                        s);
        }
    }
    void addError(std::exception_ptr error) const {
        if (auto s = _s.lock(); s && !s->closed) {
            s->dispatch(std::nullopt, typename State::Event(std::in_place_index<1>, std::move(error)),
                        s);
        }
    }
    void close() const {
        if (auto s = _s.lock(); s && !s->closed) {
            s->dispatch(std::nullopt, typename State::Event(std::in_place_index<2>), s);
            s->closed = true;
        }
    }
    bool isAlive() const { return !_s.expired(); }
    // The stream, while it exists (an invalid one after).
    Stream<T> stream() const { return Stream<T>(_s.lock()); }
    bool hasListeners() const {
        auto s = _s.lock();
        return s && !s->listeners.empty();
    }

private:
    using State = mirt::detail::StreamState<T>;
    friend class StreamController<T>;
    explicit StreamSink(std::weak_ptr<State> s) : _s(std::move(s)) {}
    std::weak_ptr<State> _s;
};

// A current value that announces its changes: listeners get the value at once, then every
// change. Setting an equal value announces nothing.
template <class T>
class ValueStream {
public:
    explicit ValueStream(T initial = T{}, StreamDelivery delivery = StreamDelivery::sync)
        : _value(std::make_shared<T>(std::move(initial))), _controller(delivery) {
        std::weak_ptr<T> weak = _value;
        _controller.setOnListen([weak](auto sendToNew) {
            if (auto v = weak.lock()) sendToNew(*v);
        });
    }

    const T& value() const { return *_value; }

    // Returns whether the value changed.
    bool set(T value) {
        if constexpr (std::equality_comparable<T>) {
            if (*_value == value) return false;
        }
        *_value = std::move(value);
        _controller.add(*_value);
        return true;
    }

    // The current value on listen, then each change.
    Stream<T> stream() const { return _controller.stream(); }
    [[nodiscard]] Subscription listen(std::function<void(const T&)> onData) const {
        return stream().listen(std::move(onData));
    }
    void close() { _controller.close(); }

private:
    std::shared_ptr<T> _value;
    StreamController<T> _controller;
};
