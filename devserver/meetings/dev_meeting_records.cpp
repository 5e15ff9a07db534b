/*
 * Keeps the recordings and sessions of meetings in the store and serves them over HTTP as lists,
 * audio, minutes and Markdown. The hooks for going live, entering, switching the recording and
 * ending write the rows that the routes read later. A recording turns from "recording" to
 * "processing" when it is switched off, and a clock timer makes it "done"; a retry sends a failed
 * one through the same timer. A merged session keeps its own row and points at its target, so
 * readers gather the target and whatever points at it, one level deep.
 */
#include "devserver/meetings/dev_meeting_records.h"

#include "devserver/http/dev_router.h"
#include "devserver/meetings/dev_meeting_audio.h"
#include "devserver/meetings/dev_meetings.h"
#include "devserver/store/dev_store.h"
#include "foundation/text/text.h"

#include <QtCore/QCborMap>
#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QUrl>
#include <QtSql/QSqlQuery>

#include <algorithm>

using namespace Qt::StringLiterals;

// Each row column holds the whole record as JSON; the columns beside it repeat the fields that
// lookups and ordering need. Both come from the same record on every write here, so they must be
// written together.
void devEnsureMeetingRecordTables(DevStore& store) {
    store.execute(
        u"CREATE TABLE IF NOT EXISTS meeting_recordings (id INTEGER PRIMARY KEY, code TEXT NOT NULL, "
        u"row TEXT NOT NULL)"_s);
    store.execute(
        u"CREATE TABLE IF NOT EXISTS meeting_sessions (code TEXT NOT NULL, session INTEGER NOT NULL, "
        u"row TEXT NOT NULL, PRIMARY KEY(code, session))"_s);
}

// Id 0 asks for a new id, one past the highest: with 1, 2 and 5 stored the next is 6, and an empty
// table gives 1. The recording is taken by value, so the caller's copy keeps its 0 and has to use
// the answered id. Any other id overwrites the row that has it.
qint64 devPutMeetRecording(DevStore& store, DevMeetRecording recording) {
    if (recording.id == 0) {
        auto& q = store.query(u"SELECT COALESCE(MAX(id), 0) + 1 FROM meeting_recordings"_s);
        recording.id = q.next() ? q.value(0).toLongLong() : 1;
        q.finish();
    }
    // The id is set before this point because it is also written into the JSON, and readers take
    // it from there.
    store.query(u"INSERT OR REPLACE INTO meeting_recordings(id, code, row) VALUES(?, ?, ?)"_s,
                {recording.id, recording.code, QString::fromUtf8(mirtJsonText(recording))});
    return recording.id;
}

// The key is code and session together, so this replaces the whole stored session. Callers read
// the row, change a field and put it back; fields missing from their copy would be lost.
void devPutMeetSession(DevStore& store, const DevMeetSession& session) {
    store.query(u"INSERT OR REPLACE INTO meeting_sessions(code, session, row) VALUES(?, ?, ?)"_s,
                {session.code, session.session, QString::fromUtf8(mirtJsonText(session))});
}

namespace {

// Reads all rows into a list and finishes the query before returning, so a caller may write to the
// same table while it loops over the result.
template <class R>
QList<R> recRows(DevStore& store, const QString& sql, const QVariantList& values) {
    QList<R> out;
    auto& q = store.query(sql, values);
    while (q.next()) out.append(R::fromJson(QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object()));
    q.finish();
    return out;
}

// No value becomes a JSON null, so the key stays in the answer.
QJsonValue recIso(const std::optional<qint64>& ms) { return ms ? QJsonValue(devIsoTime(*ms)) : QJsonValue(); }

DevHttpError recHostOnly() {
    return DevHttpError(403, u"只有主持人可以這麼做"_s, u"mirt-meeting-host-only"_s);
}
DevHttpError recSessionNotFound() {
    return DevHttpError(404, u"找不到這個場次"_s, u"mirt-meeting-session-not-found"_s);
}

// Hours and minutes in the server's local time zone.
QString recClock(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms).toString(u"HH:mm"_s); }

}  // namespace

DevMeetingRecords::DevMeetingRecords(DevStore& store, MirtClock& clock, DevMeetings& meetings, Options options)
    : _store(store), _clock(clock), _meetings(meetings), _options(std::move(options)) {
    devEnsureMeetingRecordTables(_store);
    // Whatever was processing when the server stopped finishes now.
    for (const auto& r : recRows<DevMeetRecording>(_store, u"SELECT row FROM meeting_recordings"_s, {})) {
        // This only arms a timer: the row turns "done" after a full processing wait, however long
        // it had waited before.
        if (r.status == u"processing"_s) finishProcessing(r.id);
    }
}

DevMeetingRecords::~DevMeetingRecords() = default;

// The handlers capture this, so the object has to outlive their use by the router. Path values are
// taken by position: 0 is the code, 1 the recording id or session number, so number only fits
// routes with a second placeholder.
void DevMeetingRecords::registerRoutes(DevRouter& router, DevChat::Authenticate auth) {
    const auto code = [](const DevRequest& r) { return r.params.at(0); };
    const auto number = [](const DevRequest& r, const QString& what) { return devParseId(r.params.at(1), what); };
    const QString base = u"/api/mirt/meetings/{code}"_s;
    router.add("GET", base + u"/recordings"_s,
               [this, auth, code](const DevRequest& r) { return recordings(auth(r), code(r)); });
    router.add("GET", base + u"/recordings/{id}"_s, [this, auth, code, number](const DevRequest& r) {
        return recording(auth(r), code(r), number(r, u"id"_s));
    });
    router.add("POST", base + u"/recordings/{id}/retry"_s, [this, auth, code, number](const DevRequest& r) {
        return retry(auth(r), code(r), number(r, u"id"_s));
    });
    router.add("GET", base + u"/recordings/{id}/audio"_s, [this, auth, code, number](const DevRequest& r) {
        return audio(auth(r), code(r), number(r, u"id"_s));
    });
    router.add("GET", base + u"/minutes"_s,
               [this, auth, code](const DevRequest& r) { return minutes(auth(r), code(r), r); });
    router.add("GET", base + u"/minutes/{session}/export.md"_s, [this, auth, code, number](const DevRequest& r) {
        return exportMd(auth(r), code(r), number(r, u"session"_s));
    });
    router.add("POST", base + u"/sessions/next"_s,
               [this, auth, code](const DevRequest& r) { return nextSession(auth(r), code(r), r); });
    router.add("POST", base + u"/sessions/{session}/merge"_s, [this, auth, code, number](const DevRequest& r) {
        return merge(auth(r), code(r), number(r, u"session"_s), r);
    });
    router.add("POST", base + u"/sessions/{session}/unmerge"_s, [this, auth, code, number](const DevRequest& r) {
        return unmerge(auth(r), code(r), number(r, u"session"_s));
    });
    router.add("PUT", base + u"/sessions/{session}"_s, [this, auth, code, number](const DevRequest& r) {
        return rename(auth(r), code(r), number(r, u"session"_s), r);
    });
}

// For routes open to anybody invited. Only the wording of the refusal differs between callers; the
// error code stays the same.
DevMeeting DevMeetingRecords::readable(const DevCaller& caller, const QString& code, const QString& refusal) {
    DevMeeting m = _meetings.meeting(code);
    if (!_meetings.isInvited(m, caller.userId)) throw DevHttpError(403, refusal, u"mirt-meeting-forbidden"_s);
    return m;
}

// For routes that change things for the whole meeting: an invited person who is not the host is
// refused too.
DevMeeting DevMeetingRecords::hosted(const DevCaller& caller, const QString& code) {
    DevMeeting m = _meetings.meeting(code);
    if (m.hostId != caller.userId) throw recHostOnly();
    return m;
}

// ---- recordings ----

QList<DevMeetRecording> DevMeetingRecords::recordingsOf(const QString& code) {
    return recRows<DevMeetRecording>(_store, u"SELECT row FROM meeting_recordings WHERE code = ? ORDER BY id DESC"_s,
                                     {code});
}

// Looks up by code and id together, so an id that belongs to another meeting answers 404 and the
// permission check made for this code cannot be carried over to it.
DevMeetRecording DevMeetingRecords::recordingOf(const QString& code, qint64 id) {
    const auto rows = recRows<DevMeetRecording>(
        _store, u"SELECT row FROM meeting_recordings WHERE code = ? AND id = ?"_s, {code, id});
    if (rows.isEmpty()) throw DevHttpError(404, u"找不到這筆錄音"_s, u"mirt-meeting-rec-not-found"_s);
    return rows.first();
}

// Turns the stored row into what clients see. Transcript and summary are filled only for a "done"
// recording, and the transcript only on request; lists get segmentCount in its place.
MirtMeetingRecView DevMeetingRecords::viewOf(const DevMeetRecording& r, bool withTranscript) {
    const auto m = devMeetingByCode(_store, r.code);
    MirtMeetingRecView v;
    v.id = r.id;
    v.meetingId = m ? m->id : 0;
    v.status = mirtReadMeetingRecStatus(QJsonValue(r.status));
    v.startedBy = r.startedBy;
    if (const auto user = _store.user(r.startedBy)) v.startedByName = user->name;
    v.topic = r.topic;
    v.startedAt = devIsoTime(r.startedAt);
    if (r.endedAt) {
        v.endedAt = devIsoTime(*r.endedAt);
        // Whole seconds, rounded down: 90,500 ms gives 90. Without an end the duration keeps its
        // default.
        v.durationSec = (*r.endedAt - r.startedAt) / 1000;
    }
    // Has to agree with the checks in audio(): at exactly audioUntil the file counts as expired in
    // both. No audioUntil means it does not expire.
    v.hasAudio = r.audio && r.status == u"done"_s && (!r.audioUntil || _clock.nowMs() < *r.audioUntil);
    const bool done = r.status == u"done"_s;
    if (done) {
        v.segmentCount = r.transcript.size();
        v.summary = r.summary;
        if (withTranscript) v.transcript = r.transcript;
    }
    if (r.status == u"failed"_s) v.error = r.error.value_or(u"轉寫失敗"_s);
    v.retryable = r.status == u"failed"_s && r.retryable;
    if (r.retryAfter) v.retryAfter = devIsoTime(*r.retryAfter);
    v.retryCount = r.retryCount;
    v.createdAt = devIsoTime(r.createdAt);
    v.updatedAt = devIsoTime(r.updatedAt);
    return v;
}

DevResponse DevMeetingRecords::recordings(const DevCaller& caller, const QString& code) {
    readable(caller, code, u"你不是這場會議的主持人或聊天室成員"_s);
    QList<MirtMeetingRecView> out;
    for (const auto& r : recordingsOf(code)) out.append(viewOf(r, false));
    return devDataList(out);
}

DevResponse DevMeetingRecords::recording(const DevCaller& caller, const QString& code, qint64 id) {
    readable(caller, code, u"你不是這場會議的主持人或聊天室成員"_s);
    return devData(viewOf(recordingOf(code, id), true));
}

// Only a failed recording marked retryable passes, and that is checked before the cooldown, so a
// recording that is already processing gets 409 and not 429.
DevResponse DevMeetingRecords::retry(const DevCaller& caller, const QString& code, qint64 id) {
    hosted(caller, code);
    DevMeetRecording r = recordingOf(code, id);
    if (r.status != u"failed"_s || !r.retryable) {
        throw DevHttpError(409, u"這筆錄音目前無法重試"_s, u"mirt-meeting-rec-not-retryable"_s);
    }
    const qint64 now = _clock.nowMs();
    if (r.retryAfter && *r.retryAfter > now) {
        DevHttpError e(429, u"重試太頻繁，請稍後再試"_s, u"mirt-meeting-rec-retry-cooldown"_s);
        // Rounded up to whole seconds, so a client that waits as told does not come back early:
        // 1,500 ms left gives 2, and 1 ms gives 1.
        e.headers.append({"retry-after", QByteArray::number((*r.retryAfter - now + 999) / 1000)});
        throw e;
    }
    r.status = u"processing"_s;
    r.error.reset();
    r.retryCount += 1;
    // The cooldown counts from this retry and matters only if the recording is in the failed state
    // again before it has passed.
    r.retryAfter = now + _options.retryCooldownMs;
    r.updatedAt = now;
    // Saved before the timer is armed, because the timer acts only on a row it finds in
    // "processing".
    devPutMeetRecording(_store, r);
    finishProcessing(r.id);
    return devData(viewOf(r, false));
}

// Arms the timer that completes a recording. The callback reads the row again instead of keeping a
// copy, so changes made during the wait survive, and a row that is gone or no longer "processing"
// is left alone.
void DevMeetingRecords::finishProcessing(qint64 id) {
    // A fired timer stays in the map until the id is processed again.
    _processing[id] = _clock.timer(_options.processMs, [this, id] {
        const auto rows = recRows<DevMeetRecording>(_store, u"SELECT row FROM meeting_recordings WHERE id = ?"_s, {id});
        if (rows.isEmpty() || rows.first().status != u"processing"_s) return;
        DevMeetRecording r = rows.first();
        r.status = u"done"_s;
        r.updatedAt = _clock.nowMs();
        devPutMeetRecording(_store, r);
    });
}

// No audio or not yet done answers 404; audio past its keeping time answers 410, so a client can
// tell the two apart.
DevResponse DevMeetingRecords::audio(const DevCaller& caller, const QString& code, qint64 id) {
    readable(caller, code, u"你不是這場會議的主持人或聊天室成員"_s);
    const DevMeetRecording r = recordingOf(code, id);
    if (!r.audio || r.status != u"done"_s) throw DevHttpError(404, u"這筆錄音沒有音檔"_s, u"mirt-meeting-rec-no-audio"_s);
    if (r.audioUntil && _clock.nowMs() >= *r.audioUntil) {
        throw DevHttpError(410, u"錄音檔已超過保留期限"_s, u"mirt-meeting-rec-audio-expired"_s);
    }
    // The body is the shared fixture in the stored format, whatever the meeting was; any format
    // other than "mp3" goes out as ogg.
    const bool mp3 = *r.audio == u"mp3"_s;
    DevResponse out;
    out.contentType = mp3 ? "audio/mpeg" : "audio/ogg";
    out.body = devMeetAudioFixture(mp3 ? u"mp3"_s : u"ogg"_s);
    out.headers.append({"Content-Disposition", "attachment; filename=\"recording-" + QByteArray::number(r.id) +
                                                   (mp3 ? ".mp3\"" : ".ogg\"")});
    return out;
}

// Switching on creates the row and remembers its id by code; switching off takes that id back and
// starts the processing. Switching on twice keeps the first recording and its starter, and
// switching off with nothing running does nothing. The by argument is used only when switching on.
void DevMeetingRecords::recordingSwitched(const QString& code, qint64 by, bool on) {
    const qint64 now = _clock.nowMs();
    const auto m = devMeetingByCode(_store, code);
    if (!m) return;
    if (on) {
        if (_recordingNow.contains(code)) return;
        DevMeetRecording r;
        r.code = code;
        // The recording is tied to the session open at its start and stays with it, even if a new
        // session begins while it runs. Without an open one it is filed under session 1.
        r.session = openSession(*m).value_or(1);
        r.status = u"recording"_s;
        r.startedBy = by;
        r.startedAt = now;
        r.createdAt = now;
        r.updatedAt = now;
        _recordingNow.insert(code, devPutMeetRecording(_store, r));
        return;
    }
    // take() answers 0 for a code that is not in the map, and new ids start at 1, so 0 can stand
    // for "not recording".
    const auto id = _recordingNow.take(code);
    if (id == 0) return;
    DevMeetRecording r = recordingOf(code, id);
    r.status = u"processing"_s;
    r.endedAt = now;
    r.audio = u"ogg"_s;
    // The keeping time counts from the end of the recording, not from its start.
    r.audioUntil = now + _options.audioKeepMs;
    r.updatedAt = now;
    devPutMeetRecording(_store, r);
    finishProcessing(id);
}

// ---- sessions ----

QList<DevMeetSession> DevMeetingRecords::sessionsOf(const DevMeeting& m) {
    auto rows = recRows<DevMeetSession>(_store, u"SELECT row FROM meeting_sessions WHERE code = ? ORDER BY session"_s,
                                        {m.code});
    // A meeting that has started but has no session rows gets its first one here, built from the
    // meeting's own times and stored, so even a plain read can write. If it is not live and has no
    // end time, the session ends where it began. A meeting that never started gives an empty list.
    if (rows.isEmpty() && m.startedAt) {
        DevMeetSession first;
        first.code = m.code;
        first.startedAt = *m.startedAt;
        if (m.status != u"live"_s) first.endedAt = m.endedAt.value_or(*m.startedAt);
        devPutMeetSession(_store, first);
        rows.append(first);
    }
    return rows;
}

DevMeetSession DevMeetingRecords::sessionOf(const DevMeeting& m, qint64 session) {
    for (const auto& s : sessionsOf(m)) {
        if (s.session == session) return s;
    }
    throw recSessionNotFound();
}

// The highest-numbered session that is neither ended nor merged, and none at all unless the
// meeting is live. The backward walk relies on sessionsOf sorting by number.
std::optional<qint64> DevMeetingRecords::openSession(const DevMeeting& m) {
    if (m.status != u"live"_s) return std::nullopt;
    const auto all = sessionsOf(m);
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (!it->mergedInto && !it->endedAt) return it->session;
    }
    return std::nullopt;
}

void DevMeetingRecords::wentLive(const QString& code) {
    const auto m = devMeetingByCode(_store, code);
    // openSession can itself create the first session through sessionsOf. For a live meeting with
    // a start time and no rows that one is already open, so nothing is added here.
    if (!m || openSession(*m)) return;
    const auto all = sessionsOf(*m);
    DevMeetSession next;
    next.code = code;
    // Merged sessions count as well, so a number is not used twice: with 1, 2 and a merged 3, the
    // next is 4.
    next.session = all.isEmpty() ? 1 : all.last().session + 1;
    next.startedAt = _clock.nowMs();
    devPutMeetSession(_store, next);
}

// Closes every session still without an end, then stops a running recording so that it goes on to
// processing.
void DevMeetingRecords::ended(const QString& code) {
    const auto m = devMeetingByCode(_store, code);
    if (!m) return;
    for (auto s : sessionsOf(*m)) {
        if (s.endedAt) continue;
        s.endedAt = _clock.nowMs();
        devPutMeetSession(_store, s);
    }
    // The 0 stands for nobody; switching off does not read it.
    if (_recordingNow.contains(code)) recordingSwitched(code, 0, false);
}

// Adds a sign-in row to the open session, and does nothing when none is open. A signed-in person
// who comes back keeps the first row and its join time.
void DevMeetingRecords::entered(const QString& code, const std::optional<DevCaller>& caller) {
    const auto m = devMeetingByCode(_store, code);
    if (!m) return;
    const auto open = openSession(*m);
    if (!open) return;
    DevMeetSession s = sessionOf(*m, *open);
    // A guest's number is one past the count of all rows, not of guests: with two people signed
    // in, the next guest is "g:3".
    const QString identity = caller ? u"u:%1"_s.arg(caller->userId) : u"g:%1"_s.arg(s.signIns.size() + 1);
    for (const auto& row : std::as_const(s.signIns)) {
        if (row.identity == identity) return;
    }
    DevMeetSignIn row;
    row.identity = identity;
    row.name = caller ? caller->user.name : u"訪客"_s;
    row.isGuest = !caller;
    row.firstJoinedAt = _clock.nowMs();
    s.signIns.append(row);
    devPutMeetSession(_store, s);
}

// Describes one session, where all must be the meeting's full session list, since what was merged
// into it is found there.
QJsonObject DevMeetingRecords::sessionJson(const DevMeeting& m, const DevMeetSession& s,
                                          const QList<DevMeetSession>& all) {
    QJsonArray mergedFrom;
    // Counts sign-in rows, not different people: somebody in both a session of 3 and a merged one
    // of 2 is counted twice in the total of 5.
    qint64 people = s.signIns.size();
    for (const auto& other : all) {
        if (other.mergedInto == s.session) {
            mergedFrom.append(other.session);
            people += other.signIns.size();
        }
    }
    const bool live = m.status == u"live"_s && !s.endedAt && !s.mergedInto;
    return QJsonObject{{u"session"_s, s.session},
                       {u"name"_s, s.name ? QJsonValue(*s.name) : QJsonValue()},
                       {u"customName"_s, s.name ? QJsonValue(*s.name) : QJsonValue()},
                       {u"startedAt"_s, devIsoTime(s.startedAt)},
                       {u"endedAt"_s, recIso(s.endedAt)},
                       {u"live"_s, live},
                       {u"mergedFrom"_s, mergedFrom},
                       {u"participantCount"_s, people}};
}

QJsonArray DevMeetingRecords::sessionListJson(const DevMeeting& m) {
    const auto all = sessionsOf(m);
    QJsonArray out;
    for (const auto& s : all) {
        if (!s.mergedInto) out.append(sessionJson(m, s, all));
    }
    return out;
}

// Shows the session asked for, or else the latest unmerged one, together with everything merged
// into it. A merged session can still be asked for by its number.
DevResponse DevMeetingRecords::minutes(const DevCaller& caller, const QString& code, const DevRequest& request) {
    const DevMeeting m = readable(caller, code, u"你沒有權限查看這場會議的記錄"_s);
    const auto all = sessionsOf(m);
    std::optional<DevMeetSession> shown;
    if (request.hasQuery(u"session"_s)) {
        shown = sessionOf(m, devParseId(request.queryValue(u"session"_s), u"session"_s));
    } else {
        for (const auto& s : all) {
            if (!s.mergedInto) shown = s;  // the latest
        }
    }
    // The host flag only tells the client what to offer; merge, unmerge and rename check the host
    // again themselves.
    const bool isHost = m.hostId == caller.userId;
    QJsonObject out{{u"meetingId"_s, m.id},
                    {u"code"_s, m.code},
                    {u"title"_s, m.title},
                    {u"isHost"_s, isHost},
                    {u"liveOn"_s, false},
                    {u"canManageSessions"_s, isHost},
                    {u"canNextSession"_s, m.status == u"live"_s}};
    QJsonArray numbers;
    for (const auto& s : all) {
        if (!s.mergedInto) numbers.append(s.session);
    }
    out.insert(u"sessions"_s, numbers);
    out.insert(u"sessionList"_s, sessionListJson(m));
    if (!shown) {
        // Never held: an empty first session.
        out.insert(u"session"_s, 1);
        for (const auto& key : {u"segments"_s, u"shots"_s, u"signRows"_s, u"recordings"_s}) out.insert(key, QJsonArray());
        return DevResponse::data(QCborValue::fromJsonValue(out));
    }
    // The shown session comes first and the merged ones follow by number; sign-in rows keep this
    // order, while the lines are sorted by time below.
    QList<DevMeetSession> parts{*shown};
    for (const auto& s : all) {
        if (s.mergedInto == shown->session) parts.append(s);
    }
    QList<DevMeetLine> lines;
    QJsonArray signRows;
    qint64 shots = 0;
    QList<qint64> numbersIn;
    for (const auto& p : parts) {
        lines.append(p.lines);
        shots += p.shots;
        numbersIn.append(p.session);
        for (const auto& row : p.signIns) {
            // Somebody with no leaving time counts as present until the session ended, or until
            // now if it is open. A stored minute count above 0 wins; otherwise whole minutes are
            // worked out, so 150,000 ms gives 2, and an end before the joining gives 0.
            const qint64 until = row.lastLeftAt.value_or(p.endedAt.value_or(_clock.nowMs()));
            signRows.append(QJsonObject{{u"session"_s, p.session},
                                        {u"identity"_s, row.identity},
                                        {u"name"_s, row.name},
                                        {u"isGuest"_s, row.isGuest},
                                        {u"firstJoinedAt"_s, devIsoTime(row.firstJoinedAt)},
                                        {u"lastLeftAt"_s, recIso(row.lastLeftAt)},
                                        {u"minutes"_s, row.minutes > 0 ? row.minutes
                                                                      : std::max<qint64>(0, (until - row.firstJoinedAt) / 60'000)},
                                        {u"signedAt"_s, devIsoTime(row.firstJoinedAt)}});
        }
    }
    // Stable, so lines with the same time keep the order of their sessions.
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    QJsonArray segments;
    for (const auto& l : lines) {
        segments.append(QJsonObject{{u"speakerName"_s, l.speakerName}, {u"startedAt"_s, devIsoTime(l.at)},
                                    {u"text"_s, l.text}});
    }
    QJsonArray shotList;
    // Only a count is stored, so the ids are made up in one run over all parts: 2 shots and 3
    // merged ones give 1 to 5.
    for (qint64 i = 1; i <= shots; ++i) shotList.append(QJsonObject{{u"id"_s, i}});
    QJsonArray recordings;
    for (const auto& r : recordingsOf(code)) {
        if (numbersIn.contains(r.session)) recordings.append(QJsonObject{{u"id"_s, r.id}, {u"status"_s, r.status}});
    }
    out.insert(u"session"_s, shown->session);
    out.insert(u"startedAt"_s, devIsoTime(shown->startedAt));
    out.insert(u"endedAt"_s, recIso(shown->endedAt));
    out.insert(u"segments"_s, segments);
    // Only the shown session's own summary is used; summaries of merged sessions are not joined
    // in. Without one the key is left out, while summaryAt is sent as null.
    if (shown->summary) out.insert(u"liveSummary"_s, shown->summary->toJson().toJsonObject());
    out.insert(u"summaryAt"_s, recIso(shown->summaryAt));
    out.insert(u"shots"_s, shotList);
    out.insert(u"signRows"_s, signRows);
    out.insert(u"recordings"_s, recordings);
    out.insert(u"sessionInfo"_s, sessionJson(m, *shown, all));
    return DevResponse::data(QCborValue::fromJsonValue(out));
}

// Closes the open session and starts the next one. Anybody invited may do it, not just the host.
// The session number in the body is optional and guards against two clients asking at once.
DevResponse DevMeetingRecords::nextSession(const DevCaller& caller, const QString& code, const DevRequest& request) {
    const DevMeeting m = readable(caller, code, u"你沒有權限查看這場會議的記錄"_s);
    const auto asked = devOptionalInteger(devJsonBody(request), u"session"_s);
    if (m.status != u"live"_s) throw DevHttpError(409, u"會議進行中才能開始新的一場"_s, u"mirt-meeting-not-live"_s);
    const auto all = sessionsOf(m);
    const auto open = openSession(m);
    // The nearest unmerged session below n, or 0 if there is none: with 1, a merged 2 and 3,
    // before(3) gives 1. The last match wins, so the list has to be in ascending order.
    const auto before = [&all](qint64 n) {
        qint64 previous = 0;
        for (const auto& s : all) {
            if (s.session < n && !s.mergedInto) previous = s.session;
        }
        return previous;
    };
    // Somebody was first: the client asked to close a session that is no longer the open one.
    if (open && asked && *asked != *open) {
        return DevResponse::data(
            QCborValue::fromJsonValue(QJsonObject{{u"session"_s, *open}, {u"previous"_s, before(*open)}, {u"already"_s, true}}));
    }
    const qint64 now = _clock.nowMs();
    qint64 previous = 0;
    if (open) {
        DevMeetSession closing = sessionOf(m, *open);
        closing.endedAt = now;
        devPutMeetSession(_store, closing);
        previous = *open;
    } else if (!all.isEmpty()) {
        // Live with no open session: the previous one is the last unmerged session, found by
        // asking from one past the highest number.
        previous = before(all.last().session + 1);
    }
    DevMeetSession next;
    next.code = m.code;
    next.session = all.isEmpty() ? 1 : all.last().session + 1;
    next.startedAt = now;
    devPutMeetSession(_store, next);
    // Sent after both rows are stored, so a client that reads the minutes on this packet finds the
    // new session.
    if (_options.sendPacket) {
        const QJsonObject push{{u"type"_s, u"session"_s}, {u"session"_s, next.session}, {u"previous"_s, previous}};
        _options.sendPacket(u"meeting-"_s + m.code, u"mirt-live"_s, QJsonDocument(push).toJson(QJsonDocument::Compact));
    }
    return DevResponse::data(QCborValue::fromJsonValue(
        QJsonObject{{u"session"_s, next.session}, {u"previous"_s, previous}, {u"already"_s, false}}));
}

// Points the sessions listed in "from" at the target. All of them are checked before the first
// write, so one bad entry leaves every session as it was. The target may be the open session.
DevResponse DevMeetingRecords::merge(const DevCaller& caller, const QString& code, qint64 session,
                                     const DevRequest& request) {
    const DevMeeting m = hosted(caller, code);
    const QJsonValue from = devJsonBody(request).value(u"from"_s);
    if (!from.isArray() || from.toArray().isEmpty()) throw devBadRequest(u"欄位格式錯誤：from"_s);
    const DevMeetSession target = sessionOf(m, session);
    // A target that is itself merged would make a chain, and readers follow only one level.
    if (target.mergedInto) throw DevHttpError(409, u"這個場次已併入其他場次"_s, u"mirt-meeting-session-merged"_s);
    const auto open = openSession(m);
    QList<DevMeetSession> moving;
    for (const auto& v : from.toArray()) {
        // toInteger() gives 0 for a number with a fraction, so 2.5 fails this comparison while 2.0
        // passes as 2.
        if (!v.isDouble() || v.toDouble() != static_cast<double>(v.toInteger())) {
            throw devBadRequest(u"欄位格式錯誤：from"_s);
        }
        DevMeetSession s = sessionOf(m, v.toInteger());
        // With no open session the last comparison is false, as an empty optional equals no
        // number. The open one may not be moved, since openSession skips merged sessions and would
        // no longer find it.
        if (s.session == session || s.mergedInto || s.session == open) {
            throw DevHttpError(409, u"無法合併第 %1 場"_s.arg(s.session), u"mirt-meeting-session-merge"_s);
        }
        moving.append(s);
    }
    for (auto s : moving) {
        s.mergedInto = session;
        devPutMeetSession(_store, s);
        // What was merged into it moves along.
        for (auto child : sessionsOf(m)) {
            // Keeps merges one level deep: if 3 was merged into 2 and 2 now goes into 1, 3 must
            // point at 1 too, or its lines and people would drop out of the minutes of 1.
            if (child.mergedInto == s.session) {
                child.mergedInto = session;
                devPutMeetSession(_store, child);
            }
        }
    }
    return DevResponse::data(QCborValue::fromJsonValue(sessionListJson(m)));
}

// Clears the pointer of this one session. Sessions that moved along with it in merge stay with the
// target.
DevResponse DevMeetingRecords::unmerge(const DevCaller& caller, const QString& code, qint64 session) {
    const DevMeeting m = hosted(caller, code);
    DevMeetSession s = sessionOf(m, session);
    if (!s.mergedInto) throw DevHttpError(409, u"這個場次沒有被合併"_s, u"mirt-meeting-session-not-merged"_s);
    s.mergedInto.reset();
    devPutMeetSession(_store, s);
    return DevResponse::data(QCborValue::fromJsonValue(sessionListJson(m)));
}

DevResponse DevMeetingRecords::rename(const DevCaller& caller, const QString& code, qint64 session,
                                      const DevRequest& request) {
    const DevMeeting m = hosted(caller, code);
    const QJsonObject body = devJsonBody(request);
    // The key must be there, so a forgotten name is refused instead of clearing the old one.
    if (!body.contains(u"name"_s)) throw devBadRequest(u"欄位格式錯誤：name"_s);
    const auto name = devOptionalText(body, u"name"_s);
    DevMeetSession s = sessionOf(m, session);
    const QString trimmed = name ? mirtTrimmed(*name).toString() : QString();
    if (mirtCodePointCount(trimmed) > 100) throw devBadRequest(u"場次名稱最多 100 字"_s);
    // The limit is checked after trimming, and exactly 100 passes. A blank name removes the custom
    // one.
    s.name = trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
    devPutMeetSession(_store, s);
    return DevResponse::data(QCborValue::fromJsonValue(sessionJson(m, s, sessionsOf(m))));
}

// Builds the same joined view as minutes() as Markdown text, with merged lines and sign-ins
// included but only this session's own summary.
DevResponse DevMeetingRecords::exportMd(const DevCaller& caller, const QString& code, qint64 session) {
    const DevMeeting m = readable(caller, code, u"你沒有權限查看這場會議的記錄"_s);
    const auto all = sessionsOf(m);
    const DevMeetSession s = sessionOf(m, session);
    QStringList md;
    md << u"# "_s + m.title << QString();
    QString heading = u"## 第 %1 場"_s.arg(s.session);
    if (s.name) heading += u"・"_s + *s.name;
    md << heading << QString();
    // The end shows the clock time without a date; a session still open shows a start only.
    md << u"- 時間："_s + QDateTime::fromMSecsSinceEpoch(s.startedAt).toString(u"yyyy/MM/dd HH:mm"_s) +
              (s.endedAt ? u" – "_s + recClock(*s.endedAt) : u" 開始"_s);
    QList<DevMeetLine> lines = s.lines;
    QList<DevMeetSignIn> people = s.signIns;
    for (const auto& other : all) {
        if (other.mergedInto == s.session) {
            lines.append(other.lines);
            people.append(other.signIns);
        }
    }
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    md << QString() << u"## 簽到"_s << QString();
    for (const auto& p : people) md << u"- "_s + p.name + u"（"_s + recClock(p.firstJoinedAt) + u" 加入）"_s;
    md << QString() << u"## 逐字稿"_s << QString();
    for (const auto& l : lines) md << u"- ["_s + recClock(l.at) + u"] "_s + l.speakerName + u"："_s + l.text;
    if (s.summary) {
        md << QString() << u"## 摘要"_s << QString();
        for (const auto& h : s.summary->highlights) md << u"- "_s + h;
        for (const auto& d : s.summary->decisions) md << u"- 決議："_s + d;
        for (const auto& t : s.summary->todos) md << u"- [ ] "_s + t.text + (t.assignee ? u"（"_s + *t.assignee + u"）"_s : QString());
    }
    // The empty last entry makes join() end the text with a line break.
    md << QString();
    DevResponse out;
    out.contentType = "text/markdown; charset=utf-8";
    out.body = md.join(u'\n').toUtf8();
    const QString name = m.title + u"-第%1場會議記錄.md"_s.arg(s.session);
    // The plain filename is built from the code and number for clients that read only that form;
    // filename* carries the title, percent-encoded as UTF-8 because a header cannot hold it as it
    // is.
    out.headers.append({"Content-Disposition", "attachment; filename=\"minutes-" + m.code.toLatin1() + '-' +
                                                   QByteArray::number(s.session) + ".md\"; filename*=UTF-8''" +
                                                   QUrl::toPercentEncoding(name)});
    return out;
}
