// The chat repository's room actions: room and member changes with their answers stored, and the
// lookups that pass straight through to the server.
#include "features/chat/data/mirt_chat_room_actions.h"

#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/data/mirt_chat_applier.h"

// Sends room, member, task and search requests to the server and, for room changes, writes the
// answer to the local store before the caller resumes. Requests run through runAction with the
// shared cancel token; changeRoom then passes the answer to the applier as a step on the shared
// serial executor. Leaving a room works the other way round: once the server confirms, the local
// room is deleted and the socket's focus cleared. The lookups hand back the request's task and
// store nothing here. An instance must be owned by a shared_ptr, because the paths that touch
// local data call shared_from_this.
MirtChatRoomActions::MirtChatRoomActions(std::shared_ptr<MirtChatShared> shared,
                                         std::shared_ptr<MirtChatApplier> applier)
    : _s(std::move(shared)), _applier(std::move(applier)) {}

// ---- rooms and members ----

QCoro::Task<MirtRoomView> MirtChatRoomActions::changeRoom(
    std::function<QCoro::Task<MirtRoomView>(CancelToken)> request,
    std::optional<bool> hiddenIfUnsaid) {
    // Holds this object through both awaits below, since the caller may drop its reference while
    // the request or the serial step is running.
    const auto self = shared_from_this();
    auto call = mirt::detail::runAction<MirtRoomView>(_s->cancel, std::move(request));
    // A failed request throws here, so nothing is stored for a change the server did not confirm.
    const MirtRoomView answer = co_await std::move(call);
    MirtRoomView stored = answer;
    // The fallback counts only when the answer has no flag: with hiddenIfUnsaid true, an answer
    // without hidden is stored as true, while an answer saying false stays false. With no fallback
    // either, the field stays empty.
    if (!stored.hidden) stored.hidden = hiddenIfUnsaid;
    std::function<QCoro::Task<bool>()> apply = [self, stored] {
        return self->_applier->applyServerRoom(stored, true);
    };
    // Awaited before returning, so the stored room is up to date when the caller resumes; a failed
    // write reaches the caller as an exception.
    co_await _s->runSerial<bool>(std::move(apply));
    // The caller gets the answer as the server gave it, so its hidden may be empty although the
    // stored copy carries the fallback.
    co_return answer;
}

QCoro::Task<MirtRoomView> MirtChatRoomActions::createRoom(MirtCreateRoomBody body) {
    // The closure copies api and body because this function returns while the request may still be
    // running, when its own parameters are gone. The other room changes capture by value for the
    // same reason.
    return changeRoom([api = _s->api, body](CancelToken c) { return api->createRoom(body, c); });
}

QCoro::Task<MirtRoomView> MirtChatRoomActions::addMembers(qint64 roomId, QList<qint64> userIds) {
    return changeRoom([api = _s->api, roomId, userIds](CancelToken c) {
        return api->addMembers(roomId, userIds, c);
    });
}

QCoro::Task<MirtRoomView> MirtChatRoomActions::updateRoom(qint64 roomId, MirtUpdateRoomBody body) {
    return changeRoom(
        [api = _s->api, roomId, body](CancelToken c) { return api->updateRoom(roomId, body, c); });
}

QCoro::Task<MirtRoomView> MirtChatRoomActions::updateMyRoom(qint64 roomId,
                                                           MirtUpdateMyRoomBody body) {
    // The server may leave the flag out of its answer; the request says what the user chose.
    const std::optional<bool> hidden = body.hidden;
    return changeRoom(
        [api = _s->api, roomId, body](CancelToken c) { return api->updateMyRoom(roomId, body, c); },
        hidden);
}

QCoro::Task<MirtRoomView> MirtChatRoomActions::uploadRoomAvatar(qint64 roomId, QByteArray bytes,
                                                               QString mime) {
    // QByteArray is implicitly shared, so this capture does not copy the image bytes.
    return changeRoom([api = _s->api, roomId, bytes, mime](CancelToken c) {
        return api->uploadRoomAvatar(roomId, bytes, mime, c);
    });
}

QCoro::Task<MirtRoomView> MirtChatRoomActions::setRoomAvatarFromMember(qint64 roomId,
                                                                      qint64 userId) {
    return changeRoom([api = _s->api, roomId, userId](CancelToken c) {
        return api->setRoomAvatarFromMember(roomId, userId, c);
    });
}

QCoro::Task<void> MirtChatRoomActions::removeMember(qint64 roomId, qint64 userId) {
    const auto self = shared_from_this();
    auto call = mirt::detail::runAction<void>(_s->cancel, [api = _s->api, roomId, userId](CancelToken c) {
        return api->removeMember(roomId, userId, c);
    });
    co_await std::move(call);
    // Removing someone else ends here: the request returns no room, so there is nothing to store.
    // The steps below are for the user's own leaving.
    if (userId != _s->me.id) co_return;
    std::function<QCoro::Task<void>()> drop = [self, roomId] { return self->dropLeftRoom(roomId); };
    co_await _s->runSerial<void>(std::move(drop));
    // Checked after the awaits, since the user may have opened another room meanwhile: after
    // leaving room 7, a focus on room 9 is kept.
    if (_s->socket->focusedRoom() == roomId) _s->socket->setFocus(std::nullopt);
}

QCoro::Task<void> MirtChatRoomActions::dropLeftRoom(qint64 roomId) {
    // Runs as a serial step. The rows go first; if the deletion throws, the applier is not told to
    // forget a room that is still stored.
    co_await _s->db.deleteRoom(roomId);
    _applier->forgetRoom(roomId);
}

// ---- actions and lookups without local effects ----

QCoro::Task<MirtUserView> MirtChatRoomActions::setStatus(MirtSetStatusBody body) {
    return mirt::detail::runAction<MirtUserView>(
        _s->cancel, [api = _s->api, body](CancelToken c) { return api->setStatus(body, c); });
}

QCoro::Task<MirtMessageToTaskRes> MirtChatRoomActions::messageToTask(QString messageId,
                                                                    MirtMessageToTaskBody body) {
    return mirt::detail::runAction<MirtMessageToTaskRes>(
        _s->cancel, [api = _s->api, messageId, body](CancelToken c) {
            return api->messageToTask(messageId, body, c);
        });
}

QCoro::Task<QList<MirtTaskBoard>> MirtChatRoomActions::taskBoards() {
    return mirt::detail::runAction<QList<MirtTaskBoard>>(
        _s->cancel, [api = _s->api](CancelToken c) { return api->taskBoards(c); });
}

QCoro::Task<MirtTaskBoardDetail> MirtChatRoomActions::taskBoardDetail(qint64 boardId) {
    // Both requests go out before either is awaited; the dialog needs the two together.
    auto groupsCall = mirtCapture(mirt::detail::runAction<QList<MirtTaskGroup>>(
        _s->cancel,
        [api = _s->api, boardId](CancelToken c) { return api->taskBoardGroups(boardId, c); }));
    // mirtCapture puts a failure into the outcome instead of throwing it, so a failed groups
    // request does not end this coroutine before the members request has been awaited.
    auto membersCall = mirtCapture(mirt::detail::runAction<QList<MirtTaskBoardMember>>(
        _s->cancel,
        [api = _s->api, boardId](CancelToken c) { return api->taskBoardMembers(boardId, c); }));
    auto groups = co_await std::move(groupsCall);
    auto members = co_await std::move(membersCall);
    // If both requests failed, the groups error is the one reported. The values are read only
    // after both errors are ruled out.
    if (groups.error) std::rethrow_exception(groups.error);
    if (members.error) std::rethrow_exception(members.error);
    co_return MirtTaskBoardDetail{std::move(*groups.value), std::move(*members.value)};
}

QCoro::Task<MirtSearchRes> MirtChatRoomActions::search(QString query, std::optional<QString> before,
                                                      std::optional<qint64> roomId) {
    return mirt::detail::runAction<MirtSearchRes>(_s->cancel,
                                             [api = _s->api, query, before, roomId](CancelToken c) {
                                                 // An empty before or roomId is passed on as empty,
                                                 // not replaced by a default.
                                                 return api->search(query, before, roomId, c);
                                             });
}

QCoro::Task<QList<MirtZavoCard>> MirtChatRoomActions::searchZavo(MirtZavoRefType type,
                                                                QString query) {
    return mirt::detail::runAction<QList<MirtZavoCard>>(
        _s->cancel,
        [api = _s->api, type, query](CancelToken c) { return api->searchZavo(type, query, c); });
}

QCoro::Task<MirtZavoCardsResult> MirtChatRoomActions::fetchZavoCards(QList<MirtZavoCardRef> refs) {
    return mirt::detail::runAction<MirtZavoCardsResult>(
        _s->cancel, [api = _s->api, refs](CancelToken c) { return api->zavoCards(refs, c); });
}

QCoro::Task<QList<MirtUserView>> MirtChatRoomActions::contacts(std::optional<QString> query) {
    return mirt::detail::runAction<QList<MirtUserView>>(
        _s->cancel, [api = _s->api, query](CancelToken c) { return api->contacts(query, c); });
}

QCoro::Task<MirtBugReportDetail> MirtChatRoomActions::fetchBugReportDetail(QString messageId) {
    return mirt::detail::runAction<MirtBugReportDetail>(_s->cancel, [api = _s->api, messageId](CancelToken c) {
        return api->bugReportDetail(messageId, c);
    });
}
