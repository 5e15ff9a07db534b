/*
 * Forwards the composer's calls to the chat repository of the signed-in user. The provider wraps
 * the current repository in a sender, and each forwarded call first locks the weak pointer to see
 * whether that repository still exists. Once it is gone, calls that must deliver something throw,
 * while typing and search quietly do nothing. The queueing helper at the end turns a thrown
 * failure into a value its caller can inspect.
 */
#include "features/chats/composer/chat_composer_sender.h"

#include "features/chat/logic/chat_errors.h"
#include "features/chat/providers/chat_repository_providers.h"

using namespace Qt::StringLiterals;

namespace {

// Holds the repository weakly: a composer that outlives a sign-out must not keep it alive.
class RepositoryComposerSender final : public MirtComposerSender {
public:
    // The repository must not be null, as it is read here. The id and the clock are copied out, so
    // both still answer after the repository is gone.
    explicit RepositoryComposerSender(const std::shared_ptr<MirtChatRepository>& repository)
        : _repository(repository), _myId(repository->myId()), _clock(repository->serverClock()) {}

    QCoro::Task<QString> send(qint64 roomId, MirtSendRequest request) override {
        // The locked pointer lives in the coroutine's frame and keeps the repository alive until
        // the awaited send finishes, even if its owner lets go meanwhile.
        const auto repository = _repository.lock();
        if (!repository) throw ChatSendFailed(u"尚未登入"_s);
        co_return co_await repository->send(roomId, std::move(request));
    }
    void typing(qint64 roomId) override {
        if (const auto repository = _repository.lock()) repository->typing(roomId);
    }
    QCoro::Task<QList<MirtZavoCard>> searchZavo(MirtZavoRefType type, QString query) override {
        const auto repository = _repository.lock();
        // A search without a repository finds nothing instead of failing.
        if (!repository) co_return QList<MirtZavoCard>{};
        co_return co_await repository->searchZavo(type, std::move(query));
    }

    QCoro::Task<MirtMessageView> awaitSent(qint64 roomId, QString clientMsgId,
                                           std::function<QCoro::Task<void>()> action) override {
        const auto repository = _repository.lock();
        if (!repository) throw ChatSendFailed(u"尚未登入"_s);
        auto waiting = repository->awaitSent(roomId, std::move(clientMsgId), std::move(action));
        co_return co_await std::move(waiting);
    }
    QCoro::Task<MirtBuzzView> startBuzz(QString messageId, std::optional<QList<qint64>> userIds) override {
        const auto repository = _repository.lock();
        if (!repository) throw ChatSendFailed(u"尚未登入"_s);
        auto buzzing = repository->startBuzz(std::move(messageId), std::move(userIds));
        co_return co_await std::move(buzzing);
    }
    QCoro::Task<QString> sendPoll(MirtPollInput poll, qint64 roomId) override {
        const auto repository = _repository.lock();
        if (!repository) throw ChatSendFailed(u"尚未登入"_s);
        auto sending = repository->sendPoll(std::move(poll), roomId);
        co_return co_await std::move(sending);
    }
    qint64 myId() const override { return _myId; }
    std::function<QDateTime()> serverClock() const override { return _clock; }

private:
    std::weak_ptr<MirtChatRepository> _repository;
    qint64 _myId = 0;
    std::function<QDateTime()> _clock;
};

}  // namespace

const Provider<std::shared_ptr<MirtComposerSender>> mirtComposerSenderProvider(
    u"mirtComposerSenderProvider"_s, [](Ref ref) -> std::shared_ptr<MirtComposerSender> {
        const auto repository = ref.watch(mirtChatRepositoryProvider);
        // Callers get null here, not a sender whose calls fail.
        if (!repository) return nullptr;
        return std::make_shared<RepositoryComposerSender>(repository);
    });

// The sender is dereferenced unchecked, so it must not be null. Taking it by value keeps it alive
// across the wait.
QCoro::Task<MirtComposerQueued> mirtComposerQueue(std::shared_ptr<MirtComposerSender> sender, qint64 roomId,
                                                  MirtSendRequest request) {
    std::exception_ptr error;
    try {
        auto queued = sender->send(roomId, std::move(request));
        // The client id that send returns is dropped; only success or failure is passed on.
        co_await queued;
    } catch (...) {
        error = std::current_exception();
    }
    co_return MirtComposerQueued{error};
}
