#pragma once

#include "features/chat/data/mirt_chat_repository.h"
#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>

// What the composer asks of the chat service: queue a message or a poll, wait for a message's
// delivery, buzz it, signal typing, search project items. Kept this narrow so that a composer
// test can record the calls and answer them itself.
class MirtComposerSender {
public:
    virtual ~MirtComposerSender() = default;
    // The message's client id once it is queued; throws what the repository throws.
    virtual QCoro::Task<QString> send(qint64 roomId, MirtSendRequest request) = 0;
    virtual void typing(qint64 roomId) = 0;
    virtual QCoro::Task<QList<MirtZavoCard>> searchZavo(MirtZavoRefType type, QString query) = 0;
    // As the repository's: runs action, then waits at most 30 s for the server's copy.
    virtual QCoro::Task<MirtMessageView> awaitSent(qint64 roomId, QString clientMsgId,
                                                   std::function<QCoro::Task<void>()> action) = 0;
    virtual QCoro::Task<MirtBuzzView> startBuzz(QString messageId, std::optional<QList<qint64>> userIds) = 0;
    virtual QCoro::Task<QString> sendPoll(MirtPollInput poll, qint64 roomId) = 0;
    // The signed-in user, and the server-corrected time.
    virtual qint64 myId() const = 0;
    virtual std::function<QDateTime()> serverClock() const = 0;
};

// The signed-in user's repository behind the composer's calls; none while nobody is signed in.
extern const Provider<std::shared_ptr<MirtComposerSender>> mirtComposerSenderProvider;

// Queues one message; the failure, or none. The callers report it with their own reason.
struct MirtComposerQueued {
    std::exception_ptr error;  // none when queued
};
QCoro::Task<MirtComposerQueued> mirtComposerQueue(std::shared_ptr<MirtComposerSender> sender, qint64 roomId,
                                                  MirtSendRequest request);
