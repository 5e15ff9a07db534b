/*
 * Answers the chat HTTP routes and pushes the resulting changes to members' sockets. A request is
 * first turned into a caller, then checked for room membership, then validated in full before the
 * store is written; refusals leave as thrown DevHttpErrors. New messages go through store(), which
 * gives them their time and id, and are then rendered by DevViews both for the HTTP answer and for
 * the frames the hub sends. Files travel separately: an upload creates a record bound to a room, a
 * later send attaches it to a message, and signed addresses serve its bytes.
 */
#include "devserver/chat/dev_chat.h"

#include "devserver/auth/dev_sessions.h"
#include "devserver/chat/dev_chat_actions.h"
#include "devserver/chat/dev_friends.h"
#include "devserver/http/dev_router.h"
#include "devserver/socket/dev_socket_hub.h"
#include "devserver/socket/frames.h"
#include "devserver/store/dev_views.h"
#include "features/chat/models/mirt_id.h"
#include "features/chat/models/mirt_inline_emoji.h"
#include "features/chat/models/protocol/mirt_chat_results.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/records/wire_values.h"

#include <QtCore/QJsonArray>
#include <QtCore/QSet>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Kinds a client may name without any hook being set. Polls and stickers are let in separately by
// send, and "system" is absent, so a client cannot send a message that looks like one from
// postSystem.
const QStringList kSendKinds = {u"text"_s, u"image"_s, u"video"_s, u"audio"_s, u"file"_s};

// A message id from the wire as a stored id: valid ids beyond the 64-bit range count as the
// largest one.
std::optional<qint64> storedId(const QString& text) {
    const auto value = parseMirtId(text);
    if (!value) return std::nullopt;
    // The comparison is made in MirtIdValue before the narrowing cast, so 9223372036854775808
    // becomes 9223372036854775807 instead of wrapping to a negative id.
    return *value > static_cast<MirtIdValue>(std::numeric_limits<qint64>::max())
               ? std::numeric_limits<qint64>::max()
               : static_cast<qint64>(*value);
}

// A missing key, null and [] all come back as an empty array, so callers cannot tell them apart. A
// value of another type is refused with the key in the text.
QJsonArray optionalArray(const QJsonObject& o, const QString& key) {
    const auto v = o.value(key);
    if (v.isUndefined() || v.isNull()) return {};
    if (!v.isArray()) throw devBadRequest(u"欄位格式錯誤："_s + key);
    return v.toArray();
}

// The service answers a send and a read mark with "success": true beside "data"; the
// notification actions look for it.
DevResponse chatWithSuccess(DevResponse response) {
    // Works on the serialized bytes: {"data":{...}} becomes {"success":true,"data":{...}}. The
    // match is exact, so a body written with a space after the brace, or with another first key,
    // passes through unchanged.
    if (response.body.startsWith("{\"data\"")) response.body.insert(1, "\"success\":true,");
    return response;
}

}  // namespace

// Store, views, hub and clock are kept as references and must outlive this object.
DevChat::DevChat(DevStore& store, DevViews& views, DevSocketHub& hub, MirtClock& clock,
                 Options options)
    : _store(store), _views(views), _hub(hub), _clock(clock), _options(options) {}

// The handlers capture this, so the DevChat must live as long as the router can call them. The
// authenticate function is copied into each handler that needs it.
void DevChat::registerRoutes(DevRouter& router, Authenticate auth) {
    const auto roomOf = [](const DevRequest& r) { return devParseId(r.params.at(0), u"roomId"_s); };
    router.add("GET", u"/api/mirt/rooms"_s, [this, auth](const DevRequest& r) {
        return listRooms(auth(r));
    });
    router.add("POST", u"/api/mirt/rooms"_s, [this, auth](const DevRequest& r) {
        return createRoom(auth(r), r);
    });
    router.add("GET", u"/api/mirt/rooms/{roomId}"_s, [this, auth, roomOf](const DevRequest& r) {
        // Authentication is a statement of its own because C++ does not fix the order in which
        // arguments are evaluated. This way a request with both a bad session and a bad room id
        // fails on the session first; the other room routes do the same.
        const auto caller = auth(r);
        return roomDetail(caller, roomOf(r));
    });
    router.add("GET", u"/api/mirt/rooms/{roomId}/messages"_s,
               [this, auth, roomOf](const DevRequest& r) {
                   const auto caller = auth(r);
                   return page(caller, roomOf(r), r);
               });
    router.add("POST", u"/api/mirt/rooms/{roomId}/messages"_s,
               [this, auth, roomOf](const DevRequest& r) {
                   const auto caller = auth(r);
                   return chatWithSuccess(send(caller, roomOf(r), r));
               });
    router.add("POST", u"/api/mirt/rooms/{roomId}/read"_s, [this, auth, roomOf](const DevRequest& r) {
        const auto caller = auth(r);
        return chatWithSuccess(read(caller, roomOf(r), r));
    });
    router.add("POST", u"/api/mirt/files"_s, [this, auth](const DevRequest& r) {
        return upload(auth(r), r);
    });
    // Signed addresses stand on their own: image loaders fetch them without a bearer token.
    router.add("GET", u"/api/mirt/files/{fileId}"_s, [this](const DevRequest& r) { return download(r); });
    router.add("GET", u"/api/mirt/files/{fileId}/play"_s, [this](const DevRequest& r) { return downloadPlay(r); });
}

DevRoom DevChat::memberRoom(qint64 roomId, qint64 userId) {
    auto room = _store.room(roomId);
    if (!room) throw DevHttpError(404, u"找不到聊天室"_s, u"mirt-room-not-found"_s);
    if (!_store.member(roomId, userId)) {
        throw DevHttpError(403, u"你不是這個聊天室的成員"_s, u"mirt-not-member"_s);
    }
    return *room;
}

DevResponse DevChat::listRooms(const DevCaller& caller) {
    // Fetched once before the loop instead of per room. A room without an entry gets the default
    // value from value().
    const auto unread = _store.unreadCounts(caller.userId);
    QList<MirtRoomView> rooms;
    for (const auto& room : _store.roomsOf(caller.userId)) {
        rooms.append(_views.room(room, caller.userId, unread.value(room.id)));
    }
    return devDataList(rooms);
}

DevResponse DevChat::createRoom(const DevCaller& caller, const DevRequest& request) {
    const QJsonObject body = devJsonBody(request);
    const QString type = devRequiredText(body, u"type"_s);
    // Read once, so the room's creation time and the check of archiveAt use the same moment.
    const qint64 now = _clock.nowMs();
    qint64 roomId = 0;
    if (type == u"direct"_s) {
        const qint64 peer = devRequiredInteger(body, u"userId"_s);
        if (peer == caller.userId) throw devBadRequest(u"不能和自己建立對話"_s);
        if (!_store.user(peer)) throw DevHttpError(404, u"找不到這位使用者"_s, u"mirt-user-not-found"_s);
        // Asking again for the same pair returns the room they already have. This return also
        // skips the fan-out below, since nothing changed for the members.
        if (const auto existing = _store.directRoomBetween(caller.userId, peer)) {
            return devData(_views.room(*_store.room(*existing), caller.userId));
        }
        // The room and both memberships are written together, so no direct room is left with only
        // one side. roomId is set inside because the member rows need it, and the fan-out after
        // the branches uses it too.
        _store.transaction([&] {
            roomId = _store.insertRoom(DevRoom{0, u"direct"_s, {}, std::nullopt, now, false, std::nullopt});
            _store.addMember(DevMember{roomId, caller.userId, u"member"_s, 0});
            _store.addMember(DevMember{roomId, peer, u"member"_s, 0});
        });
    } else if (type == u"group"_s) {
        const QString name = devRequiredText(body, u"name"_s).trimmed();
        if (name.isEmpty()) throw devBadRequest(u"群組名稱不可空白"_s);
        // Counts code points, not UTF-16 units: an emoji outside the basic plane counts as one
        // here, while size() on the QString would count two.
        if (name.toUcs4().size() > kDevMaxGroupName) throw devBadRequest(u"群組名稱不可超過 100 字"_s);
        QList<qint64> memberIds;
        QSet<qint64> seen;
        for (const auto& v : optionalArray(body, u"memberIds"_s)) {
            // toInteger gives -1 for a string or for 2.5, which the id <= 0 test then refuses
            // along with zero and negative ids.
            const qint64 id = v.toInteger(-1);
            if (!v.isDouble() || id <= 0 || static_cast<double>(id) != v.toDouble()) {
                throw devBadRequest(u"欄位格式錯誤：memberIds"_s);
            }
            // The caller and repeats are dropped silently: caller 7 sending [7, 9, 9] leaves [9].
            // The caller is added later as owner, so keeping the id here would add that member
            // twice.
            if (id != caller.userId && !seen.contains(id)) {
                seen.insert(id);
                memberIds.append(id);
            }
        }
        // Counted before anyone is looked up, so an oversized list costs no lookups.
        if (memberIds.size() > kDevMaxGroupMembers - 1) {
            // The limit is one lower than kDevMaxGroupMembers because the caller takes a place
            // too.
            throw devBadRequest(u"群組成員不可超過 %1 人"_s.arg(kDevMaxGroupMembers));
        }
        // Each invited member is checked before the transaction opens, so one refusal means no
        // room is created. A deleted account gets the same answer as an unknown one.
        for (const qint64 id : std::as_const(memberIds)) {
            if (!_store.user(id) || _store.isDeleted(id)) {
                throw DevHttpError(404, u"找不到這位使用者"_s, u"mirt-user-not-found"_s);
            }
            devEnsureMayInvite(_store, caller, id);
        }
        const bool temporary = devOptionalBool(body, u"temporary"_s).value_or(false);
        auto archiveAt = devOptionalText(body, u"archiveAt"_s);
        // Only a temporary room can archive itself. For others the value is dropped before it is
        // parsed, so even a malformed time is ignored there.
        if (!temporary) archiveAt.reset();
        if (archiveAt) {
            const auto at = mirtParseTime(*archiveAt);
            if (!at) throw devBadRequest(u"archiveAt 不是有效的時間"_s);
            if (at->toMSecsSinceEpoch() <= now) throw devBadRequest(u"自動封存時間必須晚於現在"_s);
        }
        // The "room_created" message is stored in the same transaction, so a group never exists
        // without its first message. It is not sent from here; that waits until the transaction is
        // over.
        _store.transaction([&] {
            roomId = _store.insertRoom(DevRoom{0, u"group"_s, name, std::nullopt, now, temporary, archiveAt});
            _store.addMember(DevMember{roomId, caller.userId, u"owner"_s, 0});
            for (const qint64 id : memberIds) _store.addMember(DevMember{roomId, id, u"member"_s, 0});
            DevMessage created;
            created.roomId = roomId;
            created.kind = u"system"_s;
            created.meta = QJsonObject{{u"event"_s, u"room_created"_s}};
            store(created);
        });
    } else {
        throw devBadRequest(u"type 必須是 direct 或 group"_s);
    }
    // Members get the room before its first message, so the message frame does not refer to a room
    // they have not been told about. A new direct room has no message, and then only the room
    // frame goes out.
    fanOutRoom(roomId);
    if (const auto latest = _store.latestMessage(roomId)) fanOut(_views.message(*latest));
    return devData(_views.room(*_store.room(roomId), caller.userId));
}

DevResponse DevChat::roomDetail(const DevCaller& caller, qint64 roomId) {
    return devData(_views.detail(memberRoom(roomId, caller.userId), caller.userId));
}

DevResponse DevChat::page(const DevCaller& caller, qint64 roomId, const DevRequest& request) {
    // Called for its check alone; the returned room is not needed.
    memberRoom(roomId, caller.userId);
    int limit = 50;
    if (request.hasQuery(u"limit"_s)) {
        const qint64 asked = devParseId(request.queryValue(u"limit"_s), u"limit"_s);
        // A value outside the range is refused, not clamped: 101 is an error and does not become
        // 100. Without the parameter the page size is 50.
        if (asked < 1 || asked > 100) throw devBadRequest(u"limit 必須介於 1 到 100"_s);
        limit = static_cast<int>(asked);
    }
    std::optional<qint64> before;
    if (request.hasQuery(u"before"_s)) {
        // An unreadable mark is an error and is not treated as absent, which would quietly return
        // a different page from the one asked for.
        before = storedId(request.queryValue(u"before"_s));
        if (!before) throw devBadRequest(u"before 不是有效的訊息編號"_s);
    }
    MirtMessagesRes res;
    // The store also fills res.hasMore through the pointer, so this call completes both fields of
    // the answer.
    res.messages = _views.messages(_store.page(roomId, before, limit, &res.hasMore));
    return devData(res);
}

DevResponse DevChat::send(const DevCaller& caller, qint64 roomId, const DevRequest& request) {
    const DevRoom room = memberRoom(roomId, caller.userId);
    devEnsureNotArchived(room, _clock.nowMs());
    // Runs before the body is read and before the lookup of a repeated send, so a retry has to
    // pass the guard as well.
    if (_sendGuard) _sendGuard(caller, room);
    const QJsonObject body = devJsonBody(request);
    const QString clientMsgId = devRequiredText(body, u"clientMsgId"_s);
    if (clientMsgId.isEmpty() || clientMsgId.size() > 128) throw devBadRequest(u"clientMsgId 格式錯誤"_s);

    // A repeated send answers with what was stored the first time.
    if (const auto stored = _store.messageByClientId(caller.userId, clientMsgId)) {
        // Client ids are looked up per sender across rooms. Answering with a message from another
        // room would mislead the client, hence the conflict.
        if (stored->roomId != roomId) {
            throw DevHttpError(409, u"這個 clientMsgId 已用於其他聊天室"_s, u"mirt-client-id-conflict"_s);
        }
        MirtSendRes res;
        res.message = _views.message(*stored);
        res.duplicate = true;
        // Returns without storing or fanning out. The rest of the repeated body is neither checked
        // nor compared with the stored message.
        return devData(res);
    }

    DevMessage message;
    message.roomId = room.id;
    message.senderId = caller.userId;
    message.clientMsgId = clientMsgId;
    message.kind = devRequiredText(body, u"kind"_s);
    // Both flags also require their hook, so without it the kind falls through to the
    // unsupported-kind refusal and the hooks can be called below without further tests.
    const bool isPoll = message.kind == u"poll"_s && _pollMaker;
    const bool isSticker = message.kind == u"sticker"_s && _stickerLookup;
    if (!kSendKinds.contains(message.kind) && !isPoll && !isSticker) {
        throw devBadRequest(u"不支援的訊息類型："_s + message.kind);
    }
    message.text = devOptionalText(body, u"text"_s).value_or(QString());
    QJsonObject pollState;
    if (isPoll) {
        pollState = _pollMaker(body.value(u"poll"_s), caller.userId);
        // The question replaces any text the client sent, so the blank-text check further down
        // also covers a poll with an empty question.
        message.text = pollState.value(u"poll"_s)[u"question"_s].toString();
    } else if (const auto v = body.value(u"poll"_s); !v.isUndefined() && !v.isNull()) {
        throw devBadRequest(u"只有投票訊息可以帶 poll"_s);
    }
    const auto stickerId = devOptionalText(body, u"stickerId"_s);
    if (isSticker) {
        if (!stickerId) throw devBadRequest(u"貼圖訊息需要 stickerId"_s);
        const auto found = _stickerLookup(caller, *stickerId);
        // A sticker from an emoji pack cannot stand as a message of its own; inlineEmojis applies
        // the opposite rule.
        if (!found || found->emoji) throw devBadRequest(u"找不到貼圖"_s);
        message.meta = QJsonObject{{u"sticker"_s, found->json}};
    } else if (stickerId) {
        throw devBadRequest(u"只有貼圖訊息可以帶 stickerId"_s);
    }
    if (const QJsonArray emojis = optionalArray(body, u"emojis"_s); !emojis.isEmpty()) {
        // Since emojis need kind "text", this assignment to meta cannot overwrite the sticker set
        // above.
        if (message.kind != u"text"_s || !_stickerLookup) throw devBadRequest(u"只有文字訊息可以帶表情貼"_s);
        message.meta = QJsonObject{{u"emojis"_s, inlineEmojis(caller, message.text, emojis)}};
    }

    QSet<QString> seenFiles;
    for (const auto& v : optionalArray(body, u"fileIds"_s)) {
        if (!v.isString()) throw devBadRequest(u"欄位格式錯誤：fileIds"_s);
        const auto file = _store.file(v.toString());
        // The file must be the sender's own, uploaded to this room and not yet attached. seenFiles
        // is needed besides messageId because attaching happens only in the transaction below, so
        // an id listed twice would pass the other tests both times.
        if (!file || file->ownerId != caller.userId || file->roomId != roomId || file->messageId ||
            seenFiles.contains(file->id)) {
            throw devBadRequest(u"檔案不存在、已使用或不屬於這個聊天室"_s);
        }
        seenFiles.insert(file->id);
        message.fileIds.append(file->id);
    }
    // Text and polls need text and take no files, stickers take no files, and the remaining kinds
    // need at least one file but may have empty text.
    if (message.kind == u"text"_s || isPoll) {
        if (!message.fileIds.isEmpty()) throw devBadRequest(u"文字訊息不能附加檔案"_s);
        if (message.text.trimmed().isEmpty()) throw devBadRequest(u"訊息內容是空的"_s);
    } else if (isSticker) {
        if (!message.fileIds.isEmpty()) throw devBadRequest(u"貼圖訊息不能附加檔案"_s);
    } else if (message.fileIds.isEmpty()) {
        throw devBadRequest(u"這種訊息需要附加檔案"_s);
    }

    if (const auto replyTo = devOptionalText(body, u"replyToId"_s)) {
        const auto id = storedId(*replyTo);
        const auto quoted = id ? _store.message(*id) : std::nullopt;
        // A reply can only quote a message of the same room, so a quote cannot carry content over
        // from elsewhere.
        if (!quoted || quoted->roomId != roomId) throw devBadRequest(u"找不到要回覆的訊息"_s);
        message.replyToId = quoted->id;
    }
    const QJsonArray mentions = optionalArray(body, u"mentions"_s);
    // Mentions are parsed and written out again, so the stored form is the one the model produces
    // and not the client's raw JSON.
    for (const auto& mention : mirtMentionsFromJson(mentions)) {
        message.mentions.append(mirtToJsonValue(mention.toJson()));
    }
    message.zavoRefs = optionalArray(body, u"zavoRefs"_s);

    // store() must come first because it sets message.id, which the attachments and the poll state
    // refer to. The transaction keeps a message from being stored without its files or state.
    _store.transaction([&] {
        store(message);
        for (const auto& fileId : message.fileIds) _store.attachFile(fileId, message.id);
        if (isPoll) _store.setMessageState(message.id, pollState);
    });
    MirtSendRes res;
    // Rendered after the transaction, when attachments and poll state are in place. The same view
    // serves the sender's answer and the members' frames.
    res.message = _views.message(message);
    fanOut(res.message);
    return devData(res);
}

// Works in three steps: the shape of every entry, then the positions against the whole text, then
// one lookup per sticker. Needs _stickerLookup to be set, which send checks before calling.
QJsonArray DevChat::inlineEmojis(const DevCaller& caller, const QString& text, const QJsonArray& entries) {
    QList<MirtInlineEmojiInput> inputs;
    for (const auto& v : entries) {
        const QJsonObject entry = v.toObject();
        const QJsonValue start = entry.value(u"start"_s);
        const QJsonValue id = entry.value(u"stickerId"_s);
        // An entry that is not an object reads as an empty one and fails here. A start of 1.5
        // fails too, because toInteger() returns 0 for it and the two values differ.
        if (!start.isDouble() || start.toDouble() != double(start.toInteger()) || !id.isString()) {
            throw devBadRequest(u"emojis 格式錯誤"_s);
        }
        inputs.append(MirtInlineEmojiInput{start.toInteger(), id.toString()});
    }
    if (const auto error = mirtInlineEmojiError(text, inputs)) throw devBadRequest(*error);
    QJsonArray out;
    for (const auto& input : std::as_const(inputs)) {
        const auto found = _stickerLookup(caller, input.stickerId);
        if (!found) throw devBadRequest(u"找不到表情貼"_s);
        if (!found->emoji) throw devBadRequest(u"只能使用表情貼"_s);
        QJsonObject stored = found->json;
        // The sticker's JSON is stored in the message with its position added, so a reader of the
        // message needs no further lookup by id.
        stored.insert(u"start"_s, input.start);
        out.append(stored);
    }
    return out;
}

// Fills in createdAt and id on the caller's own object, so use that object afterwards. The id is
// derived from the same time that is stored. Nothing is fanned out here, which lets callers run it
// inside a transaction and notify afterwards.
void DevChat::store(DevMessage& message) {
    message.createdAt = _clock.nowMs();
    message.id = _store.nextMessageId(message.createdAt);
    _store.insertMessage(message);
}

MirtMessageView DevChat::post(qint64 roomId, qint64 senderId, const QString& text,
                              const std::optional<QString>& clientMsgId) {
    // Membership is checked here, but unlike send this path runs neither the archive check nor
    // _sendGuard.
    memberRoom(roomId, senderId);
    if (text.trimmed().isEmpty()) throw devBadRequest(u"訊息內容是空的"_s);
    if (clientMsgId) {
        // A repeated client id returns the stored message without a second insert or frame.
        if (const auto stored = _store.messageByClientId(senderId, *clientMsgId)) {
            return _views.message(*stored);
        }
    }
    DevMessage message;
    message.roomId = roomId;
    message.senderId = senderId;
    message.text = text;
    message.clientMsgId = clientMsgId;
    store(message);
    auto view = _views.message(message);
    fanOut(view);
    return view;
}

// Leaves senderId unset and checks no membership, so the caller must pass a room it has already
// established.
MirtMessageView DevChat::postSystem(qint64 roomId, const QJsonObject& meta) {
    DevMessage message;
    message.roomId = roomId;
    message.kind = u"system"_s;
    message.meta = meta;
    store(message);
    auto view = _views.message(message);
    fanOut(view);
    return view;
}

MirtMessageView DevChat::deliver(qint64 roomId, qint64 senderId, const QString& text, const QJsonObject& meta,
                                 const QJsonObject& state) {
    DevMessage message;
    message.roomId = roomId;
    message.senderId = senderId;
    message.text = text;
    message.meta = meta;
    store(message);
    // The state is keyed by the id that store() just assigned, and is written before the view is
    // built. An empty state writes nothing.
    if (!state.isEmpty()) _store.setMessageState(message.id, state);
    auto view = _views.message(message);
    fanOut(view);
    return view;
}

// Goes to all member ids, the sender's included, so the sender receives the frame besides the HTTP
// answer.
void DevChat::fanOut(const MirtMessageView& message) {
    _hub.sendToUsers(_store.memberIds(message.roomId), devframes::msg(message));
}

void DevChat::fanOutRoom(qint64 roomId) {
    const auto room = _store.room(roomId);
    if (!room) return;
    // The room view is built for one particular member, so it cannot be shared as in fanOut.
    // Offline members are skipped before that work is done.
    for (const qint64 userId : _store.memberIds(roomId)) {
        if (!_hub.isOnline(userId)) continue;
        _hub.sendToUser(userId, devframes::room(roomId, _views.room(*room, userId), false));
    }
}

DevResponse DevChat::read(const DevCaller& caller, qint64 roomId, const DevRequest& request) {
    const QJsonObject body = devJsonBody(request);
    MirtReadRes res;
    res.lastReadId = markRead(caller.userId, roomId, devRequiredText(body, u"lastReadId"_s));
    return devData(res);
}

QString DevChat::markRead(qint64 userId, qint64 roomId, const QString& lastReadId) {
    memberRoom(roomId, userId);
    const auto wanted = storedId(lastReadId);
    if (!wanted) throw devBadRequest(u"lastReadId 不是有效的訊息編號"_s);
    // A mark beyond the newest message stops at it.
    const qint64 target = std::min(*wanted, _store.latestMessageId(roomId).value_or(0));
    // The dereference relies on memberRoom above having found this membership.
    const qint64 before = _store.member(roomId, userId)->lastReadId;
    if (target > before) {
        _store.setLastRead(roomId, userId, target);
        _hub.sendToUsers(_store.memberIds(roomId),
                         devframes::read(roomId, userId, QString::number(target)));
        return QString::number(target);
    }
    return QString::number(before);
}

void DevChat::typing(qint64 userId, qint64 roomId) {
    memberRoom(roomId, userId);
    const auto user = _store.user(userId);
    _hub.sendToUsers(_store.memberIds(roomId),
                     devframes::typing(roomId, userId, user ? user->name : QString()), userId);
}

QList<QByteArray> DevChat::catchUp(qint64 userId, const std::optional<QString>& since) {
    // Without a mark the client runs its own full resync after "ready".
    if (!since) return {};
    const auto from = storedId(*since);
    // A mark this server never handed out is a lost position.
    if (!from || *from > _store.lastMessageId()) return {devframes::resync()};
    // Asks for one more than the limit to detect overflow without counting: with a limit of 500 it
    // requests 501, so 500 missed messages are sent as a backlog and a 501st turns the answer into
    // a resync.
    const auto missed = _store.messagesAfter(userId, *from, _options.backlogLimit + 1);
    if (missed.size() > _options.backlogLimit) return {devframes::resync()};
    // With nothing missed this is still one frame, holding an empty list.
    return {devframes::backlog(_views.messages(missed))};
}

DevResponse DevChat::upload(const DevCaller& caller, const DevRequest& request) {
    // The request body is the file's raw bytes, so room, name and duration come from the query and
    // the type from the header.
    if (!request.hasQuery(u"roomId"_s)) throw devBadRequest(u"缺少欄位 roomId"_s);
    const qint64 roomId = devParseId(request.queryValue(u"roomId"_s), u"roomId"_s);
    memberRoom(roomId, caller.userId);
    const QString name = request.queryValue(u"name"_s).trimmed();
    if (name.isEmpty() || name.size() > 255) throw devBadRequest(u"檔案名稱格式錯誤"_s);
    std::optional<qint64> durationMs;
    if (request.hasQuery(u"durationMs"_s)) {
        durationMs = devParseId(request.queryValue(u"durationMs"_s), u"durationMs"_s);
    }
    QString mime = QString::fromLatin1(request.header("content-type")).trimmed();
    // The type decides both the size limit and the file's kind below, so it needs a value even
    // when the header is missing.
    if (mime.isEmpty()) mime = u"application/octet-stream"_s;
    const qint64 size = request.body.size();
    if (size < 1) throw devBadRequest(u"檔案是空的"_s);
    if (const auto tooLarge = devFileTooLargeText(mime, size)) {
        throw DevHttpError(413, *tooLarge, u"mirt-file-too-large"_s);
    }
    // messageId is left unset, marking the file as unused; send accepts it only in that state and
    // only for this room and owner.
    DevFile file;
    file.id = devRandomToken(16);
    file.ownerId = caller.userId;
    file.roomId = roomId;
    file.kind = devFileKindOfMime(mime);
    file.name = name;
    file.mime = mime;
    file.size = size;
    file.durationMs = durationMs;
    file.createdAt = _clock.nowMs();
    _store.insertFile(file, request.body);
    MirtUploadRes res;
    res.file = _views.file(file);
    return devData(res);
}

DevResponse DevChat::download(const DevRequest& request) {
    const QString fileId = request.params.at(0);
    // The address is checked before the store is asked, so a wrong signature gets 403 whether or
    // not the file exists.
    switch (_views.checkFileUrl(fileId, request.queryValue(u"exp"_s), request.queryValue(u"sig"_s))) {
        case DevViews::UrlCheck::invalid:
            throw DevHttpError(403, u"檔案連結無效"_s, u"mirt-url-invalid"_s);
        case DevViews::UrlCheck::expired:
            throw DevHttpError(403, u"檔案連結已逾時"_s, u"mirt-url-expired"_s);
        case DevViews::UrlCheck::valid:
            break;
    }
    const auto file = _store.file(fileId);
    if (!file) throw DevHttpError(404, u"找不到檔案"_s, u"mirt-file-not-found"_s);
    return fileBody(*file, request);
}

// The converted form of a video. This server converts nothing: once "ready", the play address
// serves the upload itself; before that it is not there yet.
DevResponse DevChat::downloadPlay(const DevRequest& request) {
    const QString fileId = request.params.at(0);
    // Checks the signature against playSigned(fileId), not the bare id that download uses.
    switch (_views.checkFileUrl(DevViews::playSigned(fileId), request.queryValue(u"exp"_s),
                                request.queryValue(u"sig"_s))) {
        case DevViews::UrlCheck::invalid:
            throw DevHttpError(403, u"檔案連結無效"_s, u"mirt-url-invalid"_s);
        case DevViews::UrlCheck::expired:
            throw DevHttpError(403, u"檔案連結已逾時"_s, u"mirt-url-expired"_s);
        case DevViews::UrlCheck::valid:
            break;
    }
    const auto file = _store.file(fileId);
    if (!file) throw DevHttpError(404, u"找不到檔案"_s, u"mirt-file-not-found"_s);
    // No recorded answer counts as not ready. The separate code lets a client tell a video still
    // being converted from a missing file, though both are 404.
    if (!_store.filePlayReady(fileId).value_or(false)) {
        throw DevHttpError(404, u"影片轉檔中"_s, u"mirt-file-converting"_s);
    }
    return fileBody(*file, request);
}

DevResponse DevChat::fileBody(const DevFile& file, const DevRequest& request) {
    // The record outlives removed bytes, so a validly signed address learns the file is gone.
    const auto bytes = _store.fileBytes(file.id);
    if (!bytes) throw DevHttpError(410, u"檔案已過期"_s, u"mirt-file-gone"_s);
    DevResponse r;
    r.contentType = file.mime.toLatin1();
    r.headers.append(std::make_pair(QByteArray("Cache-Control"), QByteArray("private, max-age=3600")));
    // Players read videos by ranges and refuse a source that cannot seek.
    r.headers.append(std::make_pair(QByteArray("Accept-Ranges"), QByteArray("bytes")));
    const qint64 size = bytes->size();
    // The headers set so far go out with each of the three outcomes: unsatisfiable, partial and
    // whole.
    const auto range = devByteRange(request.header("range"), size);
    if (range.kind == DevByteRange::Kind::unsatisfiable) {
        r.status = 416;
        r.headers.append(std::make_pair(QByteArray("Content-Range"), "bytes */" + QByteArray::number(size)));
        return r;
    }
    if (range.kind == DevByteRange::Kind::part) {
        r.status = 206;
        // Both ends of the range are inclusive, hence the + 1: first 2 and last 5 of ten bytes
        // give mid(2, 4) and the header "bytes 2-5/10".
        r.body = bytes->mid(range.first, range.last - range.first + 1);
        r.headers.append(std::make_pair(QByteArray("Content-Range"),
                                        "bytes " + QByteArray::number(range.first) + '-' +
                                            QByteArray::number(range.last) + '/' + QByteArray::number(size)));
        return r;
    }
    r.body = *bytes;
    return r;
}
