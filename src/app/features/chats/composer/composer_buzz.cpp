// The composer's send-and-buzz, its poll entry and what locking it clears.
#include "features/chats/composer/chat_composer.h"

#include "core/widgets/adapters/platform_adapters.h"
#include "features/buzz/buzz_providers.h"
#include "features/buzz/views/mirt_buzz_pick.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/logic/chat_model_utils.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chats/composer/chat_composer_sender.h"
#include "features/chats/composer/create_poll_sheet.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"

using namespace Qt::StringLiterals;

bool ChatComposer::canBuzz() const {
    if (_params.locked) return false;
    if (!_container.read(mirtBuzzEnabledProvider)) return false;
    const auto room = _container.read(mirtRoomProvider(_params.roomId)).valueOrNull().value_or(std::nullopt);
    const auto s = sender();
    // A conversation with oneself has nobody to ring; an unknown room or no repository counts as yes.
    return !(room && s && room->type == MirtRoomType::direct && room->peerId == s->myId());
}

void ChatComposer::sendAndBuzz() {
    if (_sendingText || _params.locked) return;
    auto s = sender();
    if (!s) return;
    const QString text = _controller->encode().text;
    if (text.trimmed().isEmpty()) {
        showNotice(u"先輸入要打的訊息；已送出的訊息可長按選「打訊息」"_s);
        return;
    }
    mirtSpawn(runSendAndBuzz(QPointer<ChatComposer>(this), std::move(s), _params.roomId, _params.roomType,
                             keepPresentMentions(text, _mentions)),
              u"composer send and buzz"_s);
}

namespace {

// The queue step of send-and-buzz: once the text is queued the composer is free for the next one.
QCoro::Task<void> buzzQueueDraft(QPointer<ChatComposer> self, std::shared_ptr<MirtComposerSender> sender,
                                 qint64 roomId, MirtSendRequest request, std::shared_ptr<bool> queued,
                                 std::function<void()> onQueued) {
    auto sending = sender->send(roomId, std::move(request));
    co_await std::move(sending);
    *queued = true;
    if (self && onQueued) onQueued();
}

}  // namespace

QCoro::Task<void> ChatComposer::runSendAndBuzz(QPointer<ChatComposer> self, std::shared_ptr<MirtComposerSender> sender,
                                               qint64 roomId, MirtRoomType roomType, QList<MirtMention> mentions) {
    auto picking = pickMirtBuzzTargets(self, self->_container, mentions, sender->myId(), roomId, roomType);
    const std::optional<MirtBuzzTargetPick> pick = co_await picking;
    // Nothing has been taken from the field yet: any change meanwhile ends it without a word.
    if (!pick || !self || self->_params.roomId != roomId || self->_sendingText || self->_params.locked ||
        self->sender() != sender) {
        co_return;
    }
    auto draft = self->takeDraft();
    if (!draft) co_return;
    self->_sendingText = true;
    const QString clientMsgId = newClientMsgId();
    auto queued = std::make_shared<bool>(false);
    MirtSendRequest request = draftRequest(*draft);
    request.clientMsgId = clientMsgId;
    std::function<void()> onQueued = [self] {
        self->_sendingText = false;
        if (auto onSent = self->_params.onSent) onSent();
    };
    std::function<QCoro::Task<void>()> action = [self, sender, roomId, request, queued, onQueued] {
        return buzzQueueDraft(self, sender, roomId, request, queued, onQueued);
    };
    auto delivering = mirtCapture(sender->awaitSent(roomId, clientMsgId, std::move(action)));
    const auto delivered = co_await std::move(delivering);
    std::exception_ptr error = delivered.error;
    bool buzzFailed = false;
    if (!error) {
        auto buzzing = mirtCapture(sender->startBuzz(delivered.value->id, pick->userIds));
        const auto buzzed = co_await std::move(buzzing);
        error = buzzed.error;
        buzzFailed = bool(error);
    }
    if (error) reportChatError(error, QString(), u"送出並打訊息失敗"_s);
    if (!self) co_return;
    if (!*queued) self->_sendingText = false;
    if (!error) {
        self->showNotice(u"已打訊息"_s);
    } else if (!*queued) {
        self->restoreDraft(std::move(*draft));
        self->showNotice(mirtErrorText(error));
    } else if (!buzzFailed) {
        self->showNotice(u"訊息尚未送達，沒有打訊息："_s + mirtErrorText(error));
    } else {
        self->showNotice(u"訊息已送出，但打訊息失敗："_s + mirtBuzzErrorText(error));
    }
}

void ChatComposer::createPoll() {
    auto s = sender();
    if (!s) return;
    mirtSpawn(runCreatePoll(QPointer<ChatComposer>(this), std::move(s), _params.roomId), u"composer poll"_s);
}

QCoro::Task<void> ChatComposer::runCreatePoll(QPointer<ChatComposer> self, std::shared_ptr<MirtComposerSender> sender,
                                              qint64 roomId) {
    const auto platform = self->_container.read(mirtPlatformAdaptersProvider);
    auto showing = showCreatePollSheet(self, sender->serverClock(), platform ? platform->dateTimePicker : nullptr);
    const std::optional<MirtPollInput> input = co_await std::move(showing);
    if (!input || !self) co_return;
    auto sending = mirtCapture(sender->sendPoll(*input, roomId));
    const auto sent = co_await std::move(sending);
    if (sent.error) {
        reportChatError(sent.error, QString(), u"建立投票失敗"_s);
        if (self) self->showNotice(mirtErrorText(sent.error));
        co_return;
    }
    if (!self) co_return;
    if (auto onPollSent = self->_params.onPollSent) onPollSent();
}

void ChatComposer::onLocked() {
    closeZavo();
    closePanel();
    finishRecord(false);
}
