#pragma once

#include "foundation/async/cancel_token.h"
#include "foundation/async/completer.h"
#include "foundation/errors/mirt_error.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace mirt::detail {
// Drives task to its end and copies its outcome into c (ignored when c already completed).
template <class T>
QCoro::Task<void> forwardTo(QCoro::Task<T> task, Completer<T> c) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            c.complete();
        } else {
            c.complete(co_await std::move(task));
        }
    } catch (...) {
        c.completeError(std::current_exception());
    }
}
}  // namespace mirt::detail

// What a task ended with: its value, or the error it threw. A catch block cannot co_await, so a
// coroutine that reacts to a failure with more waits captures it first, then acts:
//     auto call = mirtCapture(api->fetch(id));
//     auto outcome = co_await std::move(call);
//     if (outcome.error) co_await report(outcome.error);
template <class T>
struct MirtOutcome {
    std::optional<T> value;  // set when the task succeeded
    std::exception_ptr error;
    bool ok() const { return !error; }
};
template <>
struct MirtOutcome<void> {
    std::exception_ptr error;
    bool ok() const { return !error; }
};

// Awaits task and returns its outcome; never throws.
template <class T>
QCoro::Task<MirtOutcome<T>> mirtCapture(QCoro::Task<T> task) {
    MirtOutcome<T> out;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            out.value.emplace(co_await std::move(task));
        }
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

// Awaits task unless token is cancelled first; then throws MirtCancelledError(reason).
template <class T>
QCoro::Task<T> mirtWithCancel(QCoro::Task<T> task, CancelToken token) {
    token.throwIfCancelled();
    Completer<T> result;
    mirt::detail::forwardTo(std::move(task), result);
    auto sub = token.onCancel([result](const QString& reason) mutable {
        result.completeError(std::make_exception_ptr(MirtCancelledError(reason)));
    });
    co_return co_await result;
}

// One in-flight operation that several callers await; each gets the same value or error.
template <class T>
class SharedTask {
public:
    SharedTask() = default;
    explicit SharedTask(QCoro::Task<T> task) : _c(Completer<T>{}) {
        mirt::detail::forwardTo(std::move(task), *_c);
    }

    bool isValid() const { return _c.has_value(); }
    bool isDone() const { return _c && _c->isCompleted(); }

    QCoro::Task<T> get() const { return _c->future(); }
    auto operator co_await() const { return _c->operator co_await(); }

    // Identity, so a map entry is removed only by the request that put it there.
    bool operator==(const SharedTask& other) const {
        return _c.has_value() == other._c.has_value() && (!_c || *_c == *other._c);
    }

private:
    std::optional<Completer<T>> _c;
};
