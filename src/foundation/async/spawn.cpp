/*
 * Exceptions that no caller awaits are sent to process-wide functions that the application can
 * replace at run time. mirtGuard() covers a plain call and runGuarded() a coroutine; both end in
 * mirtReportUncaught(), which prints a warning while no sink is set.
 */
#include "foundation/async/spawn.h"

#include "foundation/errors/mirt_error.h"

#include <QtCore/QDebug>

namespace {
// A function-local static is built at first use, so a sink can be set before this file's globals
// would be ready.
MirtErrorSink& sinkRef() {
    static MirtErrorSink sink;
    return sink;
}
MirtCaughtErrorSink& caughtSinkRef() {
    static MirtCaughtErrorSink sink;
    return sink;
}
MirtPlatformErrorHandler& platformHandlerRef() {
    static MirtPlatformErrorHandler handler;
    return handler;
}
}  // namespace

MirtPlatformErrorHandler mirtSetPlatformErrorHandler(MirtPlatformErrorHandler handler) {
    return std::exchange(platformHandlerRef(), std::move(handler));
}

bool mirtHandlePlatformError(std::exception_ptr error) {
    try {
        // A copy, so a handler that replaces itself stays alive during its own call.
        auto handler = platformHandlerRef();
        return handler && handler(std::move(error));
    } catch (...) {
        return false;
    }
}

MirtErrorSink mirtSetErrorSink(MirtErrorSink sink) {
    return std::exchange(sinkRef(), std::move(sink));
}

void mirtReportUncaught(std::exception_ptr error, const QString& label) {
    try {
        if (auto& sink = sinkRef()) {
            sink(std::move(error), label);
            return;
        }
        // A sink that throws goes straight to the catch below, without falling back to this
        // warning.
        qWarning().noquote() << "uncaught" << label << mirtDescribeError(error);
    } catch (...) {
        // Reporting must never throw; the failure to report is itself unreportable.
    }
}

MirtCaughtErrorSink mirtSetCaughtErrorSink(MirtCaughtErrorSink sink) {
    return std::exchange(caughtSinkRef(), std::move(sink));
}

void mirtReportCaught(std::exception_ptr error, const QString& stackTrace, const QString& reason) {
    try {
        if (auto& sink = caughtSinkRef()) {
            sink(std::move(error), stackTrace, reason);
            return;
        }
        qWarning().noquote() << "caught" << reason << mirtDescribeError(error);
    } catch (...) {
        // Reporting must never throw.
    }
}

// Covers what leaves fn itself. A coroutine started inside it keeps a later exception in its own
// task.
void mirtGuard(const std::function<void()>& fn, const QString& label) {
    try {
        fn();
    } catch (...) {
        mirtReportUncaught(std::current_exception(), label);
    }
}

// Both parameters are taken by value because they must live in the coroutine frame after the
// caller has returned.
QCoro::Task<void> mirt::detail::runGuarded(QCoro::Task<void> task, QString label) {
    try {
        co_await std::move(task);
    } catch (...) {
        mirtReportUncaught(std::current_exception(), label);
    }
}
