#pragma once

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

// A result that is set once from outside and awaited by any number of coroutines.
// Copies share one state. Waiters are resumed in the order they started waiting.
template <class T>
class Completer {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    Completer() : _s(std::make_shared<State>()) {}

    bool isCompleted() const { return _s->done; }

    // Later completions are ignored: the first one wins.
    bool complete(Value value = Value{}) {
        if (_s->done) return false;
        _s->value.emplace(std::move(value));
        finish();
        return true;
    }
    bool completeError(std::exception_ptr error) {
        if (_s->done) return false;
        _s->error = std::move(error);
        finish();
        return true;
    }

    struct Awaiter {
        std::shared_ptr<typename Completer::State> s;
        bool await_ready() const noexcept { return s->done; }
        void await_suspend(std::coroutine_handle<> h) { s->waiters.push_back(h); }
        T await_resume() const {
            if (s->error) std::rethrow_exception(s->error);
            if constexpr (!std::is_void_v<T>) return *s->value;
        }
    };
    Awaiter operator co_await() const { return Awaiter{_s}; }

    bool operator==(const Completer& other) const { return _s == other._s; }

    // The result as a task, for APIs that hand out tasks.
    QCoro::Task<T> future() const {
        // A named awaiter: GCC 12 destroys a braced temporary awaiter twice across the suspension.
        Awaiter awaiter{_s};
        if constexpr (std::is_void_v<T>) {
            co_await awaiter;
        } else {
            co_return co_await awaiter;
        }
    }

private:
    struct State {
        bool done = false;
        std::optional<Value> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

    void finish() {
        auto keep = _s;
        keep->done = true;
        auto waiters = std::move(keep->waiters);
        keep->waiters.clear();
        for (auto h : waiters) h.resume();
    }

    std::shared_ptr<State> _s;
};
