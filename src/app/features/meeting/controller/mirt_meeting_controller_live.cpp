/*
 * Runs a joined meeting: media events become controller state, and the actions of user and host go
 * out to the platform, the media or the server. Participant events lead to sync(), which rebuilds
 * the state from the media's snapshot; the microphone, camera, screen and hand actions end there
 * too. Since a meeting can be left or joined anew during a wait, actions remember _media or
 * _attempt and compare it before writing results. Coroutines hold shared_from_this() so that the
 * controller outlives their waits. A lost connection and endMeeting() both go through teardown()
 * before the final phase is set.
 */
#include "features/meeting/controller/mirt_meeting_controller.h"

#include "core/utils/error_reporter.h"
#include "features/call/platform/mirt_call_platform.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/meeting/data/mirt_meeting_api.h"
#include "features/meeting/logic/mirt_meet_stage.h"
#include "features/meeting/logic/mirt_meeting_texts.h"
#include "features/meeting/platform/mirt_meet_platform.h"
#include "features/meeting/rooms/mirt_meet_room_api.h"
#include "foundation/async/spawn.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Sorts an exception by type, which needs a rethrow because an exception_ptr can't be inspected.
// The pointer must not be null.
bool meetUnavailable(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MirtMediaUnavailable&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Takes the platform by value, so the coroutine frame owns it for as long as the permission prompt
// is open.
QCoro::Task<bool> meetAsk(std::shared_ptr<MirtCallPlatform> platform, bool camera) {
    try {
        auto asking = camera ? platform->requestCameraPermission() : platform->requestMicPermission();
        co_return co_await asking;
    } catch (const std::exception&) {
        co_return false;  // a failure counts as refused
    }
}

QCoro::Task<void> meetHandled() {
    co_return;
}

const QString kMeetMicDenied = QStringLiteral("需要麥克風權限才能發言，請到系統設定允許");
const QString kMeetCamDenied = QStringLiteral("需要相機權限才能開啟鏡頭，請到系統設定允許");

}  // namespace

void MirtMeetingController::onMedia(const std::shared_ptr<MirtMeetMedia>& media, qint64 attempt,
                                    const MirtMeetMediaEvent& event) {
    // Events are queued or delivered late, so one that belongs to an earlier attempt or to another
    // media object must not touch the present state.
    if (!current(attempt, media.get())) return;
    if (const auto* changed = std::get_if<MirtMeetChanged>(&event)) {
        // News about the local participant ends the provisional hand value; from here on the
        // snapshot's own hand counts again.
        if (changed->isLocal) _localHandOverride = false;
        sync();
        // In the lobby a participant change can be the sign of having been let in, so the
        // admission is checked after it.
        if (state().phase == MirtMeetPhase::lobby) mirtSpawn(checkAdmitted(media, false));
    } else if (std::holds_alternative<MirtMeetReconnecting>(event)) {
        change({.connState = MirtCallConnState::reconnecting});
    } else if (std::holds_alternative<MirtMeetReconnected>(event)) {
        change({.connState = MirtCallConnState::connected});
        sync();
    } else if (const auto* gone = std::get_if<MirtMeetDisconnected>(&event)) {
        mirtSpawn(onRemoteDisconnect(gone->reason));
    } else if (std::holds_alternative<MirtMeetRecordingChanged>(event)) {
        updateRecording(media->isRecording(), mirtMeetRoomRecFlag(media->roomMetadata()));
    } else if (const auto* session = std::get_if<MirtMeetSessionChanged>(&event)) {
        if (_d.applySession) _d.applySession(session->session, session->previous);
    } else if (const auto* text = std::get_if<MirtMeetChatReceived>(&event)) {
        // The job holds a weak pointer, so a waiting inbox doesn't keep the controller alive, and
        // a copy of the message, because text points into an event that may be gone when the job
        // runs.
        std::weak_ptr<MirtMeetingController> weak = weak_from_this();
        enqueueInbox(attempt, [weak, received = *text]() {
            if (auto self = weak.lock()) self->onTextReceived(received);
            return meetHandled();
        });
    } else if (const auto* file = std::get_if<MirtMeetFileReceived>(&event)) {
        std::weak_ptr<MirtMeetingController> weak = weak_from_this();
        enqueueInbox(attempt, [weak, received = *file, attempt]() -> QCoro::Task<void> {
            if (auto self = weak.lock()) return self->onFileReceived(received, attempt);
            return meetHandled();
        });
    }
}

// Replaces the participant list and the device flags with what the media reports, corrected for
// the local participant, then tells a live host about people waiting. It is cheap to repeat: with
// A in the lobby, the first call puts A into _lobbyNotified and shows a notice, and the next finds
// A there and stays quiet.
void MirtMeetingController::sync() {
    if (!_media) {
        // Without media only the list is emptied; the other fields keep their values.
        change({.participants = QList<MirtMeetParticipant>{}});
        return;
    }
    const auto phase = state().phase;
    QList<MirtMeetParticipant> list = _media->snapshot();
    for (auto& p : list) {
        if (!p.isLocal) continue;
        // My lobby state follows the phase, not the attribute.
        p.inLobby = phase == MirtMeetPhase::lobby;
        if (_localHandOverride) p.handAt = _localHandAt;
    }
    // A pin holds only while its participant is in the list and out of the lobby; otherwise the
    // page would keep a place for somebody who can't be shown.
    std::optional<QString> pinned = state().pinned;
    if (pinned) {
        const bool present = std::any_of(list.cbegin(), list.cend(), [&](const MirtMeetParticipant& p) {
            return p.identity == *pinned && !p.inLobby;
        });
        if (!present) pinned.reset();
    }
    change({.participants = list,
            .micOn = _media->micOn(),
            .camOn = _media->camOn(),
            .screenOn = _media->screenOn(),
            .screenPreviewSafe = _media->screenPreviewSafe(),
            .pinned = pinned});

    QSet<QString> waiting;
    for (const auto& p : list) {
        if (!p.isLocal && p.inLobby) waiting.insert(p.identity);
    }
    _lobbyNotified.intersect(waiting);  // somebody who left the lobby and came back is told again
    // Returning before the loop leaves the waiting people unmarked, so they are announced by the
    // first sync() that finds this user a live host.
    if (!state().isHost || phase != MirtMeetPhase::live) return;
    for (const auto& p : list) {
        if (p.isLocal || !p.inLobby || _lobbyNotified.contains(p.identity)) continue;
        _lobbyNotified.insert(p.identity);
        notice(p.name + u" 正在等候室，可在成員列表允許加入"_s);
    }
}

// Recording is known from two sources, the media and the room's metadata. Comparing the combined
// value before and after means that a second source confirming a running recording gives no second
// notice.
void MirtMeetingController::updateRecording(std::optional<bool> mediaRecording, bool metaRecording) {
    const bool before = state().recording();
    change({.mediaRecording = mediaRecording, .metaRecording = metaRecording});
    // While recBusy is set, setRecording() is waiting for its own reply and shows its own notice,
    // so this one would be a duplicate.
    if (!before && state().recording() && state().phase == MirtMeetPhase::live && !state().recBusy) {
        notice(u"此會議正在錄音，錄音將轉成逐字稿與摘要"_s);
    }
}

// Starting needs canRecord, while stopping is also open to the host: a host without canRecord gets
// false for on, but may switch a running recording off. The result tells whether the request
// succeeded.
QCoro::Task<bool> MirtMeetingController::setRecording(bool on) {
    auto keep = shared_from_this();
    const auto& s = state();
    if ((on && !s.canRecord) || (!on && !s.canRecord && !s.isHost) || s.recBusy || s.phase != MirtMeetPhase::live) {
        co_return false;
    }
    const auto media = _media;
    // Set before the first wait, so a second call is turned away until this one has finished.
    change({.recBusy = true});
    bool ok = false;
    try {
        auto switching = _d.api->setRecording(_code, on);
        const auto reply = co_await switching;
        // The reply describes the meeting it was sent for; if the media has changed meanwhile, it
        // must not mark another meeting as recording.
        if (_media == media) change({.metaRecording = reply.recording});
        notice(on ? u"已開始錄音"_s : u"已停止錄音，逐字稿與摘要完成後會發到聊天室"_s);
        ok = true;
    } catch (const std::exception&) {
        notice((on ? u"無法開始錄音"_s : u"無法停止錄音"_s) + u"："_s + mirtMeetRecErrorText(std::current_exception()),
               true);
    }
    // Reached after success and failure alike. If it were left set, later calls would be refused.
    if (_alive) change({.recBusy = false});
    co_return ok;
}

// Shows the new hand at once and corrects it afterwards. The override carries a provisional time
// through sync(), the server's time replaces it on success, and on failure the override is dropped
// so that the snapshot shows again.
QCoro::Task<void> MirtMeetingController::toggleHand() {
    auto keep = shared_from_this();
    if (!_media || state().phase != MirtMeetPhase::live || _handMedia == _media.get()) co_return;
    const auto media = _media;
    // Marks the media whose hand request is under way, so a second tap is ignored. Because the
    // mark is a media pointer, a request left over from an earlier meeting doesn't block the hand
    // in a new one.
    _handMedia = media.get();
    const auto local = state().local();
    const bool up = !local || !local->handAt;
    _localHandOverride = true;
    // An override with no time means a lowered hand, which differs from no override, where the
    // snapshot decides.
    _localHandAt.reset();
    if (up) {
        const QDateTime now = _d.now ? _d.now() : QDateTime::currentDateTimeUtc();
        _localHandAt = now.toMSecsSinceEpoch();
    }
    sync();
    try {
        auto asking = _d.api->hand(_code, up, state().identity);
        const QString reply = co_await asking;
        // If onMedia() cleared the override during the wait, the snapshot already holds newer news
        // and the reply is dropped.
        if (_media == media && _localHandOverride) {
            _localHandAt = mirtMeetHandAt(reply);
            sync();
        }
    } catch (const std::exception&) {
        const auto error = std::current_exception();
        _localHandOverride = false;
        if (_media == media) sync();
        notice((up ? u"無法舉手"_s : u"無法放下手"_s) + u"："_s + mirtErrorText(error), true);
    }
    // Clears only its own mark; by now a newer meeting may have set another.
    if (_handMedia == media.get()) _handMedia = nullptr;
}

// An empty list stands for no media as well as for a failed listing; only the failure is reported
// and shown.
QCoro::Task<QList<MirtScreenSource>> MirtMeetingController::screenSources() {
    auto keep = shared_from_this();
    if (!_media) co_return QList<MirtScreenSource>{};
    try {
        auto listing = _media->screenSources();
        co_return co_await listing;
    } catch (const std::exception&) {
        mirtSpawn(ErrorReporter::caught(std::current_exception(), {}, u"會議取得可分享畫面失敗"_s));
        notice(u"無法取得可分享的畫面"_s, true);
        co_return QList<MirtScreenSource>{};
    }
}

// Sharing starts in a fixed order: consent to capture, then the ongoing service, then the media. A
// refused consent ends it without a notice, since the user has just made that choice. Stopping
// skips the first two steps.
QCoro::Task<void> MirtMeetingController::toggleScreenShare(bool previewSafe, std::optional<QString> sourceId) {
    auto keep = shared_from_this();
    if (!_media || state().phase != MirtMeetPhase::live) co_return;
    // Nothing reaches the platform or the media where sharing does not exist.
    if (!_d.meetPlatform->screenShareSupported()) {
        notice(u"此裝置尚不支援分享螢幕"_s);
        co_return;
    }
    const auto media = _media;
    const bool on = !media->screenOn();
    if (on) {
        auto asking = _d.meetPlatform->requestScreenCapture();
        if (!co_await asking) co_return;
        // Passes true for the screen because the state doesn't show the share yet; the service has
        // to be up before the media starts it.
        auto ongoing = _d.meetPlatform->startOngoing(state().camOn, true, ongoingTitle());
        if (!co_await ongoing) {
            notice(u"無法啟動螢幕分享服務，請回到Velkin畫面後再試"_s, true);
            mirtSpawn(updateOngoing());
            co_return;
        }
        if (_media != media) co_return;
    }
    try {
        auto sharing = media->setScreenShareEnabled(on, previewSafe, sourceId);
        co_await sharing;
    } catch (const std::exception&) {
        const auto error = std::current_exception();
        // Unavailable media is an expected condition, so the user is told but no error report is
        // made.
        if (!meetUnavailable(error)) mirtSpawn(ErrorReporter::caught(error, {}, u"會議螢幕分享失敗"_s));
        notice(on ? u"無法分享螢幕"_s : u"無法停止分享螢幕"_s, true);
    }
    if (_media != media) co_return;
    // Also runs after a failure, so the state shows what the media really does and not what was
    // asked for.
    sync();
    auto ongoing = updateOngoing();
    co_await ongoing;
}

// Records only the wish and leaves the media alone. Switching on asks for permission first, and a
// refusal sets the wish to false; switching off can't fail.
QCoro::Task<bool> MirtMeetingController::setWantMic(bool on) {
    auto keep = shared_from_this();
    if (on) {
        auto asking = meetAsk(_d.platform, false);
        if (!co_await asking) {
            notice(kMeetMicDenied, true);
            change({.wantMic = false});
            co_return false;
        }
    }
    change({.wantMic = on});
    co_return true;
}

QCoro::Task<bool> MirtMeetingController::setWantCam(bool on) {
    auto keep = shared_from_this();
    if (on) {
        auto asking = meetAsk(_d.platform, true);
        if (!co_await asking) {
            notice(kMeetCamDenied, true);
            change({.wantCam = false});
            co_return false;
        }
    }
    change({.wantCam = on});
    co_return true;
}

// Takes the direction from the media and not from the state, which may lag behind it.
QCoro::Task<void> MirtMeetingController::toggleMic() {
    auto keep = shared_from_this();
    if (!_media || state().phase != MirtMeetPhase::live) co_return;
    const auto media = _media;
    const bool on = !media->micOn();
    if (on) {
        auto asking = meetAsk(_d.platform, false);
        if (!co_await asking) {
            notice(kMeetMicDenied, true);
            co_return;
        }
        // The permission prompt can stay open long enough for the meeting to end; switching the
        // old media on then would open the microphone for a meeting already left.
        if (_media != media) co_return;
    }
    try {
        auto switching = media->setMicEnabled(on);
        co_await switching;
        // The wish follows a switch that worked; after a failure it keeps its value.
        if (_media == media) change({.wantMic = on});
    } catch (const std::exception&) {
        if (_media == media) notice(u"無法開啟麥克風"_s, true);
    }
    if (_media != media) co_return;
    sync();
    auto ongoing = updateOngoing();
    co_await ongoing;
}

QCoro::Task<void> MirtMeetingController::toggleCam() {
    auto keep = shared_from_this();
    if (!_media || state().phase != MirtMeetPhase::live) co_return;
    const auto media = _media;
    const bool on = !media->camOn();
    if (on) {
        auto asking = meetAsk(_d.platform, true);
        if (!co_await asking) {
            notice(kMeetCamDenied, true);
            co_return;
        }
        if (_media != media) co_return;
    }
    try {
        auto switching = media->setCameraEnabled(on);
        co_await switching;  // the wish stays what the pre-join page set
    } catch (const std::exception&) {
        if (_media == media) notice(u"無法開啟鏡頭"_s, true);
    }
    if (_media != media) co_return;
    sync();
    auto ongoing = updateOngoing();
    co_await ongoing;
}

// Works as a toggle: pin(A) pins A, pin(B) then moves the pin to B, and a second pin(B) clears it.
// The identity isn't checked here; the next sync() drops one that isn't present.
void MirtMeetingController::pin(const QString& identity) {
    if (state().pinned == identity) {
        change({.pinned = std::nullopt});
    } else {
        change({.pinned = identity});
    }
}

// Works for rooms only. The topic is trimmed first, so a text of blanks becomes empty and clears
// the topic.
QCoro::Task<bool> MirtMeetingController::setRoomTopic(QString topic) {
    auto keep = shared_from_this();
    if (!state().info || state().info->kind != MirtMeetingKind::room) co_return false;
    topic = topic.trimmed();
    const qint64 attempt = _attempt;
    // Raised before the request and again after the reply: from 4 it goes to 5, then 6, so a
    // generation noted before or during the request no longer matches afterwards.
    ++_topicGen;
    try {
        auto api = _d.roomApi ? _d.roomApi() : nullptr;
        // Thrown so that a missing login ends in the same notice as a failed request.
        if (!api) throw MirtError(u"尚未登入"_s);
        auto setting = api->setTopic(_code, topic);
        const MirtMeetRoom room = co_await setting;
        if (!current(attempt)) co_return false;
        ++_topicGen;
        if (!state().info) co_return false;
        auto next = *state().info;
        // The title comes from the server's reply, not from the typed text.
        next.currentTitle = room.currentTitle;
        next.hasCurrentTitle = true;
        change({.info = next});
        notice(topic.isEmpty() ? u"已清除主題"_s : u"已設定主題"_s);
        co_return true;
    } catch (const std::exception&) {
        if (_alive) notice(u"無法設定主題："_s + mirtErrorText(std::current_exception()), true);
        co_return false;
    }
}

void MirtMeetingController::noticeTopicLoadFailed() {
    notice(u"無法載入目前主題，請稍後再試"_s, true);
}

void MirtMeetingController::noticeTopicNotAllowed() {
    notice(u"只有會議室使用名單內的人可以設定主題"_s, true);
}

// Common path of admit, reject, remove and mute. It changes no participant itself; the list moves
// when the media reports the effect.
QCoro::Task<void> MirtMeetingController::hostCall(QString action, QString identity, QString failTitle) {
    auto keep = shared_from_this();
    // The server refuses anyone else as well; this only spares the request.
    if (!state().isHost) co_return;
    try {
        auto calling = _d.api->hostAction(_code, action, identity);
        co_await calling;
    } catch (const std::exception&) {
        if (_alive) notice(failTitle + u"："_s + mirtErrorText(std::current_exception()), true);
    }
}

QCoro::Task<void> MirtMeetingController::admit(QString identity) {
    return hostCall(u"admit"_s, std::move(identity), u"無法允許加入"_s);
}
// Sends the same action as remove(); only the title of the failure notice differs.
QCoro::Task<void> MirtMeetingController::reject(QString identity) {
    return hostCall(u"remove"_s, std::move(identity), u"無法拒絕"_s);
}
QCoro::Task<void> MirtMeetingController::remove(QString identity) {
    return hostCall(u"remove"_s, std::move(identity), u"無法移出"_s);
}
QCoro::Task<void> MirtMeetingController::mute(QString identity) {
    return hostCall(u"mute"_s, std::move(identity), u"無法靜音"_s);
}

QCoro::Task<void> MirtMeetingController::onRemoteDisconnect(MirtMeetDisconnectReason reason) {
    auto keep = shared_from_this();
    // Read before teardown(), which may change the phase; the text for a removed user depends on
    // it.
    const bool wasLobby = state().phase == MirtMeetPhase::lobby;
    auto tearing = teardown();
    co_await tearing;
    // Taken after teardown(), so that the check below notices only a change made while the
    // information is loading.
    const qint64 attempt = _attempt;
    switch (reason) {
    case MirtMeetDisconnectReason::removed:
        change({.phase = MirtMeetPhase::removed,
                .leftReason = wasLobby ? u"主持人未允許你加入"_s : u"主持人已將你移出會議"_s});
        break;
    case MirtMeetDisconnectReason::roomDeleted: {
        // Set before the refresh, so the page shows the end without waiting for the server.
        change({.phase = MirtMeetPhase::ended});
        auto refreshing = refreshInfo(attempt);
        co_await refreshing;
        break;
    }
    // The reason alone doesn't tell an ended meeting from a broken connection, so the server's
    // status decides. Without an answer it counts as a broken connection.
    case MirtMeetDisconnectReason::other: {
        auto refreshing = refreshInfo(attempt);
        const auto info = co_await refreshing;
        if (_attempt != attempt || !_alive) co_return;
        if (info && (info->status == MirtMeetingStatus::ended || info->status == MirtMeetingStatus::cancelled)) {
            change({.phase = MirtMeetPhase::ended});
        } else {
            change({.phase = MirtMeetPhase::left, .leftReason = u"與會議伺服器的連線已中斷"_s});
        }
        break;
    }
    }
}

// The server is asked first: if it refuses, the user stays in the meeting and only a notice
// appears.
QCoro::Task<void> MirtMeetingController::endMeeting() {
    auto keep = shared_from_this();
    if (!state().isHost) co_return;
    try {
        auto ending = _d.api->end(_code);
        co_await ending;
    } catch (const std::exception&) {
        if (_alive) notice(u"無法結束會議："_s + mirtErrorText(std::current_exception()), true);
        co_return;
    }
    auto tearing = teardown();
    co_await tearing;
    change({.phase = MirtMeetPhase::ended});
    auto refreshing = refreshInfo(std::nullopt);
    co_await refreshing;
}
