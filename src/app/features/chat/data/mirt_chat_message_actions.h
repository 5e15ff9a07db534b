#pragma once

#include "features/chat/data/mirt_chat_shared.h"
#include "features/chat/models/mirt_buzz.h"
#include "features/chat/models/mirt_inline_emoji.h"
#include "features/chat/models/mirt_mention.h"
#include "features/chat/models/mirt_zavo.h"
#include "features/chat/models/protocol/mirt_request_bodies.h"
#include "features/buzz/models/mirt_buzz_incoming.h"

#include <memory>
#include <optional>

class MirtChatApplier;
class MirtChatWatches;

// The chat repository's message actions: read marks (local first, then the socket or REST),
// reactions (one runner per message and emoji sends only the latest wish, shown meanwhile
// through the watches' overlay), to-do changes (one per message), and recall, edit, polls, pins,
// nudges and image rotation, each applying the server's answer on the serial executor unless
// disposed by then. Every request carries the shared cancel token.
class MirtChatMessageActions : public std::enable_shared_from_this<MirtChatMessageActions> {
public:
    MirtChatMessageActions(std::shared_ptr<MirtChatShared> shared,
                           std::shared_ptr<MirtChatApplier> applier,
                           std::shared_ptr<MirtChatWatches> watches);

    // See MirtChatRepository for each.
    QCoro::Task<void> markRead(qint64 roomId);
    QCoro::Task<MirtMessageView> recall(QString messageId);
    QCoro::Task<MirtMessageView> edit(QString messageId, QString text,
                                      QList<MirtInlineEmojiInput> emojis,
                                      QList<MirtZavoRef> zavoRefs, QList<MirtMention> mentions);
    QCoro::Task<MirtMessageView> closePoll(QString messageId);
    QCoro::Task<MirtMessageView> addPollOption(QString messageId, QString label);
    QCoro::Task<MirtMessageView> votePoll(QString messageId, QList<QString> optionIds);
    QCoro::Task<QList<MirtMessageView>> pin(qint64 roomId, QString messageId);
    QCoro::Task<QList<MirtMessageView>> unpin(qint64 roomId, QString messageId);
    QCoro::Task<MirtBuzzView> ackBuzz(qint64 buzzId, MirtBuzzAckAction action);
    QCoro::Task<QList<MirtBuzzIncoming>> pendingBuzzes();
    QCoro::Task<MirtBuzzView> startBuzz(QString messageId, std::optional<QList<qint64>> userIds);
    QCoro::Task<void> rotateImage(QString messageId, QString fileId, int degrees);
    QCoro::Task<void> react(MirtMessageView message, QString emoji, std::optional<bool> on);
    QCoro::Task<MirtMessageView> setTodo(QString messageId, MirtSetTodoBody body);
    bool isTodoBusy(const QString& messageId) const { return _todoChanges.contains(messageId); }
    QSet<QString> busyTodoIds() const;
    Stream<QSet<QString>> watchTodoBusy();

    // Ends the busy to-dos' stream.
    void dispose() { _busyTodosChanged.close(); }

private:
    QCoro::Task<std::optional<QString>> markReadLocally(qint64 roomId);  // serial
    QCoro::Task<void> reportRead(qint64 roomId, QString lastReadId);
    // Runs apply on the serial executor unless disposed; a disposal meanwhile fails nothing.
    QCoro::Task<void> applyUnlessDisposed(std::function<QCoro::Task<void>()> apply);
    QCoro::Task<MirtMessageView> applyAnswer(MirtMessageView answer);
    QCoro::Task<void> replacePins(qint64 roomId, QList<MirtMessageView> pins);  // serial
    QCoro::Task<QList<MirtMessageView>> applyPins(qint64 roomId, QList<MirtMessageView> pins);

    struct ReactOp {
        bool on = false;
        Completer<void> done;  // replaced by every later wish; the earlier one completes then
    };
    QCoro::Task<void> runReact(qint64 roomId, QString messageId, QString emoji,
                               std::shared_ptr<ReactOp> op);
    QCoro::Task<void> postReaction(QString messageId, QString emoji, bool on);
    QCoro::Task<bool> settleReaction(qint64 roomId, QString messageId, QString emoji,
                                     std::shared_ptr<ReactOp> op, bool wish, bool ok);  // serial
    QCoro::Task<MirtMessageView> runTodoChange(QString messageId, MirtSetTodoBody body, int number);
    QCoro::Task<MirtMessageView> sendTodo(QString messageId, MirtSetTodoBody body);
    void publishBusyTodos();

    std::shared_ptr<MirtChatShared> _s;
    std::shared_ptr<MirtChatApplier> _applier;
    std::shared_ptr<MirtChatWatches> _watches;
    QHash<std::pair<QString, QString>, std::shared_ptr<ReactOp>> _reactOps;  // (message, emoji)
    struct TodoChange {
        SharedTask<MirtMessageView> task;
        QString key;
        int number = 0;
    };
    QHash<QString, TodoChange> _todoChanges;  // by message id
    int _todoChangeNumber = 0;
    StreamController<QSet<QString>> _busyTodosChanged{StreamDelivery::nextTurn};
};
