/*
 * Keeps the state the repository's parts share and gives them one route for background failures
 * and one clock corrected towards the server. spawnReported runs a task detached and passes its
 * failure to report, which drops it once disposed is set. setClockFrom stores the distance between
 * server and local time; nowIso and serverClock add it back to later readings.
 */
#include "features/chat/data/mirt_chat_shared.h"

#include "core/utils/error_reporter.h"
#include "features/chat/data/mirt_chat_api.h"
#include "foundation/async/spawn.h"
#include "foundation/records/wire_values.h"

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<void> sharedReportedTask(QCoro::Task<void> task,
                                     std::function<void(std::exception_ptr)> onError) {
    auto outcome = co_await mirtCapture(std::move(task));
    if (outcome.error) onError(outcome.error);
}

}  // namespace

bool mirtIsChatDisposed(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MirtDisposedError&) {
        return true;
    } catch (...) {
        return false;
    }
}

MirtChatShared::MirtChatShared(std::shared_ptr<MirtChatApi> api_, MirtDatabase db_, MirtUserView me_,
                               std::shared_ptr<MirtSocket> socket_, MirtClock& clock_,
                               MirtChatReports reports_)
    : api(std::move(api_))
    , db(std::move(db_))
    , me(std::move(me_))
    , socket(std::move(socket_))
    , clock(clock_)
    , reports(std::move(reports_))
    , serial(u"Velkin資料層已關閉"_s) {
    // Missing handlers are filled in one by one, so a caller may pass just one of them; report and
    // the socket sync then call theirs without a check.
    if (!reports.caught) {
        reports.caught = [](std::exception_ptr error, const QString& reason) {
            mirtSpawn(ErrorReporter::caught(std::move(error), {}, reason));
        };
    }
    if (!reports.nonFatal) {
        reports.nonFatal = [](std::exception_ptr error, const QString& reason) {
            mirtSpawn(ErrorReporter::nonFatal(std::move(error), {}, reason));
        };
    }
}

// Cancels requests still carrying the token even when no dispose() came first.
MirtChatShared::~MirtChatShared() { cancel.cancel(u"Velkin資料層已關閉"_s); }

void MirtChatShared::report(std::exception_ptr error, const QString& reason) const {
    // A follow-up that ends after dispose() was cut short by it: nothing to report.
    if (!error || disposed || mirtIsChatDisposed(error)) return;
    reports.caught(std::move(error), reason);
}

void MirtChatShared::spawnReported(QCoro::Task<void> task, QString reason) {
    // The error handler holds a weak pointer, so a running follow-up does not keep the shared part
    // alive through it; a failure after its end is dropped.
    std::weak_ptr<MirtChatShared> weak = weak_from_this();
    mirtSpawn(sharedReportedTask(std::move(task), [weak, reason](std::exception_ptr error) {
        if (const auto self = weak.lock()) self->report(std::move(error), reason);
    }));
}

QString MirtChatShared::nowIso() const { return serverNow().toUTC().toString(Qt::ISODateWithMs); }

void MirtChatShared::setClockFrom(const QString& serverNowText) {
    const auto parsed = mirtParseTime(serverNowText);
    // Unreadable text leaves the last offset in force. Server time 12:00:05 against a local
    // 12:00:00 gives +5000 ms.
    if (!parsed || !parsed->isValid()) return;
    *clockOffsetMs = parsed->toMSecsSinceEpoch() - clock.now().toMSecsSinceEpoch();
}

std::function<QDateTime()> MirtChatShared::serverClock() const {
    // The offset is captured as a shared pointer: a later setClockFrom reaches functions handed
    // out earlier, and reading it stays valid after this object is gone.
    return [handle = clock.handle(), offset = clockOffsetMs] {
        const MirtClock* c = handle.get();
        return (c ? *c : MirtClock::system()).now().addMSecs(*offset);
    };
}

void MirtChatShared::noteRecalled(const QList<MirtMessageView>& messages) {
    for (const auto& m : messages) {
        if (m.recalledAt && !m.id.isEmpty()) recalledIds.insert(m.id);
    }
}
