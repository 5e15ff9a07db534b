#pragma once

#include "features/meeting/models/mirt_meeting_body.h"
#include "features/meeting/models/mirt_meeting_view.h"
#include "foundation/async/cancel_token.h"
#include "foundation/state/async_value.h"
#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class MirtMeetingApi;

// The signed-in user's meetings in the server's order, changed only by upsert: behind the meeting
// list page, disposed with it. A refresh keeps a list on screen through failures and hands the
// failure to the caller; create, save and cancel put the server's answer back into the list.
// Results that arrive after disposal are dropped.
class MirtMeetingsController final : public StateNotifier<AsyncValue<QList<MirtMeetingView>>>,
                                     public std::enable_shared_from_this<MirtMeetingsController> {
public:
    // A controller whose first load has started.
    static std::shared_ptr<MirtMeetingsController> create(std::shared_ptr<MirtMeetingApi> api);
    explicit MirtMeetingsController(std::shared_ptr<MirtMeetingApi> api);  // use create()
    ~MirtMeetingsController() override;

    // Reloads; raises the failure only when a list was shown (and keeps it).
    QCoro::Task<void> refresh();
    // Raise the HTTP client's error and leave the list as it is.
    QCoro::Task<MirtMeetingView> create(MirtMeetingBody body);
    QCoro::Task<MirtMeetingView> save(QString code, MirtMeetingBody body);
    // save with exactly {"status":"cancelled"}.
    QCoro::Task<MirtMeetingView> cancel(QString code);
    // Replaces the first meeting of that code in place, else puts it first.
    void upsert(const MirtMeetingView& meeting);

private:
    QCoro::Task<void> load(bool raiseWhenShown);
    void onDispose() override;

    std::shared_ptr<MirtMeetingApi> _api;
    CancelToken _cancel;
    quint64 _generation = 0;
};

class AuthState;
// Whether the session (its last value while it reloads or failed) is staff signed in.
bool mirtMeetingCanCreate(const AsyncValue<AuthState>& session);
// The signed-in user's id from the same value; none when signed out.
std::optional<qint64> mirtMeetingMeId(const AsyncValue<AuthState>& session);

// Disposed when no page watches it; rebuilt with the meetings client.
extern const NotifierProvider<MirtMeetingsController> mirtMeetingsControllerProvider;
// Staff signed in may create meetings; while the session reloads or failed, its last value counts.
extern const Provider<bool> mirtMeetingCanCreateProvider;
// The signed-in user's id, none when signed out.
extern const Provider<std::optional<qint64>> mirtMeetingMeIdProvider;
