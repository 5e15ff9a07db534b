// The chat repository's message actions: read marks, reactions, to-do changes and the user's
// other actions on single messages, each applying the server's answer.
#include "features/chat/data/mirt_chat_message_actions.h"

#include "core/network/api_error.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/data/mirt_chat_applier.h"
#include "features/chat/data/mirt_chat_watches.h"
#include "features/chat/data/mirt_snapshot_stream.h"
#include "features/chat/logic/mirt_reactions.h"
#include "features/chat/models/mirt_id.h"
#include "foundation/async/spawn.h"
#include "foundation/records/json_text.h"
#include "foundation/text/text.h"

using namespace Qt::StringLiterals;

namespace {

// Lengths are measured in code points, not QChars, so a character stored as a surrogate pair
// counts once against these limits.
constexpr qsizetype kMaxEditCodePoints = 20000;
constexpr qsizetype kMaxPollLabelCodePoints = 100;

// Rethrowing is how the concrete type behind an exception_ptr is found. The pointer must not be
// null; an exception other than an ApiError answers false.
bool isNotFriendAnswer(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiError& e) {
        return isMirtNotFriend(e);
    } catch (...) {
        return false;
    }
}

// Yields the server's copy of the message when the error is a to-do conflict, and nullopt for
// every other error. Like the helper above, it needs a non-null pointer.
std::optional<MirtMessageView> conflictCopy(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MirtTodoConflict& conflict) {
        return conflict.current();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

MirtChatMessageActions::MirtChatMessageActions(std::shared_ptr<MirtChatShared> shared,
                                               std::shared_ptr<MirtChatApplier> applier,
                                               std::shared_ptr<MirtChatWatches> watches)
    : _s(std::move(shared)), _applier(std::move(applier)), _watches(std::move(watches)) {}

// ---- read marks ----

QCoro::Task<void> MirtChatMessageActions::markRead(qint64 roomId) {
    // Holding a shared_ptr in the coroutine frame keeps this object alive across the suspensions
    // below, even if the last outside owner lets go meanwhile.
    const auto self = shared_from_this();
    if (_s->disposed) co_return;
    // The mark is first moved in the database inside the serial executor, so no other serial write
    // can land between reading the room row and storing it back.
    std::function<QCoro::Task<std::optional<QString>>()> local = [self, roomId] {
        return self->markReadLocally(roomId);
    };
    auto marking = mirtCapture(_s->runSerial<std::optional<QString>>(std::move(local)));
    auto marked = co_await std::move(marking);
    if (_s->disposed) co_return;
    if (marked.error) std::rethrow_exception(marked.error);
    const std::optional<QString> newest = *marked.value;
    // No value means the mark did not move, so nothing is sent. Calling markRead repeatedly on an
    // already read room therefore costs no traffic.
    if (!newest) co_return;
    // The socket is tried first. The HTTP call is the fallback for when send returns false.
    if (_s->socket->send(MirtWsRead{roomId, *newest})) co_return;
    co_await reportRead(roomId, *newest);
}

// Runs as a serial step started by markRead. Returns the id to report, or nullopt when there is no
// stored message, no stored room, or no progress past the current mark.
QCoro::Task<std::optional<QString>> MirtChatMessageActions::markReadLocally(qint64 roomId) {
    const auto newest = co_await _s->db.newestMessageId(roomId);
    const auto stored = co_await _s->db.roomById(roomId);
    // An equal id counts as no progress, and the mark never moves backwards here.
    if (!newest || !stored || compareMirtId(*newest, stored->lastReadId) <= 0) co_return std::nullopt;
    // Suppose the newest stored message is the 50th and the room's last message is the 52nd: the
    // mark moves to the 50th, but both counts keep their values. If the last message is also the
    // 50th, or the room has none, both counts become 0.
    MirtRoomView row = *stored;
    row.lastReadId = *newest;
    // Newer messages the window has not loaded yet stay unread.
    if (!row.lastMessage || compareMirtId(*newest, row.lastMessage->id) >= 0) {
        row.unread = 0;
        row.mentionUnread = 0;
    }
    co_await _s->db.upsertRoom(row);
    co_return newest;
}

// Sends the mark over HTTP and applies the mark the server answers with, which need not equal the
// one sent. Request and storing failures are reported rather than thrown, so markRead's caller
// does not see them.
QCoro::Task<void> MirtChatMessageActions::reportRead(qint64 roomId, QString lastReadId) {
    const auto self = shared_from_this();
    auto posting = mirtCapture(_s->api->read(roomId, lastReadId, _s->cancel));
    auto posted = co_await std::move(posting);
    if (_s->disposed) co_return;
    if (posted.ok()) {
        const QString mark = *posted.value;
        const qint64 myId = _s->me.id;
        std::function<QCoro::Task<void>()> apply = [self, roomId, myId, mark] {
            return self->_applier->applyRead(roomId, myId, mark);
        };
        auto applying = mirtCapture(_s->runSerial<void>(std::move(apply)));
        // posted.error is empty on this path, so it can take over the outcome of the write, and
        // the single report below covers both steps.
        posted.error = (co_await std::move(applying)).error;
        if (_s->disposed) co_return;
    }
    // The local mark stays; the next markRead or the server's own read frame catches up.
    if (posted.error) _s->report(posted.error, u"已讀上報失敗"_s);
}

// ---- message actions ----

QCoro::Task<void> MirtChatMessageActions::applyUnlessDisposed(std::function<QCoro::Task<void>()> apply) {
    // Shared tail of the actions whose server call has already succeeded. After disposal the write
    // is skipped silently, since the server's change stands either way and the caller can still
    // use the answer.
    const auto self = shared_from_this();
    if (_s->disposed) co_return;
    // The error is captured instead of thrown so that the disposal can be checked before deciding
    // whether it reaches the caller.
    auto applying = mirtCapture(_s->runSerial<void>(std::move(apply)));
    const auto applied = co_await std::move(applying);
    // Disposed after the answer came: the caller still gets it.
    if (applied.error && !_s->disposed) std::rethrow_exception(applied.error);
}

// Waits for the write before returning, so a caller that resumes without disposal finds the change
// already applied. It returns the server's copy as received, not the row as merged by the applier.
QCoro::Task<MirtMessageView> MirtChatMessageActions::applyAnswer(MirtMessageView answer) {
    const auto self = shared_from_this();
    std::function<QCoro::Task<void>()> apply = [self, answer] { return self->_applier->applyUpdate(answer); };
    co_await applyUnlessDisposed(std::move(apply));
    co_return answer;
}

QCoro::Task<MirtMessageView> MirtChatMessageActions::recall(QString messageId) {
    const auto self = shared_from_this();
    // The request runs before any local change. If it fails, the exception leaves through the
    // await below and the stored message stays as it was.
    auto call = mirt::detail::runAction<MirtMessageView>(
        _s->cancel, [api = _s->api, messageId](CancelToken c) { return api->recall(messageId, c); });
    const auto answer = co_await std::move(call);
    co_return co_await applyAnswer(answer);
}

QCoro::Task<MirtMessageView> MirtChatMessageActions::edit(QString messageId, QString text,
                                                      QList<MirtInlineEmojiInput> emojis,
                                                      QList<MirtZavoRef> zavoRefs,
                                                      QList<MirtMention> mentions) {
    const auto self = shared_from_this();
    // These checks run before any request, and their exceptions reach the caller when it awaits
    // the task. Trimming serves this test alone: the text is sent with its outer spaces, and they
    // count towards the limit, so 20000 code points pass and 20001 do not.
    if (text.trimmed().isEmpty()) throw ChatSendRejected(u"訊息內容不可為空"_s);
    if (mirtCodePointCount(text) > kMaxEditCodePoints) throw ChatSendRejected(u"訊息不可超過 20000 字"_s);
    if (auto error = mirtInlineEmojiError(text, emojis)) throw ChatSendRejected(*error);
    auto call = mirt::detail::runAction<MirtMessageView>(
        _s->cancel, [api = _s->api, messageId, text, emojis, zavoRefs, mentions](CancelToken c) {
            return api->edit(messageId, text, emojis, zavoRefs, mentions, c);
        });
    const auto answer = co_await std::move(call);
    co_return co_await applyAnswer(answer);
}

QCoro::Task<MirtMessageView> MirtChatMessageActions::closePoll(QString messageId) {
    const auto self = shared_from_this();
    auto call = mirt::detail::runAction<MirtMessageView>(
        _s->cancel, [api = _s->api, messageId](CancelToken c) { return api->closePoll(messageId, c); });
    const auto answer = co_await std::move(call);
    co_return co_await applyAnswer(answer);
}

QCoro::Task<MirtMessageView> MirtChatMessageActions::addPollOption(QString messageId, QString label) {
    const auto self = shared_from_this();
    // Unlike in edit, the trimmed form is what gets measured and sent: "  tea  " counts as 3 and
    // goes out as "tea".
    const QString trimmed = label.trimmed();
    if (trimmed.isEmpty()) throw ChatSendRejected(u"請輸入選項內容"_s);
    if (mirtCodePointCount(trimmed) > kMaxPollLabelCodePoints) throw ChatSendRejected(u"選項不可超過 100 字"_s);
    auto call = mirt::detail::runAction<MirtMessageView>(
        _s->cancel, [api = _s->api, messageId, trimmed](CancelToken c) {
            return api->addPollOption(messageId, trimmed, c);
        });
    const auto answer = co_await std::move(call);
    co_return co_await applyAnswer(answer);
}

QCoro::Task<MirtMessageView> MirtChatMessageActions::votePoll(QString messageId, QList<QString> optionIds) {
    const auto self = shared_from_this();
    // The chosen ids go out as given. The stored poll changes through the message in the server's
    // answer, not through a local guess at the new totals.
    auto call = mirt::detail::runAction<MirtMessageView>(
        _s->cancel, [api = _s->api, messageId, optionIds](CancelToken c) {
            return api->votePoll(messageId, optionIds, c);
        });
    const auto answer = co_await std::move(call);
    co_return co_await applyAnswer(answer);
}

// A coroutine without a suspension: setPins is synchronous, and this wrapper gives it the Task
// type that the serial executor takes.
QCoro::Task<void> MirtChatMessageActions::replacePins(qint64 roomId, QList<MirtMessageView> pins) {
    _applier->setPins(roomId, std::move(pins));
    co_return;
}

QCoro::Task<QList<MirtMessageView>> MirtChatMessageActions::applyPins(qint64 roomId,
                                                                  QList<MirtMessageView> pins) {
    const auto self = shared_from_this();
    // Through the executor, so that pin frames and details applied before it count as older.
    std::function<QCoro::Task<void>()> apply = [self, roomId, pins] { return self->replacePins(roomId, pins); };
    co_await applyUnlessDisposed(std::move(apply));
    co_return pins;
}

QCoro::Task<QList<MirtMessageView>> MirtChatMessageActions::pin(qint64 roomId, QString messageId) {
    const auto self = shared_from_this();
    // The server answers with a list of pins, not just the one added, so applyPins replaces the
    // room's list instead of editing it.
    auto call = mirt::detail::runAction<QList<MirtMessageView>>(
        _s->cancel, [api = _s->api, roomId, messageId](CancelToken c) { return api->pin(roomId, messageId, c); });
    auto pins = co_await std::move(call);
    co_return co_await applyPins(roomId, std::move(pins));
}

QCoro::Task<QList<MirtMessageView>> MirtChatMessageActions::unpin(qint64 roomId, QString messageId) {
    const auto self = shared_from_this();
    // Works like pin: the returned list replaces the old one, so no local search for the removed
    // message is needed.
    auto call = mirt::detail::runAction<QList<MirtMessageView>>(
        _s->cancel, [api = _s->api, roomId, messageId](CancelToken c) { return api->unpin(roomId, messageId, c); });
    auto pins = co_await std::move(call);
    co_return co_await applyPins(roomId, std::move(pins));
}

// ---- nudges ----

QCoro::Task<MirtBuzzView> MirtChatMessageActions::ackBuzz(qint64 buzzId, MirtBuzzAckAction action) {
    const auto self = shared_from_this();
    auto call = mirt::detail::runAction<MirtBuzzView>(
        _s->cancel, [api = _s->api, buzzId, action](CancelToken c) {
            return api->ackBuzz(buzzId, action, c);
        });
    const MirtBuzzView buzz = co_await std::move(call);
    // This answer holds the nudge without a message copy, hence the nullopt.
    std::function<QCoro::Task<void>()> apply = [self, buzz] { return self->_applier->applyBuzz(buzz, std::nullopt); };
    co_await applyUnlessDisposed(std::move(apply));
    co_return buzz;
}

QCoro::Task<QList<MirtBuzzIncoming>> MirtChatMessageActions::pendingBuzzes() {
    const auto self = shared_from_this();
    // A plain query: the result goes straight to the caller and nothing is written to the
    // database.
    auto call = mirt::detail::runAction<QList<MirtBuzzIncoming>>(
        _s->cancel, [api = _s->api](CancelToken c) { return api->pendingBuzzes(c); });
    co_return co_await std::move(call);
}

QCoro::Task<MirtBuzzView> MirtChatMessageActions::startBuzz(QString messageId,
                                                        std::optional<QList<qint64>> userIds) {
    const auto self = shared_from_this();
    // A failed request throws from here, before anything is applied. Once it has succeeded, a
    // later disposal no longer turns the call into an error.
    const MirtBuzzView buzz = co_await _s->api->buzz(messageId, userIds, _s->cancel);
    if (!_s->disposed) {
        std::function<QCoro::Task<void>()> apply = [self, buzz] {
            return self->_applier->applyBuzz(buzz, std::nullopt);
        };
        auto applying = mirtCapture(_s->runSerial<void>(std::move(apply)));
        const auto applied = co_await std::move(applying);
        // Disposed meanwhile: the caller still gets the server's nudge.
        if (applied.error && !_s->disposed) std::rethrow_exception(applied.error);
    }
    co_return buzz;
}

// In C++ the remainder keeps the sign, which is why 360 is added before the second modulo: -90
// gives -90, then 270, and stays 270; 450 gives 90, then 450, and ends as 90. 45 is no multiple of
// 90 and becomes 0.
QCoro::Task<void> MirtChatMessageActions::rotateImage(QString messageId, QString fileId, int degrees) {
    const auto self = shared_from_this();
    // A multiple of 90 turns into 0, 90, 180 or 270; anything else is sent as 0.
    const int rotation = degrees % 90 == 0 ? ((degrees % 360) + 360) % 360 : 0;
    const MirtMessageView updated = co_await _s->api->rotateImage(messageId, fileId, rotation);
    // The request above takes no cancel token, so its answer can still arrive after the disposal;
    // it is dropped here.
    if (_s->disposed) co_return;
    std::function<QCoro::Task<void>()> apply = [self, updated] { return self->_applier->applyUpdate(updated); };
    co_await _s->runSerial<void>(std::move(apply));
}

// ---- reactions ----

QCoro::Task<void> MirtChatMessageActions::react(MirtMessageView message, QString emoji,
                                            std::optional<bool> on) {
    // Throws on disposal, where markRead returns quietly, so the caller can tell that its wish was
    // not carried out. The test is repeated after the database read because the disposal can
    // happen during that wait.
    if (_s->disposed) throw MirtChatDisposed();
    const auto self = shared_from_this();
    const auto stored = co_await _s->db.messageById(message.id);
    if (_s->disposed) throw MirtChatDisposed();
    // A recall seen in either copy wins, and the call ends without error and without a request.
    if (message.isRecalled() || (stored && stored->isRecalled())) co_return;

    // The copy with the higher reaction version is the base, and a tie goes to the stored one:
    // stored 5 against 7 picks the caller's message, 7 against 7 the stored copy.
    const MirtMessageView& base = (!stored || stored->reactVer < message.reactVer) ? message : *stored;
    // Wishes still on their way are laid over the base, so a toggle reverses what the user sees,
    // not what the server last confirmed.
    const auto current = _watches->withReactionOverlay(base).reactions;
    const bool wish = on.value_or(!mirtReactionHas(current, emoji, _s->me.id));
    // Tried on the local copy before an op is recorded, so a refused reaction leaves neither a
    // request nor a pending wish behind.
    if (!mirtApplyReaction(current, _s->me.id, emoji, wish)) throw MirtReactionKindsFull();

    Completer<void> done;
    // One op exists per message and emoji, so different emojis on one message run independently.
    // The lookup inserts a null entry when there is none, which the next test uses to spot the
    // first caller.
    auto& op = _reactOps[{message.id, emoji}];
    if (!op) {
        op = std::make_shared<ReactOp>(ReactOp{wish, done});
        mirtSpawn(runReact(message.roomId, message.id, emoji, op));
    } else {
        // The running op takes the new wish in place, and its runner compares it after each
        // attempt. Tapping off while "on" is being sent leads to a second request; tapping off and
        // on again within that time does not, because the final wish equals the one sent.
        op->on = wish;
        // The earlier caller's wish is superseded: it returns without error.
        std::exchange(op->done, done).complete();
    }
    _watches->putReactionWish(message.roomId, message.id, emoji, wish);
    co_await done;
}

// Sends the op's wish until the latest one has been tried, then completes the newest caller. It
// holds its own reference to the op, so the op outlives its removal from the map.
QCoro::Task<void> MirtChatMessageActions::runReact(qint64 roomId, QString messageId, QString emoji,
                                               std::shared_ptr<ReactOp> op) {
    const auto self = shared_from_this();
    // The database answers in call order: once this read is back, every call made in the same
    // turn as the first has recorded its wish, and they all become one request.
    co_await mirtCapture(_s->db.messageById(messageId));

    // Overwritten by each attempt: a failure that is followed by a newer wish is forgotten, and
    // the last attempt decides the result.
    std::exception_ptr error;
    for (;;) {
        const bool wish = op->on;
        // No request goes out after disposal, but the settling step is still tried so that the op
        // can leave the map.
        if (_s->disposed) {
            error = std::make_exception_ptr(MirtChatDisposed());
        } else {
            auto attempt = mirtCapture(postReaction(messageId, emoji, wish));
            const auto outcome = co_await std::move(attempt);
            error = outcome.error;
        }
        std::function<QCoro::Task<bool>()> settle = [self, roomId, messageId, emoji, op, wish,
                                                     ok = !error] {
            return self->settleReaction(roomId, messageId, emoji, op, wish, ok);
        };
        auto settling = mirtCapture(_s->runSerial<bool>(std::move(settle)));
        const auto settled = co_await std::move(settling);
        if (settled.error) {
            // The request's own error takes precedence over the failure to settle.
            if (!error) error = settled.error;
            // The op never settles now: a later wish must start a runner of its own.
            const auto key = std::make_pair(messageId, emoji);
            // The entry is compared with this op first, so that another op under the same key
            // keeps its record and its wish.
            if (_reactOps.value(key) == op) {
                _reactOps.remove(key);
                _watches->dropReactionWish(roomId, messageId, emoji);
            }
            break;
        }
        if (!settled.value.value_or(false)) break;
    }
    // op->done belongs to the latest caller by now; react completed the earlier ones when it
    // replaced their wishes.
    if (!error) {
        op->done.complete();
        co_return;
    }
    // A request cut by the disposal reads as the disposal, which screens ignore.
    if (_s->disposed) error = std::make_exception_ptr(MirtChatDisposed());
    // The room is recorded before the error is delivered, so a caller reacting to the error finds
    // it already listed.
    if (isNotFriendAnswer(error)) _s->notFriendRooms.add(roomId);
    op->done.completeError(error);
}

QCoro::Task<void> MirtChatMessageActions::postReaction(QString messageId, QString emoji, bool on) {
    const auto self = shared_from_this();
    // The answer is stored as part of the attempt, so a failed write counts as a failed attempt
    // too. Waiting for that write also lets settleReaction read the updated reactions.
    const MirtMessageView updated = co_await _s->api->react(messageId, MirtReactBody{emoji, on}, _s->cancel);
    std::function<QCoro::Task<void>()> apply = [self, updated] { return self->_applier->applyUpdate(updated); };
    co_await _s->runSerial<void>(std::move(apply));
}

// Serial step after each attempt. True asks runReact for another round; false means this op is
// finished.
QCoro::Task<bool> MirtChatMessageActions::settleReaction(qint64 roomId, QString messageId, QString emoji,
                                                     std::shared_ptr<ReactOp> op, bool wish,
                                                     bool ok) {
    std::optional<MirtMessageView> stored;
    if (ok) stored = co_await _s->db.messageById(messageId);
    // A newer wish came while this one was on its way: send that one.
    if (op->on != wish) co_return true;
    const auto key = std::make_pair(messageId, emoji);
    if (_reactOps.value(key) != op) co_return false;
    _reactOps.remove(key);
    // Settled as shown: the stored copy's own change redraws the room, without a flash of the
    // old reactions in between.
    const bool shown = ok && stored && mirtReactionHas(stored->reactions, emoji, _s->me.id) == wish;
    // A failed request, or a stored copy that disagrees with the wish, makes shown false and the
    // last argument true. When the stored copy matches, the argument is false.
    _watches->dropReactionWish(roomId, messageId, emoji, !shown);
    co_return false;
}

// ---- to-do changes ----

QCoro::Task<MirtMessageView> MirtChatMessageActions::setTodo(QString messageId, MirtSetTodoBody body) {
    if (_s->disposed) throw MirtChatDisposed();
    const auto self = shared_from_this();
    // The body's JSON text serves as its identity: a second call with the same text joins the
    // running change and gets its result, while a different one for the same message is refused as
    // busy.
    const QString key = QString::fromUtf8(mirtJsonText(body.toJson()));
    if (const auto running = _todoChanges.constFind(messageId); running != _todoChanges.cend()) {
        if (running->key != key) throw MirtTodoBusy();
        // The task is copied out before the wait, because the record it comes from is erased when
        // the change ends.
        const auto shared = running->task;
        co_return co_await shared.get();
    }
    const int number = ++_todoChangeNumber;
    // The record goes in before the task exists because a QCoro task starts running at once: the
    // change could end inside the call below and must find its record to remove.
    _todoChanges.insert(messageId, TodoChange{{}, key, number});
    publishBusyTodos();
    SharedTask<MirtMessageView> change(runTodoChange(messageId, body, number));
    // Still running (it removes its own record when it ends).
    if (const auto record = _todoChanges.find(messageId);
        record != _todoChanges.end() && record->number == number) {
        // Reached only if the record is still this call's own. The number tells it from a later
        // change to the same message, which would have a higher one.
        record->task = change;
    }
    co_return co_await change.get();
}

QCoro::Task<MirtMessageView> MirtChatMessageActions::runTodoChange(QString messageId,
                                                               MirtSetTodoBody body, int number) {
    const auto self = shared_from_this();
    // Capturing the failure lets the record be removed and the busy set published on success and
    // failure alike; the error is rethrown after that. Without it, a failed change would leave the
    // to-do busy.
    auto sending = mirtCapture(sendTodo(messageId, std::move(body)));
    auto outcome = co_await std::move(sending);
    if (const auto record = _todoChanges.constFind(messageId);
        record != _todoChanges.cend() && record->number == number) {
        _todoChanges.erase(record);
        publishBusyTodos();
    }
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

QCoro::Task<MirtMessageView> MirtChatMessageActions::sendTodo(QString messageId, MirtSetTodoBody body) {
    const auto self = shared_from_this();
    auto call = mirtCapture(_s->api->setTodo(messageId, std::move(body), _s->cancel));
    auto outcome = co_await std::move(call);
    // Its request was cancelled, or its answer can no longer be stored.
    if (_s->disposed) throw MirtChatDisposed();
    if (outcome.error) {
        // The server's copy first, so that the caller's retry starts from it.
        if (const auto current = conflictCopy(outcome.error)) {
            const MirtMessageView copy = *current;
            std::function<QCoro::Task<void>()> apply = [self, copy] { return self->_applier->applyUpdate(copy); };
            auto applying = mirtCapture(_s->runSerial<void>(std::move(apply)));
            const auto applied = co_await std::move(applying);
            // Failing to store the conflict copy does not hide the conflict: the caller still
            // receives the original error from the rethrow below.
            _s->report(applied.error, u"套用待辦衝突的最新訊息失敗"_s);
        }
        std::rethrow_exception(outcome.error);
    }
    const MirtMessageView updated = *outcome.value;
    std::function<QCoro::Task<void>()> apply = [self, updated] { return self->_applier->applyUpdate(updated); };
    // The write is awaited before returning, and runTodoChange clears the busy record after that,
    // so the to-do stops being busy with its new state already applied.
    co_await _s->runSerial<void>(std::move(apply));
    co_return updated;
}

QSet<QString> MirtChatMessageActions::busyTodoIds() const {
    QSet<QString> ids;
    for (auto it = _todoChanges.cbegin(); it != _todoChanges.cend(); ++it) ids.insert(it.key());
    return ids;
}

// Sends the complete set of busy ids, not a difference, so a listener can replace its old set
// outright.
void MirtChatMessageActions::publishBusyTodos() { _busyTodosChanged.add(busyTodoIds()); }

Stream<QSet<QString>> MirtChatMessageActions::watchTodoBusy() {
    // A weak pointer keeps an open stream from prolonging this object's life. Once the object is
    // gone, a snapshot yields an empty set.
    const std::weak_ptr<MirtChatMessageActions> weakSelf = weak_from_this();
    return mirtSnapshotStream<QSet<QString>, QSet<QString>>(
        _busyTodosChanged.stream(), [](const QSet<QString>&) { return true; }, [weakSelf] {
            const auto self = weakSelf.lock();
            return self ? self->busyTodoIds() : QSet<QString>{};
        });
}

