#pragma once

#include "foundation/async/completer.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QMetaObject>
#include <QtCore/QThreadPool>

#include <exception>
#include <type_traits>

// Runs fn on a pool thread and resumes the caller on the application's thread with its result
// or error. For blocking work (file trees, hashing) that must not freeze the UI. fn must not
// touch objects of the UI thread.
template <class F>
auto mirtRunBlocking(F fn) -> QCoro::Task<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    Completer<T> done;
    QThreadPool::globalInstance()->start([fn = std::move(fn), done]() mutable {
        auto deliver = [done](auto finish) mutable {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(finish),
                                      Qt::QueuedConnection);
        };
        try {
            if constexpr (std::is_void_v<T>) {
                fn();
                deliver([done]() mutable { done.complete(); });
            } else {
                deliver([done, value = fn()]() mutable { done.complete(std::move(value)); });
            }
        } catch (...) {
            deliver([done, error = std::current_exception()]() mutable { done.completeError(error); });
        }
    });
    co_return co_await done;
}

// At exit, after the event loop has returned: lets blocking work still running finish and
// delivers its results, so no waiter stays suspended (and leaked) past the end. Work that the
// resumed waiters start is drained too, a few rounds deep and for at most timeoutMs in all.
inline void mirtDrainBlockingWork(int timeoutMs = 5000) {
    auto* pool = QThreadPool::globalInstance();
    const QDeadlineTimer deadline(timeoutMs);
    for (int round = 0; round < 16 && !deadline.hasExpired(); ++round) {
        if (!pool->waitForDone(static_cast<int>(deadline.remainingTime()))) return;
        QCoreApplication::sendPostedEvents();
    }
}
