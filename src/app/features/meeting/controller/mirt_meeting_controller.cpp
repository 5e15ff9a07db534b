/*
 * Drives a stay in one meeting as a series of phases: it loads the public info, settles on a
 * phase, and ends the stay on leaving, rejoining, a change of account or disposal. Those endings
 * run through teardown, which raises the attempt number so that work begun earlier can tell it is
 * out of date. State changes pass through set, which drops them after disposal. The coroutines
 * hold a shared pointer to the controller across their waits, so a shared pointer must already own
 * it when start is called.
 */
#include "features/meeting/controller/mirt_meeting_controller.h"

#include "core/network/api_error.h"
#include "core/utils/error_reporter.h"
#include "features/meeting/data/mirt_meeting_api.h"
#include "features/meeting/logic/mirt_meeting_activity.h"
#include "features/meeting/logic/mirt_meeting_texts.h"
#include "features/meeting/models/mirt_meeting_code.h"
#include "features/meeting/platform/mirt_meet_platform.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "foundation/async/spawn.h"

using namespace Qt::StringLiterals;

MirtMeetingController::MirtMeetingController(QString code, Deps deps)
    : StateNotifier(mirtIsMeetingCode(code) ? MirtMeetState::initial() : MirtMeetState::notFoundState()),
      _code(std::move(code)),
      _d(std::move(deps)),
      _clock((_d.clock ? *_d.clock : MirtClock::system()).handle()),
      _alive(true) {}

MirtMeetingController::~MirtMeetingController() = default;

void MirtMeetingController::start() {
    if (mirtIsMeetingCode(_code)) mirtSpawn(load(), u"[Meet] load"_s);
}

void MirtMeetingController::onDispose() {
    // Cleared first, so that nothing teardown does while it waits can still write state.
    _alive = false;
    // The object must outlive the teardown's waits.
    auto run = [](std::shared_ptr<MirtMeetingController> self) -> QCoro::Task<void> {
        auto tearing = self->teardown(false);
        co_await tearing;
    };
    mirtSpawn(run(shared_from_this()), u"[Meet] dispose"_s);
}

void MirtMeetingController::set(MirtMeetState next) {
    if (_alive) setState(std::move(next));
}

void MirtMeetingController::change(const MirtMeetStateChanges& changes) {
    set(state().copyWith(changes));
}

void MirtMeetingController::notice(const QString& text, bool error) {
    change({.notice = _notices.next(text, error)});
}

void MirtMeetingController::noticeOtherMeetingLink() {
    notice(u"你正在會議中，請先離開目前的會議再加入其他會議"_s, true);
}

bool MirtMeetingController::current(qint64 attempt, const MirtMeetMedia* media) const {
    // Without a media object only the attempt is compared; with one, it must also still be the
    // object in use.
    return _alive && _attempt == attempt && (!media || _media.get() == media);
}

bool MirtMeetingController::inMeeting() const {
    const auto phase = state().phase;
    // The phase alone is not enough: a media object or a keep-alive still held also counts, so
    // that a sign-in change can end that stay too.
    return phase == MirtMeetPhase::joining || phase == MirtMeetPhase::lobby || phase == MirtMeetPhase::live ||
           state().joining || _media || _keepAlive.has_value();
}

QCoro::Task<std::optional<MirtMeetingPublicInfo>> MirtMeetingController::refreshInfo(std::optional<qint64> gen) {
    auto keep = shared_from_this();
    std::optional<MirtMeetingPublicInfo> info;
    try {
        auto fetching = _d.api->info(_code);
        info = co_await fetching;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    // A stale attempt still gets its answer returned, but the state is left alone. Without gen the
    // state is updated whatever the attempt.
    if (gen && _attempt != *gen) co_return info;
    if (_alive) change({.info = *info});
    co_return info;
}

QCoro::Task<void> MirtMeetingController::load() {
    auto keep = shared_from_this();
    if (!mirtIsMeetingCode(_code)) {
        change({.phase = MirtMeetPhase::notFound});
        co_return;
    }
    change({.phase = MirtMeetPhase::loading, .errorText = QString()});
    MirtMeetingPublicInfo info;
    try {
        auto fetching = _d.api->info(_code);
        info = co_await fetching;
    } catch (const std::exception&) {
        if (!_alive) co_return;
        const auto error = std::current_exception();
        // Stays 0 for errors that are not an ApiError or carry no status, which leads to the error
        // phase; only 404 means not found.
        int status = 0;
        try {
            std::rethrow_exception(error);
        } catch (const ApiError& e) {
            status = e.statusCode().value_or(0);
        } catch (...) {
        }
        if (status == 404) {
            change({.phase = MirtMeetPhase::notFound});
        } else {
            change({.phase = MirtMeetPhase::error, .errorText = mirtMeetJoinErrorText(error)});
        }
        co_return;
    }
    if (!_alive) co_return;
    MirtMeetPhase phase = MirtMeetPhase::prejoin;
    if (info.status == MirtMeetingStatus::cancelled) {
        phase = MirtMeetPhase::cancelled;
    } else if (info.status == MirtMeetingStatus::ended && !info.joinable) {
        phase = MirtMeetPhase::ended;
    }
    change({.phase = phase, .info = info});
}

QCoro::Task<void> MirtMeetingController::rejoin() {
    auto keep = shared_from_this();
    auto tearing = teardown();
    co_await tearing;
    // teardown carries the chat messages over, so they are emptied here for the new stay; leave
    // does not do this and keeps them.
    change({.phase = MirtMeetPhase::prejoin,
            .errorText = QString(),
            .isHost = false,
            .canRecord = false,
            .messages = QList<MirtMeetChatMessage>{},
            .unreadChat = 0,
            .leftReason = QString()});
}

QCoro::Task<void> MirtMeetingController::leave() {
    auto keep = shared_from_this();
    auto tearing = teardown();
    co_await tearing;
    change({.phase = MirtMeetPhase::left, .leftReason = QString()});
}

void MirtMeetingController::onLiveSession(const std::optional<MirtMeetLiveSession>& previous,
                                          const std::optional<MirtMeetLiveSession>& next) {
    if (!next) return;
    if (previous && previous->seq == next->seq) return;
    // Session numbers only move forward. After session 3 has been seen, another 3 or a late 2 is
    // ignored, even under a new seq.
    if (next->session <= _lastSession) return;
    // Recorded for a locally started session too, so that a later repeat of it brings no notice.
    _lastSession = next->session;
    if (!next->local) {
        notice(u"已開始第 "_s + QString::number(next->session) + u" 場，逐字稿、摘要、截圖與簽到改記在新場次"_s);
    }
}

void MirtMeetingController::onAuthChanged(const std::optional<AuthState>& session) {
    if (!session || !_alive) return;
    if (!inMeeting()) return;
    std::optional<qint64> user;
    if (session->isAuthenticated() && session->me()) user = session->me()->user.id;
    // The same user signing in afresh keeps the meeting; no user, or another than the one who
    // joined, ends it.
    if (!user || user != _joinedUserId) mirtSpawn(leaveForAuth(), u"[Meet] sign-in change"_s);
}

QCoro::Task<void> MirtMeetingController::leaveForAuth() {
    auto keep = shared_from_this();
    auto tearing = teardown();
    co_await tearing;
    change({.phase = MirtMeetPhase::left, .leftReason = u"帳號已登出或變更，已離開會議"_s});
}

QCoro::Task<void> MirtMeetingController::teardown(bool reset) {
    auto keep = shared_from_this();
    // Raised before any wait, so that current() at once turns false for earlier attempts.
    ++_attempt;
    stopRoomPoll();
    _deferredLocalMedia = false;
    _localHandOverride = false;
    _lobbyNotified.clear();
    // Taken out of the member before the wait, so a second teardown that starts meanwhile finds no
    // media and does not disconnect it again.
    auto media = std::exchange(_media, nullptr);
    _mediaSub.cancel();  // before the disconnect: nothing of it is handled any more
    if (media || _keepAlive) exitMeetingMode();
    if (media) {
        try {
            auto closing = media->disconnect();
            // A failed disconnect is swallowed, because the chat files, the clipboard and the
            // state below still have to be cleared.
            co_await closing;
        } catch (const std::exception&) {
        }
    }
    const auto messages = releaseChatFiles();
    discardPendingClipboard();
    if (!reset) co_return;
    // Checked again because the controller may have been disposed during the disconnect.
    if (_alive && _d.setDraft) _d.setDraft(QString());
    change({.connState = MirtCallConnState::idle,
            .joining = false,
            .participants = QList<MirtMeetParticipant>{},
            .micOn = false,
            .camOn = false,
            .screenOn = false,
            .screenPreviewSafe = false,
            .messages = messages,
            .chatPending = QList<MirtMeetAttachment>{},
            .chatPendingSending = QList<MirtMeetAttachment>{},
            .chatSending = false,
            .mediaRecording = std::nullopt,
            .metaRecording = false,
            .recBusy = false,
            .pinned = std::nullopt});
}
