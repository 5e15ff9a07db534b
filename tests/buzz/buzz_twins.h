/*
 * Lets a test script what the buzz back end answers and read back what was asked of the back end
 * and the platform. Messages added to eventsOut come out of events(), while pendingList, ackFails
 * and roomTable decide the answers to the other calls. The time is the test's FakeClock, held by
 * reference, so the clock must outlive the back end. The platform notes ringer and notification
 * calls as short texts in log, in call order, and count() matches a whole entry.
 */
#pragma once

// A scripted buzz back end and a recording buzz platform, shared by the controller's and the
// views' tests.
#include "features/buzz/logic/mirt_buzz_alert.h"
#include "features/buzz/logic/mirt_buzz_backend.h"
#include "features/buzz/logic/mirt_buzz_platform.h"
#include "foundation/async/completer.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/stream/stream.h"
#include "support/fake_clock.h"

#include <QtCore/QHash>
#include <QtCore/QStringList>

#include <memory>

class ScriptedBuzzBackend final : public MirtBuzzBackend {
public:
    explicit ScriptedBuzzBackend(FakeClock& clock) : _clock(clock) {}

    Stream<MirtServerMessage> events() const override { return eventsOut.stream(); }
    QCoro::Task<QList<MirtBuzzIncoming>> pending() override {
        ++pendingCalls;
        if (pendingGate) {
            // The local copy keeps the completer alive during the wait even if the test resets
            // pendingGate. The list is copied after it, so it answers as of the release.
            auto gate = pendingGate;
            auto waiting = gate->future();
            co_await waiting;
        }
        co_return QList<MirtBuzzIncoming>(pendingList);
    }
    QCoro::Task<MirtBuzzView> ack(qint64 buzzId, MirtBuzzAckAction action) override {
        const QString what = action == MirtBuzzAckAction::ack ? QStringLiteral("ack") : QStringLiteral("reply");
        // Noted before the failure, so a failed reply to buzz 5 still leaves "5 reply".
        acks.append(QStringLiteral("%1 %2").arg(buzzId).arg(what));
        if (ackFails) throw MirtError(QStringLiteral("網路連線失敗"));
        co_return MirtBuzzView{};
    }
    QCoro::Task<std::optional<MirtRoomView>> room(qint64 roomId) override {
        // An entry that holds nullopt answers that there is no such room; an id without an entry
        // gets the default group.
        if (roomTable.contains(roomId)) co_return roomTable.value(roomId);
        MirtRoomView r;
        r.id = roomId;
        r.type = MirtRoomType::group;
        r.name = QStringLiteral("設計組");
        if (roomId == 11) r.mutedUntil = QStringLiteral("2999-01-01T00:00:00Z");
        co_return r;
    }
    QCoro::Task<std::optional<bool>> snapshotDirect(qint64) override { co_return std::nullopt; }
    qint64 meId() const override { return 1; }
    QDateTime now() const override { return _clock.now(); }

    StreamController<MirtServerMessage> eventsOut;
    QList<MirtBuzzIncoming> pendingList;
    std::shared_ptr<Completer<void>> pendingGate;
    int pendingCalls = 0;
    QStringList acks;
    bool ackFails = false;
    QHash<qint64, std::optional<MirtRoomView>> roomTable;  // rooms other than the default group

private:
    FakeClock& _clock;
};

class ScriptedBuzzPlatform final : public MirtBuzzPlatform {
public:
    QStringList log;
    bool background = true;
    bool showFails = false;

    QCoro::Task<void> startRinger() override { co_return add(QStringLiteral("ring")); }
    QCoro::Task<void> stopRinger() override { co_return add(QStringLiteral("stop")); }
    bool ringsInBackground() const override { return background; }
    QCoro::Task<void> showNotification(MirtBuzzAlert alert, qint64 remainingMs) override {
        const QString silent = alert.silent ? QStringLiteral(" silent") : QString();
        // Written before the throw, so a failed attempt counts too. Buzz 5 with 30000 ms left and
        // silent gives "show 5 30000 silent".
        add(QStringLiteral("show %1 %2%3").arg(alert.buzzId).arg(remainingMs).arg(silent));
        if (showFails) throw MirtError(QStringLiteral("通知服務無回應"));
        co_return;
    }
    QCoro::Task<void> cancelNotification(qint64 buzzId) override {
        co_return add(QStringLiteral("cancel %1").arg(buzzId));
    }
    QCoro::Task<void> clearLock() override { co_return; }
    int count(const QString& entry) const { return static_cast<int>(log.count(entry)); }

private:
    void add(const QString& entry) { log.append(entry); }
};
