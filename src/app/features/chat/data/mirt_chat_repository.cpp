// MirtChatRepository: builds its parts, starts and disposes them in order, and hands each call
// to the part whose job it is.
#include "features/chat/data/mirt_chat_repository.h"

#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/data/mirt_chat_applier.h"
#include "features/chat/data/mirt_chat_message_actions.h"
#include "features/chat/data/mirt_chat_room_actions.h"
#include "features/chat/data/mirt_chat_sync.h"
#include "features/chat/data/mirt_chat_todos.h"
#include "features/chat/data/mirt_chat_watches.h"
#include "features/chat/data/mirt_chat_window.h"
#include "foundation/async/spawn.h"

#include <QtCore/QCoreApplication>

using namespace Qt::StringLiterals;

namespace {

// Gives callers one object in front of the chat parts, which share a single state object holding
// the socket, caches, event streams, serial executor and cancel token. Start-up attaches listeners
// and readies the send queue before the socket runs. Shutdown sets the disposed flag, cancels
// requests, stops the queue and the socket, lets the serial executor drain, and then closes the
// streams. A forwarded call usually returns the part's own task or stream, so it adds no coroutine
// of its own here. The coroutines written here hold a shared pointer to the repository across
// their suspensions.
QCoro::Task<void> emptyAction() { co_return; }

// Completes after what next-turn streams queued so far has been delivered.
QCoro::Task<void> afterQueuedDeliveries() {
    // Without an application object there is nothing to post to, so the wait ends at once instead
    // of hanging on a completer that nobody completes.
    auto* app = QCoreApplication::instance();
    if (!app) co_return;
    Completer<void> done;
    // A queued call goes behind the events of equal priority already posted to that thread, so it
    // runs after deliveries posted there earlier. The lambda is mutable because its captured
    // completer would otherwise be const.
    QMetaObject::invokeMethod(app, [done]() mutable { done.complete(); }, Qt::QueuedConnection);
    co_await done;
}

}  // namespace

// Members are constructed in the order the header declares them, whatever the order of this list.
// That order matters because later parts take earlier ones: the applier needs the to-dos, sync
// needs the applier, and the window and sender need sync. Declaring _todos below _applier, for
// example, would pass on a member that is not constructed yet.
MirtChatRepository::MirtChatRepository(std::shared_ptr<MirtChatApi> api, MirtDatabase db,
                                       MirtUserView me, std::shared_ptr<MirtSocket> socket,
                                       MirtClock& clock, MirtChatReports reports)
    : _s(std::make_shared<MirtChatShared>(std::move(api), std::move(db), std::move(me),
                                          std::move(socket), clock, std::move(reports)))
    , _watches(std::make_shared<MirtChatWatches>(_s))
    , _todos(std::make_shared<MirtChatTodos>(_s))
    , _applier(std::make_shared<MirtChatApplier>(_s, _todos))
    , _sync(std::make_shared<MirtChatSync>(_s, _applier, _todos))
    , _actions(std::make_shared<MirtChatMessageActions>(_s, _applier, _watches))
    , _rooms(std::make_shared<MirtChatRoomActions>(_s, _applier))
    , _window(std::make_shared<MirtChatWindow>(_s, _applier, _sync))
    , _sender(std::make_shared<MirtChatSender>(_s, _applier, _sync)) {}

// The parts' running coroutines hold what they use; the shared part cancels the requests when
// the last of them ends.
MirtChatRepository::~MirtChatRepository() = default;

// ---- lifetime ----

QCoro::Task<void> MirtChatRepository::start() {
    // The flag is set before the first suspension, so a second start() made while the queue is
    // still starting returns here instead of attaching the listeners twice.
    if (_started || _s->disposed) co_return;
    // Keeps the repository alive while this coroutine is suspended, even if the caller drops its
    // own pointer. It needs an existing shared owner; without one shared_from_this() throws.
    const auto self = shared_from_this();
    _started = true;
    // Attached before the suspension below, so a dispose() that runs while the queue starts finds
    // this listener in place and can stop it.
    _sync->listenRoomArchived();
    // The queue puts back the rows a stopped run left "sending" before it delivers anything.
    auto queueStarting = _sender->start();
    // The socket is not started until the queue is ready, so rows left over from a stopped run are
    // put back before any new connection can lead to a delivery.
    co_await std::move(queueStarting);
    // dispose() may have run during the wait and already stopped the socket. Going on would attach
    // listeners and start a connection that nothing stops again.
    if (_s->disposed) co_return;
    // Listening comes before starting, so the first state change and the first frames already have
    // a receiver.
    _sync->listenSocket();
    _s->socket->start();
    _sender->kick();
}

QCoro::Task<void> MirtChatRepository::dispose() {
    // A second call returns at once and does not wait for the first to finish. A caller that needs
    // the shutdown to be complete must await the first call's task.
    if (_s->disposed) co_return;
    const auto self = shared_from_this();
    // Set before anything else, so code that resumes or is called during the shutdown sees it,
    // such as start() after its wait or typing(). QCoro tasks run eagerly, so the steps from here
    // to the first co_await happen within the caller's own turn.
    _s->disposed = true;
    // Ends the waits behind awaitSent() now, rather than leaving those callers to their time limit
    // for a delivery this repository will no longer confirm.
    _sender->failSendWaiters();
    _sync->stopRoomArchived();
    // Every request of this repository ends here; their owners return quietly.
    _s->cancel.cancel(u"Velkin資料層已關閉"_s);
    // Comes after the cancel, so requests carrying the shared token have already been told to end
    // when the queue is stopped and awaited.
    auto queueStopping = _sender->dispose();
    co_await std::move(queueStopping);
    // The frame listeners go before the socket itself, so what the socket emits while closing is
    // no longer handled as chat data.
    _sync->stopSocket();
    co_await _s->socket->dispose();
    // The tail: an empty action queued last completes after the running one.
    std::function<QCoro::Task<void>()> noop = [] { return emptyAction(); };
    // Work already on the executor may still publish to the streams closed below, so the closing
    // waits for it. The lambda only calls a free function and captures nothing, so the returned
    // task does not depend on the lambda's lifetime.
    co_await mirtCapture(_s->runSerial<void>(std::move(noop)));
    // From here on the streams end. Listeners receive that end on a later turn of the event loop,
    // which is why the last step of this method waits once more.
    _s->notFriendRooms.close();
    _s->events.close();
    _s->typing.close();
    _s->presence.close();
    _s->pinsChanged.close();
    _s->readsChanged.close();
    // The to-do and action parts own streams outside the shared state and close them themselves;
    // for the actions this is the busy to-dos' stream.
    _todos->dispose();
    _actions->dispose();
    _s->messageUpdates.close();
    _watches->dispose();
    // Their listeners have seen the end when dispose completes.
    co_await afterQueuedDeliveries();
}

// ---- clock, connection and caches ----

QDateTime MirtChatRepository::serverNow() const { return _s->serverNow(); }
std::function<QDateTime()> MirtChatRepository::serverClock() const { return _s->serverClock(); }
MirtConnState MirtChatRepository::connState() const { return _s->socket->state(); }
// This is the socket's own stream. watchConnState() goes through the watches instead, which give a
// new listener the current state first and end at disposal.
Stream<MirtConnState> MirtChatRepository::connStates() const { return _s->socket->states(); }

std::optional<QList<MirtMessageView>> MirtChatRepository::cachedPins(qint64 roomId) const {
    const auto it = _s->pins.constFind(roomId);
    // No entry means the room's pins were not loaded, which differs from a loaded room without
    // pins: that one gives an empty list. pinsOf() folds both cases into an empty list.
    if (it == _s->pins.cend()) return std::nullopt;
    return *it;
}

// ---- focus and visibility ----

void MirtChatRepository::setVisible(bool visible) { _s->socket->setVisible(visible); }

QCoro::Task<void> MirtChatRepository::openRoom(qint64 roomId) {
    const auto self = shared_from_this();
    // Focus moves before any request, so closeRoom() or another openRoom() during the sync already
    // sees this room as the focused one.
    _s->socket->setFocus(roomId);
    if (_applier->isDetailStale(roomId)) {
        // Started without being awaited, so the page sync below neither waits for the detail nor
        // fails with it. The text labels the report: for room 42 it reads "取得聊天室 42 詳細失敗".
        _s->spawnReported(_applier->fetchRoomDetail(roomId, false, false),
                          u"取得聊天室 "_s + QString::number(roomId) + u" 詳細失敗"_s);
    }
    // The caller waits for this part, and an error thrown by the sync reaches it. Whether a page
    // was applied is dropped here; syncRoomLatest() gives that answer.
    co_await _sync->syncRoomLatest(roomId);
}

void MirtChatRepository::closeRoom(qint64 roomId) {
    // Clears the focus only while it still belongs to this room. If room 7 is open, room 8 is
    // opened and the close of 7 arrives late, the focus stays on 8.
    if (_s->socket->focusedRoom() == roomId) _s->socket->setFocus(std::nullopt);
}

void MirtChatRepository::typing(qint64 roomId) {
    // The socket is disposed along with the repository, so a late keystroke from a view that is
    // still open must not reach it.
    if (_s->disposed) return;
    _s->socket->sendTyping(roomId);
}

// ---- watches ----

Stream<QList<ChatMessage>> MirtChatRepository::watchMessages(qint64 roomId,
                                                             std::optional<QString> floorId) {
    return _watches->watchMessages(roomId, std::move(floorId));
}
ChatMessage MirtChatRepository::pendingToChat(const PendingRow& row) const {
    return _watches->pendingToChat(row);
}
Stream<QList<MirtMessageView>> MirtChatRepository::watchPins(qint64 roomId) { return _watches->watchPins(roomId); }
Stream<MirtReadMarks> MirtChatRepository::watchReads(qint64 roomId) { return _watches->watchReads(roomId); }
Stream<QList<MirtRoomView>> MirtChatRepository::watchRooms() { return _watches->watchRooms(); }
Stream<std::optional<MirtRoomView>> MirtChatRepository::watchRoom(qint64 roomId) {
    return _watches->watchRoom(roomId);
}
Stream<MirtConnState> MirtChatRepository::watchConnState() { return _watches->watchConnState(); }
// The message actions were built with this same watches object, so wishes put here and those made
// through react() share one overlay, where a newer wish for an emoji replaces the older.
void MirtChatRepository::putReactionWish(qint64 roomId, const QString& messageId,
                                         const QString& emoji, bool on) {
    _watches->putReactionWish(roomId, messageId, emoji, on);
}
void MirtChatRepository::dropReactionWish(qint64 roomId, const QString& messageId,
                                          const QString& emoji, bool announce) {
    _watches->dropReactionWish(roomId, messageId, emoji, announce);
}
MirtMessageView MirtChatRepository::withReactionOverlay(MirtMessageView message) const {
    return _watches->withReactionOverlay(std::move(message));
}

// ---- to-dos and reactions ----

QCoro::Task<void> MirtChatRepository::react(MirtMessageView message, QString emoji,
                                            std::optional<bool> on) {
    // Strings, lists and messages are taken by value and moved on because the part's coroutine
    // must own them: a reference to the caller's object could dangle after the first suspension.
    // Keep this when adding a forwarding method.
    return _actions->react(std::move(message), std::move(emoji), on);
}
QCoro::Task<MirtMessageView> MirtChatRepository::setTodo(QString messageId, MirtSetTodoBody body) {
    return _actions->setTodo(std::move(messageId), std::move(body));
}
// True while the actions part holds a running change for this message id. setTodo() consults the
// same state, so a different change of that message would fail with MirtTodoBusy at that moment.
bool MirtChatRepository::isTodoBusy(const QString& messageId) const { return _actions->isTodoBusy(messageId); }
QSet<QString> MirtChatRepository::busyTodoIds() const { return _actions->busyTodoIds(); }
Stream<QSet<QString>> MirtChatRepository::watchTodoBusy() { return _actions->watchTodoBusy(); }
QList<MirtMessageView> MirtChatRepository::todosOf(qint64 roomId) const { return _todos->todosOf(roomId); }
Stream<QList<MirtMessageView>> MirtChatRepository::watchTodos(qint64 roomId) { return _todos->watchTodos(roomId); }
Stream<MirtMyTodosState> MirtChatRepository::watchMyTodos() { return _todos->watchMyTodos(); }
// Gives a reference to the to-do part's live state, not a snapshot. Copy it before a co_await, as
// a refresh may change it meanwhile, and do not keep it longer than the repository.
const MirtMyTodosState& MirtChatRepository::myTodos() const { return _todos->myTodos(); }
QCoro::Task<void> MirtChatRepository::loadMyTodos() { return _todos->loadMyTodos(); }
QCoro::Task<void> MirtChatRepository::refreshMyTodos() { return _todos->refreshMyTodos(); }
// Answers synchronously from the caches alone. latestTodoMessage() also compares the stored copy,
// which is why that one is a task.
std::optional<MirtMessageView> MirtChatRepository::findTodoMessage(qint64 roomId,
                                                                   const QString& messageId) const {
    return _todos->findTodoMessage(roomId, messageId);
}
QCoro::Task<MirtMessageView> MirtChatRepository::latestTodoMessage(MirtMessageView message) {
    return _todos->latestTodoMessage(std::move(message));
}

// ---- room details, catch-up and the room list ----

QCoro::Task<MirtRoomDetailRes> MirtChatRepository::roomDetail(qint64 roomId, bool addRoom, bool force) {
    return _applier->roomDetail(roomId, addRoom, force);
}
bool MirtChatRepository::isDetailStale(qint64 roomId) const { return _applier->isDetailStale(roomId); }
// Sends nothing itself. It makes the next roomDetail() call start a fresh request rather than join
// one that may have been answered before the change.
void MirtChatRepository::outdateRoomDetail(qint64 roomId) { _applier->outdateRoomDetail(roomId); }
QCoro::Task<std::optional<QString>> MirtChatRepository::sinceForHello() { return _sync->sinceForHello(); }
QCoro::Task<QList<MirtRoomView>> MirtChatRepository::refreshRooms() { return _sync->refreshRooms(); }
QCoro::Task<bool> MirtChatRepository::syncRoomLatest(qint64 roomId) { return _sync->syncRoomLatest(roomId); }

// ---- timeline window ----

QCoro::Task<bool> MirtChatRepository::loadOlder(qint64 roomId, int limit) { return _window->loadOlder(roomId, limit); }
QCoro::Task<bool> MirtChatRepository::hasOlder(qint64 roomId) { return _window->hasOlder(roomId); }
QCoro::Task<bool> MirtChatRepository::hasOlderThanWindow(qint64 roomId, std::optional<QString> floorId) {
    return _window->hasOlderThanWindow(roomId, std::move(floorId));
}
QCoro::Task<std::optional<QString>> MirtChatRepository::timelineFloor(qint64 roomId) {
    return _window->timelineFloor(roomId);
}
// Steps the window back in blocks of 50. With 120 stored messages, timelineFloor() gives the 50th
// newest, the first call here the 100th, and the next, with 20 left, the oldest.
QCoro::Task<std::optional<QString>> MirtChatRepository::olderTimelineFloor(qint64 roomId, QString floorId) {
    return _window->olderTimelineFloor(roomId, std::move(floorId));
}
QCoro::Task<std::optional<QString>> MirtChatRepository::timelineFloorFor(qint64 roomId, QString floorId,
                                                                         QString targetId) {
    return _window->timelineFloorFor(roomId, std::move(floorId), std::move(targetId));
}
QCoro::Task<void> MirtChatRepository::refreshExpiredFileUrls(qint64 roomId, QList<MirtMessageView> messages) {
    return _window->refreshExpiredFileUrls(roomId, std::move(messages));
}

// ---- rooms, members and lookups ----

QCoro::Task<MirtRoomView> MirtChatRepository::createRoom(MirtCreateRoomBody body) {
    // The room part got the shared state and the applier but no watches, so a changed room reaches
    // the views through the database, whose commits the room watches follow.
    return _rooms->createRoom(std::move(body));
}
QCoro::Task<MirtRoomView> MirtChatRepository::addMembers(qint64 roomId, QList<qint64> userIds) {
    return _rooms->addMembers(roomId, std::move(userIds));
}
QCoro::Task<void> MirtChatRepository::removeMember(qint64 roomId, qint64 userId) {
    return _rooms->removeMember(roomId, userId);
}
QCoro::Task<MirtRoomView> MirtChatRepository::updateRoom(qint64 roomId, MirtUpdateRoomBody body) {
    return _rooms->updateRoom(roomId, std::move(body));
}
QCoro::Task<MirtRoomView> MirtChatRepository::updateMyRoom(qint64 roomId, MirtUpdateMyRoomBody body) {
    return _rooms->updateMyRoom(roomId, std::move(body));
}
QCoro::Task<MirtRoomView> MirtChatRepository::uploadRoomAvatar(qint64 roomId, QByteArray bytes, QString mime) {
    return _rooms->uploadRoomAvatar(roomId, std::move(bytes), std::move(mime));
}
QCoro::Task<MirtRoomView> MirtChatRepository::setRoomAvatarFromMember(qint64 roomId, qint64 userId) {
    return _rooms->setRoomAvatarFromMember(roomId, userId);
}
QCoro::Task<MirtUserView> MirtChatRepository::setStatus(MirtSetStatusBody body) {
    return _rooms->setStatus(std::move(body));
}
QCoro::Task<MirtMessageToTaskRes> MirtChatRepository::messageToTask(QString messageId,
                                                                    MirtMessageToTaskBody body) {
    return _rooms->messageToTask(std::move(messageId), std::move(body));
}
QCoro::Task<QList<MirtTaskBoard>> MirtChatRepository::taskBoards() { return _rooms->taskBoards(); }
QCoro::Task<MirtTaskBoardDetail> MirtChatRepository::taskBoardDetail(qint64 boardId) {
    return _rooms->taskBoardDetail(boardId);
}
QCoro::Task<MirtSearchRes> MirtChatRepository::search(QString query, std::optional<QString> before,
                                                      std::optional<qint64> roomId) {
    return _rooms->search(std::move(query), std::move(before), roomId);
}
QCoro::Task<QList<MirtZavoCard>> MirtChatRepository::searchZavo(MirtZavoRefType type, QString query) {
    return _rooms->searchZavo(type, std::move(query));
}
QCoro::Task<MirtZavoCardsResult> MirtChatRepository::fetchZavoCards(QList<MirtZavoCardRef> refs) {
    return _rooms->fetchZavoCards(std::move(refs));
}
QCoro::Task<QList<MirtUserView>> MirtChatRepository::contacts(std::optional<QString> query) {
    return _rooms->contacts(std::move(query));
}
QCoro::Task<MirtBugReportDetail> MirtChatRepository::fetchBugReportDetail(QString messageId) {
    return _rooms->fetchBugReportDetail(std::move(messageId));
}

// ---- sending ----

QCoro::Task<QString> MirtChatRepository::send(qint64 roomId, MirtSendRequest request) {
    // Completes with the client message id once the row is queued, not when the server has the
    // message. Use awaitSent() or sendTextAndWait() where the server's copy is needed.
    return _sender->send(roomId, std::move(request));
}
QCoro::Task<QString> MirtChatRepository::sendPoll(MirtPollInput poll, qint64 roomId) {
    return _sender->sendPoll(std::move(poll), roomId);
}
// The function is moved along with the call because a lambda coroutine reads its captures from the
// lambda object, so that object must live until the returned task ends.
QCoro::Task<MirtMessageView> MirtChatRepository::awaitSent(qint64 roomId, QString clientMsgId,
                                                          std::function<QCoro::Task<void>()> action) {
    return _sender->awaitSent(roomId, std::move(clientMsgId), std::move(action));
}
QCoro::Task<MirtMessageView> MirtChatRepository::sendTextAndWait(qint64 roomId, QString text,
                                                                QString clientMsgId) {
    return _sender->sendTextAndWait(roomId, std::move(text), std::move(clientMsgId));
}
QCoro::Task<bool> MirtChatRepository::retry(QString clientMsgId) { return _sender->retry(std::move(clientMsgId)); }
QCoro::Task<int> MirtChatRepository::retryMany(QStringList clientMsgIds) {
    return _sender->retryMany(std::move(clientMsgIds));
}
QCoro::Task<bool> MirtChatRepository::retryAsPlainText(QString clientMsgId) {
    return _sender->retryAsPlainText(std::move(clientMsgId));
}
QCoro::Task<bool> MirtChatRepository::discard(QString clientMsgId) { return _sender->discard(std::move(clientMsgId)); }
// The stream belongs to the sender, so the reference is valid only while the repository lives.
const ValueStream<std::optional<MirtUploadProgress>>& MirtChatRepository::uploadProgress() const {
    return _sender->uploadProgress();
}
// Goes to the sender rather than straight to the applier because the sender keeps the waiters that
// this message has to complete.
QCoro::Task<void> MirtChatRepository::applyOwnMessage(MirtMessageView message) {
    return _sender->applyOwnMessage(std::move(message));
}

// ---- message actions ----

QCoro::Task<void> MirtChatRepository::markRead(qint64 roomId) { return _actions->markRead(roomId); }
QCoro::Task<MirtMessageView> MirtChatRepository::recall(QString messageId) {
    return _actions->recall(std::move(messageId));
}
// The header defaults the last three lists to empty, so a caller that passes just an id and a text
// sends no emojis, references or mentions with the edit.
QCoro::Task<MirtMessageView> MirtChatRepository::edit(QString messageId, QString text,
                                                      QList<MirtInlineEmojiInput> emojis,
                                                      QList<MirtZavoRef> zavoRefs,
                                                      QList<MirtMention> mentions) {
    return _actions->edit(std::move(messageId), std::move(text), std::move(emojis),
                          std::move(zavoRefs), std::move(mentions));
}
QCoro::Task<MirtMessageView> MirtChatRepository::closePoll(QString messageId) {
    return _actions->closePoll(std::move(messageId));
}
QCoro::Task<MirtMessageView> MirtChatRepository::addPollOption(QString messageId, QString label) {
    return _actions->addPollOption(std::move(messageId), std::move(label));
}
QCoro::Task<MirtMessageView> MirtChatRepository::votePoll(QString messageId, QList<QString> optionIds) {
    return _actions->votePoll(std::move(messageId), std::move(optionIds));
}
// The answer replaces the cached list as a whole, so cachedPins() and watchPins() then show the
// server's set, including pins that other members changed meanwhile.
QCoro::Task<QList<MirtMessageView>> MirtChatRepository::pin(qint64 roomId, QString messageId) {
    return _actions->pin(roomId, std::move(messageId));
}
QCoro::Task<QList<MirtMessageView>> MirtChatRepository::unpin(qint64 roomId, QString messageId) {
    return _actions->unpin(roomId, std::move(messageId));
}
QCoro::Task<MirtBuzzView> MirtChatRepository::ackBuzz(qint64 buzzId, MirtBuzzAckAction action) {
    return _actions->ackBuzz(buzzId, action);
}
QCoro::Task<QList<MirtBuzzIncoming>> MirtChatRepository::pendingBuzzes() { return _actions->pendingBuzzes(); }
// An absent user list and an empty one are passed on as different values, so do not turn one into
// the other on the way.
QCoro::Task<MirtBuzzView> MirtChatRepository::startBuzz(QString messageId,
                                                        std::optional<QList<qint64>> userIds) {
    return _actions->startBuzz(std::move(messageId), std::move(userIds));
}
// Gives no message back, unlike recall() or edit(). The server's copy is applied to the store, and
// views get the new rotation from there.
QCoro::Task<void> MirtChatRepository::rotateImage(QString messageId, QString fileId, int degrees) {
    return _actions->rotateImage(std::move(messageId), std::move(fileId), degrees);
}
