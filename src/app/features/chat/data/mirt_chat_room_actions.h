#pragma once

#include "features/chat/data/mirt_chat_shared.h"
#include "features/chat/models/mirt_bug_report.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_zavo.h"
#include "features/chat/models/protocol/mirt_chat_results.h"
#include "features/chat/models/protocol/mirt_message_task.h"
#include "features/chat/models/protocol/mirt_request_bodies.h"

#include <memory>
#include <optional>

class MirtChatApplier;

// The chat repository's room and member actions: each room change stores the server's answer
// (a room not listed yet is added) before the caller gets it; leaving a room drops its local
// data; the task, search, project-card, contact and bug-report lookups pass through. Every
// request carries the shared cancel token.
class MirtChatRoomActions : public std::enable_shared_from_this<MirtChatRoomActions> {
public:
    MirtChatRoomActions(std::shared_ptr<MirtChatShared> shared,
                        std::shared_ptr<MirtChatApplier> applier);

    // See MirtChatRepository for each.
    QCoro::Task<MirtRoomView> createRoom(MirtCreateRoomBody body);
    QCoro::Task<MirtRoomView> addMembers(qint64 roomId, QList<qint64> userIds);
    QCoro::Task<void> removeMember(qint64 roomId, qint64 userId);
    QCoro::Task<MirtRoomView> updateRoom(qint64 roomId, MirtUpdateRoomBody body);
    QCoro::Task<MirtRoomView> updateMyRoom(qint64 roomId, MirtUpdateMyRoomBody body);
    QCoro::Task<MirtRoomView> uploadRoomAvatar(qint64 roomId, QByteArray bytes, QString mime);
    QCoro::Task<MirtRoomView> setRoomAvatarFromMember(qint64 roomId, qint64 userId);
    QCoro::Task<MirtUserView> setStatus(MirtSetStatusBody body);
    QCoro::Task<MirtMessageToTaskRes> messageToTask(QString messageId, MirtMessageToTaskBody body);
    QCoro::Task<QList<MirtTaskBoard>> taskBoards();
    QCoro::Task<MirtTaskBoardDetail> taskBoardDetail(qint64 boardId);
    QCoro::Task<MirtSearchRes> search(QString query, std::optional<QString> before,
                                      std::optional<qint64> roomId);
    QCoro::Task<QList<MirtZavoCard>> searchZavo(MirtZavoRefType type, QString query);
    QCoro::Task<MirtZavoCardsResult> fetchZavoCards(QList<MirtZavoCardRef> refs);
    QCoro::Task<QList<MirtUserView>> contacts(std::optional<QString> query);
    QCoro::Task<MirtBugReportDetail> fetchBugReportDetail(QString messageId);

private:
    QCoro::Task<MirtRoomView> changeRoom(
        std::function<QCoro::Task<MirtRoomView>(CancelToken)> request,
        std::optional<bool> hiddenIfUnsaid = std::nullopt);
    QCoro::Task<void> dropLeftRoom(qint64 roomId);  // serial

    std::shared_ptr<MirtChatShared> _s;
    std::shared_ptr<MirtChatApplier> _applier;
};
