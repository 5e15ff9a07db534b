/*
 * Holds two account-wide notification settings that change on screen at once and are then settled
 * by the server's answer. Sets, profile fetches and, for the notify mode, pushes draw numbers from
 * the holder's own _seq, and _appliedSeq remembers the number of the value shown, so an answer
 * with a lower number is dropped. The notify mode lets fetches overlap and sorts them out by
 * number, while the meet-room flag holds new fetches back until its running sets are done.
 * Coroutines take the holder as a shared pointer, which keeps it alive across each wait, and check
 * after the wait whether it is still current.
 */
#include "features/chat/providers/mirt_notify_settings.h"

#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/providers/chat_holder_support.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "foundation/async/spawn.h"

using namespace Qt::StringLiterals;

namespace {

const QString kSignedOut = u"尚未登入"_s;

// True when the holder's build is gone or the session no longer is that build's user.
bool notifyHolderStale(bool mounted, const Ref& ref, std::optional<qint64> userId) {
    // The mounted checks come first, so the session is read only through a live ref.
    if (!mounted || !ref.mounted() || !userId) return true;
    return !mirtProfileOf(ref.read(authProvider), *userId);
}

// An already finished task, so refresh() can return one without being a coroutine itself.
QCoro::Task<void> notifyNothingToFetch() { co_return; }

}  // namespace

// ---- default notify mode ----

MirtDefaultNotifyMode::MirtDefaultNotifyMode(Ref ref, std::shared_ptr<MirtChatApi> api,
                                             std::optional<qint64> userId, MirtNotifyMode initial)
    : StateNotifier<MirtNotifyMode>(initial), _ref(std::move(ref)), _api(std::move(api)), _uid(userId) {}

void MirtDefaultNotifyMode::follow(const std::shared_ptr<MirtChatRepository>& repository) {
    // Dropping the old subscription first keeps the holder on one repository at a time. The
    // listener captures a bare this, so onDispose() has to cancel it too.
    _sub.cancel();
    if (!repository || !mounted()) return;
    _sub = repository->events().listen([this](const MirtServerMessage& message) { onEvent(message); });
}

bool MirtDefaultNotifyMode::stale() const { return notifyHolderStale(mounted(), _ref, _uid); }

void MirtDefaultNotifyMode::onEvent(const MirtServerMessage& message) {
    if (!_uid || !mounted()) return;
    if (const auto* pref = message.as<MirtWsNotifyPref>()) {
        // A push takes a fresh number, so it replaces what is shown and outdates fetches and sets
        // begun before it.
        apply(pref->notifyMode, ++_seq);
    } else if (message.is<MirtWsReady>()) {
        // Marks fetches begun before this ready as too old to share. With fetch 3 running,
        // _readySeq becomes 3 and refresh() starts fetch 4. A resync leaves the mark alone and may
        // join a running fetch.
        _readySeq = _seq;
        mirtSpawn(refreshReported(shared_from_this()), u"notify mode refresh"_s);
    } else if (message.is<MirtWsResync>()) {
        mirtSpawn(refreshReported(shared_from_this()), u"notify mode refresh"_s);
    }
}

void MirtDefaultNotifyMode::apply(MirtNotifyMode mode, quint64 seq) {
    if (_appliedSeq >= seq) return;  // a newer value is already shown
    _appliedSeq = seq;
    setState(mode);
}

QCoro::Task<void> MirtDefaultNotifyMode::set(MirtNotifyMode mode) {
    return runSet(shared_from_this(), mode);
}

QCoro::Task<void> MirtDefaultNotifyMode::runSet(std::shared_ptr<MirtDefaultNotifyMode> self,
                                                MirtNotifyMode mode) {
    if (!self->_uid || !self->mounted()) throw MirtDisposedError(kSignedOut);
    // This can be the unconfirmed value of an earlier set. If two overlapping sets both fail, the
    // second restores the first one's mode, and the refresh below then brings the server's.
    const MirtNotifyMode before = self->state();
    const quint64 n = ++self->_seq;
    self->_appliedSeq = n;
    self->setState(mode);
    auto call = mirtCapture(self->_api->setNotifyMode(mode));
    const auto outcome = co_await std::move(call);
    // Any later push, set or applied fetch moves _appliedSeq on. If this set took 6 and a push
    // took 7, the answer changes nothing, though a failure is still passed on.
    const bool current = !self->stale() && self->_appliedSeq == n;
    if (outcome.ok()) {
        // The server's answer wins over the requested mode.
        if (current) self->setState(*outcome.value);
        co_return;
    }
    if (current) {
        self->setState(before);
        mirtSpawn(refreshReported(self), u"notify mode refresh"_s);
    }
    std::rethrow_exception(outcome.error);
}

QCoro::Task<void> MirtDefaultNotifyMode::refreshReported(std::shared_ptr<MirtDefaultNotifyMode> self) {
    auto run = mirtCapture(self->refresh());
    const auto outcome = co_await std::move(run);
    // A build that is gone (or a container closing) ends its fetches quietly.
    if (outcome.error && self->mounted()) {
        mirtReportCaught(outcome.error, {}, u"重抓全站通知方式失敗"_s);
    }
}

QCoro::Task<void> MirtDefaultNotifyMode::refresh() {
    if (!_uid || !mounted()) return notifyNothingToFetch();
    // A fetch started after the last ready is shared, unless its answer would be dropped
    // anyway because a newer change is shown.
    if (_pending && !_pending->task.isDone() && _pending->seq > _readySeq &&
        _pending->seq > _appliedSeq) {
        return _pending->task.get();
    }
    const quint64 n = ++_seq;
    SharedTask<void> task(fetch(shared_from_this(), n));
    // A fetch that finished at once has already done its clean-up, so storing it now would leave
    // an entry that nothing clears.
    if (!task.isDone()) _pending = MeFetch{n, task};
    return task.get();
}

QCoro::Task<void> MirtDefaultNotifyMode::fetch(std::shared_ptr<MirtDefaultNotifyMode> self, quint64 seq) {
    auto call = mirtCapture(self->_api->me(self->_cancel));
    const auto outcome = co_await std::move(call);
    // A newer fetch may have taken the slot; only the own entry is cleared.
    if (self->_pending && self->_pending->seq == seq) self->_pending.reset();
    if (outcome.error) std::rethrow_exception(outcome.error);
    // An answer for another account is dropped, even when the request itself succeeded.
    if (self->stale() || outcome.value->user.id != *self->_uid) co_return;
    self->apply(outcome.value->notifyMode, seq);
}

void MirtDefaultNotifyMode::onDispose() {
    _sub.cancel();
    _pending.reset();
    // Ends running profile fetches. The request of a set does not carry this token.
    _cancel.cancel(u"the notify mode holder was disposed"_s);
}

// ---- meet-room notify ----

MirtMeetRoomNotify::MirtMeetRoomNotify(Ref ref, std::shared_ptr<MirtChatApi> api,
                                       std::optional<qint64> userId, bool initial)
    : StateNotifier<bool>(initial), _ref(std::move(ref)), _api(std::move(api)), _uid(userId) {}

void MirtMeetRoomNotify::follow(const std::shared_ptr<MirtChatRepository>& repository) {
    _sub.cancel();
    if (!repository || !mounted()) return;
    _sub = repository->events().listen([this](const MirtServerMessage& message) {
        // Only the ready message matters here; this flag is not updated from pushes or resyncs.
        if (_uid && mounted() && message.is<MirtWsReady>()) startRefresh();
    });
}

bool MirtMeetRoomNotify::stale() const { return notifyHolderStale(mounted(), _ref, _uid); }

QCoro::Task<void> MirtMeetRoomNotify::set(bool enabled) { return runSet(shared_from_this(), enabled); }

QCoro::Task<void> MirtMeetRoomNotify::runSet(std::shared_ptr<MirtMeetRoomNotify> self, bool enabled) {
    if (!self->_uid || !self->mounted()) throw MirtDisposedError(kSignedOut);
    const bool before = self->state();
    const quint64 n = ++self->_seq;
    // _lastSetSeq tells whether a newer set came, and _appliedSeq outdates profile fetches begun
    // before this set.
    self->_appliedSeq = self->_lastSetSeq = n;
    ++self->_setsInFlight;
    self->setState(enabled);
    auto call = mirtCapture(self->_api->setMeetRoomNotify(enabled));
    const auto outcome = co_await std::move(call);
    const bool current = !self->stale() && self->_lastSetSeq == n;
    // Unlike the notify mode, a failure here restores the old flag without starting a fetch of its
    // own.
    if (current) self->setState(outcome.ok() ? *outcome.value : before);
    if (self->mounted()) {
        --self->_setsInFlight;
        // Example: with two sets running, a ready only marks the refresh. The first end lowers the
        // count to 1 and does nothing more; the second reaches 0 and starts the fetch.
        if (self->_setsInFlight == 0 && self->_refreshPending && !self->stale()) {
            self->_refreshPending = false;
            self->startRefresh();
        }
    }
    // Rethrown last, because a count left above 0 would hold back every later refresh.
    if (outcome.error) std::rethrow_exception(outcome.error);
}

void MirtMeetRoomNotify::startRefresh() {
    if (!_uid || !mounted()) return;
    // A profile read while a set runs could show the value from before that set.
    if (_setsInFlight > 0) {
        _refreshPending = true;
        return;
    }
    mirtSpawn(refreshReported(shared_from_this()), u"meet-room notify refresh"_s);
}

QCoro::Task<void> MirtMeetRoomNotify::refreshReported(std::shared_ptr<MirtMeetRoomNotify> self) {
    // Numbered before the request: if this fetch is 4 and a set takes 5 meanwhile, _appliedSeq is
    // 5 and the answer is dropped below.
    const quint64 n = ++self->_seq;
    auto call = mirtCapture(self->_api->me(self->_cancel));
    const auto outcome = co_await std::move(call);
    if (!self->mounted()) co_return;
    if (outcome.error) {
        mirtReportCaught(outcome.error, {}, u"重抓會議室進場通知設定失敗"_s);
        co_return;
    }
    if (self->stale() || outcome.value->user.id != *self->_uid || self->_appliedSeq >= n ||
        self->_setsInFlight > 0) {
        co_return;
    }
    self->_appliedSeq = n;
    self->setState(outcome.value->meetRoomNotify);
}

void MirtMeetRoomNotify::onDispose() {
    _sub.cancel();
    _cancel.cancel(u"the meet-room notify holder was disposed"_s);
}

// ---- providers ----

const NotifierProvider<MirtDefaultNotifyMode> mirtDefaultNotifyModeProvider(
    u"mirtDefaultNotifyModeProvider"_s, [](Ref ref) {
        // Only the id is watched. The profile is just read for the starting value, so a profile
        // refresh does not rebuild the holder and lose a running set.
        const auto userId = ref.watch(authProvider, &mirtSelectedUserId);
        auto api = ref.watch(mirtChatApiProvider);
        const auto profile = userId ? mirtProfileOf(ref.read(authProvider), *userId) : std::nullopt;
        auto holder = std::make_shared<MirtDefaultNotifyMode>(
            ref, std::move(api), userId, profile ? profile->notifyMode : MirtNotifyMode::all);
        // Signed out, the holder keeps its default and follows no repository.
        if (!userId) return holder;
        mirtFollowRepository(ref, holder);
        return holder;
    });

// Unnamed: the container's failure reports carry no name for it.
const NotifierProvider<MirtMeetRoomNotify> mirtMeetRoomNotifyProvider(QString(), [](Ref ref) {
    const auto userId = ref.watch(authProvider, &mirtSelectedUserId);
    auto api = ref.watch(mirtChatApiProvider);
    const auto profile = userId ? mirtProfileOf(ref.read(authProvider), *userId) : std::nullopt;
    auto holder = std::make_shared<MirtMeetRoomNotify>(ref, std::move(api), userId,
                                                       profile ? profile->meetRoomNotify : true);
    if (!userId) return holder;
    mirtFollowRepository(ref, holder);
    return holder;
});
