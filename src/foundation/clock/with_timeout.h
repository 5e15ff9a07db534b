#pragma once

#include "foundation/async/async_utils.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/errors/mirt_error.h"

// Awaits task for at most ms on clock; then throws MirtTimeoutError(message). The task itself
// runs on to its end and its late result is dropped.
template <class T>
QCoro::Task<T> mirtWithTimeout(QCoro::Task<T> task, qint64 ms, MirtClock& clock,
                               QString message = QStringLiteral("timed out")) {
    Completer<T> result;
    mirt::detail::forwardTo(std::move(task), result);
    auto timer = clock.timer(ms, [result, message]() mutable {
        result.completeError(std::make_exception_ptr(MirtTimeoutError(message)));
    });
    co_return co_await result;
}
