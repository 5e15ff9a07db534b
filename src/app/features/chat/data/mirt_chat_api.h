#pragma once

#include "core/network/api_client.h"
#include "features/auth/models/mirt_profile.h"
#include "features/buzz/models/mirt_buzz_incoming.h"
#include "features/chat/models/mirt_bug_report.h"
#include "features/chat/models/mirt_buzz.h"
#include "features/chat/models/mirt_notify_mode.h"
#include "features/chat/models/mirt_room_category.h"
#include "features/chat/models/mirt_sticker.h"
#include "features/chat/models/mirt_zavo.h"
#include "features/chat/models/protocol/mirt_chat_models.h"
#include "features/chat/models/protocol/mirt_message_task.h"
#include "features/chat/models/protocol/mirt_request_bodies.h"
#include "foundation/errors/mirt_error.h"

#include <QCoro/QCoroTask>
#include <QtCore/QIODevice>

#include <functional>
#include <memory>
#include <optional>

// A local file to upload, named by its path.
struct MirtUploadFile {
    QString path;
    // Opens the bytes to send; empty: the file at path. Lets a caller hand in its own reader.
    std::function<std::unique_ptr<QIODevice>()> opener;

    // The size in bytes; fails when the file cannot be read.
    QCoro::Task<qint64> length() const;
    // A device open for reading; fails when the file cannot be opened.
    std::unique_ptr<QIODevice> open() const;
};

// An id that may not go into a request path (a message id that is no valid message id, or an
// empty file or pack id): malformed server or link data never reaches the server as a path.
class MirtInvalidPathId : public MirtError {
public:
    MirtInvalidPathId() : MirtError(QStringLiteral("編號格式錯誤")) {}
};

// The chat service's REST interface: one request per operation over the shared HTTP client,
// each answer checked for the {"data": …} envelope and read into the chat records. Holds nothing
// else: no cache, no retry, nothing applied locally. Safe to destroy while calls run (each call
// keeps the client it started on).
class MirtChatApi {
public:
    explicit MirtChatApi(std::shared_ptr<ApiClient> http);

    const std::shared_ptr<ApiClient>& http() const { return _http; }

    // Rooms, members, read marks and pins
    QCoro::Task<QList<MirtRoomView>> rooms(std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtRoomDetailRes> room(qint64 roomId,
                                        std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtRoomView> createRoom(MirtCreateRoomBody body,
                                         std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtRoomView> updateRoom(qint64 roomId, MirtUpdateRoomBody body,
                                         std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtRoomView> updateMyRoom(qint64 roomId, MirtUpdateMyRoomBody body,
                                           std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtRoomView> addMembers(qint64 roomId, QList<qint64> userIds,
                                         std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<void> removeMember(qint64 roomId, qint64 userId,
                                   std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtRoomView> uploadRoomAvatar(qint64 roomId, QByteArray bytes, QString mime,
                                               std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtRoomView> setRoomAvatarFromMember(
        qint64 roomId, qint64 userId, std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<QString> read(qint64 roomId, QString lastReadId,
                              std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<QList<MirtMessageView>> pin(qint64 roomId, QString messageId,
                                            std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<QList<MirtMessageView>> unpin(qint64 roomId, QString messageId,
                                              std::optional<CancelToken> cancel = std::nullopt);

    // Messages
    QCoro::Task<MirtMessagesRes> messages(qint64 roomId, int limit,
                                          std::optional<QString> before = std::nullopt,
                                          std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtSendRes> send(qint64 roomId, MirtSendBody body,
                                  std::optional<CancelToken> cancel = std::nullopt);
    // The same post with its JSON body already encoded; sent as given.
    QCoro::Task<MirtSendRes> sendEncoded(qint64 roomId, QByteArray body,
                                         std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtFileRef> upload(MirtUploadFile file, qint64 roomId, QString name, QString mime,
                                    std::optional<qint64> durationMs = std::nullopt,
                                    ApiProgress onProgress = {},
                                    std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtMessageView> edit(QString messageId, QString text,
                                      QList<MirtInlineEmojiInput> emojis = {},
                                      QList<MirtZavoRef> zavoRefs = {},
                                      QList<MirtMention> mentions = {},
                                      std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtMessageView> recall(QString messageId, std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtMessageView> react(QString messageId, MirtReactBody body,
                                       std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtMessageView> rotateImage(QString messageId, QString fileId, int rotation);
    // A 409 "mirt-todo-conflict" raises MirtTodoConflict.
    QCoro::Task<MirtMessageView> setTodo(QString messageId, MirtSetTodoBody body,
                                         std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtMyTodosRes> myTodos(std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtMessageView> closePoll(QString messageId, std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtMessageView> addPollOption(QString messageId, QString label,
                                               std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtMessageView> votePoll(QString messageId, QList<QString> optionIds,
                                          std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtSearchRes> search(QString query, std::optional<QString> before = std::nullopt,
                                      std::optional<qint64> roomId = std::nullopt,
                                      std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtBugReportDetail> bugReportDetail(
        QString messageId, std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<void> reportMessage(QString messageId, MirtReportBody body);

    // Nudges
    QCoro::Task<QList<MirtBuzzIncoming>> pendingBuzzes(std::optional<CancelToken> cancel = std::nullopt);
    // Without a list no body is sent at all.
    QCoro::Task<MirtBuzzView> buzz(QString messageId,
                                   std::optional<QList<qint64>> userIds = std::nullopt,
                                   std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtBuzzView> ackBuzz(qint64 buzzId, MirtBuzzAckAction action,
                                      std::optional<CancelToken> cancel = std::nullopt);

    // The signed-in account
    QCoro::Task<MirtMeRes> me(std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtUserView> setStatus(MirtSetStatusBody body,
                                        std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtNotifyMode> setNotifyMode(MirtNotifyMode mode);
    QCoro::Task<bool> setMeetRoomNotify(bool enabled);

    // Room categories. categoryState falls back to the plain list when the server answers
    // 404 or 405.
    QCoro::Task<MirtRoomCategoryState> categoryState(std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<QList<MirtRoomCategoryView>> categories();
    QCoro::Task<MirtRoomCategoryView> createCategory(QString name);
    QCoro::Task<MirtRoomCategoryView> renameCategory(qint64 categoryId, QString name);
    QCoro::Task<void> deleteCategory(qint64 categoryId);
    QCoro::Task<QList<MirtRoomCategoryView>> reorderCategories(QList<qint64> ids,
                                                              int uncategorizedIndex);

    // Stickers
    QCoro::Task<QList<MirtStickerPackView>> stickerPacks(
        MirtStickerScope scope = MirtStickerScope::mine,
        std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<QList<MirtStickerPackView>> setMyStickerPacks(
        QList<QString> packIds, std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<void> deleteStickerPack(QString packId,
                                        std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtStickerImportRes> importLineStickers(
        QString url, std::optional<CancelToken> cancel = std::nullopt);

    // People
    QCoro::Task<QList<MirtUserView>> blocks();
    QCoro::Task<void> block(qint64 userId);
    QCoro::Task<void> unblock(qint64 userId);
    QCoro::Task<QList<MirtUserView>> contacts(std::optional<QString> query = std::nullopt,
                                              std::optional<CancelToken> cancel = std::nullopt);

    // The project-management system, reached through the chat service
    QCoro::Task<QList<MirtTaskBoard>> taskBoards(std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<QList<MirtTaskGroup>> taskBoardGroups(
        qint64 boardId, std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<QList<MirtTaskBoardMember>> taskBoardMembers(
        qint64 boardId, std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtMessageToTaskRes> messageToTask(
        QString messageId, MirtMessageToTaskBody body,
        std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<MirtZavoCardsResult> zavoCards(QList<MirtZavoCardRef> refs,
                                               std::optional<CancelToken> cancel = std::nullopt);
    QCoro::Task<QList<MirtZavoCard>> searchZavo(MirtZavoRefType type, QString text,
                                                std::optional<CancelToken> cancel = std::nullopt);

    // The realtime socket's one-time ticket.
    QCoro::Task<MirtTicketRes> wsTicket(std::optional<CancelToken> cancel = std::nullopt);

    // Calls onArchived for every failure of the shared client answered 409 "mirt-room-archived"
    // (with the room id from the request path, or none) and passes the failure on unchanged.
    // Returns the remover; calling it after the client is gone does nothing.
    std::function<void()> listenRoomArchived(std::function<void(std::optional<qint64>)> onArchived);

private:
    std::shared_ptr<ApiClient> _http;
};

// The envelope check: the answer's body must be a JSON object; its "data" (null when missing).
// Anything else raises a bad-response ApiError "伺服器回應格式錯誤".
QJsonValue mirtEnvelopeData(const ApiResponse& response);

// The largest room avatar the server takes.
inline constexpr qint64 kMirtRoomAvatarMaxBytes = 5'242'880;
