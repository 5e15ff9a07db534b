// The repository's watches: the conversation: stored messages and outbox rows as one list,
// and the stored rooms passed through.
#include "features/chat/data/mirt_chat_watches.h"

#include "features/chat/data/mirt_snapshot_stream.h"
#include "features/chat/logic/chat_model_utils.h"
#include "features/chat/logic/mirt_reactions.h"
#include "features/chat/logic/tasks/mirt_poll_rules.h"
#include "foundation/records/json_text.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

// One watched conversation. Holds its stream only while listened, so an unlistened watch goes
// with its last Stream handle; the watches keep it weakly to end it at disposal.
struct MirtChatWatches::MessagesWatch {
    StreamSink<QList<ChatMessage>> sink;
    Stream<QList<ChatMessage>> keepAlive;
    Subscription stored;
    Subscription pending;
    Subscription overlay;
    std::optional<QList<MirtMessageView>> lastStored;
    std::optional<QList<PendingRow>> lastPending;
    // lastStored as conversation items with the overlay: kept across outbox changes, which are
    // the frequent ones (every send), and dropped when the stored list or the overlay changes.
    std::optional<QList<ChatMessage>> server;

    void stop() {
        stored.cancel();
        pending.cancel();
        overlay.cancel();
        keepAlive = {};  // last: may release this watch's stream
    }
};

namespace {

QList<ChatMessage> serverItems(const MirtChatWatches& repo, const QList<MirtMessageView>& stored) {
    QList<ChatMessage> server;
    server.reserve(stored.size());
    for (const auto& m : stored) server.append(ChatMessage::fromServer(repo.withReactionOverlay(m)));
    return server;
}

// Both lists, once each source has given one: stored first, by id, then the unsent ones.
QList<ChatMessage> watchedConversation(const MirtChatWatches& repo, const QList<ChatMessage>& server,
                                       const QList<PendingRow>& pending) {
    QList<ChatMessage> outbox;
    outbox.reserve(pending.size());
    for (const auto& row : pending) outbox.append(repo.pendingToChat(row));
    return mergeChatMessages(server, outbox);
}

QList<ChatLocalAttachment> pendingAttachments(const QString& text) {
    QList<ChatLocalAttachment> out;
    const auto list = QJsonDocument::fromJson(text.toUtf8()).array();
    for (const auto& entry : list) {
        try {
            out.append(ChatLocalAttachment::fromJson(entry));
        } catch (const std::exception&) {
            // A damaged entry is left out; the item and its other files still show.
        }
    }
    return out;
}

// The room's snapshot on listen, then again after each change notice of the room.
template <class T>
Stream<T> roomSnapshots(Stream<qint64> changes, qint64 roomId, std::function<T()> snapshot) {
    return mirtSnapshotStream<T, qint64>(
        std::move(changes), [roomId](const qint64& changed) { return changed == roomId; },
        std::move(snapshot));
}

}  // namespace

Stream<QList<MirtMessageView>> MirtChatWatches::watchPins(qint64 roomId) {
    const std::weak_ptr<MirtChatWatches> weakSelf = weak_from_this();
    return roomSnapshots<QList<MirtMessageView>>(_s->pinsChanged.stream(), roomId, [weakSelf, roomId] {
        const auto self = weakSelf.lock();
        return self ? self->pinsOf(roomId) : QList<MirtMessageView>{};
    });
}

Stream<MirtReadMarks> MirtChatWatches::watchReads(qint64 roomId) {
    const std::weak_ptr<MirtChatWatches> weakSelf = weak_from_this();
    return roomSnapshots<MirtReadMarks>(_s->readsChanged.stream(), roomId, [weakSelf, roomId] {
        const auto self = weakSelf.lock();
        return self ? self->cachedReads(roomId) : MirtReadMarks{};
    });
}

ChatMessage MirtChatWatches::pendingToChat(const PendingRow& row) const {
    const auto sticker = MirtPendingSticker::decode(row.sticker);
    const auto emojis = MirtPendingInlineEmoji::decodeList(row.emojis);
    auto attachments = pendingAttachments(row.attachments);

    MirtMessageView m;
    m.id = QString();
    m.roomId = row.roomId;
    m.senderId = _me.id;
    m.senderName = _me.name;
    m.kind = mirtEnumFromWire<MirtMessageKind>(row.kind).value_or(MirtMessageKind::text);
    m.text = row.body;
    for (const auto& a : attachments) {
        if (a.uploaded) m.files.append(*a.uploaded);
    }
    if (row.replyTo) {
        try {
            m.replyTo = MirtReplyRef::fromJson(QJsonDocument::fromJson(row.replyTo->toUtf8()).object());
        } catch (const std::exception&) {
            // shown without its quote
        }
    }
    m.mentions = mirtMentionsFromJson(QJsonDocument::fromJson(row.mentions.toUtf8()).array());
    if (sticker || !emojis.isEmpty()) {
        QJsonObject meta;
        if (sticker) meta.insert(u"sticker"_s, sticker->toJson().toJsonObject());
        if (!emojis.isEmpty()) {
            QJsonArray list;
            for (const auto& e : emojis) list.append(e.toJson().toJsonObject());
            meta.insert(u"emojis"_s, list);
        }
        m.meta = meta;
    }
    m.clientMsgId = row.clientMsgId;
    m.origin = MirtMessageOrigin::local;
    m.createdAt = QDateTime::fromMSecsSinceEpoch(row.createdAt, Qt::UTC).toString(Qt::ISODateWithMs);
    if (row.poll) {
        try {
            m.poll = mirtPollPreview(
                MirtPollInput::fromJson(mirtParseJsonObject(row.poll->toUtf8(), u"poll"_s)), _me.id);
        } catch (const std::exception&) {
            // shown without the poll until it is sent or fails
        }
    }
    m.zavoRefs = mirtZavoRefsDecode(row.zavoRefs);

    return {std::move(m), parseChatSendStatus(row.status), row.error, std::move(attachments),
            row.maybeDelivered};
}

Stream<QList<ChatMessage>> MirtChatWatches::watchMessages(qint64 roomId,
                                                             std::optional<QString> floorId) {
    // Synchronous: each list is built inside the source event that caused it.
    StreamController<QList<ChatMessage>> out;
    auto watch = std::make_shared<MessagesWatch>();
    watch->sink = out.sink();
    if (_s->disposed) {
        out.close();
        return out.stream();
    }
    std::erase_if(_watches, [](const auto& w) { return w.expired(); });
    _watches.push_back(watch);

    const std::weak_ptr<MirtChatWatches> weakSelf = weak_from_this();
    const std::weak_ptr<MessagesWatch> weakWatch = watch;
    const auto emit = [weakSelf, weakWatch] {
        const auto w = weakWatch.lock();
        const auto self = weakSelf.lock();
        if (!w || !self || !w->lastStored || !w->lastPending) return;
        if (!w->server) w->server = serverItems(*self, *w->lastStored);
        w->sink.add(watchedConversation(*self, *w->server, *w->lastPending));
    };
    const auto fail = [weakWatch](std::exception_ptr error) {
        if (const auto w = weakWatch.lock()) w->sink.addError(std::move(error));
    };
    // The listen hook owns the watch; the watch holds the stream back only while listened.
    out.setOnListen([watch, weakSelf, weakWatch, roomId, floorId, emit, fail](auto) {
        const auto& w = watch;
        const auto self = weakSelf.lock();
        if (!self || self->_s->disposed || w->stored.isActive()) return;
        w->keepAlive = w->sink.stream();
        w->stored = self->_db.watchMessagesFrom(roomId, floorId)
                        .listen(
                            [weakWatch, emit](const QList<MirtMessageView>& list) {
                                if (const auto w = weakWatch.lock()) {
                                    w->lastStored = list;
                                    w->server.reset();
                                }
                                emit();
                            },
                            fail);
        w->pending = self->_db.watchPending(roomId).listen(
            [weakWatch, emit](const QList<PendingRow>& rows) {
                if (const auto w = weakWatch.lock()) w->lastPending = rows;
                emit();
            },
            fail);
        // The overlay has its value at once: any change of this room's wishes rebuilds the list.
        w->overlay = self->_overlayChanged.stream().listen([roomId, weakWatch, emit](qint64 changed) {
            if (changed != roomId) return;
            if (const auto w = weakWatch.lock()) w->server.reset();
            emit();
        });
    });
    out.setOnCancel([weakWatch] {
        if (const auto w = weakWatch.lock(); w && !w->sink.hasListeners()) w->stop();
    });
    return out.stream();
}

void MirtChatWatches::putReactionWish(qint64 roomId, const QString& messageId,
                                         const QString& emoji, bool on) {
    auto& wishes = _reactOverlay[messageId];
    const auto it = std::find_if(wishes.begin(), wishes.end(),
                                 [&](const auto& wish) { return wish.first == emoji; });
    if (it != wishes.end()) {
        it->second = on;
    } else {
        wishes.append({emoji, on});
    }
    _overlayChanged.add(roomId);
}

void MirtChatWatches::dropReactionWish(qint64 roomId, const QString& messageId,
                                          const QString& emoji, bool announce) {
    const auto found = _reactOverlay.find(messageId);
    if (found == _reactOverlay.end()) return;
    const auto removed = found->removeIf([&](const auto& wish) { return wish.first == emoji; });
    if (found->isEmpty()) _reactOverlay.erase(found);
    if (removed > 0 && announce) _overlayChanged.add(roomId);
}

MirtMessageView MirtChatWatches::withReactionOverlay(MirtMessageView message) const {
    const auto found = _reactOverlay.constFind(message.id);
    if (found == _reactOverlay.cend() || message.isRecalled()) return message;
    for (const auto& [emoji, on] : *found) {
        // A wish that would add a 21st emoji kind is skipped.
        if (auto change = mirtApplyReaction(message.reactions, _me.id, emoji, on)) {
            message.reactions = std::move(change->reactions);
        }
    }
    return message;
}

void MirtChatWatches::endWatches() {
    _overlayChanged.close();
    for (const auto& weak : std::exchange(_watches, {})) {
        if (const auto w = weak.lock()) {
            w->sink.close();
            w->stop();
        }
    }
}

// ---- stored rooms and the connection ----

// One pass-through of a database watch. The database's streams live while listened, so without
// this a provider over them would outlive the repository.
struct MirtChatWatches::StoredWatch {
    virtual ~StoredWatch() = default;
    virtual void end() = 0;
};

template <class T>
struct MirtChatWatches::StoredPassThrough final : StoredWatch {
    StreamSink<T> sink;
    Stream<T> keepAlive;  // held only while listened
    Subscription source;
    std::optional<T> last;
    bool ended = false;

    void stop() {
        source.cancel();
        last.reset();
        keepAlive = {};  // last: may release this watch's stream
    }
    void end() override {
        if (ended) return;
        ended = true;
        sink.close();
        stop();
    }
};

template <class T>
Stream<T> MirtChatWatches::untilDisposed(Stream<T> source, std::function<T()> first) {
    StreamController<T> out;
    auto watch = std::make_shared<StoredPassThrough<T>>();
    watch->sink = out.sink();
    if (_s->disposed) {
        out.close();
        return out.stream();
    }
    std::erase_if(_storedWatches, [](const auto& w) { return w.expired(); });
    _storedWatches.push_back(watch);
    const std::weak_ptr<StoredPassThrough<T>> weakWatch = watch;
    // The listen hook owns the watch; the watch holds the stream back only while listened.
    out.setOnListen([watch, weakWatch, source, first](auto sendToNew) {
        if (watch->ended) return;
        if (first) sendToNew(first());
        if (watch->source.isActive()) {
            // A later listener starts from the value the first one has.
            if (!first && watch->last) sendToNew(*watch->last);
            return;
        }
        watch->keepAlive = watch->sink.stream();
        watch->source = source.listen(
            [weakWatch](const T& value) {
                if (const auto w = weakWatch.lock()) {
                    w->last = value;
                    w->sink.add(value);
                }
            },
            [weakWatch](std::exception_ptr error) {
                if (const auto w = weakWatch.lock()) w->sink.addError(std::move(error));
            },
            [weakWatch] {
                if (const auto w = weakWatch.lock()) w->end();
            });
    });
    out.setOnCancel([weakWatch] {
        if (const auto w = weakWatch.lock(); w && !w->sink.hasListeners()) w->stop();
    });
    return out.stream();
}

Stream<QList<MirtRoomView>> MirtChatWatches::watchRooms() {
    return untilDisposed(_db.watchRooms());
}

Stream<std::optional<MirtRoomView>> MirtChatWatches::watchRoom(qint64 roomId) {
    return untilDisposed(_db.watchRoom(roomId));
}

Stream<MirtConnState> MirtChatWatches::watchConnState() {
    const std::weak_ptr<MirtChatWatches> weakSelf = weak_from_this();
    return untilDisposed(_s->socket->states(), std::function<MirtConnState()>([weakSelf] {
                             const auto self = weakSelf.lock();
                             return self ? self->_s->socket->state() : MirtConnState::offline;
                         }));
}

void MirtChatWatches::endStoredWatches() {
    for (const auto& weak : std::exchange(_storedWatches, {})) {
        if (const auto w = weak.lock()) w->end();
    }
}

MirtChatWatches::MirtChatWatches(std::shared_ptr<MirtChatShared> shared)
    : _s(std::move(shared)), _db(_s->db), _me(_s->me) {}

void MirtChatWatches::dispose() {
    endWatches();
    endStoredWatches();
}
