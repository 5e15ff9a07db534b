#pragma once

#include "features/chat/models/mirt_notify_mode.h"
#include "features/chat/models/protocol/mirt_ws_messages.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/cancel_token.h"
#include "foundation/async/subscription.h"
#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class MirtChatApi;
class MirtChatRepository;

// The two account-wide notification settings, mirrored from the server. Each starts from the
// signed-in profile, changes at once when set, and is fetched again when the socket is ready.
// Every change takes a sequence number, so a late answer never hides a newer change. A holder is
// rebuilt when the signed-in user changes; what an earlier build started then changes nothing.

// The notify mode of rooms that set none; follows the server's notify_pref pushes and resyncs.
class MirtDefaultNotifyMode final : public StateNotifier<MirtNotifyMode>,
                                    public std::enable_shared_from_this<MirtDefaultNotifyMode> {
public:
    MirtDefaultNotifyMode(Ref ref, std::shared_ptr<MirtChatApi> api, std::optional<qint64> userId,
                          MirtNotifyMode initial);

    // Shows mode at once; a failure restores the previous mode (unless a newer change came),
    // fetches the profile again and is passed on. Fails with "尚未登入" when signed out.
    QCoro::Task<void> set(MirtNotifyMode mode);
    // Follows this repository's server messages from now on (none: stops).
    void follow(const std::shared_ptr<MirtChatRepository>& repository);

private:
    struct MeFetch {
        quint64 seq = 0;
        SharedTask<void> task;
    };

    static QCoro::Task<void> runSet(std::shared_ptr<MirtDefaultNotifyMode> self, MirtNotifyMode mode);
    static QCoro::Task<void> fetch(std::shared_ptr<MirtDefaultNotifyMode> self, quint64 seq);
    static QCoro::Task<void> refreshReported(std::shared_ptr<MirtDefaultNotifyMode> self);
    QCoro::Task<void> refresh();
    void onEvent(const MirtServerMessage& message);
    void apply(MirtNotifyMode mode, quint64 seq);
    bool stale() const;
    void onDispose() override;

    Ref _ref;
    std::shared_ptr<MirtChatApi> _api;
    std::optional<qint64> _uid;
    quint64 _seq = 0;
    quint64 _appliedSeq = 0;
    quint64 _readySeq = 0;
    std::optional<MeFetch> _pending;
    Subscription _sub;
    CancelToken _cancel;
};

// Whether the user hears when someone enters a meeting room. A refresh asked for while a set
// runs waits until the last set has finished.
class MirtMeetRoomNotify final : public StateNotifier<bool>,
                                 public std::enable_shared_from_this<MirtMeetRoomNotify> {
public:
    MirtMeetRoomNotify(Ref ref, std::shared_ptr<MirtChatApi> api, std::optional<qint64> userId,
                       bool initial);

    // Shows enabled at once; a failure restores the previous flag (unless a newer set came) and
    // is passed on. Fails with "尚未登入" when signed out.
    QCoro::Task<void> set(bool enabled);
    void follow(const std::shared_ptr<MirtChatRepository>& repository);

private:
    static QCoro::Task<void> runSet(std::shared_ptr<MirtMeetRoomNotify> self, bool enabled);
    static QCoro::Task<void> refreshReported(std::shared_ptr<MirtMeetRoomNotify> self);
    void startRefresh();
    bool stale() const;
    void onDispose() override;

    Ref _ref;
    std::shared_ptr<MirtChatApi> _api;
    std::optional<qint64> _uid;
    quint64 _seq = 0;
    quint64 _appliedSeq = 0;
    quint64 _lastSetSeq = 0;
    int _setsInFlight = 0;
    bool _refreshPending = false;
    Subscription _sub;
    CancelToken _cancel;
};

// "all" and on while signed out.
extern const NotifierProvider<MirtDefaultNotifyMode> mirtDefaultNotifyModeProvider;
extern const NotifierProvider<MirtMeetRoomNotify> mirtMeetRoomNotifyProvider;
