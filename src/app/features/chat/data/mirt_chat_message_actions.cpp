// MirtChatRepository: read marks, typing, and the user's actions on single messages.
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/models/mirt_id.h"
#include "foundation/text/text.h"

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kMaxEditCodePoints = 20000;
constexpr qsizetype kMaxPollLabelCodePoints = 100;

}  // namespace

// ---- read marks ----

QCoro::Task<void> MirtChatRepository::markRead(qint64 roomId) {
    const auto self = shared_from_this();
    if (_disposed) co_return;
    std::function<QCoro::Task<std::optional<QString>>()> local = [self, roomId] {
        return self->markReadLocally(roomId);
    };
    auto marking = mirtCapture(serial<std::optional<QString>>(std::move(local)));
    auto marked = co_await std::move(marking);
    if (_disposed) co_return;
    if (marked.error) std::rethrow_exception(marked.error);
    const std::optional<QString> newest = *marked.value;
    if (!newest) co_return;
    if (_socket->send(MirtWsRead{roomId, *newest})) co_return;
    co_await reportRead(roomId, *newest);
}

QCoro::Task<std::optional<QString>> MirtChatRepository::markReadLocally(qint64 roomId) {
    const auto newest = co_await _db.newestMessageId(roomId);
    const auto stored = co_await _db.roomById(roomId);
    if (!newest || !stored || compareMirtId(*newest, stored->lastReadId) <= 0) co_return std::nullopt;
    MirtRoomView row = *stored;
    row.lastReadId = *newest;
    // Newer messages the window has not loaded yet stay unread.
    if (!row.lastMessage || compareMirtId(*newest, row.lastMessage->id) >= 0) {
        row.unread = 0;
        row.mentionUnread = 0;
    }
    co_await _db.upsertRoom(row);
    co_return newest;
}

QCoro::Task<void> MirtChatRepository::reportRead(qint64 roomId, QString lastReadId) {
    const auto self = shared_from_this();
    auto posting = mirtCapture(_api->read(roomId, lastReadId, _cancel));
    auto posted = co_await std::move(posting);
    if (_disposed) co_return;
    if (posted.ok()) {
        const QString mark = *posted.value;
        const qint64 myId = _me.id;
        std::function<QCoro::Task<void>()> apply = [self, roomId, myId, mark] {
            return self->applyRead(roomId, myId, mark);
        };
        auto applying = mirtCapture(serial<void>(std::move(apply)));
        posted.error = (co_await std::move(applying)).error;
        if (_disposed) co_return;
    }
    // The local mark stays; the next markRead or the server's own read frame catches up.
    if (posted.error) report(posted.error, u"已讀上報失敗"_s);
}

void MirtChatRepository::typing(qint64 roomId) {
    if (_disposed) return;
    _socket->sendTyping(roomId);
}

const ValueStream<std::optional<MirtUploadProgress>>& MirtChatRepository::uploadProgress() const {
    return _queue->progress();
}

// ---- message actions ----

QCoro::Task<void> MirtChatRepository::applyUnlessDisposed(std::function<QCoro::Task<void>()> apply) {
    const auto self = shared_from_this();
    if (_disposed) co_return;
    auto applying = mirtCapture(serial<void>(std::move(apply)));
    const auto applied = co_await std::move(applying);
    // Disposed after the answer came: the caller still gets it.
    if (applied.error && !_disposed) std::rethrow_exception(applied.error);
}

QCoro::Task<MirtMessageView> MirtChatRepository::applyAnswer(MirtMessageView answer) {
    const auto self = shared_from_this();
    std::function<QCoro::Task<void>()> apply = [self, answer] { return self->applyUpdate(answer); };
    co_await applyUnlessDisposed(std::move(apply));
    co_return answer;
}

QCoro::Task<MirtMessageView> MirtChatRepository::recall(QString messageId) {
    const auto self = shared_from_this();
    auto call = mirt::detail::runAction<MirtMessageView>(
        _cancel, [api = _api, messageId](CancelToken c) { return api->recall(messageId, c); });
    const auto answer = co_await std::move(call);
    co_return co_await applyAnswer(answer);
}

QCoro::Task<MirtMessageView> MirtChatRepository::edit(QString messageId, QString text,
                                                      QList<MirtInlineEmojiInput> emojis,
                                                      QList<MirtZavoRef> zavoRefs,
                                                      QList<MirtMention> mentions) {
    const auto self = shared_from_this();
    if (text.trimmed().isEmpty()) throw ChatSendRejected(u"訊息內容不可為空"_s);
    if (mirtCodePointCount(text) > kMaxEditCodePoints) throw ChatSendRejected(u"訊息不可超過 20000 字"_s);
    if (auto error = mirtInlineEmojiError(text, emojis)) throw ChatSendRejected(*error);
    auto call = mirt::detail::runAction<MirtMessageView>(
        _cancel, [api = _api, messageId, text, emojis, zavoRefs, mentions](CancelToken c) {
            return api->edit(messageId, text, emojis, zavoRefs, mentions, c);
        });
    const auto answer = co_await std::move(call);
    co_return co_await applyAnswer(answer);
}

QCoro::Task<MirtMessageView> MirtChatRepository::closePoll(QString messageId) {
    const auto self = shared_from_this();
    auto call = mirt::detail::runAction<MirtMessageView>(
        _cancel, [api = _api, messageId](CancelToken c) { return api->closePoll(messageId, c); });
    const auto answer = co_await std::move(call);
    co_return co_await applyAnswer(answer);
}

QCoro::Task<MirtMessageView> MirtChatRepository::addPollOption(QString messageId, QString label) {
    const auto self = shared_from_this();
    const QString trimmed = label.trimmed();
    if (trimmed.isEmpty()) throw ChatSendRejected(u"請輸入選項內容"_s);
    if (mirtCodePointCount(trimmed) > kMaxPollLabelCodePoints) throw ChatSendRejected(u"選項不可超過 100 字"_s);
    auto call = mirt::detail::runAction<MirtMessageView>(
        _cancel, [api = _api, messageId, trimmed](CancelToken c) {
            return api->addPollOption(messageId, trimmed, c);
        });
    const auto answer = co_await std::move(call);
    co_return co_await applyAnswer(answer);
}

QCoro::Task<MirtMessageView> MirtChatRepository::votePoll(QString messageId, QList<QString> optionIds) {
    const auto self = shared_from_this();
    auto call = mirt::detail::runAction<MirtMessageView>(
        _cancel, [api = _api, messageId, optionIds](CancelToken c) {
            return api->votePoll(messageId, optionIds, c);
        });
    const auto answer = co_await std::move(call);
    co_return co_await applyAnswer(answer);
}

QCoro::Task<void> MirtChatRepository::replacePins(qint64 roomId, QList<MirtMessageView> pins) {
    setPins(roomId, std::move(pins));
    co_return;
}

QCoro::Task<QList<MirtMessageView>> MirtChatRepository::applyPins(qint64 roomId,
                                                                  QList<MirtMessageView> pins) {
    const auto self = shared_from_this();
    // Through the executor, so that pin frames and details applied before it count as older.
    std::function<QCoro::Task<void>()> apply = [self, roomId, pins] { return self->replacePins(roomId, pins); };
    co_await applyUnlessDisposed(std::move(apply));
    co_return pins;
}

QCoro::Task<QList<MirtMessageView>> MirtChatRepository::pin(qint64 roomId, QString messageId) {
    const auto self = shared_from_this();
    auto call = mirt::detail::runAction<QList<MirtMessageView>>(
        _cancel, [api = _api, roomId, messageId](CancelToken c) { return api->pin(roomId, messageId, c); });
    auto pins = co_await std::move(call);
    co_return co_await applyPins(roomId, std::move(pins));
}

QCoro::Task<QList<MirtMessageView>> MirtChatRepository::unpin(qint64 roomId, QString messageId) {
    const auto self = shared_from_this();
    auto call = mirt::detail::runAction<QList<MirtMessageView>>(
        _cancel, [api = _api, roomId, messageId](CancelToken c) { return api->unpin(roomId, messageId, c); });
    auto pins = co_await std::move(call);
    co_return co_await applyPins(roomId, std::move(pins));
}

// ---- nudges ----

QCoro::Task<MirtBuzzView> MirtChatRepository::ackBuzz(qint64 buzzId, MirtBuzzAckAction action) {
    const auto self = shared_from_this();
    auto call = mirt::detail::runAction<MirtBuzzView>(
        _cancel, [api = _api, buzzId, action](CancelToken c) {
            return api->ackBuzz(buzzId, action, c);
        });
    const MirtBuzzView buzz = co_await std::move(call);
    std::function<QCoro::Task<void>()> apply = [self, buzz] { return self->applyBuzz(buzz, std::nullopt); };
    co_await applyUnlessDisposed(std::move(apply));
    co_return buzz;
}

QCoro::Task<QList<MirtBuzzIncoming>> MirtChatRepository::pendingBuzzes() {
    const auto self = shared_from_this();
    auto call = mirt::detail::runAction<QList<MirtBuzzIncoming>>(
        _cancel, [api = _api](CancelToken c) { return api->pendingBuzzes(c); });
    co_return co_await std::move(call);
}
