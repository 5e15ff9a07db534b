/*
 * Sends the typed text and then rings chosen members about it. sendAndBuzz checks the draft and
 * starts runSendAndBuzz, which asks for the targets, takes the draft, queues it, waits for
 * delivery and starts the buzz with the delivered message's id. The text part's sending flag is
 * held from taking the draft until it is queued. A shared queued flag decides afterwards whether a
 * failure gives the draft back or only shows a notice.
 */
#include "features/chats/composer/composer_buzz.h"

#include "features/buzz/buzz_providers.h"
#include "features/buzz/views/mirt_buzz_pick.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/logic/chat_model_utils.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chats/composer/chat_composer_sender.h"
#include "features/chats/composer/composer_host.h"
#include "features/chats/composer/composer_text.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"

using namespace Qt::StringLiterals;

ComposerBuzz::ComposerBuzz(ComposerHost& host, ComposerText& text) : _host(host), _text(text) {}

bool ComposerBuzz::canBuzz() const {
    if (_host.params().locked) return false;
    ProviderContainer* container = _host.container().get();
    if (!container || !container->read(mirtBuzzEnabledProvider)) return false;
    // A room that is still loading, failed to load or is unknown ends up as no value here, which
    // the last line treats as allowed.
    const auto room = container->read(mirtRoomProvider(_host.params().roomId)).valueOrNull().value_or(std::nullopt);
    const auto s = _host.sender();
    // A conversation with oneself has nobody to ring; an unknown room or no repository counts as yes.
    return !(room && s && room->type == MirtRoomType::direct && room->peerId == s->myId());
}

void ComposerBuzz::sendAndBuzz() {
    const ChatComposerParams& params = _host.params();
    if (_text.sending() || params.locked) return;
    auto s = _host.sender();
    if (!s) return;
    // The text is only looked at here. It stays in the field while the targets are chosen, so
    // cancelling the choice loses nothing.
    const QString text = _text.controller().encode().text;
    if (text.trimmed().isEmpty()) {
        _host.showNotice(u"先輸入要打的訊息；已送出的訊息可長按選「打訊息」"_s);
        return;
    }
    // Only mentions still present in the text are passed on, so a deleted one is not given to the
    // choice of targets.
    mirtSpawn(runSendAndBuzz(QPointer<ComposerBuzz>(this), std::move(s), params.roomId, params.roomType,
                             keepPresentMentions(text, _text.mentions())),
              u"composer send and buzz"_s);
}

namespace {

// The queue step of send-and-buzz: once the text is queued the composer is free for the next one.
QCoro::Task<void> buzzQueueDraft(QPointer<ComposerBuzz> self, std::shared_ptr<MirtComposerSender> sender,
                                 qint64 roomId, MirtSendRequest request, std::shared_ptr<bool> queued,
                                 std::function<void()> onQueued) {
    auto sending = sender->send(roomId, std::move(request));
    co_await std::move(sending);
    *queued = true;
    // onQueued uses its own copy of self without testing it, so the test has to be made here.
    if (self && onQueued) onQueued();
}

}  // namespace

QCoro::Task<void> ComposerBuzz::runSendAndBuzz(QPointer<ComposerBuzz> self, std::shared_ptr<MirtComposerSender> sender,
                                               qint64 roomId, MirtRoomType roomType, QList<MirtMention> mentions) {
    ProviderContainer* container = self->_host.container().get();
    if (!container) co_return;
    auto picking = pickMirtBuzzTargets(self->_host.view(), *container, mentions, sender->myId(), roomId, roomType);
    const std::optional<MirtBuzzTargetPick> pick = co_await picking;
    // Nothing has been taken from the field yet: any change meanwhile ends it without a word.
    if (!pick || !self || self->_host.params().roomId != roomId || self->_text.sending() ||
        self->_host.params().locked || self->_host.sender() != sender) {
        co_return;
    }
    auto draft = self->_text.takeDraft();
    if (!draft) co_return;
    self->_text.setSending(true);
    // The id is chosen before sending so that awaitSent can follow this very message from the
    // queue to the server.
    const QString clientMsgId = newClientMsgId();
    // Shared with the queue step, which sets it after the send succeeds. It separates a failure
    // before queueing from a later one, when the field may already hold new text.
    auto queued = std::make_shared<bool>(false);
    MirtSendRequest request = ComposerText::draftRequest(*draft);
    request.clientMsgId = clientMsgId;
    std::function<void()> onQueued = [self] {
        self->_text.setSending(false);
        if (auto onSent = self->_host.params().onSent) onSent();
    };
    std::function<QCoro::Task<void>()> action = [self, sender, roomId, request, queued, onQueued] {
        // The captures are passed as arguments, so the coroutine keeps its own copies and does not
        // depend on this lambda living on.
        return buzzQueueDraft(self, sender, roomId, request, queued, onQueued);
    };
    auto delivering = mirtCapture(sender->awaitSent(roomId, clientMsgId, std::move(action)));
    const auto delivered = co_await std::move(delivering);
    std::exception_ptr error = delivered.error;
    bool buzzFailed = false;
    if (!error) {
        // Started only after delivery, since the buzz needs the id of the delivered message.
        auto buzzing = mirtCapture(sender->startBuzz(delivered.value->id, pick->userIds));
        const auto buzzed = co_await std::move(buzzing);
        error = buzzed.error;
        buzzFailed = bool(error);
    }
    if (error) reportChatError(error, QString(), u"送出並打訊息失敗"_s);
    if (!self) co_return;
    // onQueued did not run in this case, so the field is released here.
    if (!*queued) self->_text.setSending(false);
    if (!error) {
        self->_host.showNotice(u"已打訊息"_s);
    } else if (!*queued) {
        // The draft returns only if it was not queued; restoring a queued one would invite sending
        // it twice.
        self->_text.restoreDraft(std::move(*draft));
        self->_host.showNotice(mirtErrorText(error));
    } else if (!buzzFailed) {
        self->_host.showNotice(u"訊息尚未送達，沒有打訊息："_s + mirtErrorText(error));
    } else {
        self->_host.showNotice(u"訊息已送出，但打訊息失敗："_s + mirtBuzzErrorText(error));
    }
}
