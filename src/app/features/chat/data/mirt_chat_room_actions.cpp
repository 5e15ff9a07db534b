// MirtChatRepository: room and member changes with their answers stored, and the lookups that
// pass straight through to the server.
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/data/mirt_chat_repository.h"

// ---- rooms and members ----

QCoro::Task<MirtRoomView> MirtChatRepository::changeRoom(
    std::function<QCoro::Task<MirtRoomView>(CancelToken)> request,
    std::optional<bool> hiddenIfUnsaid) {
    const auto self = shared_from_this();
    auto call = mirt::detail::runAction<MirtRoomView>(_cancel, std::move(request));
    const MirtRoomView answer = co_await std::move(call);
    MirtRoomView stored = answer;
    if (!stored.hidden) stored.hidden = hiddenIfUnsaid;
    std::function<QCoro::Task<bool>()> apply = [self, stored] {
        return self->applyServerRoom(stored, true);
    };
    co_await serial<bool>(std::move(apply));
    co_return answer;
}

QCoro::Task<MirtRoomView> MirtChatRepository::createRoom(MirtCreateRoomBody body) {
    return changeRoom([api = _api, body](CancelToken c) { return api->createRoom(body, c); });
}

QCoro::Task<MirtRoomView> MirtChatRepository::addMembers(qint64 roomId, QList<qint64> userIds) {
    return changeRoom([api = _api, roomId, userIds](CancelToken c) {
        return api->addMembers(roomId, userIds, c);
    });
}

QCoro::Task<MirtRoomView> MirtChatRepository::updateRoom(qint64 roomId, MirtUpdateRoomBody body) {
    return changeRoom(
        [api = _api, roomId, body](CancelToken c) { return api->updateRoom(roomId, body, c); });
}

QCoro::Task<MirtRoomView> MirtChatRepository::updateMyRoom(qint64 roomId,
                                                           MirtUpdateMyRoomBody body) {
    // The server may leave the flag out of its answer; the request says what the user chose.
    const std::optional<bool> hidden = body.hidden;
    return changeRoom(
        [api = _api, roomId, body](CancelToken c) { return api->updateMyRoom(roomId, body, c); },
        hidden);
}

QCoro::Task<MirtRoomView> MirtChatRepository::uploadRoomAvatar(qint64 roomId, QByteArray bytes,
                                                               QString mime) {
    return changeRoom([api = _api, roomId, bytes, mime](CancelToken c) {
        return api->uploadRoomAvatar(roomId, bytes, mime, c);
    });
}

QCoro::Task<MirtRoomView> MirtChatRepository::setRoomAvatarFromMember(qint64 roomId,
                                                                      qint64 userId) {
    return changeRoom([api = _api, roomId, userId](CancelToken c) {
        return api->setRoomAvatarFromMember(roomId, userId, c);
    });
}

QCoro::Task<void> MirtChatRepository::removeMember(qint64 roomId, qint64 userId) {
    const auto self = shared_from_this();
    auto call = mirt::detail::runAction<void>(_cancel, [api = _api, roomId, userId](CancelToken c) {
        return api->removeMember(roomId, userId, c);
    });
    co_await std::move(call);
    if (userId != _me.id) co_return;
    std::function<QCoro::Task<void>()> drop = [self, roomId] { return self->dropLeftRoom(roomId); };
    co_await serial<void>(std::move(drop));
    if (_socket->focusedRoom() == roomId) _socket->setFocus(std::nullopt);
}

QCoro::Task<void> MirtChatRepository::dropLeftRoom(qint64 roomId) {
    co_await _db.deleteRoom(roomId);
    forgetRoom(roomId);
}

// ---- actions and lookups without local effects ----

QCoro::Task<MirtUserView> MirtChatRepository::setStatus(MirtSetStatusBody body) {
    return mirt::detail::runAction<MirtUserView>(
        _cancel, [api = _api, body](CancelToken c) { return api->setStatus(body, c); });
}

QCoro::Task<MirtMessageToTaskRes> MirtChatRepository::messageToTask(QString messageId,
                                                                    MirtMessageToTaskBody body) {
    return mirt::detail::runAction<MirtMessageToTaskRes>(
        _cancel, [api = _api, messageId, body](CancelToken c) {
            return api->messageToTask(messageId, body, c);
        });
}

QCoro::Task<QList<MirtTaskBoard>> MirtChatRepository::taskBoards() {
    return mirt::detail::runAction<QList<MirtTaskBoard>>(
        _cancel, [api = _api](CancelToken c) { return api->taskBoards(c); });
}

QCoro::Task<MirtTaskBoardDetail> MirtChatRepository::taskBoardDetail(qint64 boardId) {
    // Both requests go out before either is awaited; the dialog needs the two together.
    auto groupsCall = mirtCapture(mirt::detail::runAction<QList<MirtTaskGroup>>(
        _cancel,
        [api = _api, boardId](CancelToken c) { return api->taskBoardGroups(boardId, c); }));
    auto membersCall = mirtCapture(mirt::detail::runAction<QList<MirtTaskBoardMember>>(
        _cancel,
        [api = _api, boardId](CancelToken c) { return api->taskBoardMembers(boardId, c); }));
    auto groups = co_await std::move(groupsCall);
    auto members = co_await std::move(membersCall);
    if (groups.error) std::rethrow_exception(groups.error);
    if (members.error) std::rethrow_exception(members.error);
    co_return MirtTaskBoardDetail{std::move(*groups.value), std::move(*members.value)};
}

QCoro::Task<MirtSearchRes> MirtChatRepository::search(QString query, std::optional<QString> before,
                                                      std::optional<qint64> roomId) {
    return mirt::detail::runAction<MirtSearchRes>(_cancel,
                                             [api = _api, query, before, roomId](CancelToken c) {
                                                 return api->search(query, before, roomId, c);
                                             });
}

QCoro::Task<QList<MirtZavoCard>> MirtChatRepository::searchZavo(MirtZavoRefType type,
                                                                QString query) {
    return mirt::detail::runAction<QList<MirtZavoCard>>(
        _cancel,
        [api = _api, type, query](CancelToken c) { return api->searchZavo(type, query, c); });
}

QCoro::Task<MirtZavoCardsResult> MirtChatRepository::fetchZavoCards(QList<MirtZavoCardRef> refs) {
    return mirt::detail::runAction<MirtZavoCardsResult>(
        _cancel, [api = _api, refs](CancelToken c) { return api->zavoCards(refs, c); });
}

QCoro::Task<QList<MirtUserView>> MirtChatRepository::contacts(std::optional<QString> query) {
    return mirt::detail::runAction<QList<MirtUserView>>(
        _cancel, [api = _api, query](CancelToken c) { return api->contacts(query, c); });
}

QCoro::Task<MirtBugReportDetail> MirtChatRepository::fetchBugReportDetail(QString messageId) {
    return mirt::detail::runAction<MirtBugReportDetail>(_cancel, [api = _api, messageId](CancelToken c) {
        return api->bugReportDetail(messageId, c);
    });
}
