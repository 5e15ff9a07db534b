/*
 * Loads the user's meetings into an AsyncValue and merges single meetings into it after an edit.
 * The static create starts the first load and refresh repeats it; both go through load, which
 * numbers its runs so that a slow older answer can't replace a newer one. Creating, saving and
 * cancelling wait for the API's answer and pass it to upsert. The requests share one cancel token,
 * which is cancelled on disposal. The functions at the end derive the create permission and the
 * user id from the auth session.
 */
#include "features/meeting/list/mirt_meetings_controller.h"

#include "features/auth/providers/auth_provider.h"
#include "features/meeting/data/mirt_meeting_api.h"
#include "foundation/async/spawn.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The session's profile, also the last one kept while it reloads or after it failed.
const MirtMeRes* meetingsSessionMe(const AsyncValue<AuthState>& session, std::optional<AuthState>& keep) {
    // The caller supplies keep so that the AuthState the pointer is taken from outlives this call;
    // keep must live as long as the pointer is used.
    keep = session.valueOrNull();
    return keep && keep->isAuthenticated() ? keep->me() : nullptr;
}

}  // namespace

std::shared_ptr<MirtMeetingsController> MirtMeetingsController::create(std::shared_ptr<MirtMeetingApi> api) {
    auto controller = std::make_shared<MirtMeetingsController>(std::move(api));
    // The load can't start in the constructor: it calls shared_from_this, which needs an owning
    // shared_ptr to exist already.
    mirtSpawn(controller->load(false), u"meetings: first load"_s);
    return controller;
}

MirtMeetingsController::MirtMeetingsController(std::shared_ptr<MirtMeetingApi> api)
    : StateNotifier(AsyncValue<QList<MirtMeetingView>>::loading()), _api(std::move(api)) {}

MirtMeetingsController::~MirtMeetingsController() { _cancel.cancel(u"disposed"_s); }

QCoro::Task<void> MirtMeetingsController::load(bool raiseWhenShown) {
    // Holds the controller alive while the coroutine is suspended, as the code after co_await uses
    // its members.
    auto self = shared_from_this();
    const bool shown = state().hasValue();
    if (!shown) setState(AsyncValue<QList<MirtMeetingView>>::loading());
    // With two overlapping loads numbered 1 and 2, the answer to 1 finds _generation at 2 and is
    // dropped. This goes for its failure too, so the caller of an overtaken refresh sees a normal
    // return.
    const quint64 generation = ++_generation;
    auto api = _api;
    std::optional<QList<MirtMeetingView>> meetings;
    std::exception_ptr failure;
    try {
        auto request = api->list(_cancel);
        meetings = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the newest load publishes.
    if (!mounted() || generation != _generation) co_return;
    if (!failure) {
        setState(AsyncValue<QList<MirtMeetingView>>::data(std::move(*meetings)));
        co_return;
    }
    // A failure with a list on screen leaves the state untouched and is raised only on request;
    // without one it becomes the error state and isn't raised.
    if (shown && raiseWhenShown) std::rethrow_exception(failure);
    if (!shown) setState(AsyncValue<QList<MirtMeetingView>>::error(failure));
}

QCoro::Task<void> MirtMeetingsController::refresh() {
    if (!mounted()) co_return;
    auto task = load(true);
    co_await std::move(task);
}

QCoro::Task<MirtMeetingView> MirtMeetingsController::create(MirtMeetingBody body) {
    auto self = shared_from_this();
    auto api = _api;
    auto request = api->create(std::move(body), _cancel);
    MirtMeetingView meeting = co_await std::move(request);
    // Reached only on success: a failed request throws at the co_await above, before the list is
    // touched.
    upsert(meeting);
    co_return meeting;
}

QCoro::Task<MirtMeetingView> MirtMeetingsController::save(QString code, MirtMeetingBody body) {
    auto self = shared_from_this();
    auto api = _api;
    auto request = api->update(std::move(code), std::move(body), _cancel);
    MirtMeetingView meeting = co_await std::move(request);
    upsert(meeting);
    co_return meeting;
}

// The cancelled meeting stays in the list, since save replaces it with the server's answer instead
// of removing it.
QCoro::Task<MirtMeetingView> MirtMeetingsController::cancel(QString code) {
    auto task = save(std::move(code), MirtMeetingBody::cancelBody());
    co_return co_await std::move(task);
}

void MirtMeetingsController::upsert(const MirtMeetingView& meeting) {
    if (!mounted()) return;
    // Without a loaded list this starts from an empty one, so the state becomes data holding just
    // this meeting.
    QList<MirtMeetingView> list = state().valueOrNull().value_or(QList<MirtMeetingView>());
    const auto it = std::find_if(list.begin(), list.end(), [&](const MirtMeetingView& m) { return m.code == meeting.code; });
    if (it != list.end()) {
        *it = meeting;
    } else {
        list.prepend(meeting);
    }
    setState(AsyncValue<QList<MirtMeetingView>>::data(std::move(list)));
}

void MirtMeetingsController::onDispose() { _cancel.cancel(u"disposed"_s); }

const NotifierProvider<MirtMeetingsController> mirtMeetingsControllerProvider(
    u"mirtMeetingsControllerProvider"_s,
    [](Ref ref) { return MirtMeetingsController::create(ref.watch(mirtMeetingApiProvider)); },
    ProviderLifetime::autoDispose);

// Signed out, there is no profile and the answer is false.
bool mirtMeetingCanCreate(const AsyncValue<AuthState>& session) {
    std::optional<AuthState> keep;
    const MirtMeRes* me = meetingsSessionMe(session, keep);
    return me && me->access == MirtAccess::staff;
}

std::optional<qint64> mirtMeetingMeId(const AsyncValue<AuthState>& session) {
    std::optional<AuthState> keep;
    const MirtMeRes* me = meetingsSessionMe(session, keep);
    if (!me) return std::nullopt;
    return me->user.id;
}

const Provider<bool> mirtMeetingCanCreateProvider(
    u"mirtMeetingCanCreateProvider"_s, [](Ref ref) { return mirtMeetingCanCreate(ref.watch(authProvider)); });

const Provider<std::optional<qint64>> mirtMeetingMeIdProvider(
    u"mirtMeetingMeIdProvider"_s, [](Ref ref) { return mirtMeetingMeId(ref.watch(authProvider)); });
