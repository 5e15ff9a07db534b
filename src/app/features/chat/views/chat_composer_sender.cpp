/*
 * Gives the message composer a sender that forwards its calls to the chat repository. The provider
 * yields one while a repository exists and null otherwise, so its users must handle null. A sender
 * locks its weak reference anew for each call.
 */
#include "features/chat/views/chat_composer_sender.h"

#include "features/chat/data/chat_repository_providers.h"
#include "features/chat/logic/chat_errors.h"

using namespace Qt::StringLiterals;

namespace {

// Holds the repository weakly: a composer that outlives a sign-out must not keep it alive.
class RepositoryComposerSender final : public MirtComposerSender {
public:
    explicit RepositoryComposerSender(std::weak_ptr<MirtChatRepository> repository)
        : _repository(std::move(repository)) {}

    QCoro::Task<QString> send(qint64 roomId, MirtSendRequest request) override {
        // The locked pointer lives in the coroutine frame, so the repository stays alive until the
        // send has finished. If it is already gone, the caller gets an exception, whereas typing()
        // does nothing and searchZavo() returns an empty list.
        const auto repository = _repository.lock();
        if (!repository) throw ChatSendFailed(u"尚未登入"_s);
        co_return co_await repository->send(roomId, std::move(request));
    }
    void typing(qint64 roomId) override {
        if (const auto repository = _repository.lock()) repository->typing(roomId);
    }
    QCoro::Task<QList<MirtZavoCard>> searchZavo(MirtZavoRefType type, QString query) override {
        const auto repository = _repository.lock();
        if (!repository) co_return QList<MirtZavoCard>{};
        co_return co_await repository->searchZavo(type, std::move(query));
    }

private:
    std::weak_ptr<MirtChatRepository> _repository;
};

}  // namespace

const Provider<std::shared_ptr<MirtComposerSender>> mirtComposerSenderProvider(
    u"mirtComposerSenderProvider"_s, [](Ref ref) -> std::shared_ptr<MirtComposerSender> {
        const auto repository = ref.watch(mirtChatRepositoryProvider);
        if (!repository) return nullptr;
        return std::make_shared<RepositoryComposerSender>(repository);
    });
