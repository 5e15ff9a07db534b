#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <exception>
#include <functional>

// Where failures of work started without waiting end up (the app wires this to ErrorReporter).
using MirtErrorSink = std::function<void(std::exception_ptr error, const QString& label)>;

// Replaces the process-wide sink; returns the previous one. The default prints a warning.
MirtErrorSink mirtSetErrorSink(MirtErrorSink sink);

// Hands an escaped failure to the sink. Never throws.
void mirtReportUncaught(std::exception_ptr error, const QString& label = {});

// Where failures that the caller handled but that still deserve a report go (a user action that
// failed for a reason the user is not shown). The app wires this to ErrorReporter::caught at
// start-up; the default prints a warning. Lets code below the app core report without linking it.
using MirtCaughtErrorSink =
    std::function<void(std::exception_ptr error, const QString& stackTrace, const QString& reason)>;

// Replaces the process-wide sink of handled failures; returns the previous one.
MirtCaughtErrorSink mirtSetCaughtErrorSink(MirtCaughtErrorSink sink);

// Hands a handled failure to that sink. Never throws.
void mirtReportCaught(std::exception_ptr error, const QString& stackTrace, const QString& reason);

// Errors that escape outside the guarded zone and reach the platform (an exception thrown out of
// an event handler). The handler answers whether it handled the error; unhandled errors get the
// platform's default treatment.
using MirtPlatformErrorHandler = std::function<bool(std::exception_ptr error)>;

// Replaces the process-wide handler (empty: none); returns the previous one.
MirtPlatformErrorHandler mirtSetPlatformErrorHandler(MirtPlatformErrorHandler handler);

// Offers error to the handler; false when there is none, it declined or it threw.
bool mirtHandlePlatformError(std::exception_ptr error);

namespace mirt::detail {
QCoro::Task<void> runGuarded(QCoro::Task<void> task, QString label);
template <class T>
QCoro::Task<void> discardResult(QCoro::Task<T> task) {
    co_await std::move(task);
}
}  // namespace mirt::detail

// Starts work without waiting for it; whatever escapes goes to the error sink.
inline void mirtSpawn(QCoro::Task<void> task, QString label = {}) {
    mirt::detail::runGuarded(std::move(task), std::move(label));
}
template <class T>
void mirtSpawn(QCoro::Task<T> task, QString label = {}) {
    mirtSpawn(mirt::detail::discardResult(std::move(task)), std::move(label));
}

// Runs fn, sending anything it throws to the sink; for callbacks invoked by event sources.
void mirtGuard(const std::function<void()>& fn, const QString& label = {});
