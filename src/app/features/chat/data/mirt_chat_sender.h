#pragma once

#include "features/chat/data/mirt_chat_shared.h"
#include "features/chat/data/mirt_send_queue.h"
#include "features/chat/models/chat_message.h"
#include "features/chat/models/mirt_inline_emoji.h"
#include "features/chat/models/mirt_mention.h"
#include "features/chat/models/mirt_sticker.h"
#include "features/chat/models/mirt_todo_poll.h"
#include "features/chat/models/mirt_zavo.h"
#include "foundation/async/completer.h"

#include <memory>
#include <optional>

class MirtChatApplier;
class MirtChatSync;

// A message for MirtChatRepository::send. text is the composer's text, each inline emoji standing
// as "[表情]" at its start; a sticker message takes neither text nor mentions.
struct MirtSendRequest {
    QString text{};
    QList<ChatLocalAttachment> attachments{};
    std::optional<QString> clientMsgId{};  // none: a new one (always new for a sticker)
    QList<MirtInlineEmojiRef> emojis{};
    QList<MirtZavoRef> zavoRefs{};
    QList<MirtMention> mentions{};
    std::optional<MirtMessageView> replyTo{};
    std::optional<MirtStickerRef> sticker{};
};

// Why the message may not be sent (the first rule it breaks), or none. Sticker messages are
// checked by their own two rules.
std::optional<QString> mirtSendRuleError(const MirtSendRequest& request);

// The chat repository's sender: checks a message against the rules, writes its outbox row and
// wakes the send queue it owns; waits for deliveries (awaitSent, sendTextAndWait) and completes
// them with the user's own messages the queue hands back. dispose() fails the waiters and stops
// the queue.
class MirtChatSender : public std::enable_shared_from_this<MirtChatSender> {
public:
    MirtChatSender(std::shared_ptr<MirtChatShared> shared, std::shared_ptr<MirtChatApplier> applier,
                   std::shared_ptr<MirtChatSync> sync);
    MirtChatSender(const MirtChatSender&) = delete;
    MirtChatSender& operator=(const MirtChatSender&) = delete;

    // The queue's start: rows a stopped run left "sending" go back to "queued" first.
    QCoro::Task<void> start();
    void kick();
    // Fails every open delivery wait.
    void failSendWaiters();
    // Stops the queue; completes when its running delivery has ended.
    QCoro::Task<void> dispose();

    // See MirtChatRepository for each.
    QCoro::Task<QString> send(qint64 roomId, MirtSendRequest request);
    QCoro::Task<QString> sendPoll(MirtPollInput poll, qint64 roomId);
    QCoro::Task<MirtMessageView> awaitSent(qint64 roomId, QString clientMsgId,
                                           std::function<QCoro::Task<void>()> action);
    QCoro::Task<MirtMessageView> sendTextAndWait(qint64 roomId, QString text, QString clientMsgId);
    QCoro::Task<bool> retry(QString clientMsgId);
    QCoro::Task<int> retryMany(QStringList clientMsgIds);
    QCoro::Task<bool> retryAsPlainText(QString clientMsgId);
    QCoro::Task<bool> discard(QString clientMsgId);
    const ValueStream<std::optional<MirtUploadProgress>>& uploadProgress() const { return _queue->progress(); }
    QCoro::Task<void> applyOwnMessage(MirtMessageView message);

private:
    // The outbox row of a message that passed the rules.
    QCoro::Task<QString> queueChecked(qint64 roomId, MirtSendRequest request);
    // Writes the outbox row on the serial executor, then wakes the queue.
    QCoro::Task<void> storePending(PendingSendsCompanion row);
    QCoro::Task<void> queueTextOnce(qint64 roomId, QString text, QString clientMsgId);

    std::shared_ptr<MirtChatShared> _s;
    std::shared_ptr<MirtChatApplier> _applier;
    // the open awaitSent waiters and the running sendTextAndWait calls, by client id
    QHash<QString, Completer<MirtMessageView>> _sendWaiters;
    QHash<QString, SharedTask<MirtMessageView>> _textsInFlight;
    // The outbox worker; last, so it goes first and no callback of it outlives what it reaches.
    std::unique_ptr<MirtSendQueue> _queue;
};
