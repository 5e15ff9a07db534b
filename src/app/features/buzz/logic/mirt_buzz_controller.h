#pragma once

// The receiving side of buzz: collects the buzzes aimed at the signed-in user from the socket,
// the pending list and tapped notifications into one queue keyed by buzz id, shows the first
// (unless busy in a call or meeting), rings while it shows, mirrors it as a notification while
// the window is hidden, sends the answer, and ends each alert once answered here or elsewhere,
// recalled, blocked or 30 s old. A new backend or platform builds a new controller, which starts
// with an empty queue.

#include "features/buzz/logic/mirt_buzz_alert.h"
#include "features/buzz/logic/mirt_buzz_backend.h"
#include "features/buzz/logic/mirt_buzz_platform.h"
#include "features/notifications/models/mirt_push_payload.h"
#include "foundation/async/subscription.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/state_notifier.h"

#include <QCoro/QCoroTask>
#include <QtCore/QSet>

#include <functional>
#include <memory>
#include <optional>

// What outlives a rebuild: the generations and a notification tap that waits for a backend.
struct MirtBuzzMemory {
    qint64 refreshSeq = 0;
    qint64 noticeSeq = 0;
    std::optional<MirtPushPayload> pendingPush;
};

class MirtBuzzController final : public StateNotifier<MirtBuzzState>,
                                 public std::enable_shared_from_this<MirtBuzzController> {
public:
    static constexpr int handledCap = 200;

    // Every function is read at the moment of use.
    struct Deps {
        std::shared_ptr<MirtBuzzBackend> backend;  // none while signed out
        std::shared_ptr<MirtBuzzPlatform> platform;
        MirtClock* clock = nullptr;
        std::function<bool()> enabled;
        std::function<QSet<qint64>()> blocked;
        std::function<bool()> visibleNow;
        std::function<void()> openHome;  // may throw
        std::function<void(qint64 roomId, QString messageId)> openMessage;  // may throw
        std::shared_ptr<MirtBuzzMemory> memory;
        bool busy = false;
    };

    explicit MirtBuzzController(Deps deps);
    ~MirtBuzzController() override;

    // The build's second half: the server's messages and a tap kept from before (needs
    // shared_from_this).
    void start();

    void setVisible(bool visible);
    QCoro::Task<void> refreshPending();
    QCoro::Task<void> offerIncoming(MirtBuzzView buzz, MirtMessageView message);
    // Whether the payload's buzz is queued afterwards.
    QCoro::Task<bool> offerPush(MirtPushPayload payload);
    QCoro::Task<void> openFromNotification(MirtPushPayload payload);
    void dismissRemote(qint64 buzzId);
    void dismissMessage(const QString& messageId);
    QCoro::Task<void> respond(MirtBuzzAlert alert, MirtBuzzAckAction action);

    // From the build's listeners.
    void onBlocked(const QSet<qint64>& blocked);
    void onBusy(bool busy);

private:
    void onDispose() override;
    void onServer(const MirtServerMessage& message);
    void add(const MirtBuzzAlert& alert);
    void set(MirtBuzzState next);
    bool has(qint64 buzzId) const;
    void sync();
    qint64 remaining(const MirtBuzzAlert& alert) const;
    QDateTime now() const;
    void scheduleExpiry();
    void prune();
    void removeAll(const QList<qint64>& ids);
    void drop(const QList<qint64>& ids);
    void forget(qint64 id);
    void clearLock(bool force);
    void clearLockIfIdle(qint64 seq);
    bool enabled() const;
    QSet<qint64> blocked() const;

    Deps _d;
    std::shared_ptr<MirtBuzzMemory> _m;
    MirtClockHandle _clock;
    bool _alive = false;
    bool _visible = true;
    bool _ringing = false;
    bool _lockCleared = false;
    MirtTimer _expiryTimer;
    QList<qint64> _handled;  // oldest first
    QSet<qint64> _cancelledWhileVisible;
    QSet<qint64> _notified;
    QSet<qint64> _responding;
    Subscription _serverSub;
};
