/*
 * Changes chat messages that are already stored, pins them in their room, and manages each user's
 * own room categories. A message route goes through writableMessage for the id, membership and
 * archive checks, builds a small JSON patch and hands it to changed, which merges it into the
 * stored state and pushes the new view to the room's members. Pins and categories are written
 * through store calls of their own, and the whole new list is pushed instead of a difference.
 * Refusals come before the first write, so a rejected request leaves the store as it was.
 */
#include "devserver/chat/dev_chat_actions.h"

#include "devserver/http/dev_router.h"
#include "devserver/socket/dev_socket_hub.h"
#include "devserver/store/dev_views.h"
#include "features/chat/models/mirt_id.h"
#include "features/chat/models/mirt_room_category.h"
#include "features/chat/models/protocol/mirt_chat_results.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/records/json_text.h"
#include "foundation/text/text.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <QtCore/QHash>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Counts the different emoji on one message, not the users behind them.
constexpr int kMaxReactionKinds = 20;
// A sender may edit or recall a message for a day; a group's owner and admins recall their own
// at any time.
constexpr qint64 kChangeWindowMs = 24LL * 60 * 60 * 1000;
// Compared with mirtCodePointCount, so a character stored as a surrogate pair counts once.
constexpr qsizetype kMaxEditCodePoints = 20000;
constexpr int kMaxCategoryName = 20;

QJsonValue view(const MirtMessageView& message) { return mirtToJsonValue(message.toJson()); }

QByteArray frame(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// The user id is part of the key so that each user has an entry of their own: user 7 gets
// "uncategorizedAfter:7".
QString uncategorizedKey(qint64 userId) { return u"uncategorizedAfter:"_s + QString::number(userId); }

// The client's record of a category leaves out the owning user, since categories are sent to their
// owner alone.
MirtRoomCategoryView categoryView(const DevCategory& c) {
    MirtRoomCategoryView v;
    v.id = c.id;
    v.name = c.name;
    v.sort = c.sort;
    return v;
}

// Trims the ends and folds inner runs of whitespace into one space, so "  Work   A " becomes "Work
// A". Creating and renaming both do this before the length and duplicate checks, so names that
// differ just in spacing collide.
QString normalizedName(const QString& name) {
    return name.simplified();
}

}  // namespace

void devEnsureNotArchived(const DevRoom& room, qint64 nowMs) {
    if (!room.temporary || !room.archiveAt) return;
    const auto at = QDateTime::fromString(*room.archiveAt, Qt::ISODateWithMs);
    // The archive moment itself already counts as archived. A time that cannot be parsed leaves
    // the room open.
    if (at.isValid() && at.toMSecsSinceEpoch() <= nowMs) {
        throw DevHttpError(409, u"此聊天室已封存"_s, u"mirt-room-archived"_s);
    }
}

// The four collaborators are held by reference and must outlive this object.
DevChatActions::DevChatActions(DevStore& store, DevViews& views, DevSocketHub& hub, MirtClock& clock)
    : _store(store), _views(views), _hub(hub), _clock(clock) {}

void DevChatActions::registerRoutes(DevRouter& router, DevChat::Authenticate auth) {
    // Turns a member function into a route handler that authenticates first. The reference to the
    // router is used just while registerRoutes runs.
    const auto route = [&router, auth, this](const QByteArray& method, const QString& path,
                                             DevResponse (DevChatActions::*fn)(const DevCaller&,
                                                                               const DevRequest&)) {
        // This handler is kept after registerRoutes returns, so it copies auth and fn. It also
        // holds this, so the object must live as long as the router may call it.
        router.add(method, path, [this, auth, fn](const DevRequest& r) {
            const auto caller = auth(r);
            return (this->*fn)(caller, r);
        });
    };
    route("PATCH", u"/api/mirt/messages/{messageId}"_s, &DevChatActions::edit);
    route("POST", u"/api/mirt/messages/{messageId}/recall"_s, &DevChatActions::recall);
    route("PUT", u"/api/mirt/messages/{messageId}/reaction"_s, &DevChatActions::react);
    route("PUT", u"/api/mirt/messages/{messageId}/todo"_s, &DevChatActions::setTodo);
    route("PUT", u"/api/mirt/messages/{messageId}/files/{fileId}/rotation"_s, &DevChatActions::rotateFile);
    // Pinning and unpinning share one method with an extra flag, which does not fit the member
    // pointer that route takes.
    router.add("POST", u"/api/mirt/rooms/{roomId}/pins"_s, [this, auth](const DevRequest& r) {
        const auto caller = auth(r);
        return pin(caller, r, true);
    });
    router.add("DELETE", u"/api/mirt/rooms/{roomId}/pins/{messageId}"_s, [this, auth](const DevRequest& r) {
        const auto caller = auth(r);
        return pin(caller, r, false);
    });
    // The two GET routes need the caller but nothing from the request, so they are registered
    // directly too.
    router.add("GET", u"/api/mirt/categories"_s, [this, auth](const DevRequest& r) {
        return categoryList(auth(r));
    });
    router.add("GET", u"/api/mirt/categories/order"_s, [this, auth](const DevRequest& r) {
        return categoryOrder(auth(r));
    });
    route("PUT", u"/api/mirt/categories/order"_s, &DevChatActions::reorderCategories);
    route("POST", u"/api/mirt/categories"_s, &DevChatActions::createCategory);
    route("PATCH", u"/api/mirt/categories/{categoryId}"_s, &DevChatActions::renameCategory);
    route("DELETE", u"/api/mirt/categories/{categoryId}"_s, &DevChatActions::deleteCategory);
}

// Common entry check of the message routes; it returns a copy of the stored message. Recall state
// is not checked here, because unpinning a recalled message is still allowed; callers that care
// check it themselves.
DevMessage DevChatActions::writableMessage(const DevCaller& caller, const QString& idText) {
    const auto id = parseMirtId(idText);
    // The store's ids are signed 64-bit, so a larger id is refused before the cast below could
    // change its value.
    if (!id || *id > static_cast<MirtIdValue>(std::numeric_limits<qint64>::max())) {
        throw devBadRequest(u"訊息編號格式錯誤"_s);
    }
    auto message = _store.message(static_cast<qint64>(*id));
    if (!message) throw DevHttpError(404, u"找不到訊息"_s, u"mirt-message-not-found"_s);
    const auto room = _store.room(message->roomId);
    // Someone outside the room gets the same 404 as for an id that does not exist, so the answer
    // does not tell the two apart.
    if (!room || !_store.member(room->id, caller.userId)) {
        throw DevHttpError(404, u"找不到訊息"_s, u"mirt-message-not-found"_s);
    }
    // Comes after the membership check, so only members learn that the room is archived.
    devEnsureNotArchived(*room, _clock.nowMs());
    return *message;
}

// The patch works per top-level key: keys it leaves out keep their stored value, and keys it names
// are replaced whole. Callers must therefore pass complete arrays and objects, not just the
// changed entry. A null value is stored as null and does not remove the key.
DevResponse DevChatActions::changed(const DevMessage& message, const QJsonObject& state) {
    QJsonObject merged = _store.messageState(message.id);
    for (auto it = state.begin(); it != state.end(); ++it) merged.insert(it.key(), it.value());
    _store.setMessageState(message.id, merged);
    MirtMessageRes res;
    // Built after the state is saved, so that the answer and the pushed frame both show the
    // change.
    res.message = _views.message(message);
    _hub.sendToUsers(_store.memberIds(message.roomId),
                     frame({{u"type"_s, u"update"_s}, {u"message"_s, view(res.message)}}));
    return devData(res);
}

// Replaces the text and mentions of the caller's own text message. Sender, recall, kind and age
// are settled before the body is read, so those refusals win over a malformed body.
DevResponse DevChatActions::edit(const DevCaller& caller, const DevRequest& request) {
    const auto message = writableMessage(caller, request.params.at(0));
    const auto current = _views.message(message);
    if (message.senderId != caller.userId) {
        throw DevHttpError(403, u"只能編輯自己的訊息"_s, u"mirt-not-sender"_s);
    }
    if (current.recalledAt) throw DevHttpError(409, u"訊息已收回"_s, u"mirt-message-recalled"_s);
    if (message.kind != u"text"_s) throw devBadRequest(u"只能編輯文字訊息"_s);
    // The window is half open: 86,399,999 ms after creation an edit still passes, at 86,400,000 ms
    // it is refused.
    if (_clock.nowMs() - message.createdAt >= kChangeWindowMs) {
        throw DevHttpError(403, u"訊息已超過可編輯的時間"_s, u"mirt-edit-expired"_s);
    }
    const QJsonObject body = devJsonBody(request);
    const QString text = devRequiredText(body, u"text"_s);
    // Trimming serves this test alone; the text is stored with its outer whitespace.
    if (text.trimmed().isEmpty()) throw devBadRequest(u"訊息內容是空的"_s);
    if (mirtCodePointCount(text) > kMaxEditCodePoints) throw devBadRequest(u"訊息不可超過 20000 字"_s);
    QJsonArray mentions;
    // Going through the typed record and back stores the mentions in the client's own form instead
    // of copying raw request JSON. The patch always carries the key, so each edit replaces the
    // earlier mentions.
    for (const auto& m : mirtMentionsFromJson(body.value(u"mentions"_s))) {
        mentions.append(mirtToJsonValue(m.toJson()));
    }
    return changed(message, {{u"text"_s, text},
                             {u"mentions"_s, mentions},
                             {u"editedAt"_s, devIsoTime(_clock.nowMs())}});
}

// Blanks the message in place and marks it with recalledAt; nothing is deleted from the store
// here.
DevResponse DevChatActions::recall(const DevCaller& caller, const DevRequest& request) {
    const auto message = writableMessage(caller, request.params.at(0));
    if (message.senderId != caller.userId) {
        throw DevHttpError(403, u"只能收回自己的訊息"_s, u"mirt-not-sender"_s);
    }
    if (_views.message(message).recalledAt) {
        throw DevHttpError(409, u"訊息已收回"_s, u"mirt-message-recalled"_s);
    }
    const auto room = _store.room(message.roomId);
    const auto member = _store.member(message.roomId, caller.userId);
    // Being owner or admin of a group lifts just the time limit. The sender check above still
    // applies to them.
    const bool manager = room && room->type == u"group"_s && member &&
                         (member->role == u"owner"_s || member->role == u"admin"_s);
    if (!manager && _clock.nowMs() - message.createdAt >= kChangeWindowMs) {
        throw DevHttpError(403, u"訊息已超過可收回的時間"_s, u"mirt-recall-expired"_s);
    }
    // Every piece of content gets an empty value explicitly, because changed would keep any key
    // left out of the patch.
    return changed(message, {{u"text"_s, u""_s},
                             {u"files"_s, QJsonArray()},
                             {u"mentions"_s, QJsonArray()},
                             {u"reactions"_s, QJsonArray()},
                             {u"todo"_s, QJsonValue()},
                             {u"recalledAt"_s, devIsoTime(_clock.nowMs())}});
}

// Sets or clears the caller's own reaction for one emoji. Repeating a request does not add the
// user twice, yet it still raises reactVer and sends an update.
DevResponse DevChatActions::react(const DevCaller& caller, const DevRequest& request) {
    const auto message = writableMessage(caller, request.params.at(0));
    const auto current = _views.message(message);
    if (current.recalledAt) throw DevHttpError(409, u"訊息已收回"_s, u"mirt-message-recalled"_s);
    const QJsonObject body = devJsonBody(request);
    const QString emoji = devRequiredText(body, u"emoji"_s);
    const bool on = devRequiredBool(body, u"on"_s);
    // The length is in UTF-16 units, which leaves room for emoji built from several code points.
    if (emoji.isEmpty() || emoji.size() > 32) throw devBadRequest(u"emoji 格式錯誤"_s);
    auto reactions = current.reactions;
    auto it = std::find_if(reactions.begin(), reactions.end(),
                           [&](const MirtReactionView& r) { return r.emoji == emoji; });
    if (on) {
        if (it == reactions.end()) {
            // The limit stops new kinds only: with 20 kinds present, a user can still join one of
            // them.
            if (reactions.size() >= kMaxReactionKinds) {
                throw DevHttpError(409, u"表情種類已達上限"_s, u"mirt-reaction-kinds-full"_s);
            }
            reactions.append(MirtReactionView{emoji, {caller.userId}});
        } else if (!it->userIds.contains(caller.userId)) {
            it->userIds.append(caller.userId);
        }
    } else if (it != reactions.end()) {
        it->userIds.removeAll(caller.userId);
        // A kind without users is dropped, which frees its place under the limit.
        if (it->userIds.isEmpty()) reactions.erase(it);
    }
    QJsonArray list;
    for (const auto& r : reactions) list.append(mirtToJsonValue(r.toJson()));
    return changed(message, {{u"reactions"_s, list}, {u"reactVer"_s, current.reactVer + 1}});
}

// Stores a display angle for one image of the message; the image data itself is not touched.
DevResponse DevChatActions::rotateFile(const DevCaller& caller, const DevRequest& request) {
    const auto message = writableMessage(caller, request.params.at(0));
    const auto current = _views.message(message);
    if (current.recalledAt) throw DevHttpError(409, u"訊息已收回"_s, u"mirt-message-recalled"_s);
    const QString fileId = request.params.at(1);
    const auto file = std::find_if(current.files.cbegin(), current.files.cend(),
                                   [&](const MirtFileRef& f) { return f.id == fileId; });
    if (file == current.files.cend()) throw DevHttpError(404, u"找不到檔案"_s, u"mirt-file-not-found"_s);
    if (file->kind != MirtFileKind::image) throw devBadRequest(u"只能旋轉圖片"_s);
    const QJsonObject body = devJsonBody(request);
    const QJsonValue value = body.value(u"rotation"_s);
    // A multiple of 90 in 0..270; anything else is stored as 0.
    qint64 rotation = 0;
    if (value.isDouble()) {
        const double d = value.toDouble();
        // The value must be whole, and the bound keeps the cast to qint64 in range.
        if (d == std::floor(d) && std::abs(d) < 1e9 && static_cast<qint64>(d) % 90 == 0) {
            // The remainder keeps the sign in C++, so 360 is added before reducing again: -90
            // gives -90, then 270, and 450 gives 90, then 450, then 90.
            rotation = ((static_cast<qint64>(d) % 360) + 360) % 360;
        }
    }
    // The angles of all files share one object under "fileRotations". It is read first and
    // extended, since changed replaces the whole key and would otherwise lose the other images'
    // angles.
    QJsonObject rotations = _store.messageState(message.id).value(u"fileRotations"_s).toObject();
    rotations.insert(fileId, QJsonObject{{u"rotation"_s, rotation},
                                         {u"rotationVer"_s, file->rotationVer.value_or(0) + 1}});
    return changed(message, {{u"fileRotations"_s, rotations}});
}

// Creates, changes, finishes, reopens or removes the message's to-do, depending on "state". The
// new to-do is built as a copy and stored only at the end, so a bad assignee or mode leaves the
// old one intact.
DevResponse DevChatActions::setTodo(const DevCaller& caller, const DevRequest& request) {
    const auto message = writableMessage(caller, request.params.at(0));
    const auto current = _views.message(message);
    if (current.recalledAt) throw DevHttpError(409, u"訊息已收回"_s, u"mirt-message-recalled"_s);
    const QJsonObject body = devJsonBody(request);
    // A change based on an older version is refused with the current copy.
    if (const auto ver = devOptionalInteger(body, u"ver"_s); ver && *ver != current.todoVer) {
        DevHttpError conflict(409, u"待辦已被其他人更新，請重新確認"_s, u"mirt-todo-conflict"_s);
        auto response = DevResponse::error(conflict);
        // The ordinary error body is opened again to add the current message, so the client can
        // show the newer to-do without another request.
        auto answer = QJsonDocument::fromJson(response.body).object();
        answer.insert(u"data"_s, QJsonObject{{u"message"_s, view(current)}});
        response.body = QJsonDocument(answer).toJson(QJsonDocument::Compact);
        return response;
    }
    const QJsonValue state = body.value(u"state"_s);
    const QString now = devIsoTime(_clock.nowMs());
    QJsonValue todo;
    // A missing key reads as undefined, not null, so only an explicit null removes the to-do.
    // Leaving "state" out changes assignees or mode without ticking or reopening anything.
    if (state.isNull()) {
        todo = QJsonValue();  // removes the to-do
    } else if (state.isUndefined() || state == QJsonValue(u"open"_s) || state == QJsonValue(u"done"_s)) {
        // An existing to-do keeps its setAt and setBy; they are written just when there is none
        // yet.
        QJsonObject t = current.todo ? mirtToJsonValue(current.todo->toJson()).toObject()
                                     : QJsonObject{{u"setAt"_s, now}, {u"setBy"_s, caller.userId}};
        // Leaving "assignees" out keeps the present list, while an empty array clears it.
        if (body.contains(u"assignees"_s)) {
            // An assignee kept in the new list keeps their own tick.
            QHash<qint64, QJsonValue> ticks;
            for (const auto& a : t.value(u"assignees"_s).toArray()) {
                ticks.insert(a.toObject().value(u"id"_s).toInteger(), a.toObject().value(u"doneAt"_s));
            }
            QJsonArray assignees;
            for (const auto& v : body.value(u"assignees"_s).toArray()) {
                // An entry that is not a number, not a known user or not a member of the room
                // refuses the whole request.
                const auto user = v.isDouble() ? _store.user(v.toInteger()) : std::nullopt;
                if (!user || !_store.member(message.roomId, user->id)) {
                    throw devBadRequest(u"指派對象必須是聊天室成員"_s);
                }
                // The name comes from the stored user, not from the request.
                QJsonObject entry{{u"id"_s, user->id}, {u"name"_s, user->name}};
                if (const auto tick = ticks.value(user->id); tick.isString()) entry.insert(u"doneAt"_s, tick);
                assignees.append(entry);
            }
            t.insert(u"assignees"_s, assignees);
        }
        if (const auto mode = devOptionalText(body, u"doneMode"_s)) {
            if (*mode != u"any"_s && *mode != u"all"_s) throw devBadRequest(u"doneMode 格式錯誤"_s);
            t.insert(u"doneMode"_s, *mode);
        }
        QJsonArray assignees = t.value(u"assignees"_s).toArray();
        // With "all" but no assignees there is nobody to wait for, so the to-do is finished as a
        // whole.
        const bool eachTicks = t.value(u"doneMode"_s) == QJsonValue(u"all"_s) && !assignees.isEmpty();
        // The array is non-const because the iterator found here is written through below. It is a
        // copy, so it has to be put back into t afterwards.
        const auto mine = std::find_if(assignees.begin(), assignees.end(), [&](const QJsonValue& a) {
            return a.toObject().value(u"id"_s).toInteger() == caller.userId;
        });
        // A caller who is not among the assignees falls through to the branches below and sets the
        // whole to-do.
        if (eachTicks && mine != assignees.end() && (state == QJsonValue(u"done"_s) || state == QJsonValue(u"open"_s))) {
            // Where every assignee must finish, a tick is the caller's own; the to-do is done
            // once the last assignee has ticked it.
            QJsonObject entry = mine->toObject();
            if (state == QJsonValue(u"done"_s)) entry.insert(u"doneAt"_s, now);
            else entry.remove(u"doneAt"_s);
            *mine = entry;
            t.insert(u"assignees"_s, assignees);
            // With assignees 4 and 7, a tick by 4 leaves the to-do open; a tick by 7 then finishes
            // it with doneBy 7. If 4 reopens later, only 4's tick goes, but the to-do is open
            // again.
            const bool all = std::all_of(assignees.begin(), assignees.end(), [](const QJsonValue& a) {
                return a.toObject().value(u"doneAt"_s).isString();
            });
            if (all) {
                t.insert(u"doneAt"_s, now);
                t.insert(u"doneBy"_s, caller.userId);
            } else {
                t.remove(u"doneAt"_s);
                t.remove(u"doneBy"_s);
            }
        } else if (state == QJsonValue(u"done"_s)) {
            t.insert(u"doneAt"_s, now);
            t.insert(u"doneBy"_s, caller.userId);
        } else if (state == QJsonValue(u"open"_s)) {
            t.remove(u"doneAt"_s);
            t.remove(u"doneBy"_s);
        }
        todo = t;
    } else {
        throw devBadRequest(u"state 必須是 open、done 或 null"_s);
    }
    // The version rises on removal too, so a request based on the removed to-do is refused as
    // outdated.
    return changed(message, {{u"todo"_s, todo}, {u"todoVer"_s, current.todoVer + 1}});
}

// Serves both pin routes: the message id comes from the body when pinning and from the path when
// unpinning.
DevResponse DevChatActions::pin(const DevCaller& caller, const DevRequest& request, bool on) {
    const qint64 roomId = devParseId(request.params.at(0), u"roomId"_s);
    const auto room = _store.room(roomId);
    if (!room) throw DevHttpError(404, u"找不到聊天室"_s, u"mirt-room-not-found"_s);
    if (!_store.member(roomId, caller.userId)) {
        throw DevHttpError(403, u"你不是這個聊天室的成員"_s, u"mirt-not-member"_s);
    }
    const QString idText = on ? devRequiredText(devJsonBody(request), u"messageId"_s) : request.params.at(1);
    const auto message = writableMessage(caller, idText);
    // writableMessage checks the message's own room, which may be a different room the caller also
    // belongs to, so it must be compared with the room of the path.
    if (message.roomId != roomId) throw DevHttpError(404, u"找不到訊息"_s, u"mirt-message-not-found"_s);
    if (on) {
        // Only pinning refuses a recalled message; an existing pin can still be taken off.
        if (_views.message(message).recalledAt) {
            throw DevHttpError(409, u"訊息已收回"_s, u"mirt-message-recalled"_s);
        }
        _store.addPin(roomId, message.id, _clock.nowMs());
    } else {
        _store.removePin(roomId, message.id);
    }
    MirtPinsRes res;
    QJsonArray pins;
    // The list is read back after the change, and ids whose message can no longer be found are
    // skipped. The answer and the pushed frame carry the same pins in the same order.
    for (const qint64 id : _store.pins(roomId)) {
        if (const auto pinned = _store.message(id)) {
            res.pins.append(_views.message(*pinned));
            pins.append(view(res.pins.last()));
        }
    }
    _hub.sendToUsers(_store.memberIds(roomId),
                     frame({{u"type"_s, u"pin"_s}, {u"roomId"_s, roomId}, {u"pins"_s, pins}}));
    return devData(res);
}

// Returns the uncategorizedIndex last saved by reorderCategories, or 0 for a user who has never
// saved one.
qint64 DevChatActions::uncategorizedAfter(qint64 userId) {
    return _store.meta(uncategorizedKey(userId)).value_or(u"0"_s).toLongLong();
}

// Goes to the sockets of this user alone, as categories are private. Call it after the store
// write, because it reads the list afresh.
void DevChatActions::sendCategories(qint64 userId) {
    QJsonArray list;
    for (const auto& c : _store.categories(userId)) list.append(mirtToJsonValue(categoryView(c).toJson()));
    _hub.sendToUser(userId, frame({{u"type"_s, u"room_categories"_s},
                                   {u"categories"_s, list},
                                   {u"uncategorizedAfter"_s, uncategorizedAfter(userId)}}));
}

DevResponse DevChatActions::categoryList(const DevCaller& caller) {
    QList<MirtRoomCategoryView> out;
    for (const auto& c : _store.categories(caller.userId)) out.append(categoryView(c));
    return devDataList(out);
}

// Answers with the same two members as the "room_categories" frame, so a client can treat both
// alike.
DevResponse DevChatActions::categoryOrder(const DevCaller& caller) {
    QCborArray list;
    for (const auto& c : _store.categories(caller.userId)) list.append(categoryView(c).toJson());
    QCborMap state;
    state.insert(u"categories"_s, list);
    state.insert(u"uncategorizedAfter"_s, uncategorizedAfter(caller.userId));
    return DevResponse::data(state);
}

// Saves the order of all the caller's categories together with the place of the uncategorized
// group.
DevResponse DevChatActions::reorderCategories(const DevCaller& caller, const DevRequest& request) {
    const QJsonObject body = devJsonBody(request);
    const auto mine = _store.categories(caller.userId);
    QList<qint64> ids;
    for (const auto& v : body.value(u"ids"_s).toArray()) {
        if (!v.isDouble()) throw devBadRequest(u"欄位格式錯誤：ids"_s);
        ids.append(v.toInteger());
    }
    QList<qint64> have;
    for (const auto& c : mine) have.append(c.id);
    // Sorting is done on a copy, as ids must keep the requested order for the loop below.
    // Comparing sorted lists catches missing, foreign and repeated ids at once: [5, 5] against [3,
    // 5] fails.
    auto sortedIds = ids;
    std::sort(sortedIds.begin(), sortedIds.end());
    std::sort(have.begin(), have.end());
    // The order must name every category of the user exactly once.
    if (sortedIds != have) throw devBadRequest(u"ids 必須列出所有分類"_s);
    const qint64 index = devRequiredInteger(body, u"uncategorizedIndex"_s);
    // The end position is allowed: with three categories, 0 to 3 are valid.
    if (index < 0 || index > ids.size()) throw devBadRequest(u"uncategorizedIndex 超出範圍"_s);
    // One transaction, so that the category order and the index change together or not at all.
    _store.transaction([&] {
        for (qsizetype i = 0; i < ids.size(); ++i) {
            // Dereferenced without a test because the comparison above proved each id to be one of
            // the caller's categories.
            auto c = *_store.category(ids.at(i));
            // Positions start at 1: ids [5, 3] give category 5 sort 1 and category 3 sort 2.
            c.sort = i + 1;
            _store.updateCategory(c);
        }
        _store.setMeta(uncategorizedKey(caller.userId), QString::number(index));
    });
    sendCategories(caller.userId);
    return categoryList(caller);
}

// Adds the category behind the user's existing ones.
DevResponse DevChatActions::createCategory(const DevCaller& caller, const DevRequest& request) {
    const QString name = normalizedName(devRequiredText(devJsonBody(request), u"name"_s));
    if (name.isEmpty() || name.size() > kMaxCategoryName) throw devBadRequest(u"分類名稱需為 1 到 20 字"_s);
    qint64 sort = 0;
    // One pass looks for a name that differs at most in case and finds the highest sort value.
    // With sorts 1, 2 and 5 the new category gets 6; the first one gets 1.
    for (const auto& c : _store.categories(caller.userId)) {
        if (c.name.compare(name, Qt::CaseInsensitive) == 0) {
            throw DevHttpError(409, u"已有同名的分類"_s, u"mirt-category-exists"_s);
        }
        sort = std::max(sort, c.sort);
    }
    // The id stays 0 until the store assigns one in the next line.
    DevCategory c{0, caller.userId, name, sort + 1};
    c.id = _store.insertCategory(c);
    sendCategories(caller.userId);
    return devData(categoryView(c));
}

DevResponse DevChatActions::renameCategory(const DevCaller& caller, const DevRequest& request) {
    auto c = _store.category(devParseId(request.params.at(0), u"categoryId"_s));
    // Another user's category is answered like a missing one.
    if (!c || c->userId != caller.userId) {
        throw DevHttpError(404, u"找不到分類"_s, u"mirt-category-not-found"_s);
    }
    const QString name = normalizedName(devRequiredText(devJsonBody(request), u"name"_s));
    if (name.isEmpty() || name.size() > kMaxCategoryName) throw devBadRequest(u"分類名稱需為 1 到 20 字"_s);
    for (const auto& other : _store.categories(caller.userId)) {
        // The category itself is left out of the comparison, so "work" can become "Work".
        if (other.id != c->id && other.name.compare(name, Qt::CaseInsensitive) == 0) {
            throw DevHttpError(409, u"已有同名的分類"_s, u"mirt-category-exists"_s);
        }
    }
    c->name = name;
    _store.updateCategory(*c);
    sendCategories(caller.userId);
    return devData(categoryView(*c));
}

DevResponse DevChatActions::deleteCategory(const DevCaller& caller, const DevRequest& request) {
    const auto c = _store.category(devParseId(request.params.at(0), u"categoryId"_s));
    if (!c || c->userId != caller.userId) {
        throw DevHttpError(404, u"找不到分類"_s, u"mirt-category-not-found"_s);
    }
    // The category is deleted only after the ownership check, and the push that follows lists what
    // remains.
    _store.deleteCategory(c->id);
    sendCategories(caller.userId);
    return DevResponse::data(QCborValue(QCborValue::Null));
}
