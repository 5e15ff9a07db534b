// The chat repository's sender: the message rules, the outbox row, delivery waits and the
// user's decisions about failed rows.
#include "features/chat/data/mirt_chat_sender.h"

#include "features/chat/data/mirt_chat_applier.h"
#include "features/chat/data/mirt_chat_sync.h"

#include "features/chat/logic/chat_errors.h"
#include "features/chat/logic/chat_model_utils.h"
#include "features/chat/logic/tasks/mirt_poll_rules.h"
#include "features/chat/logic/zavo/zavo_cards.h"
#include "foundation/async/spawn.h"
#include "foundation/records/json_text.h"
#include "foundation/text/text.h"

#include <QtCore/QCborArray>
#include <QtCore/QScopeGuard>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Turns a send request into a stored outbox row and, where asked, waits until that message is
// delivered. A request is checked against the message rules, written as a pending row holding its
// encoded post, and the send queue is then kicked to deliver it. The queue hands the delivered
// message back through applyOwnMessage, which stores it and completes the waiter registered under
// its client id. _sendWaiters and _textsInFlight, both keyed by that id, tie callers to
// deliveries. The sender must be owned by a shared_ptr, or the queue's callback finds it gone.
constexpr qsizetype kMaxTextCodePoints = 20000;
constexpr qsizetype kMaxAttachments = 9;
// Unlike the attachment limit, this one rejects nothing: queueChecked keeps the first 20 mentions
// and drops the rest.
constexpr qsizetype kMaxMentions = 20;
constexpr qint64 kAwaitSentMs = 30000;

const QString kEmptyText = u"訊息內容不可為空"_s;
const QString kTextTooLong = u"訊息不可超過 20000 字"_s;

// The text rules sendTextAndWait shares with send.
std::optional<QString> sendTextRuleError(const QString& text, bool hasAttachments) {
    // Text of only whitespace counts as empty, but is accepted when files come with it.
    if (text.trimmed().isEmpty() && !hasAttachments) return kEmptyText;
    // The limit is on code points, not on QString::size(), which counts a character outside the
    // basic plane as two. Exactly 20000 still passes.
    if (mirtCodePointCount(text) > kMaxTextCodePoints) return kTextTooLong;
    return std::nullopt;
}

MirtMessageKind sendKindOf(const QList<ChatLocalAttachment>& attachments) {
    // Without files the kind is text; otherwise the MIME types of all the files together decide
    // it.
    if (attachments.isEmpty()) return MirtMessageKind::text;
    QList<QString> mimes;
    for (const auto& a : attachments) mimes.append(a.mime);
    return mirtKindForAttachments(mimes);
}

// An allow-list, so a kind added later is refused until it is listed here. Polls are not on it
// because they go through sendPoll.
bool sendIsSendable(MirtMessageKind kind) {
    switch (kind) {
        case MirtMessageKind::text:
        case MirtMessageKind::image:
        case MirtMessageKind::video:
        case MirtMessageKind::audio:
        case MirtMessageKind::file:
        case MirtMessageKind::sticker:
            return true;
        default:
            return false;
    }
}

QString sendJsonText(const QCborValue& value) { return QString::fromUtf8(mirtJsonText(value)); }

// The post as the queue sends it, encoded once here; the queue adds the uploaded files' ids.
QString sendEncodedBody(const MirtSendBody& body) { return sendJsonText(body.toJson()); }

// Finishes at once without touching the row, so that both branches in storePending can return the
// same task type.
QCoro::Task<void> sendKeepRow() { co_return; }

// The send queue's way into the sender: a sender already gone counts as disposed.
QCoro::Task<void> sendApplyOwnThrough(std::weak_ptr<MirtChatSender> weak, MirtMessageView message) {
    // The locked pointer lives in this coroutine's frame and so keeps the sender alive until the
    // message is applied.
    const auto self = weak.lock();
    if (!self) throw MirtChatDisposed();
    auto applying = self->applyOwnMessage(std::move(message));
    co_await std::move(applying);
}

QCoro::Task<void> sendSyncLatestThrough(std::weak_ptr<MirtChatSync> weak, qint64 roomId) {
    const auto self = weak.lock();
    // A sync that is gone is no error here, unlike a gone sender above: the refresh is simply
    // skipped.
    if (!self) co_return;
    auto syncing = self->syncRoomLatest(roomId);
    co_await std::move(syncing);
}

}  // namespace

std::optional<QString> mirtSendRuleError(const MirtSendRequest& request) {
    // Stickers are judged first and on their own: the text is not checked, because queueChecked
    // replaces it with a fixed label.
    if (request.sticker) {
        if (!request.attachments.isEmpty()) return u"貼圖不可附加檔案"_s;
        if (!request.emojis.isEmpty()) return u"貼圖不可夾帶表情貼"_s;
        return std::nullopt;
    }
    // The first broken rule decides the message the user sees, so the order of these checks
    // matters when several are broken.
    if (auto error = sendTextRuleError(request.text, !request.attachments.isEmpty())) return error;
    if (request.attachments.size() > kMaxAttachments) return u"一則訊息最多 9 個附件"_s;
    for (const auto& a : request.attachments) {
        if (auto tooLarge = mirtFileTooLargeMessage(a.mime, a.size)) return tooLarge;
    }
    const MirtMessageKind kind = sendKindOf(request.attachments);
    if (!sendIsSendable(kind)) return u"不支援的訊息類型："_s + mirtEnumName(kind);
    if (request.emojis.isEmpty()) return std::nullopt;
    if (kind != MirtMessageKind::text) return u"表情貼只能夾在文字訊息中"_s;
    // Each start is checked against the untrimmed text. queueChecked leaves text without files
    // untrimmed too, so the positions still fit when the post is built.
    QList<MirtInlineEmojiInput> inputs;
    for (const auto& e : request.emojis) inputs.append({e.start, e.sticker.id});
    return mirtInlineEmojiError(request.text, inputs);
}

MirtChatSender::MirtChatSender(std::shared_ptr<MirtChatShared> shared,
                               std::shared_ptr<MirtChatApplier> applier,
                               std::shared_ptr<MirtChatSync> sync)
    : _s(std::move(shared)), _applier(std::move(applier)) {
    // The queue lives inside this sender, so its callbacks may hold `this`; they reach the
    // sender's coroutines only while a shared pointer still holds it.
    MirtSendQueue::Inputs in;
    in.api = _s->api;
    // A raw pointer into the shared object, so the queue must not be used after that object is
    // gone.
    in.clock = &_s->clock;
    in.connection = _s->socket->states();
    // weak_from_this is called when the queue delivers, not now: during construction no shared_ptr
    // owns the sender yet, and the result would be empty.
    in.applyOwn = [this](MirtMessageView message) {
        return sendApplyOwnThrough(weak_from_this(), std::move(message));
    };
    // Only a weak reference is kept, so the queue does not prolong the life of the sync.
    in.syncRoomLatest = [weakSync = std::weak_ptr<MirtChatSync>(sync)](qint64 roomId) {
        return sendSyncLatestThrough(weakSync, roomId);
    };
    in.onNotFriend = [this](qint64 roomId) { _s->notFriendRooms.add(roomId); };
    in.serverNow = _s->serverClock();
    _queue = std::make_unique<MirtSendQueue>(_s->db, std::move(in));
}

QCoro::Task<void> MirtChatSender::start() {
    // Its connection-state listener resumes it on every connect.
    auto starting = _queue->start();
    co_await std::move(starting);
}

void MirtChatSender::kick() { _queue->kick(); }

QCoro::Task<void> MirtChatSender::dispose() {
    // Keeps the sender, and the queue inside it, alive until the queue has stopped.
    const auto self = shared_from_this();
    // Its running delivery may still hand an own message to the executor; once disposed, that
    // fails quietly.
    auto stopping = _queue->dispose();
    co_await std::move(stopping);
}

QCoro::Task<QString> MirtChatSender::send(qint64 roomId, MirtSendRequest request) {
    // Thrown before anything is stored, so a rejected request leaves no row behind.
    if (auto error = mirtSendRuleError(request)) throw ChatSendRejected(*error);
    auto queueing = queueChecked(roomId, std::move(request));
    co_return co_await std::move(queueing);
}

QCoro::Task<QString> MirtChatSender::queueChecked(qint64 roomId, MirtSendRequest request) {
    // Expects a request that already passed the rules. It fills two records side by side: row,
    // which is kept locally, and post, which is encoded into row.postBody at the end.
    if (_s->disposed) throw MirtChatDisposed();
    PendingSendsCompanion row;
    row.roomId = roomId;
    row.status = u"queued"_s;
    row.createdAt = _s->clock.nowMs();
    row.replyTo = request.replyTo
                      ? MirtOmittable<QString>(sendJsonText(mirtReplyRefOf(*request.replyTo).toJson()))
                      : MirtOmittable<QString>(nullptr);
    MirtSendBody post;
    // The row keeps the whole reply reference, while the post carries only its id.
    if (request.replyTo) post.replyToId = mirtReplyRefOf(*request.replyTo).id;
    QString id;
    if (request.sticker) {
        id = newClientMsgId();
        row.kind = u"sticker"_s;
        row.body = u"[貼圖]"_s;
        const auto sticker = MirtPendingSticker::fromRef(*request.sticker);
        row.sticker = sendJsonText(sticker.toJson());
        row.emojis = nullptr;
        row.zavoRefs = nullptr;
        post.kind = MirtMessageKind::sticker;
        // The label serves as the text of both the row and the post; whatever text the request
        // held is not used.
        post.text = row.body.value();
        post.stickerId = sticker.id;
    } else {
        // A caller's own id is kept, which lets queueTextOnce find the same row again on a
        // repeated call.
        id = request.clientMsgId.value_or(newClientMsgId());
        const bool withFiles = !request.attachments.isEmpty();
        // Trimmed only beside files: " hi " alone is sent as it is, with a file it becomes "hi",
        // and blank text becomes empty.
        const QString body = withFiles ? request.text.trimmed() : request.text;
        const MirtMessageKind kind = sendKindOf(request.attachments);
        const auto mentions = request.mentions.mid(0, kMaxMentions);
        row.kind = mirtEnumName(kind);
        row.body = body;
        row.mentions = sendJsonText(mirtMentionsToJson(mentions));
        post.kind = kind;
        post.text = body;
        post.mentions = mentions;
        QCborArray files;
        for (const auto& a : request.attachments) files.append(a.toJson());
        row.attachments = sendJsonText(files);
        if (request.emojis.isEmpty()) {
            row.emojis = nullptr;
        } else {
            auto emojis = request.emojis;
            // Puts the emojis in text order for both row and post: starts 8 and 2 become 2 and 8.
            // Equal starts keep the order they were given in.
            std::stable_sort(emojis.begin(), emojis.end(),
                             [](const auto& a, const auto& b) { return a.start < b.start; });
            QList<MirtPendingInlineEmoji> pending;
            for (const auto& e : emojis) pending.append({e.start, MirtPendingSticker::fromRef(e.sticker)});
            row.emojis = MirtPendingInlineEmoji::encodeList(pending);
            if (kind == MirtMessageKind::text) {
                for (const auto& e : pending) post.emojis.append(e.toInput());
            }
        }
        // Filtered against the final body, after any trimming, so row and post hold the same
        // references.
        const auto refs = mirtKeepZavoRefs(body, request.zavoRefs);
        row.zavoRefs = refs.isEmpty() ? MirtOmittable<QString>(nullptr)
                                      : MirtOmittable<QString>(sendJsonText(mirtZavoRefsToJson(refs)));
        post.zavoRefs = refs;
    }
    row.clientMsgId = id;
    // The id must be in the post before it is encoded on the next line; later changes to post
    // would not reach the stored body.
    post.clientMsgId = id;
    row.postBody = sendEncodedBody(post);
    auto storing = storePending(std::move(row));
    co_await std::move(storing);
    // Returned once the row is stored; delivery may still be ahead.
    co_return id;
}

QCoro::Task<QString> MirtChatSender::sendPoll(MirtPollInput poll, qint64 roomId) {
    // The draft is judged by the server's time, not by the local clock that stamps createdAt
    // below.
    if (auto error = mirtValidatePollDraft(poll, _s->serverNow())) throw ChatSendRejected(*error);
    if (_s->disposed) throw MirtChatDisposed();
    // The question, the stored poll and the post are all taken from this one built value, so they
    // cannot differ.
    const MirtPollInput built = mirtPollBuildInput(poll);
    const QString id = newClientMsgId();
    PendingSendsCompanion row;
    row.clientMsgId = id;
    row.roomId = roomId;
    row.kind = u"poll"_s;
    row.body = built.question;
    row.poll = sendJsonText(built.toJson());
    MirtSendBody post;
    post.clientMsgId = id;
    post.kind = MirtMessageKind::poll;
    post.poll = built;
    row.postBody = sendEncodedBody(post);
    row.status = u"queued"_s;
    row.createdAt = _s->clock.nowMs();
    auto storing = storePending(std::move(row));
    co_await std::move(storing);
    co_return id;
}

QCoro::Task<void> MirtChatSender::storePending(PendingSendsCompanion row) {
    const auto self = shared_from_this();
    const QString id = row.clientMsgId.value();
    // The delivery check runs inside the serial step, immediately before the write, rather than
    // when the step is queued, as the queue may pick up the row in between.
    std::function<QCoro::Task<void>()> put = [self, row, id] {
        // Rewriting the row the queue is posting would queue it again: that delivery stands.
        if (self->_queue->isDelivering(id)) return sendKeepRow();
        return self->_s->db.putPending(row);
    };
    auto putting = _s->runSerial<void>(std::move(put));
    co_await std::move(putting);
    // Kicked after the write, so the queue can find the row. If the sender was disposed meanwhile,
    // the row stays stored and no delivery is started from here.
    if (!_s->disposed) _queue->kick();
}

QCoro::Task<MirtMessageView> MirtChatSender::awaitSent(qint64 roomId, QString clientMsgId,
                                                          std::function<QCoro::Task<void>()> action) {
    // The wait ends in one of four ways: applyOwnMessage completes the waiter, the row turns
    // failed, the timer runs out, or failSendWaiters closes it.
    if (_s->disposed) throw MirtChatDisposed();
    const auto self = shared_from_this();
    // Registered before the action runs, so a delivery while it runs is not missed.
    Completer<MirtMessageView> waiter;
    _sendWaiters.insert(clientMsgId, waiter);
    Subscription watch;
    // Runs on each way out, also when the action throws. The entry is erased only if it is still
    // this call's waiter, since a later call with the same id may have replaced it. watch is
    // captured by reference because it is assigned further down; being declared earlier, it is
    // still alive when the guard runs.
    const auto forget = qScopeGuard([this, clientMsgId, waiter, &watch] {
        watch.cancel();
        const auto it = _sendWaiters.constFind(clientMsgId);
        if (it != _sendWaiters.cend() && *it == waiter) _sendWaiters.erase(it);
    });
    auto acting = action();
    co_await std::move(acting);
    // Awaiting the completed waiter returns its message or throws its error at once, with no watch
    // or timer set up.
    if (waiter.isCompleted()) {  // delivered or disposed meanwhile
        const MirtMessageView early = co_await waiter;
        co_return early;
    }

    // The watch reports all pending rows of the room, so others are skipped. A failed row gives
    // its stored error text, or a general one if that is empty. An error of the watch itself is
    // ignored and leaves the other endings in force.
    watch = _s->db.watchPending(roomId).listen(
        [waiter, clientMsgId](const QList<PendingRow>& rows) mutable {
            for (const auto& row : rows) {
                if (row.clientMsgId != clientMsgId || row.status != u"failed"_s) continue;
                const QString text = row.error && !row.error->isEmpty() ? *row.error : u"送出失敗"_s;
                waiter.completeError(std::make_exception_ptr(ChatSendFailed(text)));
            }
        },
        [](std::exception_ptr) {});
    // The time starts after the action has finished. Running out ends only the wait: the row is
    // not touched and may still be delivered.
    const auto timer = _s->clock.timer(kAwaitSentMs, [waiter]() mutable {
        waiter.completeError(
            std::make_exception_ptr(ChatSendFailed(u"訊息仍在送出中，送達後會出現在聊天室"_s)));
    });
    const MirtMessageView sent = co_await waiter;
    co_return sent;
}

void MirtChatSender::failSendWaiters() {
    // Copies: each completion resumes its send, which drops its own entry.
    const auto waiters = _sendWaiters.values();
    for (auto waiter : waiters) {
        waiter.completeError(std::make_exception_ptr(ChatSendFailed(u"聊天資料已關閉，訊息未確認送達"_s)));
    }
}

QCoro::Task<MirtMessageView> MirtChatSender::sendTextAndWait(qint64 roomId, QString text,
                                                                QString clientMsgId) {
    if (auto error = sendTextRuleError(text, false)) throw ChatSendRejected(*error);
    if (_s->disposed) throw MirtChatDisposed();
    const auto self = shared_from_this();
    // A second call with an id already under way joins that send and gets its result; its own room
    // and text are not used.
    if (const auto it = _textsInFlight.constFind(clientMsgId); it != _textsInFlight.cend()) {
        // The task is taken out before the await, because the map may change while this call is
        // suspended and the iterator would no longer be valid.
        auto joining = it->get();
        const MirtMessageView joined = co_await std::move(joining);
        co_return joined;
    }
    std::weak_ptr<MirtChatSender> weak = self;
    std::function<QCoro::Task<void>()> action = [weak, roomId, text, clientMsgId] {
        const auto s = weak.lock();
        if (!s) throw MirtChatDisposed();
        return s->queueTextOnce(roomId, text, clientMsgId);
    };
    const SharedTask<MirtMessageView> shared(awaitSent(roomId, clientMsgId, std::move(action)));
    _textsInFlight.insert(clientMsgId, shared);
    // Captured rather than thrown, so that the map entry is removed after a failure too. The next
    // call with this id then starts afresh instead of joining the failed one.
    auto waiting = mirtCapture(shared.get());
    const auto outcome = co_await std::move(waiting);
    if (const auto it = _textsInFlight.constFind(clientMsgId); it != _textsInFlight.cend() && *it == shared) {
        _textsInFlight.erase(it);
    }
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return *outcome.value;
}

QCoro::Task<void> MirtChatSender::queueTextOnce(qint64 roomId, QString text, QString clientMsgId) {
    const auto self = shared_from_this();
    // The row's state decides: none means queue it, failed means retry it, and anything else is
    // left alone. Calling again after a failure thus reuses the row under the same id.
    const auto existing = co_await _s->db.pendingById(clientMsgId);
    if (_s->disposed) throw MirtChatDisposed();
    if (!existing) {
        MirtSendRequest request;
        request.text = text;
        request.clientMsgId = clientMsgId;
        // sendTextAndWait checked the text already.
        auto sending = queueChecked(roomId, std::move(request));
        co_await std::move(sending);
    } else if (existing->status == u"failed"_s) {
        auto retrying = retry(clientMsgId);
        co_await std::move(retrying);
    }
    // Queued or being sent: only wait for it.
}

// The decisions about stored rows belong to the queue; this and the next three pass its task and
// result straight back.
QCoro::Task<bool> MirtChatSender::retry(QString clientMsgId) { return _queue->retry(std::move(clientMsgId)); }

QCoro::Task<int> MirtChatSender::retryMany(QStringList clientMsgIds) {
    return _queue->retryMany(std::move(clientMsgIds));
}

QCoro::Task<bool> MirtChatSender::retryAsPlainText(QString clientMsgId) {
    return _queue->retryAsPlainText(std::move(clientMsgId));
}

QCoro::Task<bool> MirtChatSender::discard(QString clientMsgId) { return _queue->discard(std::move(clientMsgId)); }

QCoro::Task<void> MirtChatSender::applyOwnMessage(MirtMessageView message) {
    const auto self = shared_from_this();
    std::function<QCoro::Task<void>()> apply = [self, message] {
        return self->_applier->applyMessages({message});
    };
    // Stored before the waiter is completed, so a caller resumed by awaitSent finds the message
    // already in the local data.
    co_await _s->runSerial<void>(std::move(apply));
    if (!message.clientMsgId) co_return;
    // A copy: completing resumes the waiting send, which may drop the map entry.
    const auto it = _sendWaiters.constFind(*message.clientMsgId);
    // Nobody waits for messages queued by plain send or sendPoll, so having no entry is normal.
    if (it == _sendWaiters.cend()) co_return;
    auto waiter = *it;
    waiter.complete(message);
}

