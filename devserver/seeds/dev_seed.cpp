/*
 * Turns a JSON seed into a filled development store in three stages: reading it into records,
 * checking them against each other, and writing them. Reading reports values of the wrong shape;
 * loading runs the checks before it touches the store, so a seed they refuse throws DevSeedError
 * with nothing written. The writing is one transaction in order of dependency: users, rooms with
 * members, messages with files, project items, meetings, friends, then room settings and read
 * marks. The seed names things by handle or position, so each step records the stored ids it gets
 * in maps that later steps look up.
 */
#include "devserver/seeds/dev_seed.h"

#include "devserver/chat/dev_friends.h"
#include "devserver/chat/dev_rooms.h"
#include "devserver/meetings/dev_meet_rooms.h"
#include "devserver/meetings/dev_meeting_records.h"
#include "devserver/meetings/dev_meeting_store.h"
#include "devserver/seeds/dev_project_items.h"
#include "devserver/seeds/dev_seed_pictures.h"
#include "devserver/store/dev_views.h"
#include "devserver/store/dev_store.h"
#include "features/call/models/mirt_call_ended_meta.h"
#include "features/meeting/models/mirt_meeting_code.h"
#include "features/chat/models/mirt_bug_report.h"
#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_zavo.h"
#include "foundation/records/json_error.h"

#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSet>
#include <QtSql/QSqlQuery>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

const QStringList kStates = {u"online"_s, u"busy"_s, u"away"_s, u"work"_s, u"field"_s, u"leave"_s};
const QString kEveryoneLabel = u"所有人"_s;

// A missing or null key counts as an empty list, so a seed may leave out whole sections; any other
// value that is not a list is an error. A record that cannot be read is reported with its place,
// counted from 0: a bad third user reads as users[2].
template <class R>
QList<R> readList(const QJsonObject& root, const QString& key) {
    const QJsonValue v = root.value(key);
    if (v.isUndefined() || v.isNull()) return {};
    if (!v.isArray()) throw DevSeedError(u"seed: \""_s + key + u"\" must be a list"_s);
    QList<R> out;
    const QJsonArray array = v.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        try {
            out.append(R::fromJson(array.at(i)));
        } catch (const MirtJsonError& e) {
            throw DevSeedError(u"seed: %1[%2]: %3"_s.arg(key).arg(i).arg(e.message()));
        }
    }
    return out;
}

// Because this never returns, the checks below may use a value once its test has passed;
// checkProjectItems, for one, reads *type without a further branch.
[[noreturn]] void fail(const QString& where, const QString& what) {
    throw DevSeedError(u"seed: "_s + where + u": "_s + what);
}

}  // namespace

// Handles and ranges are compared only in devLoadSeed, so a seed that reads well here can still be
// refused there.
DevSeed devReadSeed(const QByteArray& json) {
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        throw DevSeedError(u"seed: not JSON: "_s + error.errorString() + u" at offset "_s +
                           QString::number(error.offset));
    }
    if (!doc.isObject()) throw DevSeedError(u"seed: the file must hold a JSON object"_s);
    const QJsonObject root = doc.object();
    DevSeed seed;
    seed.users = readList<DevSeedUser>(root, u"users"_s);
    seed.rooms = readList<DevSeedRoom>(root, u"rooms"_s);
    seed.projectItems = readList<DevSeedProjectItem>(root, u"projectItems"_s);
    seed.meetings = readList<DevSeedMeeting>(root, u"meetings"_s);
    seed.friendships = readList<DevSeedFriendship>(root, u"friendships"_s);
    seed.friendRequests = readList<DevSeedFriendRequest>(root, u"friendRequests"_s);
    return seed;
}

DevSeed devReadSeedFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw DevSeedError(u"seed: cannot read "_s + path + u": "_s + file.errorString());
    }
    return devReadSeed(file.readAll());
}

namespace {

// Holds positions instead of a copy of the message. The same pair of room and index is later the
// key under which the stored id is kept for replies.
struct PlannedMessage {
    int room = 0;   // index into seed.rooms
    int index = 0;  // index inside the room
    qint64 at = 0;
};

// The meta of a seeded call record under the given id, or none when the client would not read it.
std::optional<QJsonObject> callEndedMeta(const QJsonObject& call, qint64 callId) {
    // Works on a copy and writes event and callId over whatever the seed gave for them. checkRoom
    // calls this with the id 1 just to learn whether the record is readable; devLoadSeed calls it
    // again with the real number.
    QJsonObject meta = call;
    meta.insert(u"event"_s, u"call_ended"_s);
    meta.insert(u"callId"_s, callId);
    const QString kind = call.value(u"kind"_s).toString();
    if ((kind != u"voice"_s && kind != u"video"_s) || !call.value(u"durationSec"_s).isDouble() ||
        call.value(u"durationSec"_s).toDouble() < 0 ||
        !MirtCallEndedMeta::tryParse(meta)) {
        return std::nullopt;
    }
    return meta;
}

// Fills byHandle while it checks, and the later checks look handles up there. The map holds
// pointers into seed.users, so that list must neither change nor go away while the map is in use;
// devLoadSeed keeps the seed by const reference for its whole run.
void checkUsers(const DevSeed& seed, QHash<QString, const DevSeedUser*>* byHandle) {
    QSet<QString> emails;
    QSet<qint64> ids;
    for (qsizetype i = 0; i < seed.users.size(); ++i) {
        const auto& u = seed.users.at(i);
        const QString where = u"users[%1] (%2)"_s.arg(i).arg(u.handle);
        // "all" is reserved because a mention uses it for everyone in the room; mentionOf could
        // not tell such a user apart.
        if (u.handle.isEmpty() || u.handle == u"all"_s) fail(where, u"a handle must be a name other than \"all\""_s);
        if (byHandle->contains(u.handle)) fail(where, u"the handle is used twice"_s);
        if (emails.contains(u.email)) fail(where, u"the e-mail is used twice"_s);
        // Only ids that the seed gives are compared. Several users may leave theirs out, and
        // devLoadSeed then passes 0 to the store.
        if (u.id && (*u.id <= 0 || ids.contains(*u.id))) fail(where, u"ids must be positive and distinct"_s);
        if (u.access != u"staff"_s && u.access != u"guest"_s) fail(where, u"access must be \"staff\" or \"guest\""_s);
        if (!kStates.contains(u.state)) fail(where, u"unknown state \""_s + u.state + u'"');
        if (u.notifyMode != u"all"_s && u.notifyMode != u"mention"_s) fail(where, u"notifyMode must be \"all\" or \"mention\""_s);
        byHandle->insert(u.handle, &u);
        emails.insert(u.email);
        if (u.id) ids.insert(*u.id);
    }
}

// Checks one room with its messages, unread counts and settings. It needs the complete handle map,
// so checkUsers has to have run before.
void checkRoom(const DevSeedRoom& room, const QString& where,
               const QHash<QString, const DevSeedUser*>& users) {
    if (room.type != u"direct"_s && room.type != u"group"_s && room.type != u"quillow"_s) {
        fail(where, u"type must be \"direct\", \"group\" or \"quillow\""_s);
    }
    if (room.id && *room.id <= 0) fail(where, u"ids must be positive"_s);
    // The set drops repeats, so a size below the list's means that somebody is listed twice.
    // Owner, admins, senders, mentions, to-dos, unread counts and settings are all tested against
    // this set.
    const QSet<QString> members(room.members.cbegin(), room.members.cend());
    if (members.size() != room.members.size()) fail(where, u"a member is listed twice"_s);
    for (const auto& m : room.members) {
        if (!users.contains(m)) fail(where, u"unknown member \""_s + m + u'"');
    }
    if (room.type == u"direct"_s && room.members.size() != 2) fail(where, u"a direct room has exactly two members"_s);
    if (room.type != u"direct"_s && room.name.isEmpty()) fail(where, u"a group needs a name"_s);
    if (room.official && (room.type != u"group"_s || room.official->isEmpty())) {
        fail(where, u"only a group is official, for a named organisation"_s);
    }
    if (!room.externalMembers.isEmpty() && room.type != u"quillow"_s) {
        fail(where, u"only a project room has external members"_s);
    }
    for (const auto& e : room.externalMembers) {
        if (e.name.trimmed().isEmpty()) fail(where, u"an external member needs a name"_s);
    }
    if (room.owner && !members.contains(*room.owner)) fail(where, u"the owner must be a member"_s);
    for (const auto& a : room.admins) {
        if (!members.contains(a)) fail(where, u"admin \""_s + a + u"\" is not a member"_s);
    }
    for (qsizetype i = 0; i < room.messages.size(); ++i) {
        const auto& m = room.messages.at(i);
        const QString at = where + u".messages[%1]"_s.arg(i);
        if (m.kind == u"system"_s) {
            if (!m.from.isEmpty()) fail(at, u"a system line has no sender"_s);
            if (!m.event) fail(at, u"a system line needs an event"_s);
            const bool callRecord = m.event == u"call_ended"_s;
            // One comparison covers both mistakes: a call_ended line without a call and another
            // event with one each make the two sides differ.
            if (callRecord != m.call.has_value()) fail(at, u"a call record, and only it, carries \"call\""_s);
            // The client's own reader decides what a record must hold.
            if (callRecord && !callEndedMeta(*m.call, 1)) {
                fail(at, u"call needs kind voice or video, status ended, missed or declined and durationSec >= 0"_s);
            }
        } else if (m.kind == u"text"_s) {
            if (!members.contains(m.from)) fail(at, u"the sender must be a member"_s);
            if (m.text.isEmpty()) fail(at, u"a text message needs text"_s);
        } else if (m.kind == u"task_card"_s) {
            if (!members.contains(m.from)) fail(at, u"the sender must be a member"_s);
            // The client's own reader decides what a card must hold.
            MirtMessageView card;
            card.kind = MirtMessageKind::taskCard;
            // A missing report is handed over as an empty object, so absent and malformed reports
            // go through the same test.
            card.meta = QJsonObject{{u"bugReport"_s, m.bugReport.value_or(QJsonObject())}};
            if (!MirtBugReportCard::of(card)) fail(at, u"a task card needs a readable bugReport"_s);
        } else if (m.kind == u"image"_s || m.kind == u"file"_s) {
            if (!members.contains(m.from)) fail(at, u"the sender must be a member"_s);
            if (m.files.isEmpty()) fail(at, u"a picture or file message needs files"_s);
            for (const auto& f : m.files) {
                if (f.name.trimmed().isEmpty()) fail(at, u"a file needs a name"_s);
                const bool picture = m.kind == u"image"_s;
                // Tested in both directions because the presence of picture decides in devLoadSeed
                // whether the bytes are drawn from the hue or taken from the text.
                if (picture != f.picture.has_value()) fail(at, u"pictures, and only they, carry \"picture\""_s);
                // The hue may be followed here: the line above has already refused a picture
                // without one.
                if (picture && (devFileKindOfMime(f.mime) != u"image"_s || *f.picture < 0 || *f.picture > 359)) {
                    fail(at, u"a picture needs an image type and a hue 0..359"_s);
                }
                if (!picture && f.text.isEmpty()) fail(at, u"a plain file needs its text"_s);
            }
        } else {
            fail(at, u"kind must be \"text\", \"system\", \"task_card\", \"image\" or \"file\""_s);
        }
        // The branches above check what each kind needs; this test and the two after it refuse
        // what it must not have, so a field on the wrong kind is reported instead of silently
        // dropped.
        if (m.kind != u"image"_s && m.kind != u"file"_s && !m.files.isEmpty()) fail(at, u"only a picture or file message has files"_s);
        if (m.kind != u"system"_s && m.call) fail(at, u"only a system line records a call"_s);
        if (m.kind != u"task_card"_s && (m.bugReport || m.bugReportDetail)) {
            fail(at, u"only a task card carries a bug report"_s);
        }
        for (const auto& who : m.mentions) {
            if (who != u"all"_s && !members.contains(who)) fail(at, u"mentions a non-member"_s);
        }
        for (const auto& who : m.todoFor) {
            if (!members.contains(who)) fail(at, u"a to-do is for members only"_s);
        }
        // A to-do records the message's sender as the one who set it, and a system line has no
        // sender to record.
        if (!m.todoFor.isEmpty() && m.kind == u"system"_s) fail(at, u"a system line is no to-do"_s);
        // Counts within the same room: message 3 may answer 0, 1 or 2. Together with the time
        // order this means the answered message is stored first, so devLoadSeed already knows its
        // id.
        if (m.replyTo && (*m.replyTo < 0 || *m.replyTo >= i)) fail(at, u"replyTo must name an earlier message"_s);
        // NaN is not below zero, so without isfinite it would pass and reach the cast to qint64,
        // which has no defined result for it.
        if (m.minutesAgo && (!std::isfinite(*m.minutesAgo) || *m.minutesAgo < 0)) fail(at, u"minutesAgo must be zero or more"_s);
    }
    for (auto it = room.unread.constBegin(); it != room.unread.constEnd(); ++it) {
        if (!members.contains(it.key())) fail(where, u"unread names a non-member"_s);
        // There is no upper limit: a count larger than the number of others' messages leaves the
        // read mark at 0, so the whole room stays unread.
        if (!it.value().isDouble() || it.value().toDouble() < 0) fail(where, u"unread counts are numbers"_s);
    }
    if (room.archivedMinutesAgo) {
        if (!room.temporary) fail(where, u"only a temporary room is archived"_s);
        if (!std::isfinite(*room.archivedMinutesAgo) || *room.archivedMinutesAgo < 0) {
            fail(where, u"archivedMinutesAgo must be zero or more"_s);
        }
    }
    // Keys are checked one by one so that a misspelled setting is reported instead of having no
    // effect.
    for (auto it = room.settings.constBegin(); it != room.settings.constEnd(); ++it) {
        const QString at = where + u".settings."_s + it.key();
        if (!members.contains(it.key())) fail(at, u"settings are a member's own"_s);
        if (!it.value().isObject()) fail(at, u"settings are an object"_s);
        const QJsonObject own = it.value().toObject();
        for (auto f = own.constBegin(); f != own.constEnd(); ++f) {
            if (f.key() == u"category"_s) {
                // Not null, since the key is a member and each member was looked up in users
                // above. The category must be this member's own, because devLoadSeed finds its id
                // by handle and category name together.
                const auto* user = users.value(it.key());
                if (!f.value().isString() || !user->categories.contains(f.value().toString())) {
                    fail(at, u"category must name one of the member's categories"_s);
                }
            } else if (f.key() == u"pinned"_s || f.key() == u"muted"_s || f.key() == u"hidden"_s) {
                if (!f.value().isBool()) fail(at, f.key() + u" is true or false"_s);
            } else {
                fail(at, u"unknown setting \""_s + f.key() + u'"');
            }
        }
    }
}

// Friends name two different known users.
void checkFriends(const DevSeed& seed, const QHash<QString, const DevSeedUser*>& users) {
    // Both handles must be known before they are compared, so two equal unknown names are reported
    // as unknown.
    const auto pair = [&users](const QString& where, const QString& a, const QString& b) {
        if (!users.contains(a) || !users.contains(b)) fail(where, u"names an unknown user"_s);
        if (a == b) fail(where, u"a user cannot befriend themselves"_s);
    };
    for (qsizetype i = 0; i < seed.friendships.size(); ++i) {
        const auto& f = seed.friendships.at(i);
        const QString where = u"friendships[%1]"_s.arg(i);
        // The count is settled before at(0) and at(1) are read, which need both entries to exist.
        if (f.users.size() != 2) fail(where, u"a friendship names exactly two users"_s);
        pair(where, f.users.at(0), f.users.at(1));
    }
    for (qsizetype i = 0; i < seed.friendRequests.size(); ++i) {
        const auto& r = seed.friendRequests.at(i);
        pair(u"friendRequests[%1]"_s.arg(i), r.from, r.to);
    }
}

void checkProjectItems(const DevSeed& seed) {
    QSet<QString> keys;
    for (qsizetype i = 0; i < seed.projectItems.size(); ++i) {
        const auto& item = seed.projectItems.at(i);
        const QString where = u"projectItems[%1]"_s.arg(i);
        const auto type = mirtZavoRefTypeTryParse(QJsonValue(item.type));
        if (!type) fail(where, u"unknown type \""_s + item.type + u'"');
        if (item.id <= 0) fail(where, u"ids must be positive"_s);
        if (item.no.isEmpty() || item.no.size() > 20) fail(where, u"no must hold 1 to 20 characters"_s);
        // For these types item 42 must have the no "42". Text such as "042" is refused, although
        // it names the same number.
        if (mirtZavoInfo(*type).noKind == MirtZavoNoKind::id && item.no != QString::number(item.id)) {
            fail(where, u"this type's no is its id"_s);
        }
        // The same pair is the primary key of the table. Two types may both have an item 5, but a
        // repeated pair would overwrite the earlier row, as the insert replaces.
        const QString key = item.type + u':' + QString::number(item.id);
        if (keys.contains(key)) fail(where, u"the item is listed twice"_s);
        keys.insert(key);
    }
}

void checkMeetings(const DevSeed& seed, const QHash<QString, const DevSeedUser*>& users) {
    QSet<QString> codes;
    for (qsizetype i = 0; i < seed.meetings.size(); ++i) {
        const auto& m = seed.meetings.at(i);
        const QString where = u"meetings[%1]"_s.arg(i);
        if (!mirtIsMeetingCode(m.code)) fail(where, u"a code is ten lower-case letters or digits"_s);
        if (codes.contains(m.code)) fail(where, u"the code is used twice"_s);
        codes.insert(m.code);
        // An unknown handle gives a null pointer, so the null test has to come before access is
        // read.
        const auto* host = users.value(m.host);
        if (!host || host->access != u"staff"_s) fail(where, u"the host must be a staff member of the team"_s);
        for (const auto& who : m.invite) {
            if (!users.contains(who)) fail(where, u"unknown handle \""_s + who + u'"');
        }
        if (m.kind != u"meeting"_s && m.kind != u"room"_s) fail(where, u"kind is meeting or room"_s);
        if (!m.bookings.isEmpty() && m.kind != u"room"_s) fail(where, u"only meet rooms have bookings"_s);
        for (const auto& b : m.bookings) {
            // devLoadSeed parses this text again with the same format and does not test the
            // result, so a time such as "25:00" has to be stopped here.
            if (!QTime::fromString(b.at, u"HH:mm"_s).isValid()) fail(where, u"a booking starts at \"HH:mm\""_s);
            if (b.durationMin < 5 || b.durationMin > 720) fail(where, u"a booking lasts 5 to 720 minutes"_s);
            if (!users.contains(b.by)) fail(where, u"a booking's \"by\" names no user"_s);
        }
        if (!QStringList{u"scheduled"_s, u"live"_s, u"ended"_s, u"cancelled"_s}.contains(m.status)) {
            fail(where, u"status is scheduled, live, ended or cancelled"_s);
        }
        if (m.room && std::none_of(seed.rooms.begin(), seed.rooms.end(), [&](const DevSeedRoom& r) {
                return r.type == u"group"_s && r.name == *m.room;
            })) {
            fail(where, u"no group room is named \""_s + *m.room + u'"');
        }
        if (m.durationMin && (*m.durationMin < 1 || *m.durationMin > 480)) fail(where, u"durationMin is 1 to 480"_s);
        if (m.passcode && (m.passcode->size() < 6 || m.passcode->size() > 20)) {
            fail(where, u"a passcode has 6 to 20 characters"_s);
        }
        for (const auto& r : m.recordings) {
            if (!QStringList{u"processing"_s, u"done"_s, u"failed"_s}.contains(r.status)) {
                fail(where, u"a recording is processing, done or failed"_s);
            }
            if (r.by && !users.contains(*r.by)) fail(where, u"a recording's \"by\" names no user"_s);
            if (r.audio && !QStringList{u"ogg"_s, u"mp3"_s, u"expired"_s}.contains(*r.audio)) {
                fail(where, u"a recording's audio is ogg, mp3 or expired"_s);
            }
            // Sessions count from 1. With three sessions 1 to 3 are allowed; a meeting that lists
            // none still accepts 1, which is what the max is for.
            if (r.session < 1 || r.session > std::max<qsizetype>(1, m.sessions.size())) {
                fail(where, u"a recording's session is one of the meeting's"_s);
            }
        }
        // devLoadSeed reads the names of signed-in users and speakers straight through the map's
        // pointers, so an unknown handle must not get past this loop.
        for (const auto& session : m.sessions) {
            for (const auto& who : session.signIn) {
                if (!users.contains(who)) fail(where, u"unknown handle \""_s + who + u'"');
            }
            for (const auto& line : session.lines) {
                if (!users.contains(line.speaker)) fail(where, u"unknown speaker \""_s + line.speaker + u'"');
            }
        }
    }
}

// For "all" neither the user nor the id is read, so the caller may pass an empty user and 0. Other
// labels hold the user's name as the seed gives it.
QJsonObject mentionOf(const QString& handle, const DevSeedUser& user, qint64 userId) {
    if (handle == u"all"_s) return {{u"type"_s, u"all"_s}, {u"label"_s, kEveryoneLabel}};
    return {{u"type"_s, u"user"_s}, {u"userId"_s, userId}, {u"label"_s, user.name}};
}

}  // namespace

// checkUsers goes first because it fills the map that the room, meeting and friend checks read.
// Times given in minutes count from nowMs and not from the clock, so one load uses a single moment
// throughout.
void devLoadSeed(DevStore& store, const DevSeed& seed, qint64 nowMs) {
    QHash<QString, const DevSeedUser*> users;
    checkUsers(seed, &users);
    for (qsizetype i = 0; i < seed.rooms.size(); ++i) checkRoom(seed.rooms.at(i), u"rooms[%1]"_s.arg(i), users);
    checkProjectItems(seed);
    checkMeetings(seed, users);
    checkFriends(seed, users);

    // Message times: counted back from now; a message without its own time follows the previous
    // one by two minutes. Ids are handed out in time order over all rooms.
    QList<PlannedMessage> planned;
    for (int r = 0; r < seed.rooms.size(); ++r) {
        // Gives the first message something to follow when it has no time of its own: three hours
        // back plus the two-minute step puts it 2 hours 58 minutes ago, the next one 2 hours 56
        // minutes ago.
        qint64 previous = nowMs - 3 * 60 * 60 * 1000;
        const auto& messages = seed.rooms.at(r).messages;
        for (int i = 0; i < messages.size(); ++i) {
            const auto& m = messages.at(i);
            // Fractions of a minute count: 1.5 becomes 90000 milliseconds.
            qint64 at = m.minutesAgo ? nowMs - static_cast<qint64>(*m.minutesAgo * 60000.0)
                                     : previous + 2 * 60 * 1000;
            // The two-minute steps can run past the present: after a message from one minute ago
            // the next would lie a minute ahead, so it is held at now. Several messages may then
            // share that time.
            at = std::min(at, nowMs);
            // The first message is exempt, as previous is then only the starting value and the
            // message may well be older than three hours. Equal times are accepted.
            if (i > 0 && at < previous) {
                fail(u"rooms[%1].messages[%2]"_s.arg(r).arg(i), u"messages must be in time order"_s);
            }
            planned.append({r, i, at});
            previous = at;
        }
    }
    // Stability matters for equal times: those messages keep the order in which they were planned,
    // by room and then by position. If a reply could move ahead of the message it answers, that
    // message's id would not be in the map yet.
    std::stable_sort(planned.begin(), planned.end(),
                     [](const PlannedMessage& a, const PlannedMessage& b) { return a.at < b.at; });

    // The seed's own checks end above this line, and up to here nothing has been written.
    devEnsureProjectTables(store);
    devEnsureMeetingTables(store);
    devEnsureMeetingRecordTables(store);
    devEnsureMeetRoomTables(store);
    devEnsureFriendTables(store);
    store.transaction([&] {
        QHash<QString, qint64> userIds;
        for (const auto& u : seed.users) {
            DevUser row;
            row.id = u.id.value_or(0);
            row.handle = u.handle;
            row.name = u.name;
            row.email = u.email;
            row.avatar = u.avatar;
            row.access = u.access;
            row.state = u.state;
            row.statusText = u.statusText;
            row.forbidden = u.forbidden;
            row.notifyMode = u.notifyMode;
            // Staff start with call, meetingRecording and buzz switched on, guests with them off.
            // The seed's features are inserted afterwards, so they can turn each of the three the
            // other way or add more.
            const bool staff = u.access == u"staff"_s;
            row.features = {{u"call"_s, staff}, {u"meetingRecording"_s, staff}, {u"buzz"_s, staff}};
            for (auto it = u.features.constBegin(); it != u.features.constEnd(); ++it) {
                row.features.insert(it.key(), it.value());
            }
            // The map takes the id the store returns, not the one in the seed, which may be
            // missing.
            userIds.insert(u.handle, store.insertUser(row));
        }

        QList<qint64> roomIds;
        for (const auto& r : seed.rooms) {
            DevRoom room;
            room.id = r.id.value_or(0);
            room.type = r.type;
            // A direct room is stored without a name even if the seed gives one, which checkRoom
            // does not refuse.
            room.name = r.type == u"direct"_s ? QString() : r.name;
            room.avatar = r.avatar;
            // Thirty days are 2,592,000,000 milliseconds, more than a 32-bit int holds, so the LL
            // is needed to multiply in 64 bits.
            room.createdAt = nowMs - 30LL * 24 * 60 * 60 * 1000;
            room.temporary = r.temporary;
            if (r.archivedMinutesAgo) {
                room.archiveAt = devIsoTime(nowMs - static_cast<qint64>(*r.archivedMinutesAgo * 60000.0));
            }
            const qint64 roomId = store.insertRoom(room);
            // Appended in seed order, so roomIds.at(i) belongs to seed.rooms.at(i); messages,
            // meetings, settings and read marks depend on that.
            roomIds.append(roomId);
            if (r.official || !r.externalMembers.isEmpty()) {
                devPutRoomLinks(store, roomId, r.official, r.externalMembers);
            }
            for (const auto& handle : r.members) {
                DevMember m;
                m.roomId = roomId;
                m.userId = userIds.value(handle);
                // A handle named both as owner and as admin becomes the owner. Without an owner in
                // the seed the empty optional equals no handle, and nobody gets that role.
                m.role = r.owner == handle ? u"owner"_s
                         : r.admins.contains(handle) ? u"admin"_s
                                                     : u"member"_s;
                store.addMember(m);
            }
        }

        QHash<std::pair<int, int>, qint64> messageIds;
        qint64 callIds = 0;
        // Follows the sorted plan and not the rooms, so ids are drawn in time order and a reply
        // finds its target already stored.
        for (const auto& p : planned) {
            const auto& r = seed.rooms.at(p.room);
            const auto& m = r.messages.at(p.index);
            DevMessage row;
            row.id = store.nextMessageId(p.at);
            row.roomId = roomIds.at(p.room);
            row.kind = m.kind;
            row.text = m.text;
            row.createdAt = p.at;
            if (m.kind == u"system"_s && m.call) {
                // Calls are numbered 1, 2, 3 in time order over all rooms. The same record already
                // passed in checkRoom, with 1 in place of this number.
                row.meta = callEndedMeta(*m.call, ++callIds);
            } else if (m.kind == u"system"_s) {
                row.meta = QJsonObject{{u"event"_s, *m.event}};
            } else if (m.kind == u"task_card"_s) {
                row.meta = QJsonObject{{u"bugReport"_s, *m.bugReport}};
                row.senderId = userIds.value(m.from);
            } else {
                // System lines keep an empty senderId while every other kind has one. The file and
                // to-do steps below follow the optional without a test, and checkRoom allows
                // neither on a system line.
                row.senderId = userIds.value(m.from);
            }
            for (const auto& who : m.mentions) {
                // Null for "all", since no user can have that handle; the pointer is followed only
                // in the other branch.
                const auto* user = users.value(who);
                row.mentions.append(who == u"all"_s ? mentionOf(who, {}, 0)
                                                    : mentionOf(who, *user, userIds.value(who)));
            }
            // replyTo is a position within the room, so the room's index completes the key.
            if (m.replyTo) row.replyToId = messageIds.value({p.room, static_cast<int>(*m.replyTo)});
            messageIds.insert({p.room, p.index}, row.id);
            for (int f = 0; f < m.files.size(); ++f) {
                const auto& seeded = m.files.at(f);
                // The second number sets the pictures of a room apart: file 2 of message 3 gets 3
                // * 7 + 2 = 23.
                const QByteArray bytes = seeded.picture ? devSeedPicture(*seeded.picture, p.index * 7 + f)
                                                        : seeded.text.toUtf8();
                DevFile file;
                // Fixed ids: a reseeded server keeps the client's cached pictures valid.
                file.id = u"seed%1f%2"_s.arg(row.id).arg(f);
                file.ownerId = *row.senderId;
                file.roomId = row.roomId;
                file.kind = devFileKindOfMime(seeded.mime);
                file.name = seeded.name;
                file.mime = seeded.mime;
                file.size = bytes.size();
                file.messageId = row.id;
                file.createdAt = p.at;
                // Files are stored before their message. They can name it already because row.id
                // was drawn at the top of the loop, and their own ids are gathered in row for the
                // insert that follows.
                store.insertFile(file, bytes);
                row.fileIds.append(file.id);
            }
            store.insertMessage(row);
            // Has to come after insertMessage, as the detail's table refers to the message's id.
            if (m.bugReportDetail) devPutBugReportDetail(store, row.id, *m.bugReportDetail);
            if (!m.todoFor.isEmpty()) {
                QJsonArray assignees;
                for (const auto& who : m.todoFor) {
                    assignees.append(QJsonObject{{u"id"_s, userIds.value(who)}, {u"name"_s, users.value(who)->name}});
                }
                const QJsonObject todo{{u"setAt"_s, devIsoTime(p.at)}, {u"setBy"_s, *row.senderId},
                                       {u"assignees"_s, assignees}};
                // The state begins at version 1, with the to-do set by the message's sender at the
                // time of the message.
                store.setMessageState(row.id, QJsonObject{{u"todo"_s, todo}, {u"todoVer"_s, 1}});
            }
        }
        for (const auto& item : seed.projectItems) devPutProjectItem(store, item);
        // Minutes may be negative, so one helper serves both directions: a start in 30 minutes
        // passes 30, a start 90 minutes ago passes -90.
        const auto minutesFromNow = [nowMs](double minutes) { return nowMs + static_cast<qint64>(minutes * 60000.0); };
        for (const auto& s : seed.meetings) {
            DevMeeting m;
            m.code = s.code;
            m.kind = s.kind;
            m.title = s.title;
            m.hostId = userIds.value(s.host);
            // The condition on s.room skips the search for a meeting without one. Otherwise
            // checkMeetings has made sure that a group of this name exists; if two share it, the
            // later one is bound.
            for (int r = 0; s.room && r < seed.rooms.size(); ++r) {
                if (seed.rooms.at(r).type == u"group"_s && seed.rooms.at(r).name == *s.room) m.roomId = roomIds.at(r);
            }
            for (const auto& who : s.invite) m.invitees.append(userIds.value(who));
            if (s.startsInMinutes) m.scheduledAt = minutesFromNow(*s.startsInMinutes);
            m.durationMin = s.durationMin;
            m.allowGuest = s.allowGuest;
            m.lobby = s.lobby;
            if (s.passcode) m.passcodeHash = devMeetingPasscodeHash(s.code, *s.passcode);
            m.status = s.status;
            if (s.startedMinutesAgo) m.startedAt = minutesFromNow(-*s.startedMinutesAgo);
            if (s.endedMinutesAgo) m.endedAt = minutesFromNow(-*s.endedMinutesAgo);
            m.createdAt = nowMs - 7LL * 24 * 60 * 60 * 1000;
            m.currentTitle = s.currentTitle;
            devPutMeeting(store, m);
            for (qsizetype n = 0; n < s.sessions.size(); ++n) {
                const auto& seeded = s.sessions.at(n);
                DevMeetSession row;
                row.code = s.code;
                // Stored from 1 upwards, the same count that a recording's session uses.
                row.session = n + 1;
                row.name = seeded.name;
                row.startedAt = minutesFromNow(-seeded.startedMinutesAgo);
                if (seeded.endedMinutesAgo) row.endedAt = minutesFromNow(-*seeded.endedMinutesAgo);
                for (const auto& line : seeded.lines) {
                    row.lines.append(DevMeetLine{users.value(line.speaker)->name, minutesFromNow(-line.minutesAgo), line.text});
                }
                for (const auto& who : seeded.signIn) {
                    DevMeetSignIn sign;
                    // Just the user part of a member's identity, such as "u:12", without the
                    // device suffix a join adds.
                    sign.identity = u"u:%1"_s.arg(userIds.value(who));
                    sign.name = users.value(who)->name;
                    // Everybody on the sign-in list counts as present from the first minute to the
                    // last; in a session that has not ended the leaving time stays empty.
                    sign.firstJoinedAt = row.startedAt;
                    sign.lastLeftAt = row.endedAt;
                    row.signIns.append(sign);
                }
                row.summary = seeded.summary;
                // A session that has not ended has no end time to date its summary by, so the
                // start is used.
                if (seeded.summary) row.summaryAt = row.endedAt.value_or(row.startedAt);
                row.shots = seeded.shots;
                devPutMeetSession(store, row);
            }
            for (const auto& seeded : s.recordings) {
                DevMeetRecording r;
                r.code = s.code;
                r.session = seeded.session;
                r.status = seeded.status;
                r.startedBy = userIds.value(seeded.by.value_or(s.host));
                r.topic = seeded.topic;
                r.startedAt = minutesFromNow(-seeded.startedMinutesAgo);
                // Set for each recording, also for one still processing, so the two times below
                // can read it without a test.
                r.endedAt = r.startedAt + seeded.durationSec * 1000;
                if (seeded.audio) {
                    // "expired" is a state and not a format: it is stored as ogg with a limit one
                    // minute in the past, while the other two keep their format and a limit thirty
                    // days ahead.
                    const bool expired = *seeded.audio == u"expired"_s;
                    r.audio = expired ? u"ogg"_s : *seeded.audio;
                    r.audioUntil = expired ? nowMs - 60'000 : nowMs + 30LL * 24 * 60 * 60'000;
                }
                r.transcript = seeded.transcript;
                r.summary = seeded.summary;
                r.error = seeded.error;
                r.retryable = seeded.retryable;
                // A planned retry means one try has been made, so the count becomes 1 together
                // with the time; without it both keep their defaults.
                if (seeded.retryInMinutes) {
                    r.retryAfter = minutesFromNow(*seeded.retryInMinutes);
                    r.retryCount = 1;
                }
                r.createdAt = *r.endedAt;
                r.updatedAt = *r.endedAt;
                devPutMeetRecording(store, r);
            }
            // Bookings are given in local wall-clock time and counted in calendar days from today:
            // day 1 at "09:30" is half past nine tomorrow, whatever hour the seed is loaded.
            const QDate today = QDateTime::fromMSecsSinceEpoch(nowMs).toLocalTime().date();
            for (const auto& b : s.bookings) {
                const QDateTime start(today.addDays(b.day), QTime::fromString(b.at, u"HH:mm"_s), Qt::LocalTime);
                devInsertMeetBooking(store, DevMeetBooking{0, s.code, userIds.value(b.by), b.title,
                                                           start.toMSecsSinceEpoch(),
                                                           start.toMSecsSinceEpoch() + b.durationMin * 60'000});
            }
        }
        for (const auto& f : seed.friendships) {
            devInsertFriendship(store, userIds.value(f.users.at(0)), userIds.value(f.users.at(1)), nowMs);
        }
        for (const auto& r : seed.friendRequests) {
            devInsertFriendRequest(store, userIds.value(r.from), userIds.value(r.to),
                                   nowMs - static_cast<qint64>(r.minutesAgo * 60000.0));
        }

        // Each user's categories, then each member's own settings of the rooms.
        QHash<std::pair<QString, QString>, qint64> categoryIds;
        for (const auto& u : seed.users) {
            for (int i = 0; i < u.categories.size(); ++i) {
                const qint64 id = store.insertCategory(DevCategory{0, userIds.value(u.handle), u.categories.at(i), i});
                // Keyed by handle and name, because two users may each have a category of the same
                // name.
                categoryIds.insert({u.handle, u.categories.at(i)}, id);
            }
        }
        devEnsureRoomSettings(store);
        for (int r = 0; r < seed.rooms.size(); ++r) {
            const auto& settings = seed.rooms.at(r).settings;
            for (auto it = settings.constBegin(); it != settings.constEnd(); ++it) {
                const QJsonObject own = it.value().toObject();
                const auto category = own.value(u"category"_s).toString();
                // Only members with settings in the seed get a row. A key that is missing reads as
                // false, the same as one set to false: no mute, no pin and hidden 0. Pins made
                // here share the time of loading.
                store.query(u"INSERT INTO room_settings(room_id, user_id, muted_until, pinned_at, hidden, "
                            u"category_id) VALUES (?, ?, ?, ?, ?, ?)"_s,
                            {roomIds.at(r), userIds.value(it.key()),
                             own.value(u"muted"_s).toBool() ? QVariant(kDevMutedForever) : QVariant(),
                             own.value(u"pinned"_s).toBool() ? QVariant(devIsoTime(nowMs)) : QVariant(),
                             own.value(u"hidden"_s).toBool() ? 1 : 0,
                             category.isEmpty() ? QVariant() : QVariant(categoryIds.value({it.key(), category}))})
                    .finish();
            }
        }

        // Read marks: everything read, except the newest messages of others named by "unread".
        for (int r = 0; r < seed.rooms.size(); ++r) {
            const auto& room = seed.rooms.at(r);
            for (const auto& handle : room.members) {
                // A member without an entry gets 0, which puts the mark on the newest message.
                qint64 leaveUnread = static_cast<qint64>(room.unread.value(handle).toDouble(0));
                qint64 mark = 0;
                // Walks back from the newest message until the count is used up. With messages
                // from A, B, B, A and one unread for A, A's own last message is passed over, the
                // second B uses up the count, and the mark lands on the first B. System lines do
                // not count either.
                for (int i = static_cast<int>(room.messages.size()) - 1; i >= 0; --i) {
                    const auto& m = room.messages.at(i);
                    if (leaveUnread > 0) {
                        if (m.kind != u"system"_s && m.from != handle) --leaveUnread;
                        continue;
                    }
                    mark = messageIds.value({r, i});
                    break;
                }
                // The mark is still 0 when the room has no messages or the count reached back to
                // the first one.
                store.setLastRead(roomIds.at(r), userIds.value(handle), mark);
            }
        }
    });
}
