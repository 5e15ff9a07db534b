#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <stdexcept>

class AwaitTimeout : public std::runtime_error {
public:
    AwaitTimeout() : std::runtime_error("await: the task did not finish in time") {}
};

namespace mirt::test::detail {
template <class T>
struct Outcome {
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
};
template <class T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->value = true;
        } else {
            out->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}
}  // namespace mirt::test::detail

// Runs the event loop until task finishes; returns its value or rethrows its error.
// Throws AwaitTimeout when it is still running after timeoutMs of real time.
template <class T>
T await(QCoro::Task<T> task, int timeoutMs = 5000) {
    auto out = std::make_shared<mirt::test::detail::Outcome<T>>();
    mirt::test::detail::capture(std::move(task), out);
    QDeadlineTimer deadline(timeoutMs);
    while (!out->done && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    if (!out->done) throw AwaitTimeout();
    if (out->error) std::rethrow_exception(out->error);
    if constexpr (!std::is_void_v<T>) return std::move(*out->value);
}

// Lets queued events (next-turn deliveries, deleteLater, queued calls) run.
inline void drainEvents(int rounds = 3) {
    for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Runs the event loop until pred holds or timeoutMs passes; returns pred's last value.
template <class Pred>
bool waitUntil(Pred pred, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return pred();
}
