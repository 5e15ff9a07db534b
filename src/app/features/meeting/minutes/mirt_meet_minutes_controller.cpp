/*
 * Keeps the state of a minutes page: it loads one session's minutes, runs session actions and
 * exports the result. Loads come from the queued first call, from a change of the live session,
 * from refresh() and from the actions, and a counter decides which of them may publish. Session
 * actions pass through runAction(), which holds the busy flag and turns exceptions into notices.
 * Coroutines keep the controller alive through a shared pointer and test mounted() after a wait,
 * since disposal can come in between. The two providers at the end build it either following a
 * meeting code or fixed on one session.
 */
#include "features/meeting/minutes/mirt_meet_minutes_controller.h"

#include "core/network/api_error.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/meeting/data/mirt_meeting_api.h"
#include "features/meeting/logic/mirt_meet_sessions.h"
#include "features/meeting/minutes/mirt_minutes_export.h"
#include "foundation/async/spawn.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

using namespace Qt::StringLiterals;

namespace {

void minutesReport(const std::exception_ptr& error, const QString& reason) { mirtReportCaught(error, {}, reason); }

}  // namespace

// The status counts only when the error carries a response. Without one it stays empty, matches
// neither 403 nor 404, and the general text is used.
QString mirtMinutesLoadErrorText(const std::exception_ptr& error) {
    const ApiError* api = mirtAsApiError(error);
    const auto status = api && api->response() ? api->statusCode() : std::nullopt;
    if (status == 403) return u"你沒有權限查看這場會議的記錄"_s;
    if (status == 404) return u"找不到這場會議"_s;
    return mirtErrorText(error);
}

// follow() needs weak_from_this(), which works only once make_shared has finished, so it can't run
// in the constructor. The first load is queued so that the caller holds the controller before its
// state changes, and the weak pointer lets the controller die before the event loop gets to it.
std::shared_ptr<MirtMeetMinutesController> MirtMeetMinutesController::create(Deps deps) {
    auto controller = std::make_shared<MirtMeetMinutesController>(std::move(deps));
    controller->follow();
    std::weak_ptr<MirtMeetMinutesController> weak = controller;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
            if (auto self = weak.lock()) mirtSpawn(self->load(self->_deps.initialSession), u"minutes: first load"_s);
        },
        Qt::QueuedConnection);
    return controller;
}

MirtMeetMinutesController::MirtMeetMinutesController(Deps deps)
    : StateNotifier(MirtMeetMinutesState{}), _deps(std::move(deps)) {}

MirtMeetMinutesController::~MirtMeetMinutesController() { _cancel.cancel(u"disposed"_s); }

// Coroutines waiting on a request own a shared pointer, so the destructor can't run while one is
// suspended; the cancel here is what reaches those requests. The subscription goes first, so no
// live change starts another load.
void MirtMeetMinutesController::onDispose() {
    _liveSub = {};
    _cancel.cancel(u"disposed"_s);
}

void MirtMeetMinutesController::follow() {
    if (_deps.initialSession || !_deps.live) return;
    // Start from the seq already known, so that only a later move loads. With seq 4 here, another
    // value with seq 4 is ignored and seq 5 loads its session; with no live session yet, the first
    // value loads.
    if (const auto& now = _deps.live->state()) _liveSeq = now->seq;
    std::weak_ptr<MirtMeetMinutesController> weak = weak_from_this();
    _liveSub = _deps.live->changes().listen([weak](const std::optional<MirtMeetLiveSession>& value) {
        auto self = weak.lock();
        if (!self || !value) return;
        const bool moved = self->_liveSeq != value->seq;
        self->_liveSeq = value->seq;
        if (moved) mirtSpawn(self->load(value->session), u"minutes: live session"_s);
    });
}

// Publishes a changed copy of the current state. A caller must not hold an older copy across this
// call and set it afterwards, or the notice is lost.
void MirtMeetMinutesController::notify(QString text, bool error) {
    if (!mounted()) return;
    MirtMeetMinutesState s = state();
    s.notice = _notices.next(std::move(text), error);
    setState(std::move(s));
}

// Without a session this falls back to the one the page was opened for, and if there is none
// either, the request goes out without a session. Failures end in the state and never reach the
// caller, so an action that awaits a reload still succeeds when the reload fails.
QCoro::Task<void> MirtMeetMinutesController::load(std::optional<qint64> session) {
    if (!mounted()) co_return;
    auto self = shared_from_this();
    if (!session) session = _deps.initialSession;
    // Taking a number makes earlier loads stale. If load 1 is waiting when load 2 starts, _loads
    // is 2, so load 1 publishes nothing whichever way it ends, and loading stays true until load 2
    // is done.
    const quint64 load = ++_loads;
    // The view is left in place, so the previous minutes remain on show while the new ones load.
    MirtMeetMinutesState starting = state();
    starting.loading = true;
    starting.errorText.clear();
    setState(std::move(starting));
    std::optional<MirtMeetMinutesView> view;
    std::exception_ptr failure;
    try {
        auto request = _deps.api->minutes(_deps.code, session, _cancel);
        view = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Stale failures are reported too; only our own disposal is not a failure.
        if (mounted()) minutesReport(failure, u"讀取會議記錄失敗"_s);
        if (!mounted() || load != _loads) co_return;
        const QString text = mirtMinutesLoadErrorText(failure);
        MirtMeetMinutesState s = state();
        s.loading = false;
        s.errorText = text;
        s.loadSeq += 1;
        // Read before s is moved away. With minutes already on show the error is also raised as a
        // notice, and notify() must come after setState() because it builds on the current state.
        const bool shown = s.view.has_value();
        setState(std::move(s));
        if (shown) notify(text, true);
        co_return;
    }
    if (!mounted() || load != _loads) co_return;
    MirtMeetMinutesState s = state();
    s.view = std::move(view);
    s.loading = false;
    s.loaded = true;
    s.loadSeq += 1;
    setState(std::move(s));
}

// Reloads the session on show, which on a following page may differ from the one first loaded.
// With no view yet, load() picks its own default.
QCoro::Task<void> MirtMeetMinutesController::refresh() {
    if (!mounted()) co_return;
    auto self = shared_from_this();
    const std::optional<qint64> session = state().view ? std::optional(state().view->session) : std::nullopt;
    auto task = load(session);
    co_await std::move(task);
}

// Returns false without running the action when there is no view, another action is busy or the
// controller is disposed. True means only that the action didn't throw, which includes one that
// stopped early after disposal. Busy covers the action's own reload too, as that is awaited inside
// it.
QCoro::Task<bool> MirtMeetMinutesController::runAction(QString title, Action action) {
    if (!state().view || state().busy || !mounted()) co_return false;
    auto self = shared_from_this();
    MirtMeetMinutesState starting = state();
    starting.busy = true;
    // The action works on this copy, so it keeps the session the user acted on even if a live
    // change replaces the view meanwhile.
    const MirtMeetMinutesView view = *starting.view;
    setState(std::move(starting));
    bool ok = false;
    try {
        auto task = action(view);
        co_await std::move(task);
        ok = true;
    } catch (...) {
        const auto error = std::current_exception();
        if (mounted()) {
            minutesReport(error, u"會議場次操作失敗："_s + title);
            notify(title + u"失敗："_s + mirtErrorText(error), true);
        }
    }
    if (mounted()) {
        // Take the state afresh: the action may have published a new view or notice since busy was
        // set.
        MirtMeetMinutesState s = state();
        s.busy = false;
        setState(std::move(s));
    }
    co_return ok;
}

QCoro::Task<bool> MirtMeetMinutesController::nextSession() {
    // The plain this is enough, because runAction() holds the controller before it calls the
    // action and nextSessionAction() then takes its own shared pointer.
    auto task = runAction(u"開始新的一場"_s, [this](MirtMeetMinutesView view) { return nextSessionAction(std::move(view)); });
    co_return co_await std::move(task);
}

QCoro::Task<void> MirtMeetMinutesController::nextSessionAction(MirtMeetMinutesView view) {
    auto self = shared_from_this();
    std::optional<qint64> closing;
    // Name the session to close: the first live one in the list, else the one on show unless its
    // info says it is no longer live. If 3 is on show and 4 is live, closing is 4; if no session
    // is live and the info of 3 says so too, closing stays empty.
    for (const auto& s : view.sessionList.value_or(QList<MirtMeetSessionView>())) {
        if (s.live) {
            closing = s.session;
            break;
        }
    }
    if (!closing && (!view.sessionInfo || view.sessionInfo->live)) closing = view.session;
    auto request = _deps.api->nextSession(_deps.code, closing, _cancel);
    const MirtMeetNextSessionRes res = co_await std::move(request);
    if (!mounted()) co_return;
    notify(res.already ? u"已經有人開始新的一場，目前是第 %1 場"_s.arg(res.session) : u"已開始第 %1 場"_s.arg(res.session));
    // When the live notifier takes the new session, a following controller loads it through its
    // listener once the seq moves, so loading here as well would ask twice. Otherwise this loads
    // it directly.
    const bool took = _deps.live && _deps.live->apply(res.session, res.previous, true);
    if (!took) {
        auto reload = load(res.session);
        co_await std::move(reload);
    }
}

// The picks are cut down to sessions that may be merged into the one on show. If none is left,
// this returns false with no request and no notice.
QCoro::Task<bool> MirtMeetMinutesController::merge(QList<qint64> picked) {
    if (!state().view) co_return false;
    const MirtMeetMinutesView& view = *state().view;
    const QList<qint64> allowed =
        mirtMeetMergePicked(picked, mirtMeetMergeCandidates(view.sessionList, view.session));
    if (allowed.isEmpty()) co_return false;
    auto self = shared_from_this();
    auto task = runAction(u"合併場次"_s, [this, allowed](MirtMeetMinutesView shown) -> QCoro::Task<void> {
        // The coroutine is a lambda without captures that gets everything as parameters. Those are
        // copied into its frame, so it doesn't depend on the closure around it after the first
        // wait.
        return [](std::shared_ptr<MirtMeetMinutesController> self, MirtMeetMinutesView shown,
                  QList<qint64> allowed) -> QCoro::Task<void> {
            auto request = self->_deps.api->mergeSessions(self->_deps.code, shown.session, allowed, self->_cancel);
            co_await std::move(request);
            if (!self->mounted()) co_return;
            self->notify(u"已將"_s + mirtMeetSessionListText(allowed) + u"併入本場"_s);
            auto reload = self->load(shown.session);
            co_await std::move(reload);
        }(shared_from_this(), std::move(shown), allowed);
    });
    co_return co_await std::move(task);
}

QCoro::Task<bool> MirtMeetMinutesController::unmerge(qint64 session) {
    auto self = shared_from_this();
    auto task = runAction(u"拆回場次"_s, [this, session](MirtMeetMinutesView shown) -> QCoro::Task<void> {
        return [](std::shared_ptr<MirtMeetMinutesController> self, MirtMeetMinutesView shown,
                  qint64 session) -> QCoro::Task<void> {
            auto request = self->_deps.api->unmergeSession(self->_deps.code, session, self->_cancel);
            co_await std::move(request);
            if (!self->mounted()) co_return;
            self->notify(u"已拆回第 %1 場"_s.arg(session));
            // Reload the session on show, not the one split off: with 5 on show and 3 taken out of
            // it, 5 is what changed on the page.
            auto reload = self->load(shown.session);
            co_await std::move(reload);
        }(shared_from_this(), std::move(shown), session);
    });
    co_return co_await std::move(task);
}

// A rejected name gives a notice and no request. An accepted check may still carry no name, which
// clears the present one.
QCoro::Task<bool> MirtMeetMinutesController::rename(QString name) {
    const MirtMeetSessionNameCheck check = mirtMeetSessionNameInput(name);
    if (!check.ok) {
        notify(check.error, true);
        co_return false;
    }
    auto self = shared_from_this();
    const std::optional<QString> accepted = check.name;
    auto task = runAction(u"更新場次名稱"_s, [this, accepted](MirtMeetMinutesView shown) -> QCoro::Task<void> {
        return [](std::shared_ptr<MirtMeetMinutesController> self, MirtMeetMinutesView shown,
                  std::optional<QString> accepted) -> QCoro::Task<void> {
            auto request = self->_deps.api->renameSession(self->_deps.code, shown.session, accepted, self->_cancel);
            const MirtMeetSessionView renamed = co_await std::move(request);
            if (!self->mounted()) co_return;
            const auto& now = self->state().view;
            // The page may have moved to another session during the wait, and then only the notice
            // is shown. Otherwise the answer is patched into the info and the list where the
            // session number matches, which saves a reload.
            if (now && now->session == shown.session) {
                MirtMeetMinutesView::Changes changes;
                if (now->sessionInfo && now->sessionInfo->session == renamed.session) changes.sessionInfo = renamed;
                if (now->sessionList) {
                    QList<MirtMeetSessionView> list = *now->sessionList;
                    for (auto& s : list) {
                        if (s.session == renamed.session) s = renamed;
                    }
                    changes.sessionList = list;
                }
                MirtMeetMinutesState s = self->state();
                s.view = now->copyWith(changes);
                self->setState(std::move(s));
            }
            self->notify(accepted ? u"已更新場次名稱"_s : u"已清除場次名稱"_s);
        }(shared_from_this(), std::move(shown), accepted);
    });
    co_return co_await std::move(task);
}

// Uses its own flag instead of busy, so an export and a session action can overlap, but two
// exports can't.
QCoro::Task<void> MirtMeetMinutesController::exportMinutes(std::optional<QRect> origin) {
    if (!state().view || state().exporting || !mounted()) co_return;
    auto self = shared_from_this();
    MirtMeetMinutesState starting = state();
    starting.exporting = true;
    const MirtMeetMinutesView view = *starting.view;
    setState(std::move(starting));
    try {
        auto request = _deps.api->exportMinutes(_deps.code, view.session, view.title, _cancel);
        MirtMeetMinutesFile file = co_await std::move(request);
        // After disposal the fetched file is dropped rather than handed to the user.
        if (mounted()) {
            auto handed = _deps.exporter(file.name, file.bytes, origin);
            const bool delivered = co_await std::move(handed);
            if (!delivered) notify(u"無法分享會議記錄"_s, true);
        }
    } catch (...) {
        const auto error = std::current_exception();
        if (mounted()) {
            minutesReport(error, u"匯出會議記錄失敗"_s);
            notify(u"匯出會議記錄失敗："_s + mirtErrorText(error), true);
        }
    }
    if (mounted()) {
        MirtMeetMinutesState s = state();
        s.exporting = false;
        setState(std::move(s));
    }
}

namespace {

// The API is watched but the exporter only read, so a change of exporter doesn't rebuild the
// controller and lose its state. A page fixed on a session still gets the live notifier, which
// nextSession() uses.
std::shared_ptr<MirtMeetMinutesController> minutesControllerFor(Ref& ref, QString code,
                                                                 std::optional<qint64> session) {
    MirtMeetMinutesController::Deps deps;
    deps.api = ref.watch(mirtMeetingApiProvider);
    deps.exporter = ref.read(mirtMinutesExporterProvider);
    if (!session) {
        // Watching the live session keeps it alive while this page is open.
        ref.listen(mirtMeetLiveSessionProvider(code), [](const auto&, const auto&) {});
        deps.live = ref.notifier(mirtMeetLiveSessionProvider(code));
    } else {
        deps.live = ref.notifier(mirtMeetLiveSessionProvider(code));
    }
    // Moved only now, because the lookups above still need the code.
    deps.code = std::move(code);
    deps.initialSession = session;
    return MirtMeetMinutesController::create(std::move(deps));
}

}  // namespace

const ProviderFamily<QString, NotifierProvider<MirtMeetMinutesController>> mirtMeetMinutesControllerProvider(
    u"mirtMeetMinutesControllerProvider"_s,
    [](Ref ref, QString code) { return minutesControllerFor(ref, std::move(code), std::nullopt); },
    ProviderLifetime::autoDispose);

// Keyed by code and session together, so two sessions of one meeting get separate controllers.
const ProviderFamily<std::pair<QString, qint64>, NotifierProvider<MirtMeetMinutesController>>
    mirtMeetSessionMinutesControllerProvider(
        u"mirtMeetSessionMinutesControllerProvider"_s,
        [](Ref ref, std::pair<QString, qint64> key) { return minutesControllerFor(ref, key.first, key.second); },
        ProviderLifetime::autoDispose);
