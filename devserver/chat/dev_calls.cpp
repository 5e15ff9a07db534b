/*
 * Runs the life of voice and video calls in chat rooms, from ringing through answered to over.
 * Call state is held in memory in _calls, where finished calls remain and can still be looked up.
 * A start rings until another member joins, the ring timer runs out, the callee declines or the
 * caller leaves. Each change is sent to the room's members as a frame, and every way a call can
 * end goes through finish(), which also writes the timeline record. The constructor reads those
 * records back to continue the numbering.
 */
#include "devserver/chat/dev_calls.h"

#include "devserver/http/dev_router.h"
#include "devserver/media/dev_room_tokens.h"
#include "devserver/socket/dev_socket_hub.h"
#include "devserver/socket/frames.h"

#include <QtCore/QCborMap>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

DevHttpError callNotFound() { return DevHttpError(404, u"找不到這通通話"_s, u"mirt-call-not-found"_s); }

}  // namespace

// The media hooks, the media address and the token's grant all take the name from here, so they
// agree on the room: call 7 is "call-7".
QString devCallRoomName(qint64 callId) { return u"call-%1"_s.arg(callId); }

DevCalls::DevCalls(DevStore& store, DevChat& chat, DevSocketHub& hub, MirtClock& clock, Options options)
    : _store(store), _chat(chat), _hub(hub), _clock(clock), _options(std::move(options)) {
    // Checks the member, not the parameter, which has already been moved from.
    if (_options.tokenSecret.isEmpty()) throw std::invalid_argument("call tokens need a secret");
    // New calls follow the ones the timelines already record (seeded, or from an earlier run on
    // the same file), so that no two records share an id.
    const auto recorded = _store.queryIds(
        u"SELECT COALESCE(MAX(CAST(json_extract(meta, '$.callId') AS INTEGER)), 0) FROM messages "
        "WHERE kind = 'system' AND json_extract(meta, '$.event') = 'call_ended'"_s);
    // With 12 as the highest recorded call the next one gets 13. An empty timeline gives 0, so the
    // first call is 1.
    if (!recorded.isEmpty()) _lastId = std::max<qint64>(0, recorded.first());
}

void DevCalls::registerRoutes(DevRouter& router, DevChat::Authenticate auth) {
    // Each handler authenticates before it parses the id, so a bad id is reported only to a caller
    // who passed. The helper is local and therefore copied into each handler.
    const auto idAt = [](const DevRequest& r, const QString& what) { return devParseId(r.params.at(0), what); };
    router.add("GET", u"/api/mirt/rooms/{roomId}/calls/active"_s, [this, auth, idAt](const DevRequest& r) {
        const auto caller = auth(r);
        return active(caller, idAt(r, u"roomId"_s));
    });
    router.add("POST", u"/api/mirt/rooms/{roomId}/calls"_s, [this, auth, idAt](const DevRequest& r) {
        const auto caller = auth(r);
        return start(caller, idAt(r, u"roomId"_s), r);
    });
    router.add("POST", u"/api/mirt/calls/{id}/join"_s, [this, auth, idAt](const DevRequest& r) {
        const auto caller = auth(r);
        return join(caller, idAt(r, u"id"_s));
    });
    router.add("POST", u"/api/mirt/calls/{id}/leave"_s, [this, auth, idAt](const DevRequest& r) {
        const auto caller = auth(r);
        return leave(caller, idAt(r, u"id"_s));
    });
    router.add("POST", u"/api/mirt/calls/{id}/decline"_s, [this, auth, idAt](const DevRequest& r) {
        const auto caller = auth(r);
        return decline(caller, idAt(r, u"id"_s));
    });
}

// These routes have no caller whose membership could be checked, so they look calls up directly in
// _calls.
void DevCalls::registerControlRoutes(DevRouter& control) {
    // Ends a live call as the server would: missed while it still rings, ended once answered.
    control.add("POST", u"/_dev/calls/{id}/end"_s, [this](const DevRequest& r) {
        const auto it = _calls.find(devParseId(r.params.at(0), u"id"_s));
        if (it == _calls.end()) throw callNotFound();
        Call& call = it->second;
        // A call already over is answered as it stands; finishing it twice would post a second
        // timeline record.
        if (!call.view.isOver()) {
            finish(call, call.view.status == MirtCallStatus::ringing ? MirtCallStatus::missed
                                                                   : MirtCallStatus::ended);
        }
        return devData(call.view);
    });
    // Ends the call now, and answers the next join of it as one the server took just before
    // the end: the live call and a token, as when the end overtakes a join in flight.
    control.add("POST", u"/_dev/calls/{id}/end-mid-join"_s, [this](const DevRequest& r) {
        const auto it = _calls.find(devParseId(r.params.at(0), u"id"_s));
        if (it == _calls.end()) throw callNotFound();
        Call& call = it->second;
        if (call.view.isOver()) throw DevHttpError(409, u"通話已結束"_s, u"mirt-call-over"_s);
        // The copy must be taken before finish(), which clears the participants and sets the final
        // status. join() later answers from this copy.
        _endedMidJoin[call.view.id] = call.view;
        finish(call, call.view.status == MirtCallStatus::ringing ? MirtCallStatus::missed : MirtCallStatus::ended);
        return devData(call.view);
    });
    // The next answers of start or join carry an empty token.
    control.add("POST", u"/_dev/calls/tokenless"_s, [this](const DevRequest& r) {
        const qint64 count = devOptionalInteger(devJsonBody(r), u"count"_s).value_or(1);
        if (count < 1 || count > 100) throw devBadRequest(u"count 必須介於 1 到 100"_s);
        // Replaces the remaining count and doesn't add to it: 3 followed by 1 leaves 1.
        _tokenless = static_cast<int>(count);
        QCborMap out;
        out.insert(u"count"_s, count);
        return DevResponse::data(out);
    });
    // How long later calls ring before they count as missed.
    control.add("POST", u"/_dev/calls/ring-time"_s, [this](const DevRequest& r) {
        const qint64 ms = devRequiredInteger(devJsonBody(r), u"ms"_s);
        if (ms < 1 || ms > 24 * 60 * 60'000) throw devBadRequest(u"ms 必須介於 1 到 86400000"_s);
        // A call already ringing keeps its old limit, because start() reads this value when it
        // sets the timer.
        _options.ringMs = ms;
        QCborMap out;
        out.insert(u"ms"_s, ms);
        return DevResponse::data(out);
    });
}

DevRoom DevCalls::memberRoom(qint64 roomId, qint64 userId) {
    auto room = _store.room(roomId);
    if (!room) throw DevHttpError(404, u"找不到聊天室"_s, u"mirt-room-not-found"_s);
    if (!_store.member(roomId, userId)) {
        throw DevHttpError(403, u"你不是這個聊天室的成員"_s, u"mirt-not-member"_s);
    }
    return *room;
}

// Membership is looked up on every request, so a user removed from the room loses access to its
// call too. Finished calls are returned as well, so callers must test the status themselves.
DevCalls::Call& DevCalls::callOfMember(qint64 callId, qint64 userId) {
    const auto it = _calls.find(callId);
    if (it == _calls.end()) throw callNotFound();
    memberRoom(it->second.view.roomId, userId);
    return it->second;
}

// Finished calls stay in the map and have to be passed over. start() refuses a second live call in
// a room, so the first match is the only one.
DevCalls::Call* DevCalls::liveCallIn(qint64 roomId) {
    for (auto& [id, call] : _calls) {
        if (call.view.roomId == roomId && !call.view.isOver()) return &call;
    }
    return nullptr;
}

// An absent feature counts as off. Only start and join ask for it, so a user who loses the feature
// during a call can still leave.
void DevCalls::checkCallsAllowed(const DevCaller& caller) {
    if (!caller.user.features.value(u"call"_s).toBool()) {
        throw DevHttpError(403, u"你的帳號沒有通話功能"_s, u"mirt-call-disabled"_s);
    }
}

DevResponse DevCalls::active(const DevCaller& caller, qint64 roomId) {
    memberRoom(roomId, caller.userId);
    if (const Call* call = liveCallIn(roomId)) return devData(call->view);
    // No live call is a normal answer with null data, not an error.
    return DevResponse::data(QCborValue(nullptr));
}

DevResponse DevCalls::start(const DevCaller& caller, qint64 roomId, const DevRequest& request) {
    memberRoom(roomId, caller.userId);
    checkCallsAllowed(caller);
    const QString kindText = devRequiredText(devJsonBody(request), u"kind"_s);
    const auto kind = mirtEnumFromWire<MirtCallKind>(kindText);
    if (!kind) throw devBadRequest(u"kind 必須是 voice 或 video"_s);
    if (liveCallIn(roomId)) throw DevHttpError(409, u"這個聊天室已有進行中的通話"_s, u"mirt-call-exists"_s);
    if (_store.memberCount(roomId) < 2) throw devBadRequest(u"聊天室裡沒有其他成員可以通話"_s);

    const qint64 now = _clock.nowMs();
    // The raised counter is both the map key and the id in the view; the two must stay equal,
    // since clients send the view's id back to find the call.
    Call& call = _calls[++_lastId];
    call.createdMs = now;
    call.view.id = _lastId;
    call.view.roomId = roomId;
    call.view.kind = *kind;
    call.view.status = MirtCallStatus::ringing;
    call.view.startedBy = caller.userId;
    call.view.startedByName = caller.user.name;
    call.view.participants = {caller.userId};  // the caller is in the media room from the start
    call.view.createdAt = devIsoTime(now);
    const qint64 id = call.view.id;
    // The timer holds the id and looks the call up again when it fires, so it depends on no
    // reference. The status test makes a late firing harmless once the call was answered or ended.
    call.ring = _clock.timer(_options.ringMs, [this, id] {
        const auto it = _calls.find(id);
        if (it != _calls.end() && it->second.view.status == MirtCallStatus::ringing) {
            finish(it->second, MirtCallStatus::missed);
        }
    });
    // The media room is opened before anyone hears of the call, so a member who reacts to the
    // frame at once finds it there.
    if (_options.roomOpened) _options.roomOpened(devCallRoomName(id));
    announce(call);
    return joinAnswer(call, caller.user);
}

DevResponse DevCalls::join(const DevCaller& caller, qint64 callId) {
    Call& call = callOfMember(callId, caller.userId);
    checkCallsAllowed(caller);
    // This has to come before the test for a finished call, which would answer 409. The saved view
    // is used once: it is erased here, and a second join gets the 409.
    if (const auto mid = _endedMidJoin.find(callId); mid != _endedMidJoin.end()) {
        Call taken;
        taken.view = mid->second;
        if (!taken.view.participants.contains(caller.userId)) taken.view.participants.append(caller.userId);
        _endedMidJoin.erase(mid);
        return joinAnswer(taken, caller.user);
    }
    if (call.view.isOver()) throw DevHttpError(409, u"通話已結束"_s, u"mirt-call-over"_s);
    bool changed = false;
    if (!call.view.participants.contains(caller.userId)) {
        call.view.participants.append(caller.userId);
        changed = true;
    }
    // The first participant other than the starter answers the call. If user 5 started it, a
    // second join by 5 leaves it ringing, while a join by 8 makes it active, sets the start time
    // and stops the ring timer.
    if (call.view.status == MirtCallStatus::ringing && caller.userId != call.view.startedBy) {
        const qint64 now = _clock.nowMs();
        call.view.status = MirtCallStatus::active;
        call.view.startedAt = devIsoTime(now);
        call.startedMs = now;
        call.ring.cancel();
        changed = true;
    }
    // A repeated join, as after a lost connection, changes nothing for the others: it gets a fresh
    // answer but sends no frame.
    if (changed) announce(call);
    return joinAnswer(call, caller.user);
}

DevResponse DevCalls::leave(const DevCaller& caller, qint64 callId) {
    Call& call = callOfMember(callId, caller.userId);
    // Leaving twice, or leaving a call one never joined, removes nothing and gets the same empty
    // answer. An active call goes on with a single participant and ends when the last one leaves.
    if (!call.view.isOver() && call.view.participants.removeAll(caller.userId) > 0) {
        if (call.view.participants.isEmpty()) {
            // A caller who hangs up before anyone answered leaves a missed call.
            finish(call, call.view.status == MirtCallStatus::active ? MirtCallStatus::ended
                                                                  : MirtCallStatus::missed);
        } else {
            announce(call);
        }
    }
    return DevResponse::data(QCborMap());
}

DevResponse DevCalls::decline(const DevCaller& caller, qint64 callId) {
    Call& call = callOfMember(callId, caller.userId);
    // Only the callee of a direct room can turn a ringing call down; in a group the others may
    // still answer, so a decline there changes nothing.
    const auto room = _store.room(call.view.roomId);
    // In any other case, such as a call already answered or over, the request is accepted without
    // effect, so a decline that arrives late is no error.
    if (call.view.status == MirtCallStatus::ringing && caller.userId != call.view.startedBy && room &&
        room->type == u"direct"_s) {
        finish(call, MirtCallStatus::declined);
    }
    return DevResponse::data(QCborMap());
}

DevResponse DevCalls::joinAnswer(const Call& call, const DevUser& user) {
    MirtCallJoinRes res;
    res.call = call.view;
    res.url = _options.mediaUrl ? _options.mediaUrl(devCallRoomName(call.view.id)) : QString();
    res.token = roomToken(call, user);
    // Each answer of start or join uses up one of the armed count; the call itself goes on as
    // usual, only the token is blank.
    if (_tokenless > 0) {
        --_tokenless;
        res.token.clear();
    }
    return devData(res);
}

// Times in the token are whole seconds while the clock and the options use milliseconds, so a
// lifetime of 90500 ms becomes 90 s. The grant names this call's room only, and user 42 gets the
// identity "u:42".
QString DevCalls::roomToken(const Call& call, const DevUser& user) const {
    const qint64 nowSec = _clock.nowMs() / 1000;
    QJsonObject metadata;
    metadata.insert(u"avatar"_s, user.avatar ? QJsonValue(*user.avatar) : QJsonValue(QJsonValue::Null));
    DevRoomGrant grant;
    grant.identity = u"u:%1"_s.arg(user.id);
    grant.name = user.name;
    grant.metadata = QString::fromUtf8(QJsonDocument(metadata).toJson(QJsonDocument::Compact));
    grant.room = devCallRoomName(call.view.id);
    grant.expiresSec = nowSec + _options.tokenTtlMs / 1000;
    return devSignRoomToken(grant, nowSec, _options.tokenSecret);
}

// Callers must make sure the call isn't over yet, as there is no check here. The view gets its
// final state before announce(), so the frame shows the end status and no participants.
void DevCalls::finish(Call& call, MirtCallStatus status) {
    const qint64 now = _clock.nowMs();
    call.ring.cancel();
    call.view.status = status;
    call.view.endedAt = devIsoTime(now);
    call.view.participants.clear();
    if (_options.roomClosed) _options.roomClosed(devCallRoomName(call.view.id));
    announce(call);
    // Counts from the answer, not from the first ring, and drops the part second: answered at
    // 10000 ms and ended at 75900 ms gives 65. Missed and declined calls record 0.
    const qint64 durationSec =
        status == MirtCallStatus::ended && call.startedMs ? (now - *call.startedMs) / 1000 : 0;
    // The constructor searches the timeline for this event name and callId, so changing either key
    // here without its query would restart the numbering on a reused store.
    const QJsonObject meta{{u"event"_s, u"call_ended"_s},
                           {u"callId"_s, call.view.id},
                           {u"kind"_s, mirtWireText(call.view.kind)},
                           {u"status"_s, mirtWireText(status)},
                           {u"durationSec"_s, durationSec}};
    _chat.postSystem(call.view.roomId, meta);
}

// Goes to all members of the room, not just the participants, since those who haven't joined must
// see it ring and stop. Each frame carries the whole view.
void DevCalls::announce(const Call& call) {
    _hub.sendToUsers(_store.memberIds(call.view.roomId), devframes::call(call.view));
}
