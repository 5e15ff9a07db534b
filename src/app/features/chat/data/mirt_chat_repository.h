#pragma once

#include "features/buzz/models/mirt_buzz_incoming.h"
#include "features/chat/data/mirt_chat_sender.h"
#include "features/chat/data/mirt_chat_shared.h"
#include "features/chat/data/mirt_my_todos_state.h"
#include "features/chat/data/mirt_send_queue.h"
#include "features/chat/data/socket/mirt_socket.h"
#include "features/chat/models/chat_message.h"
#include "features/chat/models/mirt_bug_report.h"
#include "features/chat/models/mirt_buzz.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_room_detail.h"
#include "features/chat/models/mirt_user.h"
#include "features/chat/models/mirt_zavo.h"
#include "features/chat/models/protocol/mirt_chat_results.h"
#include "features/chat/models/protocol/mirt_message_task.h"
#include "features/chat/models/protocol/mirt_request_bodies.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QSet>

#include <functional>
#include <memory>
#include <optional>

class MirtChatApi;
class MirtChatApplier;
class MirtChatMessageActions;
class MirtChatRoomActions;
class MirtChatSync;
class MirtChatTodos;
class MirtChatWatches;
class MirtChatWindow;

// The signed-in user's chat data service: keeps the user's database in step with the server over
// the realtime socket (catch-up after every connect, room-list refreshes, latest pages) and is the
// one writer of chat data. Every write runs on one serial executor in call order; network requests
// run outside it and only their results are applied inside. Always held by a shared pointer: its
// coroutines keep it alive until they end, and dispose() cancels their requests.
//
// A facade over parts with one job each, sharing MirtChatShared: MirtChatSync (socket frames,
// catch-up, room list, latest pages), MirtChatApplier (server data into the store), MirtChatSender
// (rules, outbox rows, the send queue, delivery waits), MirtChatMessageActions, MirtChatRoomActions,
// MirtChatTodos (to-do caches), MirtChatWindow (older pages, floors, file addresses) and
// MirtChatWatches (the conversation, cache and stored-room watches).
class MirtChatRepository : public std::enable_shared_from_this<MirtChatRepository> {
public:
    // No I/O: no request, no query, no timer. The socket's since source should call
    // sinceForHello() of this repository.
    MirtChatRepository(std::shared_ptr<MirtChatApi> api, MirtDatabase db, MirtUserView me,
                       std::shared_ptr<MirtSocket> socket, MirtClock& clock,
                       MirtChatReports reports = {});
    ~MirtChatRepository();
    MirtChatRepository(const MirtChatRepository&) = delete;
    MirtChatRepository& operator=(const MirtChatRepository&) = delete;

    // Once; does nothing after dispose().
    QCoro::Task<void> start();
    // Once: cancels requests, stops the socket, waits for the running serial action, ends the
    // streams. The database stays open; its owner closes it.
    QCoro::Task<void> dispose();
    bool isDisposed() const { return _s->disposed; }

    void setVisible(bool visible);
    // Focuses the room on the socket and syncs its latest page.
    QCoro::Task<void> openRoom(qint64 roomId);
    void closeRoom(qint64 roomId);
    // The room the socket reports as focused (the one last opened), or none.
    std::optional<qint64> focusedRoom() const { return _s->socket ? _s->socket->focusedRoom() : std::nullopt; }

    // The local wall clock corrected by the server's time.
    QDateTime serverNow() const;
    qint64 serverNowMs() const { return serverNow().toMSecsSinceEpoch(); }
    // A clock bound to this repository that outlives it safely (then: the local time).
    std::function<QDateTime()> serverClock() const;

    MirtConnState connState() const;
    Stream<MirtConnState> connStates() const;
    const MirtDatabase& database() const { return _s->db; }
    // The REST client the repository was built with (the same one mirtChatApiProvider gives).
    const std::shared_ptr<MirtChatApi>& api() const { return _s->api; }
    qint64 myId() const { return _s->me.id; }

    // Every socket message after it was applied; the filtered ones; messages changed by updates
    // and nudges; rooms whose last send was refused for lost friendship; changed pins and
    // members' read marks (room ids). All deliver on a later turn of the event loop.
    Stream<MirtServerMessage> events() const { return _s->events.stream(); }
    Stream<MirtWsTypingEvent> typingEvents() const { return _s->typing.stream(); }
    Stream<MirtWsPresence> presenceEvents() const { return _s->presence.stream(); }
    Stream<MirtMessageView> messageUpdates() const { return _s->messageUpdates.stream(); }
    Stream<qint64> notFriendRooms() const { return _s->notFriendRooms.stream(); }
    Stream<qint64> pinsChanged() const { return _s->pinsChanged.stream(); }
    Stream<qint64> readsChanged() const { return _s->readsChanged.stream(); }
    std::optional<QList<MirtMessageView>> cachedPins(qint64 roomId) const;
    MirtReadMarks cachedReads(qint64 roomId) const { return _s->reads.value(roomId); }

    // The room's conversation: its stored messages from the floor (included) up, all without a
    // floor, then its unsent outbox items; a new full list, built synchronously, after each
    // change of either. An outbox item leaves the list as soon as a stored message carries its
    // client id. Database errors arrive as error events and the stream stays open. One listener;
    // cancelling it stops both database watches; the stream ends at disposal.
    Stream<QList<ChatMessage>> watchMessages(qint64 roomId, std::optional<QString> floorId);
    // An outbox row as a conversation item of the signed-in user. Unreadable parts (quote, poll,
    // sticker, emojis, attachments) are left out rather than hiding the item.
    ChatMessage pendingToChat(const PendingRow& row) const;
    // The room's cached pins and members' read marks (empty until loaded), and streams that give
    // them on listen and again after each change of that room; they end at disposal.
    QList<MirtMessageView> pinsOf(qint64 roomId) const { return cachedPins(roomId).value_or(QList<MirtMessageView>{}); }
    Stream<QList<MirtMessageView>> watchPins(qint64 roomId);
    Stream<MirtReadMarks> watchReads(qint64 roomId);

    // Stored rooms
    // The stored room list (hidden rooms left out) and one stored room: the database's value on
    // listen and after each commit that touched the rooms. Unlike the database's own watches
    // they end at disposal, so a provider over them stops with the repository.
    Stream<QList<MirtRoomView>> watchRooms();
    Stream<std::optional<MirtRoomView>> watchRoom(qint64 roomId);
    // The connection state for each listener, then every change; ends at disposal.
    Stream<MirtConnState> watchConnState();

    // The reaction overlay: the user's reaction wishes the server has not confirmed yet, shown
    // over the stored messages of watchMessages, per message in the order they were made. A new
    // wish for the same emoji replaces the earlier one; a stored copy is never changed.
    void putReactionWish(qint64 roomId, const QString& messageId, const QString& emoji, bool on);
    // Without announce the room's lists are not rebuilt (the stored copy already shows the wish).
    void dropReactionWish(qint64 roomId, const QString& messageId, const QString& emoji,
                          bool announce = true);
    // The message with its overlay wishes applied (unchanged when recalled or without any).
    MirtMessageView withReactionOverlay(MirtMessageView message) const;

    // To-dos and reactions
    // Sets (on), clears or, without on, toggles the user's reaction. Shown at once through the
    // overlay; completes when the server settled the latest wish for this message and emoji (an
    // earlier caller completes when a newer wish replaces its own). MirtReactionKindsFull, with
    // nothing recorded or sent, when a 21st kind would be added; nothing for a recalled message.
    QCoro::Task<void> react(MirtMessageView message, QString emoji, std::optional<bool> on = std::nullopt);
    // Changes a message's to-do and applies the server's copy. The same change while one runs
    // shares it; another change of that message fails with MirtTodoBusy. On MirtTodoConflict the
    // server's current copy is applied before the error reaches the caller.
    QCoro::Task<MirtMessageView> setTodo(QString messageId, MirtSetTodoBody body);
    bool isTodoBusy(const QString& messageId) const;
    QSet<QString> busyTodoIds() const;
    // The room's cached to-dos (empty until its detail was applied).
    QList<MirtMessageView> todosOf(qint64 roomId) const;
    // The current value on listen, then every change; they end at disposal.
    Stream<QList<MirtMessageView>> watchTodos(qint64 roomId);
    Stream<QSet<QString>> watchTodoBusy();
    Stream<MirtMyTodosState> watchMyTodos();
    const MirtMyTodosState& myTodos() const;
    // Loads the user's own to-dos; a load meanwhile shares the running one.
    QCoro::Task<void> loadMyTodos();
    // Fetches and applies them; only the newest refresh applies, with the updates seen meanwhile.
    QCoro::Task<void> refreshMyTodos();
    // The cached copy (room to-dos, pins, then my to-dos) with the highest to-do version.
    std::optional<MirtMessageView> findTodoMessage(qint64 roomId, const QString& messageId) const;
    // The copy with the highest to-do version among message, the cached ones and the stored one.
    QCoro::Task<MirtMessageView> latestTodoMessage(MirtMessageView message);

    // The room's detail (row, pins, members' read marks). One request per room and reconnect
    // runs, shared by its callers; force starts a new one, and the room counts as stale until it
    // applies. Only the newest request of a room applies; addRoom stores a room not yet listed.
    QCoro::Task<MirtRoomDetailRes> roomDetail(qint64 roomId, bool addRoom = false, bool force = false);
    // True until a detail of the room was applied since the last reconnect.
    bool isDetailStale(qint64 roomId) const;
    // The room's running detail request may predate a change: the next call starts a new one
    // instead of joining it (the older one still answers its callers; the newer one applies).
    void outdateRoomDetail(qint64 roomId);

    // The catch-up mark for the next hello; seeds it from the server's room list on first use.
    QCoro::Task<std::optional<QString>> sinceForHello();
    // The server's room list into the database. One refresh runs; calls meanwhile fold into
    // one more pass. Gives the last list fetched.
    QCoro::Task<QList<MirtRoomView>> refreshRooms();
    // The room's newest page into its stored window; false when nothing was applied.
    QCoro::Task<bool> syncRoomLatest(qint64 roomId);

    // Timeline window
    // Stores up to limit messages from the server below the room's oldest stored one (its newest
    // page when none is stored); gives whether the server holds still older ones. A page that
    // arrives after the stored bottom moved meanwhile is dropped, and the stored mark answers.
    QCoro::Task<bool> loadOlder(qint64 roomId, int limit);
    // False only once the server said that nothing older exists.
    QCoro::Task<bool> hasOlder(qint64 roomId);
    // hasOlder, or else whether a stored message lies below the floor.
    QCoro::Task<bool> hasOlderThanWindow(qint64 roomId, std::optional<QString> floorId);
    // The room's 50th newest stored message; none when fewer are stored.
    QCoro::Task<std::optional<QString>> timelineFloor(qint64 roomId);
    // The 50th stored message below the floor, or the oldest below it when fewer remain.
    QCoro::Task<std::optional<QString>> olderTimelineFloor(qint64 roomId, QString floorId);
    // A floor that brings the target into the window with up to 50 stored messages below it.
    QCoro::Task<std::optional<QString>> timelineFloorFor(qint64 roomId, QString floorId,
                                                         QString targetId);
    // Fetches fresh signed addresses for the shown messages whose files expire within 6 hours,
    // each message at most once a minute. One refresh per room runs; calls meanwhile collapse
    // into one follow-up with the newest list. Failures are reported, never raised.
    QCoro::Task<void> refreshExpiredFileUrls(qint64 roomId, QList<MirtMessageView> messages);

    // Posts a nudge and applies the server's copy; gives the server's nudge.
    QCoro::Task<MirtBuzzView> startBuzz(QString messageId, std::optional<QList<qint64>> userIds);

    // Rooms, members and lookups
    // A room changed on the server: its answer is stored (a room not listed yet is added) before
    // the caller gets it.
    QCoro::Task<MirtRoomView> createRoom(MirtCreateRoomBody body);
    QCoro::Task<MirtRoomView> addMembers(qint64 roomId, QList<qint64> userIds);
    // Removing the signed-in user drops the room's local data and the socket's focus on it.
    QCoro::Task<void> removeMember(qint64 roomId, qint64 userId);
    QCoro::Task<MirtRoomView> updateRoom(qint64 roomId, MirtUpdateRoomBody body);
    // Stored with the request's hidden flag when the answer carries none; gives the answer as is.
    QCoro::Task<MirtRoomView> updateMyRoom(qint64 roomId, MirtUpdateMyRoomBody body);
    // MirtUploadRejected (empty, wrong type, over 5 MB) before any request.
    QCoro::Task<MirtRoomView> uploadRoomAvatar(qint64 roomId, QByteArray bytes, QString mime);
    QCoro::Task<MirtRoomView> setRoomAvatarFromMember(qint64 roomId, qint64 userId);
    // Server actions and lookups that change nothing local.
    QCoro::Task<MirtUserView> setStatus(MirtSetStatusBody body);
    QCoro::Task<MirtMessageToTaskRes> messageToTask(QString messageId, MirtMessageToTaskBody body);
    QCoro::Task<QList<MirtTaskBoard>> taskBoards();
    // The board's groups and members, asked together; fails, nothing partial, when either fails.
    QCoro::Task<MirtTaskBoardDetail> taskBoardDetail(qint64 boardId);
    QCoro::Task<MirtSearchRes> search(QString query, std::optional<QString> before = std::nullopt,
                                      std::optional<qint64> roomId = std::nullopt);
    QCoro::Task<QList<MirtZavoCard>> searchZavo(MirtZavoRefType type, QString query);
    QCoro::Task<MirtZavoCardsResult> fetchZavoCards(QList<MirtZavoCardRef> refs);
    QCoro::Task<QList<MirtUserView>> contacts(std::optional<QString> query = std::nullopt);
    QCoro::Task<MirtBugReportDetail> fetchBugReportDetail(QString messageId);

    // Sets the rotation of an image file of a message and applies the returned message.
    QCoro::Task<void> rotateImage(QString messageId, QString fileId, int degrees);
    // Checks the message (ChatSendRejected with the broken rule's text, nothing stored), stores it
    // as a queued outbox row and wakes the send queue; gives the row's client message id without
    // waiting for the network. A row the queue is delivering right now is left as it is.
    QCoro::Task<QString> send(qint64 roomId, MirtSendRequest request);
    // A poll as send does it: ChatSendRejected with the draft's first problem, else the built
    // poll stored as a queued row; gives its new client message id.
    QCoro::Task<QString> sendPoll(MirtPollInput poll, qint64 roomId);
    // Runs action (which queues the message under clientMsgId) and waits at most 30 s for the
    // server's copy. ChatSendFailed when the row fails, the time runs out (the row stays and is
    // still delivered) or the repository is disposed meanwhile.
    QCoro::Task<MirtMessageView> awaitSent(qint64 roomId, QString clientMsgId,
                                           std::function<QCoro::Task<void>()> action);
    // Sends the text under the caller's id and waits for it; calls with the same id meanwhile
    // share the one delivery, and a repeat after a failure retries the failed row.
    QCoro::Task<MirtMessageView> sendTextAndWait(qint64 roomId, QString text, QString clientMsgId);
    // The user's decisions about failed rows, as the send queue takes them.
    QCoro::Task<bool> retry(QString clientMsgId);
    QCoro::Task<int> retryMany(QStringList clientMsgIds);
    QCoro::Task<bool> retryAsPlainText(QString clientMsgId);
    QCoro::Task<bool> discard(QString clientMsgId);
    // Message actions
    // Marks the room read up to its newest stored message: the local row first, then the server
    // (the socket when connected, else REST, whose failure is reported, never raised). Nothing is
    // sent when nothing new is read.
    QCoro::Task<void> markRead(qint64 roomId);
    // A typing signal for the room (the socket sends at most one per 3 s per room).
    void typing(qint64 roomId);
    // The upload the send queue is running, or none.
    const ValueStream<std::optional<MirtUploadProgress>>& uploadProgress() const;
    // Each server action applies the returned message as an update (unless disposed meanwhile)
    // and gives it; the server's errors reach the caller and nothing local changes.
    QCoro::Task<MirtMessageView> recall(QString messageId);
    // ChatSendRejected (no request) for an empty or too long text or misplaced inline emojis;
    // the text is sent as given.
    QCoro::Task<MirtMessageView> edit(QString messageId, QString text,
                                      QList<MirtInlineEmojiInput> emojis = {},
                                      QList<MirtZavoRef> zavoRefs = {},
                                      QList<MirtMention> mentions = {});
    QCoro::Task<MirtMessageView> closePoll(QString messageId);
    // The trimmed label; ChatSendRejected (no request) when it is empty or over 100 code points.
    QCoro::Task<MirtMessageView> addPollOption(QString messageId, QString label);
    QCoro::Task<MirtMessageView> votePoll(QString messageId, QList<QString> optionIds);
    // The answer is the room's whole pin list, which replaces the cached one.
    QCoro::Task<QList<MirtMessageView>> pin(qint64 roomId, QString messageId);
    QCoro::Task<QList<MirtMessageView>> unpin(qint64 roomId, QString messageId);
    // Answers a nudge; the server's nudge is applied unless the repository is disposed by then,
    // and given to the caller either way.
    QCoro::Task<MirtBuzzView> ackBuzz(qint64 buzzId, MirtBuzzAckAction action);
    QCoro::Task<QList<MirtBuzzIncoming>> pendingBuzzes();

    // The user's own message as the server returned it after a send; completes its waiter.
    QCoro::Task<void> applyOwnMessage(MirtMessageView message);

private:
    std::shared_ptr<MirtChatShared> _s;
    std::shared_ptr<MirtChatWatches> _watches;
    std::shared_ptr<MirtChatTodos> _todos;
    std::shared_ptr<MirtChatApplier> _applier;
    std::shared_ptr<MirtChatSync> _sync;
    std::shared_ptr<MirtChatMessageActions> _actions;
    std::shared_ptr<MirtChatRoomActions> _rooms;
    std::shared_ptr<MirtChatWindow> _window;
    std::shared_ptr<MirtChatSender> _sender;
    bool _started = false;
};
