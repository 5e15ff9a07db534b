/*
 * Serves polls and nudges on chat messages over HTTP. A handler loads the message through
 * message(), which also checks the caller's membership, edits a JSON copy of the poll or nudge,
 * and hands it to changed(), which stores it, rebuilds the view and broadcasts it to the room.
 * Poll edits pass openPoll() first and pollChanged() last, so a closed poll takes no edit and each
 * stored edit raises the version. Nudges are kept twice: in the message state for display, and in
 * two tables that find a nudge by id and list a user's unanswered ones. The times of recent nudges
 * live only in memory.
 */
#include "devserver/chat/dev_interactions.h"

#include "devserver/chat/dev_chat_actions.h"
#include "devserver/chat/dev_routes.h"
#include "devserver/socket/dev_socket_hub.h"
#include "devserver/store/dev_views.h"
#include "features/buzz/models/mirt_buzz_incoming.h"
#include "features/chat/models/mirt_buzz.h"
#include "features/chat/models/mirt_id.h"
#include "features/chat/models/protocol/mirt_chat_results.h"
#include "features/chat/models/protocol/mirt_ws_messages.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/records/json_error.h"
#include "foundation/records/json_text.h"
#include "foundation/records/wire_values.h"
#include "foundation/text/text.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSet>
#include <QtSql/QSqlQuery>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Checked both for a new poll and for an added option. The error texts spell the number out, so
// they have to change along with it.
constexpr int kMaxPollOptions = 20;
// In code points, as the client's poll sheet limits them.
constexpr int kMaxPollQuestion = 300;
// In code points too, so an emoji outside the basic plane counts as one character although QString
// holds it as two units.
constexpr int kMaxPollLabel = 100;

// The models encode to CBOR, while the message state is held as JSON; this bridges the two.
QJsonValue asJson(const QCborMap& map) { return mirtToJsonValue(map); }

// Returns the trimmed text, which is what gets stored and compared. Duplicate checks therefore see
// "A" and " A " as the same label, but "A" and "a" as different ones.
QString checkedLabel(const QString& label) {
    const QString trimmed = label.trimmed();
    if (trimmed.isEmpty() || mirtCodePointCount(trimmed) > kMaxPollLabel) {
        throw devBadRequest(u"選項文字格式錯誤"_s);
    }
    return trimmed;
}

// One answer for both ways a poll ends, the closed flag and a passed deadline.
DevHttpError pollClosed() { return DevHttpError(409, u"投票已結束"_s, u"mirt-poll-closed"_s); }

}  // namespace

// The id column of buzzes is SQLite's rowid, which is why buzz() can read it back with
// last_insert_rowid(). The paired primary key of buzz_targets allows one row per user and nudge,
// so a target list must hold no duplicates before it is inserted.
DevInteractions::DevInteractions(DevStore& store, DevViews& views, DevSocketHub& hub, MirtClock& clock)
    : _store(store), _views(views), _hub(hub), _clock(clock) {
    _store.execute(u"CREATE TABLE IF NOT EXISTS buzzes ("
                   u"id INTEGER PRIMARY KEY, message_id INTEGER NOT NULL REFERENCES messages(id))"_s);
    _store.execute(u"CREATE TABLE IF NOT EXISTS buzz_targets ("
                   u"buzz_id INTEGER NOT NULL REFERENCES buzzes(id), user_id INTEGER NOT NULL, "
                   u"answered INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (buzz_id, user_id))"_s);
}

// The handlers read the id as params.at(0), so a path bound to them needs its message or nudge id
// as the first placeholder.
void DevInteractions::registerRoutes(DevRouter& router, DevChat::Authenticate auth) {
    const auto route = [&router, auth, this](const QByteArray& method, const QString& path,
                                             auto fn) { devCallerRoute(router, auth, method, path, this, fn); };
    route("POST", u"/api/mirt/messages/{messageId}/poll/close"_s, &DevInteractions::closePoll);
    route("POST", u"/api/mirt/messages/{messageId}/poll/options"_s, &DevInteractions::addPollOption);
    route("PUT", u"/api/mirt/messages/{messageId}/poll/vote"_s, &DevInteractions::votePoll);
    route("POST", u"/api/mirt/messages/{messageId}/buzz"_s, &DevInteractions::buzz);
    route("POST", u"/api/mirt/buzzes/{buzzId}/ack"_s, &DevInteractions::ackBuzz);
    // pendingBuzzes() takes just the caller, so this route authenticates in its own lambda and
    // does not go through the shared helper.
    router.add("GET", u"/api/mirt/buzzes/pending"_s,
               [this, auth](const DevRequest& r) { return pendingBuzzes(auth(r)); });
}

// Turns untrusted input into the stored form of a poll. Nothing is written here: the result is
// {"poll": {...}}, a state member in the shape changed() also merges, and any bad field throws
// before it is returned.
QJsonObject DevInteractions::newPoll(const QJsonValue& input, qint64 creatorId) {
    if (!input.isObject()) throw devBadRequest(u"欄位格式錯誤：poll"_s);
    MirtPollInput poll;
    try {
        // A wrongly shaped field makes the parser throw its own error type, which has to become a
        // 400 here.
        poll = MirtPollInput::fromJson(input);
    } catch (const MirtJsonError&) {
        throw devBadRequest(u"欄位格式錯誤：poll"_s);
    }
    MirtPollView view;
    view.question = poll.question.trimmed();
    if (view.question.isEmpty() || mirtCodePointCount(view.question) > kMaxPollQuestion) {
        throw devBadRequest(u"投票問題格式錯誤"_s);
    }
    if (poll.options.size() < 2 || poll.options.size() > kMaxPollOptions) {
        throw devBadRequest(u"投票需要 2 到 20 個選項"_s);
    }
    QSet<QString> labels;
    for (const auto& option : std::as_const(poll.options)) {
        const QString label = checkedLabel(option);
        if (labels.contains(label)) throw devBadRequest(u"選項不可重複"_s);
        labels.insert(label);
        // Option ids follow the position, counted before the append: the first option becomes o1,
        // the second o2. addPollOption() continues the same numbering.
        view.options.append(MirtPollOption{u"o%1"_s.arg(view.options.size() + 1), label, std::nullopt, {}});
    }
    if (poll.deadline) {
        const auto at = mirtParseTime(*poll.deadline);
        // A deadline equal to the current time is refused as well. openPoll() treats that moment
        // as closed, so such a poll could never take a vote.
        if (!at || at->toMSecsSinceEpoch() <= _clock.nowMs()) throw devBadRequest(u"截止時間必須在未來"_s);
        view.deadline = poll.deadline;
    }
    view.multi = poll.multi;
    view.allowAdd = poll.allowAdd;
    view.creatorId = creatorId;
    return QJsonObject{{u"poll"_s, asJson(view.toJson())}};
}

// The gate for every handler that changes a message. A missing message, a missing room and a
// caller outside the room all give the same 404, so an outsider cannot learn that a message
// exists. The archive check comes after it and so concerns members only.
DevMessage DevInteractions::message(const DevCaller& caller, const QString& idText) {
    const auto id = parseMirtId(idText);
    // Ids are stored as signed 64-bit values. A larger one has to be refused before the cast
    // below, which would otherwise turn it into a different number.
    if (!id || *id > static_cast<MirtIdValue>(std::numeric_limits<qint64>::max())) {
        throw devBadRequest(u"訊息編號格式錯誤"_s);
    }
    const auto found = _store.message(static_cast<qint64>(*id));
    const auto room = found ? _store.room(found->roomId) : std::nullopt;
    if (!room || !_store.member(room->id, caller.userId)) {
        throw DevHttpError(404, u"找不到訊息"_s, u"mirt-message-not-found"_s);
    }
    devEnsureNotArchived(*room, _clock.nowMs());
    return *found;
}

// Returns a detached JSON copy, so a handler can edit it freely and nothing is kept unless it
// reaches changed(). A recalled message counts as having no poll.
QJsonObject DevInteractions::openPoll(const DevMessage& message) {
    const auto view = _views.message(message);
    if (!view.poll || view.recalledAt) throw DevHttpError(404, u"找不到投票"_s, u"mirt-poll-not-found"_s);
    const auto& poll = *view.poll;
    const auto deadline = poll.deadline ? mirtParseTime(*poll.deadline) : std::nullopt;
    // The deadline is compared with the clock on each call, so a poll past it refuses changes even
    // while its closed flag is still false.
    if (poll.closed || (deadline && deadline->toMSecsSinceEpoch() <= _clock.nowMs())) throw pollClosed();
    return asJson(poll.toJson()).toObject();
}

// The state is stored before the view is built, so both the broadcast and the answer carry the new
// values. With buzzAnswer the answer holds just the nudge, otherwise the whole message.
DevResponse DevInteractions::changed(const DevMessage& message, const QJsonObject& state, bool buzzAnswer) {
    QJsonObject merged = _store.messageState(message.id);
    // The merge works on top-level members: passing {"poll": ...} replaces the whole poll and
    // leaves a stored "buzz" untouched. Callers must therefore pass complete members, not just the
    // fields they changed.
    for (auto it = state.begin(); it != state.end(); ++it) merged.insert(it.key(), it.value());
    _store.setMessageState(message.id, merged);
    const auto view = _views.message(message);
    _hub.sendToUsers(_store.memberIds(message.roomId), MirtServerMessage(MirtWsUpdate{view}).encode());
    if (buzzAnswer) {
        QCborMap data;
        data.insert(u"buzz"_s, view.buzz ? QCborValue(view.buzz->toJson()) : QCborValue());
        return DevResponse::data(data);
    }
    MirtMessageRes res;
    res.message = view;
    return devData(res);
}

DevResponse DevInteractions::pollChanged(const DevMessage& message, QJsonObject poll) {
    poll.insert(u"activityAt"_s, devIsoTime(_clock.nowMs()));
    // A missing version reads as 0, so the first change makes it 1, and a poll at 3 goes to 4.
    poll.insert(u"ver"_s, poll.value(u"ver"_s).toInteger() + 1);
    return changed(message, {{u"poll"_s, poll}});
}

// openPoll() runs before the creator check, so closing an already closed poll gives 409 to
// everyone, the creator included.
DevResponse DevInteractions::closePoll(const DevCaller& caller, const DevRequest& request) {
    const DevMessage target = message(caller, request.params.at(0));
    QJsonObject poll = openPoll(target);
    if (poll.value(u"creatorId"_s).toInteger() != caller.userId) {
        throw DevHttpError(403, u"只有發起人可以結束投票"_s, u"mirt-not-creator"_s);
    }
    const QString now = devIsoTime(_clock.nowMs());
    poll.insert(u"closed"_s, true);
    poll.insert(u"closedAt"_s, now);
    poll.insert(u"closedBy"_s, caller.userId);
    return pollChanged(target, std::move(poll));
}

DevResponse DevInteractions::addPollOption(const DevCaller& caller, const DevRequest& request) {
    const DevMessage target = message(caller, request.params.at(0));
    QJsonObject poll = openPoll(target);
    // The creator may add options even when the poll does not allow it for others.
    if (!poll.value(u"allowAdd"_s).toBool() && poll.value(u"creatorId"_s).toInteger() != caller.userId) {
        throw DevHttpError(403, u"這個投票不開放新增選項"_s, u"mirt-poll-locked"_s);
    }
    const QString label = checkedLabel(devRequiredText(devJsonBody(request), u"label"_s));
    QJsonArray options = poll.value(u"options"_s).toArray();
    if (options.size() >= kMaxPollOptions) throw devBadRequest(u"投票需要 2 到 20 個選項"_s);
    for (const auto& option : std::as_const(options)) {
        if (option[u"label"_s].toString() == label) throw devBadRequest(u"選項不可重複"_s);
    }
    // The id comes from the count before the append, so three options are followed by o4. This
    // stays unique only as long as options are never removed or reordered with new ids.
    options.append(QJsonObject{{u"id"_s, u"o%1"_s.arg(options.size() + 1)},
                               {u"label"_s, label},
                               {u"addedBy"_s, caller.userId},
                               {u"voters"_s, QJsonArray()}});
    poll.insert(u"options"_s, options);
    return pollChanged(target, std::move(poll));
}

// The request carries the caller's complete choice, not a difference. If user 7 voted o1 and now
// sends ["o2"], the vote leaves o1 and appears under o2.
DevResponse DevInteractions::votePoll(const DevCaller& caller, const DevRequest& request) {
    const DevMessage target = message(caller, request.params.at(0));
    QJsonObject poll = openPoll(target);
    const QJsonValue chosen = devJsonBody(request).value(u"optionIds"_s);
    if (!chosen.isArray()) throw devBadRequest(u"欄位格式錯誤：optionIds"_s);
    // A set, so ["o1", "o1"] counts as one pick and passes in a single-choice poll.
    QSet<QString> picked;
    for (const auto& id : chosen.toArray()) {
        if (!id.isString()) throw devBadRequest(u"欄位格式錯誤：optionIds"_s);
        picked.insert(id.toString());
    }
    if (picked.size() > 1 && !poll.value(u"multi"_s).toBool()) throw devBadRequest(u"這個投票只能選一項"_s);
    QJsonArray options = poll.value(u"options"_s).toArray();
    QSet<QString> known;
    // An empty choice takes the caller's votes back.
    for (qsizetype i = 0; i < options.size(); ++i) {
        QJsonObject option = options[i].toObject();
        known.insert(option[u"id"_s].toString());
        // The list is rebuilt without the caller and the caller is appended again if picked, so
        // voting twice for the same option leaves one entry.
        QJsonArray voters;
        for (const auto& voter : option[u"voters"_s].toArray()) {
            if (voter[u"id"_s].toInteger() != caller.userId) voters.append(voter);
        }
        if (picked.contains(option[u"id"_s].toString())) {
            voters.append(QJsonObject{{u"id"_s, caller.userId}, {u"name"_s, caller.user.name}});
        }
        option.insert(u"voters"_s, voters);
        options[i] = option;
    }
    // Unknown ids are found after the loop has collected the known ones. The loop changed only
    // local copies, so throwing here leaves the stored votes as they were.
    for (const auto& id : std::as_const(picked)) {
        if (!known.contains(id)) throw devBadRequest(u"找不到這個選項"_s);
    }
    poll.insert(u"options"_s, options);
    return pollChanged(target, std::move(poll));
}

// All checks come before spendBuzz(), so a refused request does not use up the caller's allowance.
// A message can be nudged about once; a second attempt gets 409 whoever makes it.
DevResponse DevInteractions::buzz(const DevCaller& caller, const DevRequest& request) {
    const DevMessage target = message(caller, request.params.at(0));
    const auto current = _views.message(target);
    // Any member may nudge about any message but a system line or a recalled one.
    if (target.kind == u"system"_s) throw devBadRequest(u"系統訊息不能提醒"_s);
    if (current.recalledAt) throw DevHttpError(409, u"訊息已收回"_s, u"mirt-message-recalled"_s);
    if (current.buzz) throw DevHttpError(409, u"這則訊息已經提醒過了"_s, u"mirt-buzz-exists"_s);
    QList<qint64> targets;
    // An empty body and an empty list differ: no body means every other member, while {"userIds":
    // []} ends in the 400 for having no targets.
    if (!request.body.isEmpty()) {
        const QJsonValue ids = devJsonBody(request).value(u"userIds"_s);
        if (!ids.isArray()) throw devBadRequest(u"欄位格式錯誤：userIds"_s);
        for (const auto& v : ids.toArray()) {
            const qint64 id = v.toInteger(-1);
            // One bad entry refuses the whole request. The id must be a JSON number, so the string
            // "5" fails, and the caller's own id is an error rather than skipped.
            if (!v.isDouble() || !_store.member(target.roomId, id) || id == caller.userId) {
                throw devBadRequest(u"提醒對象必須是其他成員"_s);
            }
            // Repeated ids are dropped, since the primary key of buzz_targets would reject the
            // second row.
            if (!targets.contains(id)) targets.append(id);
        }
    } else {
        // Without a list: every other member.
        for (const qint64 id : _store.memberIds(target.roomId)) {
            if (id != caller.userId) targets.append(id);
        }
    }
    if (targets.isEmpty()) throw devBadRequest(u"沒有需要提醒的成員"_s);
    spendBuzz(caller.userId);

    MirtBuzzView view;
    view.roomId = target.roomId;
    view.messageId = QString::number(target.id);
    view.startedBy = caller.userId;
    view.startedByName = caller.user.name;
    view.createdAt = devIsoTime(_clock.nowMs());
    // The nudge and its target rows belong together, so they are written in one transaction.
    _store.transaction([&] {
        _store.query(u"INSERT INTO buzzes(message_id) VALUES(?)"_s, {target.id});
        // Has to be read before the target rows go in, because each of those inserts changes
        // last_insert_rowid().
        auto& q = _store.query(u"SELECT last_insert_rowid()"_s);
        q.next();
        view.id = q.value(0).toLongLong();
        q.finish();
        for (const qint64 id : std::as_const(targets)) {
            _store.query(u"INSERT INTO buzz_targets(buzz_id, user_id) VALUES(?, ?)"_s, {view.id, id});
            const auto user = _store.user(id);
            view.targets.append(MirtBuzzTarget{id, user ? user->name : QString(), std::nullopt, std::nullopt});
        }
    });
    // Runs before the ring below, so the message view sent to the targets already contains the
    // nudge.
    auto answer = changed(target, {{u"buzz"_s, asJson(view.toJson())}}, true);
    // The targets' clients ring at once.
    _hub.sendToUsers(targets, MirtServerMessage(MirtWsBuzz{view, _views.message(target)}).encode());
    return answer;
}

// Records the caller's answer in both places, the message state and the table. The join matches
// only nudges aimed at the caller, so someone else's nudge gives the same 404 as an unknown id.
DevResponse DevInteractions::ackBuzz(const DevCaller& caller, const DevRequest& request) {
    const qint64 buzzId = devParseId(request.params.at(0), u"buzzId"_s);
    const QString action = devRequiredText(devJsonBody(request), u"action"_s);
    if (action != u"ack"_s && action != u"reply"_s) throw devBadRequest(u"action 必須是 ack 或 reply"_s);
    auto& q = _store.query(u"SELECT b.message_id FROM buzzes b JOIN buzz_targets t ON t.buzz_id = b.id "
                           u"WHERE b.id = ? AND t.user_id = ?"_s,
                           {buzzId, caller.userId});
    const bool found = q.next();
    const qint64 messageId = found ? q.value(0).toLongLong() : 0;
    q.finish();
    if (!found) throw DevHttpError(404, u"找不到提醒"_s, u"mirt-buzz-not-found"_s);
    // The nudge row only leads to the message; membership and the archive rule are checked again
    // here, as the caller may have left the room since.
    const DevMessage target = message(caller, QString::number(messageId));
    QJsonObject buzz = asJson(_views.message(target).buzz->toJson()).toObject();
    QJsonArray targets = buzz.value(u"targets"_s).toArray();
    for (qsizetype i = 0; i < targets.size(); ++i) {
        QJsonObject t = targets[i].toObject();
        // The first answer stays.
        if (t[u"id"_s].toInteger() == caller.userId && !t.value(u"ackedAt"_s).isString()) {
            t.insert(u"ackedAt"_s, devIsoTime(_clock.nowMs()));
            t.insert(u"action"_s, action);
            targets[i] = t;
        }
    }
    buzz.insert(u"targets"_s, targets);
    // The version rises on a repeated answer too, although the loop above then keeps the first
    // time and action.
    buzz.insert(u"ver"_s, buzz.value(u"ver"_s).toInteger() + 1);
    // Takes the nudge off the caller's list in pendingBuzzes(), which looks at this column and not
    // at ackedAt.
    _store.query(u"UPDATE buzz_targets SET answered = 1 WHERE buzz_id = ? AND user_id = ?"_s,
                 {buzzId, caller.userId});
    auto answer = changed(target, {{u"buzz"_s, buzz}}, true);
    // The raised version to the starter and every target: the answering user's other devices
    // drop the alert, the others see who answered.
    const auto view = _views.message(target);
    if (view.buzz) {
        // Starts with the starter and adds each target once, so nobody is listed twice.
        QList<qint64> told{view.buzz->startedBy};
        for (const auto& t : view.buzz->targets) {
            if (!told.contains(t.id)) told.append(t.id);
        }
        _hub.sendToUsers(told, MirtServerMessage(MirtWsBuzz{*view.buzz, view}).encode());
    }
    // As the service does, "success": true beside "data"; the notification actions look for it.
    if (answer.body.startsWith("{\"data\"")) answer.body.insert(1, "\"success\":true,");
    return answer;
}

void DevInteractions::registerControlRoutes(DevRouter& router) {
    router.add("POST", u"/_dev/buzz/rate-limit"_s, [this](const DevRequest& r) {
        const QJsonObject body = devJsonBody(r);
        const qint64 limit = devRequiredInteger(body, u"limit"_s);
        // Leaving windowMs out goes back to the default window; it does not keep the current one.
        const qint64 window = devOptionalInteger(body, u"windowMs"_s).value_or(kDefaultBuzzWindowMs);
        if (limit < 0 || window < 1) throw devBadRequest(u"limit must not be negative, windowMs must be positive"_s);
        // Capped before narrowing to int, which could not hold a limit such as 5,000,000,000.
        _buzzLimit = static_cast<int>(std::min<qint64>(limit, 1'000'000));
        _buzzWindowMs = window;
        // Forgets every user's earlier nudges, so the new limit starts from a clean count.
        _buzzTimes.clear();
        return DevResponse::data(QCborMap());
    });
}

// A sliding window: expired times are dropped, the rest counted, and the new one appended only
// when it is allowed. Refused attempts are not recorded, so retrying does not lengthen the wait.
void DevInteractions::spendBuzz(qint64 userId) {
    const qint64 now = _clock.nowMs();
    auto& times = _buzzTimes[userId];
    times.erase(std::remove_if(times.begin(), times.end(), [&](qint64 t) { return t <= now - _buzzWindowMs; }),
                times.end());
    if (times.size() >= _buzzLimit) {
        DevHttpError error(429, u"打訊息太頻繁，請稍後再試"_s, u"mirt-buzz-rate-limited"_s);
        // Times are appended in order, so the first is the next to expire. With a 60,000 ms
        // window, a first nudge at 10,000 and now at 65,500, 4,500 ms remain, rounded up to 5
        // seconds. The list is empty here only when the limit is 0, and then the full window is
        // given.
        const qint64 waitMs = times.isEmpty() ? _buzzWindowMs : times.first() + _buzzWindowMs - now;
        error.headers.append({"retry-after", QByteArray::number(std::max<qint64>(1, (waitMs + 999) / 1000))});
        throw error;
    }
    times.append(now);
}

// The table supplies the candidates, oldest nudge first, and the message view supplies their
// content.
DevResponse DevInteractions::pendingBuzzes(const DevCaller& caller) {
    auto& q = _store.query(u"SELECT b.message_id FROM buzzes b JOIN buzz_targets t ON t.buzz_id = b.id "
                           u"WHERE t.user_id = ? AND t.answered = 0 ORDER BY b.id"_s,
                           {caller.userId});
    // The ids are collected and the query finished before the loop below, which makes further
    // calls on the same store.
    QList<qint64> ids;
    while (q.next()) ids.append(q.value(0).toLongLong());
    q.finish();
    QList<MirtBuzzIncoming> pending;
    for (const qint64 id : std::as_const(ids)) {
        const auto row = _store.message(id);
        // Skipped nudges are not marked as answered, so one from a room the caller has left shows
        // up again if they rejoin.
        if (!row || !_store.member(row->roomId, caller.userId)) continue;
        MirtBuzzIncoming incoming;
        incoming.message = _views.message(*row);
        // A recalled message no longer rings, even though its target rows still stand as
        // unanswered.
        if (!incoming.message.buzz || incoming.message.recalledAt) continue;
        incoming.buzz = *incoming.message.buzz;
        pending.append(incoming);
    }
    return devDataListUnder(u"buzzes", pending);
}
