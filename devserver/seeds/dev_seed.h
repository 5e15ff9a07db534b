#pragma once

#include "features/meeting/models/mirt_meeting_rec.h"
#include "foundation/records/record.h"
#include "features/chat/models/mirt_room_detail.h"

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <stdexcept>

class DevStore;

// The seed file: a readable JSON description of a team. Users are referred to by handle;
// message times are minutes before the moment of seeding. See devserver/seeds/demo.json.
//
// {
//   "users": [{"handle": "mei", "name": "陳美玲", "email": "mei@velkin.dev", "access": "staff"}],
//   "rooms": [{"type": "group", "name": "產品組", "owner": "mei", "members": ["mei", "jun"],
//              "messages": [{"from": "mei", "text": "早安", "minutesAgo": 90}],
//              "unread": {"jun": 1}}],
//   "projectItems": [{"type": "ani", "id": 7, "no": "7", "label": "小橘", "project": "認養"}],
//   "meetings": [{"code": "weekly0001", "title": "週會", "host": "mei", "room": "產品組",
//                 "startsInMinutes": 60, "durationMin": 30}],
//   "friendships": [{"users": ["mei", "wu"]}],
//   "friendRequests": [{"from": "emily", "to": "mei", "minutesAgo": 30}]
// }
// A user may have "categories" (names, in order). A room may carry "settings": per member handle
// {"pinned", "muted", "hidden": booleans, "category": one of that member's category names}; a
// temporary room with "archivedMinutesAgo" was archived that long before the seeding.
// A bug report is a message of kind "task_card" from a member, with "bugReport" (the card the
// message carries) and optionally "bugReportDetail" (what the report's detail request answers).
// A message of kind "image" carries "files" with a "picture" hue each; one of kind "file" carries
// "files" with their "text".

struct DevSeedUser {
    QString handle;
    std::optional<qint64> id;  // default: the next free id
    QString name;
    QString email;
    std::optional<QString> avatar;
    QString access = QStringLiteral("staff");  // "staff" or "guest"
    QString state = QStringLiteral("online");
    QString statusText;
    bool forbidden = false;  // may not use the product: 403 "mirt-forbidden", socket 4403
    // {"call", "meetingRecording", "buzz"}, default all on for staff; "announceAdmin" makes a staff
    // member an announcement administrator
    QJsonObject features;
    QString notifyMode = QStringLiteral("all");
    QStringList categories;  // the user's room categories, in their order

    static auto mirtRecord() {
        using F = DevSeedUser;
        return mirt::record(u"DevSeedUser", mirt::required(u"handle", &F::handle),
                            mirt::field(u"id", &F::id), mirt::required(u"name", &F::name),
                            mirt::required(u"email", &F::email), mirt::field(u"avatar", &F::avatar),
                            mirt::field(u"access", &F::access), mirt::field(u"state", &F::state),
                            mirt::field(u"statusText", &F::statusText),
                            mirt::field(u"forbidden", &F::forbidden),
                            mirt::field(u"features", &F::features),
                            mirt::field(u"notifyMode", &F::notifyMode),
                            mirt::field(u"categories", &F::categories));
    }
    MIRT_RECORD(DevSeedUser)
};

// A file of a seeded "image" or "file" message. A picture is drawn when seeded (a PNG in the
// hue's colours, numbered patterns apart); a plain file carries the given text as its bytes.
struct DevSeedFile {
    QString name;
    QString mime;
    std::optional<int> picture;  // hue, 0..359: an image
    QString text;                // the bytes of a plain file

    static auto mirtRecord() {
        using F = DevSeedFile;
        return mirt::record(u"DevSeedFile", mirt::required(u"name", &F::name), mirt::required(u"mime", &F::mime),
                            mirt::field(u"picture", &F::picture), mirt::field(u"text", &F::text));
    }
    MIRT_RECORD(DevSeedFile)
};

struct DevSeedMessage {
    QString from;  // a member's handle; none for a system line
    QString kind = QStringLiteral("text");  // "text" or "system"
    QString text;
    std::optional<QString> event;  // the system event of a system line, e.g. "room_created"
    std::optional<double> minutesAgo;  // default: two minutes after the previous message
    QStringList mentions;  // handles, or "all"
    std::optional<qint64> replyTo;  // index of an earlier message of the same room
    std::optional<QJsonObject> bugReport;        // kind "task_card" only
    std::optional<QJsonObject> bugReportDetail;  // kind "task_card" only
    QStringList todoFor;  // handles: the message is an open to-do set by its sender for them
    // event "call_ended" only: the finished call's "kind", "status" and "durationSec"; its id is
    // handed out when the seed is loaded.
    std::optional<QJsonObject> call;
    QList<DevSeedFile> files;  // kinds "image" (pictures) and "file" only

    static auto mirtRecord() {
        using F = DevSeedMessage;
        return mirt::record(u"DevSeedMessage", mirt::field(u"from", &F::from),
                            mirt::field(u"kind", &F::kind), mirt::field(u"text", &F::text),
                            mirt::field(u"event", &F::event),
                            mirt::field(u"minutesAgo", &F::minutesAgo),
                            mirt::field(u"mentions", &F::mentions),
                            mirt::field(u"replyTo", &F::replyTo),
                            mirt::field(u"bugReport", &F::bugReport),
                            mirt::field(u"bugReportDetail", &F::bugReportDetail),
                            mirt::field(u"todoFor", &F::todoFor), mirt::field(u"call", &F::call),
                            mirt::field(u"files", &F::files));
    }
    MIRT_RECORD(DevSeedMessage)
};

struct DevSeedRoom {
    std::optional<qint64> id;
    QString type;  // "direct" (exactly two members), "group" or "quillow" (a project's room)
    QString name;
    std::optional<QString> avatar;
    QStringList members;
    std::optional<QString> owner;
    QStringList admins;
    bool temporary = false;
    QList<DevSeedMessage> messages;
    QJsonObject unread;  // handle -> number of the newest messages of others left unread
    std::optional<double> archivedMinutesAgo;  // temporary rooms only
    QJsonObject settings;  // handle -> that member's own settings of the room
    std::optional<QString> official;  // the organisation of an official room
    QList<MirtExternalMember> externalMembers;  // a project room's members outside this server

    static auto mirtRecord() {
        using F = DevSeedRoom;
        return mirt::record(u"DevSeedRoom", mirt::field(u"id", &F::id),
                            mirt::required(u"type", &F::type), mirt::field(u"name", &F::name),
                            mirt::field(u"avatar", &F::avatar),
                            mirt::required(u"members", &F::members),
                            mirt::field(u"owner", &F::owner), mirt::field(u"admins", &F::admins),
                            mirt::field(u"temporary", &F::temporary),
                            mirt::field(u"messages", &F::messages),
                            mirt::field(u"unread", &F::unread),
                            mirt::field(u"archivedMinutesAgo", &F::archivedMinutesAgo),
                            mirt::field(u"settings", &F::settings),
                            mirt::field(u"official", &F::official),
                            mirt::field(u"externalMembers", &F::externalMembers));
    }
    MIRT_RECORD(DevSeedRoom)
};

// An item of the project-management system whose preview card the server answers.
struct DevSeedProjectItem {
    QString type;  // a reference type's wire text
    qint64 id = 0;
    QString no;    // the number as typed; for id-numbered types the id itself
    QString label;
    QString project;
    std::optional<QString> species;
    std::optional<QString> photoUrl;

    static auto mirtRecord() {
        using F = DevSeedProjectItem;
        return mirt::record(u"DevSeedProjectItem", mirt::required(u"type", &F::type),
                            mirt::required(u"id", &F::id), mirt::required(u"no", &F::no),
                            mirt::required(u"label", &F::label), mirt::field(u"project", &F::project),
                            mirt::field(u"species", &F::species),
                            mirt::field(u"photoUrl", &F::photoUrl));
    }
    MIRT_RECORD(DevSeedProjectItem)
};

// A meeting of the team. Times are minutes from the moment of seeding (negative: before it).
// A booking of a meet room: on the day so many days from today (local), from "HH:mm".
struct DevSeedBooking {
    QString title;
    QString by;  // a staff member's handle
    qint64 day = 0;
    QString at;
    qint64 durationMin = 60;

    static auto mirtRecord() {
        using F = DevSeedBooking;
        return mirt::record(u"DevSeedBooking", mirt::required(u"title", &F::title), mirt::required(u"by", &F::by),
                            mirt::field(u"day", &F::day), mirt::required(u"at", &F::at),
                            mirt::field(u"durationMin", &F::durationMin));
    }
    MIRT_RECORD(DevSeedBooking)
};
// A recording of a meeting: what processing made of it comes from here (the devserver has no
// speech recognition). audio is "ogg", "mp3", "expired" (past its retention) or absent.
struct DevSeedRecording {
    QString status = QStringLiteral("done");  // processing, done or failed
    std::optional<QString> by;                // a handle; the host when absent
    std::optional<QString> topic;
    double startedMinutesAgo = 60;
    qint64 durationSec = 600;
    qint64 session = 1;
    std::optional<QString> audio;
    QList<MirtTranscriptSegment> transcript;
    std::optional<MirtMeetingSummary> summary;
    std::optional<QString> error;
    bool retryable = false;
    std::optional<double> retryInMinutes;  // a failed one still cooling down

    static auto mirtRecord() {
        using F = DevSeedRecording;
        return mirt::record(u"DevSeedRecording", mirt::field(u"status", &F::status), mirt::field(u"by", &F::by),
                            mirt::field(u"topic", &F::topic), mirt::field(u"startedMinutesAgo", &F::startedMinutesAgo),
                            mirt::field(u"durationSec", &F::durationSec), mirt::field(u"session", &F::session),
                            mirt::field(u"audio", &F::audio), mirt::field(u"transcript", &F::transcript),
                            mirt::field(u"summary", &F::summary), mirt::field(u"error", &F::error),
                            mirt::field(u"retryable", &F::retryable),
                            mirt::field(u"retryInMinutes", &F::retryInMinutes));
    }
    MIRT_RECORD(DevSeedRecording)
};
// A line of a session's live transcript: who (a handle) said it so many minutes ago.
struct DevSeedMinutesLine {
    QString speaker;
    double minutesAgo = 0;
    QString text;

    static auto mirtRecord() {
        using F = DevSeedMinutesLine;
        return mirt::record(u"DevSeedMinutesLine", mirt::required(u"speaker", &F::speaker),
                            mirt::field(u"minutesAgo", &F::minutesAgo), mirt::required(u"text", &F::text));
    }
    MIRT_RECORD(DevSeedMinutesLine)
};
// A minutes session, numbered from 1 in order; signIn names who came (handles).
struct DevSeedSession {
    std::optional<QString> name;
    double startedMinutesAgo = 60;
    std::optional<double> endedMinutesAgo;
    QList<DevSeedMinutesLine> lines;
    QStringList signIn;
    std::optional<MirtMeetingSummary> summary;
    qint64 shots = 0;

    static auto mirtRecord() {
        using F = DevSeedSession;
        return mirt::record(u"DevSeedSession", mirt::field(u"name", &F::name),
                            mirt::field(u"startedMinutesAgo", &F::startedMinutesAgo),
                            mirt::field(u"endedMinutesAgo", &F::endedMinutesAgo), mirt::field(u"lines", &F::lines),
                            mirt::field(u"signIn", &F::signIn), mirt::field(u"summary", &F::summary),
                            mirt::field(u"shots", &F::shots));
    }
    MIRT_RECORD(DevSeedSession)
};
struct DevSeedMeeting {
    QString code;  // ten lower-case letters or digits
    QString title;
    QString host;  // a staff member's handle
    QString kind = QStringLiteral("meeting");      // or "room"
    QString status = QStringLiteral("scheduled");  // scheduled, live, ended or cancelled
    std::optional<QString> room;                   // the bound group room, by name
    QStringList invite;                            // handles invited besides the room's members
    std::optional<double> startsInMinutes;
    std::optional<qint64> durationMin;
    std::optional<double> startedMinutesAgo;
    std::optional<double> endedMinutesAgo;
    bool allowGuest = false;
    bool lobby = false;
    std::optional<QString> passcode;
    std::optional<QString> currentTitle;  // room meetings only
    QList<DevSeedBooking> bookings;       // room meetings only
    QList<DevSeedRecording> recordings;
    QList<DevSeedSession> sessions;

    static auto mirtRecord() {
        using F = DevSeedMeeting;
        return mirt::record(u"DevSeedMeeting", mirt::required(u"code", &F::code),
                            mirt::required(u"title", &F::title), mirt::required(u"host", &F::host),
                            mirt::field(u"kind", &F::kind), mirt::field(u"status", &F::status),
                            mirt::field(u"room", &F::room), mirt::field(u"invite", &F::invite),
                            mirt::field(u"startsInMinutes", &F::startsInMinutes),
                            mirt::field(u"durationMin", &F::durationMin),
                            mirt::field(u"startedMinutesAgo", &F::startedMinutesAgo),
                            mirt::field(u"endedMinutesAgo", &F::endedMinutesAgo),
                            mirt::field(u"allowGuest", &F::allowGuest), mirt::field(u"lobby", &F::lobby),
                            mirt::field(u"passcode", &F::passcode),
                            mirt::field(u"currentTitle", &F::currentTitle),
                            mirt::field(u"bookings", &F::bookings), mirt::field(u"recordings", &F::recordings),
                            mirt::field(u"sessions", &F::sessions));
    }
    MIRT_RECORD(DevSeedMeeting)
};
// A friendship between two handles, or a pending request from one handle to another.
struct DevSeedFriendship {
    QStringList users;  // exactly two handles

    static auto mirtRecord() {
        return mirt::record(u"DevSeedFriendship", mirt::required(u"users", &DevSeedFriendship::users));
    }
    MIRT_RECORD(DevSeedFriendship)
};
struct DevSeedFriendRequest {
    QString from;
    QString to;
    double minutesAgo = 60;

    static auto mirtRecord() {
        using F = DevSeedFriendRequest;
        return mirt::record(u"DevSeedFriendRequest", mirt::required(u"from", &F::from),
                            mirt::required(u"to", &F::to), mirt::field(u"minutesAgo", &F::minutesAgo));
    }
    MIRT_RECORD(DevSeedFriendRequest)
};

struct DevSeed {
    QList<DevSeedUser> users;
    QList<DevSeedRoom> rooms;
    QList<DevSeedProjectItem> projectItems;
    QList<DevSeedMeeting> meetings;
    QList<DevSeedFriendship> friendships;
    QList<DevSeedFriendRequest> friendRequests;
};

// A seed that cannot be read or does not hold together; the text names the place.
class DevSeedError : public std::runtime_error {
public:
    explicit DevSeedError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

DevSeed devReadSeed(const QByteArray& json);
DevSeed devReadSeedFile(const QString& path);

// Writes the team into an empty store, inside one transaction, with message times counted back
// from nowMs.
void devLoadSeed(DevStore& store, const DevSeed& seed, qint64 nowMs);
