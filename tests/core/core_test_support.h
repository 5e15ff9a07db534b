/*
 * Gives the core tests fakes for the cloud, token and session services, plus helpers that capture
 * the reporter's output and turn a task's outcome into something a test can check. The fakes keep
 * what they were given in public fields and finish without suspending, so a test can preset a
 * field, run the code and read the result.
 */
#pragma once

#include "core/network/api_error.h"
#include "core/network/api_session_events.h"
#include "core/storage/token_storage.h"
#include "core/utils/error_reporter.h"
#include "foundation/errors/mirt_error.h"
#include "platform/cloud/cloud_services.h"
#include "support/await.h"
#include "support/console_capture.h"
#include "support/printers.h"

#include <gtest/gtest.h>

#include <memory>

// The console captured while the error reporter prints to it (no crash-report service is up);
// the reporter's process-wide state is put back afterwards.
struct ReporterCapture : ConsoleCapture {
    ReporterCapture() { ErrorReporter::setCloudServicesReady(false); }
    // Runs before the base destructor, so the console is still captured during the reset. Ready is
    // cleared before the service pointer is dropped, so the reporter is not left marked ready with
    // no service.
    ~ReporterCapture() {
        ErrorReporter::setCloudServicesReady(false);
        ErrorReporter::setCloudServices(nullptr);
        ErrorReporter::setMainContext(false);
    }
};

// A crash-report service that remembers what it was given.
struct RecordingCrashReports final : CrashReportService {
    // One line per report, as reason|type|text with "FATAL " in front of fatal ones; framework
    // errors put the library in the reason's place. The stack is not kept.
    QStringList records;
    QStringList logs;
    QStringList users;
    // Makes recordError and log throw; the other calls still succeed. As these are coroutines, the
    // exception comes out where the task is awaited.
    bool failing = false;

    QCoro::Task<void> recordError(QString type, QString text, QString, QString reason,
                                  bool fatal) override {
        if (failing) throw MirtError(QStringLiteral("service down"));
        records.append((fatal ? QStringLiteral("FATAL ") : QString()) + reason + u'|' + type + u'|' +
                       text);
        co_return;
    }
    QCoro::Task<void> recordFrameworkError(QString type, QString text, QString, QString library,
                                           bool fatal) override {
        records.append((fatal ? QStringLiteral("FATAL ") : QString()) + library + u'|' + type +
                       u'|' + text);
        co_return;
    }
    QCoro::Task<void> log(QString line) override {
        if (failing) throw MirtError(QStringLiteral("service down"));
        logs.append(line);
        co_return;
    }
    QCoro::Task<void> setUserIdentifier(QString id) override {
        users.append(id);
        co_return;
    }
    QCoro::Task<void> setCollectionEnabled(bool) override { co_return; }
};

// Cloud services that are up from the start; with app set to false, initializeApp has to turn it
// on. There is no messaging service.
struct ReadyCloud final : CloudServices {
    std::shared_ptr<RecordingCrashReports> crash = std::make_shared<RecordingCrashReports>();
    bool app = true;
    bool hasApp() const override { return app; }
    QCoro::Task<void> initializeApp(CloudOptions) override {
        app = true;
        co_return;
    }
    std::shared_ptr<CrashReportService> crashReports() override { return crash; }
    std::shared_ptr<CloudMessagingService> messaging() override { return nullptr; }
};

// A token store with a counter of reads.
struct FakeTokenStorage final : TokenStorage {
    std::optional<QString> token;
    int reads = 0;
    bool failRead = false;

    QCoro::Task<std::optional<QString>> getToken() override {
        // Counted before the failure check, so failed reads count too.
        ++reads;
        if (failRead) throw MirtError(QStringLiteral("keychain locked"));
        co_return std::optional<QString>(token);  // a copy: co_return would move the member
    }
    QCoro::Task<void> saveToken(QString t) override {
        token = t;
        co_return;
    }
    QCoro::Task<void> deleteToken() override {
        token.reset();
        co_return;
    }
    QCoro::Task<void> clearAll() override { return deleteToken(); }
};

struct FakeSessionEvents final : ApiSessionEvents {
    QList<std::optional<QString>> expired;
    int forbidden = 0;
    QCoro::Task<void> handleSessionExpired(std::optional<QString> authorization) override {
        expired.append(authorization);
        co_return;
    }
    QCoro::Task<void> handleMirtForbidden() override {
        ++forbidden;
        co_return;
    }
};

// The ApiError a task fails with; a test failure when it succeeds.
template <class T>
ApiError awaitApiError(QCoro::Task<T> task, int timeoutMs = 5000) {
    try {
        await(std::move(task), timeoutMs);
    } catch (const ApiError& e) {
        return e;
    }
    // Reached only when the task succeeds. There is no ApiError to return then, so the function
    // ends by throwing; errors of other types pass through the catch above.
    ADD_FAILURE() << "the request did not fail";
    throw std::logic_error("no error");
}

// A task started now and watched while the test drives the clock.
template <class T>
struct Pending {
    // The three results are shared with the running coroutine, so they can outlive this object,
    // and copies of it see the same outcome.
    std::shared_ptr<std::optional<T>> value = std::make_shared<std::optional<T>>();
    std::shared_ptr<std::exception_ptr> error = std::make_shared<std::exception_ptr>();
    std::shared_ptr<bool> done = std::make_shared<bool>(false);

    explicit Pending(QCoro::Task<T> task) { run(std::move(task), value, error, done); }
    // Static, with its state passed by value: the coroutine frame holds its own shared pointers
    // and touches no Pending, which may be gone by the time the task ends.
    static QCoro::Task<void> run(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> value,
                                 std::shared_ptr<std::exception_ptr> error,
                                 std::shared_ptr<bool> done) {
        try {
            value->emplace(co_await std::move(task));
        } catch (...) {
            *error = std::current_exception();
        }
        *done = true;
    }
    // True after success and failure alike; value or error is filled before it flips.
    bool isDone() const { return *done; }
    std::optional<ApiError> apiError() const {
        if (const auto* e = mirtAsApiError(*error)) return *e;
        return std::nullopt;
    }
};
