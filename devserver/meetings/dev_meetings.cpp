/*
 * Answers the HTTP routes for planning, joining and running meetings. A handler loads the meeting
 * by code, checks the caller's role and the meeting's state, changes its copy, stores it and then
 * tells the outside through the callbacks in the options. Refusals are thrown as DevHttpError,
 * mostly before anything has changed. Who is present, which meetings record and how many passcode
 * tries failed live in members beside the store, keyed by meeting code, and have to be kept in
 * step with the stored status.
 */
#include "devserver/meetings/dev_meetings.h"

#include "devserver/chat/dev_routes.h"
#include "devserver/http/dev_router.h"
#include "devserver/media/dev_room_tokens.h"
#include "devserver/store/dev_store.h"
#include "foundation/records/wire_values.h"
#include "foundation/text/text.h"

#include <QtCore/QCborMap>
#include <QtCore/QJsonDocument>
#include <QtCore/QMessageAuthenticationCode>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The fifth wrong passcode sets the lock; see checkPasscode.
constexpr int kMeetMaxWrongPasscodes = 5;
constexpr qint64 kMeetPasscodeLockMs = 10 * 60'000;
// How long an ended meeting without a planned duration can still be rejoined; one with a duration
// follows its plan instead.
constexpr qint64 kMeetOpenAfterEndMs = 12 * 60 * 60'000;
const QString kMeetAlphabet = u"abcdefghijklmnopqrstuvwxyz0123456789"_s;

QString meetRandomCode() {
    QString code;
    // The bound has to equal the length of kMeetAlphabet; memberIdentity relies on the same 36.
    for (int i = 0; i < 10; ++i) code += kMeetAlphabet.at(QRandomGenerator::system()->bounded(36));
    return code;
}

DevHttpError meetNotFound() { return DevHttpError(404, u"找不到這場會議"_s, u"mirt-meeting-not-found"_s); }
DevHttpError meetClosed() {
    return DevHttpError(410, u"會議已取消或已超過可加入的期限"_s, u"mirt-meeting-closed"_s);
}

// A missing text gives no time, while a text that does not parse is refused with the key in the
// message. update looks for the key itself first, so that "not sent" and "cleared" stay apart.
std::optional<qint64> meetTimeMember(const QJsonObject& body, const QString& key) {
    const auto text = devOptionalText(body, key);
    if (!text) return std::nullopt;
    const auto t = mirtParseTime(*text);
    if (!t) throw devBadRequest(u"欄位格式錯誤："_s + key);
    return t->toMSecsSinceEpoch();
}

QString meetTitleMember(const QJsonObject& body) {
    // Trimming comes before the checks, so a title of blanks counts as empty. The limit counts
    // code points: an emoji outside the BMP is 1 here, though it takes two QChars.
    const QString title = mirtTrimmed(devRequiredText(body, u"title"_s)).toString();
    if (title.isEmpty()) throw devBadRequest(u"請輸入會議標題"_s);
    if (mirtCodePointCount(title) > 100) throw devBadRequest(u"標題最多 100 字"_s);
    return title;
}

std::optional<qint64> meetDurationMember(const QJsonObject& body) {
    const auto minutes = devOptionalInteger(body, u"durationMin"_s);
    // Both ends are allowed. A missing duration stays unset, which changes how isJoinable works
    // out the deadline.
    if (minutes && (*minutes < 1 || *minutes > 480)) throw devBadRequest(u"時長須介於 1 到 480 分鐘"_s);
    return minutes;
}

// "" removes; otherwise 6 to 20 characters.
std::optional<QString> meetPasscodeMember(const QJsonObject& body) {
    // Three outcomes matter to update: no value leaves the passcode alone, an empty one clears it
    // and a longer one replaces it. create treats the first two alike.
    const auto passcode = devOptionalText(body, u"passcode"_s);
    if (passcode && !passcode->isEmpty() && (passcode->size() < 6 || passcode->size() > 20)) {
        throw devBadRequest(u"密碼須為 6 到 20 個字元"_s);
    }
    return passcode;
}

}  // namespace

// Refuses to start without a secret, since both the room tokens and the device suffixes are keyed
// with it. The table is made here, before a route can be registered and reach it.
DevMeetings::DevMeetings(DevStore& store, MirtClock& clock, Options options)
    : _store(store), _clock(clock), _options(std::move(options)) {
    if (_options.tokenSecret.isEmpty()) throw std::invalid_argument("meeting tokens need a secret");
    devEnsureMeetingTables(_store);
}

void DevMeetings::registerRoutes(DevRouter& router, DevChat::Authenticate auth) {
    // For routes open to guests: no Authorization header means a guest. A header that is present
    // goes through the normal check, so it is not quietly treated as a guest's request.
    const auto maybe = [auth](const DevRequest& r) -> std::optional<DevCaller> {
        if (r.header("authorization").isEmpty()) return std::nullopt;
        return auth(r);
    };
    const auto code = [](const DevRequest& r) { return r.params.at(0); };
    router.add("GET", u"/api/mirt/meetings"_s, [this, auth](const DevRequest& r) { return list(auth(r)); });
    router.add("POST", u"/api/mirt/meetings"_s, [this, auth](const DevRequest& r) { return create(auth(r), r); });
    router.add("GET", u"/api/mirt/meetings/{code}"_s,
               [this, auth, code](const DevRequest& r) { return get(auth(r), code(r)); });
    router.add("PATCH", u"/api/mirt/meetings/{code}"_s,
               [this, auth, code](const DevRequest& r) { return update(auth(r), code(r), r); });
    router.add("GET", u"/api/mirt/meetings/{code}/info"_s,
               [this, maybe, code](const DevRequest& r) { return info(maybe(r), code(r)); });
    router.add("GET", u"/api/mirt/meetings/{code}/ics"_s,
               [this, auth, code](const DevRequest& r) { return ics(auth(r), code(r)); });
    router.add("POST", u"/api/mirt/meetings/{code}/join"_s,
               [this, maybe, code](const DevRequest& r) { return join(maybe(r), code(r), r); });
    router.add("POST", u"/api/mirt/meetings/{code}/end"_s,
               [this, auth, code](const DevRequest& r) { return end(auth(r), code(r)); });
    // The action is captured by value because the loop variable is gone when a request arrives.
    // hostAction treats whatever is neither admit nor remove as mute, so another name in this list
    // needs its own branch there.
    for (const QString& action : {u"admit"_s, u"remove"_s, u"mute"_s}) {
        router.add("POST", u"/api/mirt/meetings/{code}/"_s + action, [this, auth, code, action](const DevRequest& r) {
            return hostAction(auth(r), code(r), action, r);
        });
    }
    router.add("POST", u"/api/mirt/meetings/{code}/recording"_s,
               [this, auth, code](const DevRequest& r) { return recording(auth(r), code(r), r); });
    router.add("POST", u"/api/mirt/meetings/{code}/hand"_s,
               [this, auth, code](const DevRequest& r) { return hand(auth(r), code(r), r); });
}

// Names one entry per identity, so a member present on two devices is listed twice. Sorting makes
// the answer independent of the order in which identities are held.
QStringList DevMeetings::presentNames(const QString& code) {
    QStringList names;
    for (const auto& identity : _present.value(code)) {
        // Members are "u:<id>" with an optional "~<device>"; guests "g:…".
        bool member = false;
        // "u:7~k3x9ab" gives "7~k3x9ab", then "7", then id 7. If the number does not parse, member
        // stays false and the entry is named as a guest, as is a user the store does not find.
        const qint64 id = identity.startsWith(u"u:"_s) ? identity.mid(2).section(u'~', 0, 0).toLongLong(&member) : 0;
        const auto user = member ? _store.user(id) : std::nullopt;
        names.append(user ? user->name : u"訪客"_s);
    }
    names.sort();
    return names;
}

// Answers a copy: changes to it last only if the caller puts it back with devPutMeeting.
DevMeeting DevMeetings::meeting(const QString& code) {
    auto m = devMeetingByCode(_store, code);
    if (!m) throw meetNotFound();
    return *m;
}

// The meeting is loaded first, so an unknown code answers 404 to everyone and 403 means that it
// exists but belongs to another host.
DevMeeting DevMeetings::hostedMeeting(const DevCaller& caller, const QString& code) {
    DevMeeting m = meeting(code);
    if (m.hostId != caller.userId) throw DevHttpError(403, u"只有主持人可以這麼做"_s, u"mirt-meeting-host-only"_s);
    return m;
}

// Membership of the bound room is looked up at each call, so someone who leaves that room loses
// the invitation unless they are the host or listed in invitees.
bool DevMeetings::isInvited(const DevMeeting& m, qint64 userId) {
    if (m.hostId == userId || m.invitees.contains(userId)) return true;
    return m.roomId && _store.member(*m.roomId, userId).has_value();
}

// Cancelled is final and scheduled or live is open without a time limit; an ended meeting stays
// open until a deadline, so that people can come back after an early end.
bool DevMeetings::isJoinable(const DevMeeting& m) const {
    if (m.status == u"cancelled"_s) return false;
    if (m.status != u"ended"_s) return true;
    const qint64 now = _clock.nowMs();
    if (m.durationMin) {
        // The planned end counts, not the actual one: scheduled for 10:00 with 60 minutes and
        // ended at 10:20, it can be rejoined until just before 11:00. Without a schedule the last
        // start is used, then the creation time.
        const qint64 start = m.scheduledAt.value_or(m.startedAt.value_or(m.createdAt));
        return now < start + *m.durationMin * 60'000;
    }
    return m.endedAt && now < *m.endedAt + kMeetOpenAfterEndMs;
}

MirtMeetingView DevMeetings::viewOf(const DevMeeting& m) {
    MirtMeetingView v;
    v.code = m.code;
    v.title = m.title;
    v.roomId = m.roomId;
    v.hostId = m.hostId;
    if (const auto host = _store.user(m.hostId)) v.hostName = host->name;
    if (m.scheduledAt) v.scheduledAt = devIsoTime(*m.scheduledAt);
    v.durationMin = m.durationMin;
    v.allowGuest = m.allowGuest;
    v.lobby = m.lobby;
    v.hasPasscode = m.passcodeHash.has_value();
    v.status = mirtReadMeetingStatus(QJsonValue(m.status));
    // Counts identities, not people: one member on two devices adds 2.
    v.liveCount = m.status == u"live"_s ? _present.value(m.code).size() : 0;
    if (m.startedAt) v.startedAt = devIsoTime(*m.startedAt);
    if (m.endedAt) v.endedAt = devIsoTime(*m.endedAt);
    v.createdAt = devIsoTime(m.createdAt);
    // Without a webUrl callback the link is just the path, "/meet/" and the code.
    v.url = (_options.webUrl ? _options.webUrl() : QString()) + u"/meet/"_s + m.code;
    v.joinable = isJoinable(m);
    return v;
}

// What someone may see before joining, guests included. It copies a chosen part of viewOf, leaving
// out the ids of host and room, the live count and the link, so a field added to the view does not
// show up here by itself.
MirtMeetingPublicInfo DevMeetings::infoOf(const DevMeeting& m, const std::optional<DevCaller>& caller) {
    const MirtMeetingView v = viewOf(m);
    MirtMeetingPublicInfo info;
    info.code = v.code;
    info.title = v.title;
    info.hostName = v.hostName;
    info.scheduledAt = v.scheduledAt;
    info.durationMin = v.durationMin;
    info.status = v.status;
    info.allowGuest = v.allowGuest;
    info.lobby = v.lobby;
    info.hasPasscode = v.hasPasscode;
    info.joinable = v.joinable;
    info.isHost = caller && caller->userId == m.hostId;
    info.invited = caller && isInvited(m, caller->userId);
    info.recording = _recording.contains(m.code);
    info.kind = mirtReadMeetingKind(QJsonValue(m.kind));
    if (info.kind == MirtMeetingKind::room) {
        info.currentTitle = m.currentTitle;
        // Set even when currentTitle is empty, which tells a room without a current title from a
        // meeting to which the field does not apply.
        info.hasCurrentTitle = true;
    }
    return info;
}

DevResponse DevMeetings::list(const DevCaller& caller) {
    QList<MirtMeetingView> out;
    const bool staff = caller.user.access == u"staff"_s;
    for (const auto& m : devAllMeetings(_store)) {
        // Staff also see the standing room meetings they are not invited to; get still refuses
        // those to them.
        if (isInvited(m, caller.userId) || (staff && m.kind == u"room"_s)) out.append(viewOf(m));
    }
    return devDataList(out);
}

DevResponse DevMeetings::get(const DevCaller& caller, const QString& code) {
    const DevMeeting m = meeting(code);
    if (!isInvited(m, caller.userId)) throw DevHttpError(403, u"無法查看這場會議"_s, u"mirt-meeting-forbidden"_s);
    return devData(viewOf(m));
}

DevResponse DevMeetings::info(const std::optional<DevCaller>& caller, const QString& code) {
    return DevResponse::data(infoOf(meeting(code), caller).toJson());
}

DevResponse DevMeetings::create(const DevCaller& caller, const DevRequest& request) {
    if (caller.user.access != u"staff"_s) {
        throw DevHttpError(403, u"只有正式成員可以建立會議"_s, u"mirt-meeting-staff-only"_s);
    }
    const QJsonObject body = devJsonBody(request);
    if (body.contains(u"status"_s)) throw devBadRequest(u"新會議不能帶狀態"_s);
    DevMeeting m;
    m.title = meetTitleMember(body);
    m.roomId = devOptionalInteger(body, u"roomId"_s);
    // Binding a room invites its members, so the caller has to belong to it.
    if (m.roomId && !_store.member(*m.roomId, caller.userId)) {
        throw DevHttpError(403, u"你不是這個聊天室的成員"_s, u"mirt-not-member"_s);
    }
    m.scheduledAt = meetTimeMember(body, u"scheduledAt"_s);
    m.durationMin = meetDurationMember(body);
    m.allowGuest = devOptionalBool(body, u"allowGuest"_s).value_or(false);
    m.lobby = devOptionalBool(body, u"lobby"_s).value_or(false);
    // Draws again while the code is taken. This matters beyond the link: devPutMeeting replaces by
    // code, so a duplicate would overwrite the other meeting.
    do {
        m.code = meetRandomCode();
    } while (devMeetingByCode(_store, m.code));
    // The code salts the hash, so this has to come after the draw.
    if (const auto passcode = meetPasscodeMember(body); passcode && !passcode->isEmpty()) {
        m.passcodeHash = devMeetingPasscodeHash(m.code, *passcode);
    }
    m.hostId = caller.userId;
    m.createdAt = _clock.nowMs();
    m.id = devPutMeeting(_store, m);
    return devData(viewOf(m), 201);
}

// Changes a copy and stores it once at the end, so a request refused halfway leaves the meeting as
// it was. Title, room, time and duration change when their key is in the body, which lets a client
// clear the optional ones; the two flags change only when a value is given.
DevResponse DevMeetings::update(const DevCaller& caller, const QString& code, const DevRequest& request) {
    DevMeeting m = hostedMeeting(caller, code);
    if (!isJoinable(m)) throw meetClosed();
    const QJsonObject body = devJsonBody(request);
    if (body.contains(u"title"_s)) m.title = meetTitleMember(body);
    if (body.contains(u"roomId"_s)) {
        m.roomId = devOptionalInteger(body, u"roomId"_s);
        if (m.roomId && !_store.member(*m.roomId, caller.userId)) {
            throw DevHttpError(403, u"你不是這個聊天室的成員"_s, u"mirt-not-member"_s);
        }
    }
    if (body.contains(u"scheduledAt"_s)) m.scheduledAt = meetTimeMember(body, u"scheduledAt"_s);
    if (body.contains(u"durationMin"_s)) m.durationMin = meetDurationMember(body);
    if (const auto v = devOptionalBool(body, u"allowGuest"_s)) m.allowGuest = *v;
    if (const auto v = devOptionalBool(body, u"lobby"_s)) m.lobby = *v;
    if (const auto passcode = meetPasscodeMember(body)) {
        m.passcodeHash = passcode->isEmpty() ? std::nullopt : std::optional(devMeetingPasscodeHash(m.code, *passcode));
    }
    if (const auto status = devOptionalText(body, u"status"_s)) {
        if (*status != u"cancelled"_s) throw devBadRequest(u"status 只能是 cancelled"_s);
        // A live meeting has to go through end first, which also closes the media room and tells
        // the listeners.
        if (m.status == u"live"_s) throw DevHttpError(409, u"會議進行中，請先結束會議"_s, u"mirt-meeting-live"_s);
        m.status = u"cancelled"_s;
        _present.remove(m.code);
    }
    devPutMeeting(_store, m);
    return devData(viewOf(m));
}

DevResponse DevMeetings::ics(const DevCaller& caller, const QString& code) {
    const DevMeeting m = meeting(code);
    if (!isInvited(m, caller.userId)) throw DevHttpError(403, u"無法查看這場會議"_s, u"mirt-meeting-forbidden"_s);
    // The trailing Z marks UTC, so the time has to be formatted in UTC, not in local time.
    const auto stamp = [](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
    };
    // Text values escape "\", ";", "," and line breaks.
    const auto escaped = [](QString text) {
        // The backslash goes first. Done later, it would double the backslashes just added before
        // ";" and ",".
        text.replace(u"\\"_s, u"\\\\"_s).replace(u";"_s, u"\\;"_s).replace(u","_s, u"\\,"_s);
        return text.replace(u"\r"_s, QString()).replace(u"\n"_s, u"\\n"_s);
    };
    // An unscheduled meeting is placed at its creation time, and one without a duration is given
    // 60 minutes.
    const qint64 start = m.scheduledAt.value_or(m.createdAt);
    const QString url = viewOf(m).url;
    const QStringList lines{
        u"BEGIN:VCALENDAR"_s,
        u"VERSION:2.0"_s,
        u"PRODID:-//Velkin//devserver//ZH-TW"_s,
        u"METHOD:PUBLISH"_s,
        u"BEGIN:VEVENT"_s,
        u"UID:"_s + m.code + u"@velkin.dev"_s,
        u"DTSTAMP:"_s + stamp(_clock.nowMs()),
        u"DTSTART:"_s + stamp(start),
        u"DTEND:"_s + stamp(start + m.durationMin.value_or(60) * 60'000),
        u"SUMMARY:"_s + escaped(m.title),
        u"URL:"_s + url,
        u"DESCRIPTION:"_s + escaped(url),
        m.status == u"cancelled"_s ? u"STATUS:CANCELLED"_s : u"STATUS:CONFIRMED"_s,
        u"END:VEVENT"_s,
        u"END:VCALENDAR"_s,
    };
    DevResponse r;
    r.contentType = "text/calendar; charset=utf-8";
    // iCalendar lines end in CRLF, the last one included, which join alone would not add.
    r.body = (lines.join(u"\r\n"_s) + u"\r\n"_s).toUtf8();
    r.headers.append({"Content-Disposition", "attachment; filename=\"meeting-" + m.code.toLatin1() + ".ics\""});
    return r;
}

// Returns on a match and throws otherwise. Tries are counted per meeting and person, so a lock in
// one meeting does not affect another. While the lock lasts, even the right passcode answers 429.
// The caller makes sure that the meeting has a passcode.
void DevMeetings::checkPasscode(const DevMeeting& m, const QString& who, const QJsonObject& body) {
    const QString key = m.code + u'|' + who;
    Tries& tries = _tries[key];
    const qint64 now = _clock.nowMs();
    if (tries.lockedUntil > now) {
        throw DevHttpError(429, u"密碼錯誤次數過多，請稍後再試"_s, u"mirt-meeting-passcode-locked"_s);
    }
    const QJsonValue given = body.value(u"passcode"_s);
    if (given.isString() && devMeetingPasscodeHash(m.code, given.toString()) == m.passcodeHash) {
        // The reference tries is dead after this removal, hence the immediate return.
        _tries.remove(key);
        return;
    }
    // Wrong tries 1 to 4 just count. The fifth resets the count to 0 and sets the lock but still
    // answers 403 itself; the sixth, within ten minutes, gets 429. After the lock five more tries
    // are allowed.
    if (++tries.wrong >= kMeetMaxWrongPasscodes) {
        tries = Tries{0, now + kMeetPasscodeLockMs};
    }
    throw DevHttpError(403, u"會議密碼錯誤"_s, u"mirt-meeting-passcode"_s);
}

// Without a device the identity is plain "u:7"; with one it gets six characters, so that two
// devices of a member can be in the room side by side. Other methods parse this form: they expect
// the id between "u:" and "~".
QString DevMeetings::memberIdentity(qint64 userId, const QString& device) const {
    if (device.isEmpty()) return u"u:%1"_s.arg(userId);
    // A keyed digest: the same device gets the same suffix, and the key cannot be read back.
    const QByteArray digest = QMessageAuthenticationCode::hash(
        (u"meet-device:%1:"_s.arg(userId) + device).toUtf8(), _options.tokenSecret, QCryptographicHash::Sha256);
    QString suffix;
    // The cast matters where char is signed: a negative byte would give a negative index. Byte 200
    // gives 200 % 36 = 20, which is "u".
    for (int i = 0; i < 6; ++i) suffix += kMeetAlphabet.at(static_cast<quint8>(digest.at(i)) % 36);
    return u"u:%1~"_s.arg(userId) + suffix;
}

// Lets the caller in or into the lobby and answers a signed room token. A signed-in caller who is
// not invited is treated like a guest: the meeting has to allow guests, and passcode and lobby
// apply. The refusals come before the first change of state, so a rejected join neither starts the
// meeting nor marks anyone present.
DevResponse DevMeetings::join(const std::optional<DevCaller>& caller, const QString& code, const DevRequest& request) {
    DevMeeting m = meeting(code);
    const QJsonObject body = devJsonBody(request);
    const bool isHost = caller && caller->userId == m.hostId;
    const bool invited = caller && isInvited(m, caller->userId);
    if (!isJoinable(m)) throw meetClosed();
    if (!invited && !m.allowGuest) {
        throw DevHttpError(403, u"此會議只開放受邀成員加入"_s, u"mirt-meeting-guest-forbidden"_s);
    }
    if (m.passcodeHash && !invited) {
        // Members are counted by user id, guests by network address, as a guest has no lasting
        // identity.
        checkPasscode(m, caller ? u"u:%1"_s.arg(caller->userId) : request.peer.toString(), body);
    }
    const QString device = devOptionalText(body, u"device"_s).value_or(QString());
    static const QRegularExpression deviceKey(QRegularExpression::anchoredPattern(u"[0-9a-f]{32}"_s));
    if (!device.isEmpty() && !deviceKey.match(device).hasMatch()) throw devBadRequest(u"欄位格式錯誤：device"_s);

    // A guest gets a new identity at each join, so coming back counts as a new arrival. A member
    // on the same device gets the same one again.
    const QString identity = caller ? memberIdentity(caller->userId, device) : u"g:"_s + meetRandomCode();
    const bool inLobby = m.lobby && !invited;
    if (!inLobby) {
        // The first person past the lobby starts the meeting. An ended one that is still joinable
        // is reopened here, with a new start time and no end time; someone waiting in the lobby
        // does not start it.
        if (m.status != u"live"_s) {
            // Drops identities left from an earlier run, which would otherwise inflate the live
            // count.
            _present.remove(m.code);
            m.status = u"live"_s;
            m.startedAt = _clock.nowMs();
            m.endedAt.reset();
            devPutMeeting(_store, m);
            // Called after the row is stored, so a listener that reads the meeting finds it live,
            // and before entered, because the sign-in needs the session that this opens.
            if (_options.wentLive) _options.wentLive(m.code);
        }
        // Checked before the insert, so that a reload with the same identity is not reported as
        // another arrival.
        const bool arrived = !_present[m.code].contains(identity);
        _present[m.code].insert(identity);
        if (arrived && _options.entered) _options.entered(m.code, caller);
    }

    QJsonObject metadata{{u"host"_s, isHost}};
    if (caller && caller->user.avatar) metadata.insert(u"avatar"_s, *caller->user.avatar);
    const QString room = u"meeting-"_s + m.code;
    const qint64 nowSec = _clock.nowMs() / 1000;
    DevRoomGrant grant;
    grant.identity = identity;
    grant.name = caller ? caller->user.name : u"訪客"_s;
    grant.metadata = QString::fromUtf8(QJsonDocument(metadata).toJson(QJsonDocument::Compact));
    grant.room = room;
    // Token times are in seconds while the clock and the lifetime are in milliseconds.
    grant.expiresSec = nowSec + _options.tokenTtlMs / 1000;
    grant.lobby = inLobby;
    // Runs for lobby joins too, and before the answer gives the client its token for that room.
    if (_options.roomOpened) _options.roomOpened(room);

    MirtMeetingJoinRes res;
    // m already carries the changes made above, so the first to enter is told that the meeting is
    // live.
    res.meeting = infoOf(m, caller);
    res.url = _options.mediaUrl ? _options.mediaUrl(room) : QString();
    res.token = devSignRoomToken(grant, nowSec, _options.tokenSecret);
    res.identity = identity;
    res.isHost = isHost;
    res.inLobby = inLobby;
    res.canRecord = isHost;
    return DevResponse::data(res.toJson());
}

// Ending twice is allowed: the first end time is kept, but the clearing and both callbacks run
// again. A cancelled meeting answers 410.
DevResponse DevMeetings::end(const DevCaller& caller, const QString& code) {
    DevMeeting m = hostedMeeting(caller, code);
    if (m.status == u"cancelled"_s) throw meetClosed();
    if (m.status != u"ended"_s) {
        m.status = u"ended"_s;
        m.endedAt = _clock.nowMs();
        devPutMeeting(_store, m);
    }
    _present.remove(m.code);
    _recording.remove(m.code);
    if (_options.ended) _options.ended(m.code);
    if (_options.roomClosed) _options.roomClosed(u"meeting-"_s + m.code);
    return DevResponse::data(QCborMap());
}

// Admit, remove and mute share their checks and the final 404. A callback that is not set counts
// as "not found", as does an identity the media side does not know.
DevResponse DevMeetings::hostAction(const DevCaller& caller, const QString& code, const QString& action,
                                    const DevRequest& request) {
    const DevMeeting m = hostedMeeting(caller, code);
    if (m.status != u"live"_s) throw DevHttpError(409, u"會議尚未開始"_s, u"mirt-meeting-not-live"_s);
    const QString identity = devRequiredText(devJsonBody(request), u"identity"_s);
    const QString room = u"meeting-"_s + m.code;
    bool found = false;
    if (action == u"admit"_s) {
        found = _options.letIn && _options.letIn(room, identity);
        if (found) {
            // The same bookkeeping as in join, which skipped it for the lobby. It follows letIn,
            // so an identity that could not be let in is not marked present.
            const bool arrived = !_present[m.code].contains(identity);
            _present[m.code].insert(identity);
            bool member = false;
            const qint64 id = identity.startsWith(u"u:"_s) ? identity.mid(2).section(u'~', 0, 0).toLongLong(&member) : 0;
            const auto user = member ? _store.user(id) : std::nullopt;
            if (arrived && _options.entered) {
                // The caller is rebuilt from the identity, as this request carries the host's
                // login and not that of the person admitted. A guest is passed on as no caller.
                _options.entered(m.code, user ? std::optional(DevCaller{id, {}, *user}) : std::nullopt);
            }
        }
    } else if (action == u"remove"_s) {
        found = _options.putOut && _options.putOut(room, identity);
        // Done even when putOut finds nobody, so that a stale entry goes away while the host still
        // gets the 404.
        _present[m.code].remove(identity);
    } else {
        found = _options.muteMic && _options.muteMic(room, identity);
    }
    if (!found) throw DevHttpError(404, u"找不到這位與會者"_s, u"mirt-not-found"_s);
    return DevResponse::data(QCborMap());
}

DevResponse DevMeetings::hand(const DevCaller& caller, const QString& code, const DevRequest& request) {
    const DevMeeting m = meeting(code);
    const QJsonObject body = devJsonBody(request);
    const bool up = devRequiredBool(body, u"up"_s);
    const QString identity = devOptionalText(body, u"identity"_s).value_or(QString());
    // One's own hand only: the identity is the caller's, with or without a device suffix.
    const QString own = u"u:%1"_s.arg(caller.userId);
    // The "~" keeps ids apart: for user 7, "u:7~k3x9ab" passes, but "u:71" does not.
    if (!identity.isEmpty() && identity != own && !identity.startsWith(own + u'~')) {
        throw DevHttpError(403, u"只能舉起或放下自己的手"_s, u"mirt-forbidden"_s);
    }
    if (m.status != u"live"_s) throw DevHttpError(409, u"會議尚未開始"_s, u"mirt-meeting-not-live"_s);
    const QString room = u"meeting-"_s + m.code;
    // A raised hand is stored as the time it went up, in ms as text; no value lowers it.
    const std::optional<QString> at = up ? std::optional(QString::number(_clock.nowMs())) : std::nullopt;
    bool found = false;
    if (_options.setHand) {
        if (!identity.isEmpty()) {
            found = _options.setHand(room, identity, at);
        } else {
            for (const auto& present : _present.value(m.code)) {
                // setHand stands left of the "or" so that it runs for each of the caller's
                // devices. The other way round, the loop would stop acting after the first
                // success.
                if (present == own || present.startsWith(own + u'~')) found = _options.setHand(room, present, at) || found;
            }
        }
    }
    if (!found) throw DevHttpError(404, u"你不在這場會議中"_s, u"mirt-not-found"_s);
    QCborMap data;
    data.insert(u"hand"_s, at ? QCborValue(*at) : QCborValue(nullptr));
    return DevResponse::data(data);
}

// Switches recording on or off for a live meeting. Repeating the current state is accepted and
// passed to the media side again, but listeners hear of real changes only.
DevResponse DevMeetings::recording(const DevCaller& caller, const QString& code, const DevRequest& request) {
    const DevMeeting m = hostedMeeting(caller, code);
    const bool on = devRequiredBool(devJsonBody(request), u"on"_s);
    if (m.status != u"live"_s) throw DevHttpError(409, u"會議進行中才能錄音"_s, u"mirt-meeting-rec-not-live"_s);
    if (on && !_recording.contains(m.code)) {
        // One recording at a time per host: a recording in a meeting of another host does not get
        // in the way.
        for (const auto& other : std::as_const(_recording)) {
            const auto busy = devMeetingByCode(_store, other);
            if (busy && busy->hostId == m.hostId) {
                throw DevHttpError(409, u"你已有另一場會議正在錄音，請先停止"_s, u"mirt-meeting-rec-host-busy"_s);
            }
        }
    }
    // The media side goes first, so _recording changes only after it has accepted the switch.
    if (!_options.setRecording || !_options.setRecording(u"meeting-"_s + m.code, on)) {
        throw DevHttpError(409, u"會議進行中才能錄音"_s, u"mirt-meeting-rec-not-live"_s);
    }
    // Has to be worked out before the set is updated, as afterwards the two would agree each time.
    const bool changed = on != _recording.contains(m.code);
    if (on) {
        _recording.insert(m.code);
    } else {
        _recording.remove(m.code);
    }
    if (changed && _options.recordingSwitched) _options.recordingSwitched(m.code, caller.userId, on);
    MirtMeetingRecordingRes res;
    res.recording = on;
    return DevResponse::data(res.toJson());
}
