#pragma once

#include "features/meeting/models/mirt_meet_wire.h"
#include "features/meeting/models/mirt_meeting_enums.h"
#include "foundation/records/record.h"

#include <optional>

// What the meeting service answers about meetings. Every reader takes any JSON value and never
// fails: a value that is no object reads as an empty one, a member of the wrong type as its
// default.

// A meeting as listed.
struct MirtMeetingView {
    QString code;
    QString title;
    std::optional<qint64> roomId;  // the chat room the meeting is bound to
    qint64 hostId = 0;
    QString hostName;
    std::optional<QString> scheduledAt;  // ISO-8601
    std::optional<qint64> durationMin;   // none: no limit
    bool allowGuest = false;
    bool lobby = false;
    bool hasPasscode = false;
    MirtMeetingStatus status = MirtMeetingStatus::unknown;
    qint64 liveCount = 0;
    std::optional<QString> startedAt;
    std::optional<QString> endedAt;
    QString createdAt;
    QString url;  // the share link as the server gives it, empty when none
    bool joinable = true;

    static auto mirtRecord() {
        using F = MirtMeetingView;
        return mirt::record(
            u"MirtMeetingView", mirt::field(u"code", &F::code).readWith(&mirtMeetText),
            mirt::field(u"title", &F::title).readWith(&mirtMeetText),
            mirt::field(u"roomId", &F::roomId).readWith(&mirtMeetOptInt),
            mirt::field(u"hostId", &F::hostId).readWith(&mirtMeetInt),
            mirt::field(u"hostName", &F::hostName).readWith(&mirtMeetText),
            mirt::field(u"scheduledAt", &F::scheduledAt).readWith(&mirtMeetOptText),
            mirt::field(u"durationMin", &F::durationMin).readWith(&mirtMeetOptInt),
            mirt::field(u"allowGuest", &F::allowGuest).readWith(&mirtMeetFlag),
            mirt::field(u"lobby", &F::lobby).readWith(&mirtMeetFlag),
            mirt::field(u"hasPasscode", &F::hasPasscode).readWith(&mirtMeetFlag),
            mirt::field(u"status", &F::status).readWith(&mirtReadMeetingStatus),
            mirt::field(u"liveCount", &F::liveCount).readWith(&mirtMeetInt),
            mirt::field(u"startedAt", &F::startedAt).readWith(&mirtMeetOptText),
            mirt::field(u"endedAt", &F::endedAt).readWith(&mirtMeetOptText),
            mirt::field(u"createdAt", &F::createdAt).readWith(&mirtMeetText),
            mirt::field(u"url", &F::url).readWith(&mirtMeetText),
            mirt::field(u"joinable", &F::joinable).readWith(&mirtMeetFlagOrTrue));
    }
    static MirtMeetingView fromJson(const QJsonValue& json);
    QCborMap toJson() const { return mirtWriteRecord(*this); }
    QString toString() const { return mirtPrintRecord(*this); }
    bool operator==(const MirtMeetingView&) const = default;
};

// What anybody holding a meeting code may see before and while joining.
struct MirtMeetingPublicInfo {
    QString code;
    QString title;
    QString hostName;
    std::optional<QString> scheduledAt;
    std::optional<qint64> durationMin;
    MirtMeetingStatus status = MirtMeetingStatus::unknown;
    bool allowGuest = false;
    bool lobby = false;
    bool hasPasscode = false;
    bool joinable = true;
    bool invited = false;
    bool isHost = false;
    bool recording = false;
    MirtMeetingKind kind = MirtMeetingKind::meeting;
    std::optional<QString> currentTitle;  // the topic set on a meeting room's meeting
    bool hasCurrentTitle = false;         // the answer had "currentTitle" at all, null included

    static auto mirtRecord() {
        using F = MirtMeetingPublicInfo;
        return mirt::record(
            u"MirtMeetingPublicInfo", mirt::field(u"code", &F::code).readWith(&mirtMeetText),
            mirt::field(u"title", &F::title).readWith(&mirtMeetText),
            mirt::field(u"hostName", &F::hostName).readWith(&mirtMeetText),
            mirt::field(u"scheduledAt", &F::scheduledAt).readWith(&mirtMeetOptText),
            mirt::field(u"durationMin", &F::durationMin).readWith(&mirtMeetOptInt),
            mirt::field(u"status", &F::status).readWith(&mirtReadMeetingStatus),
            mirt::field(u"allowGuest", &F::allowGuest).readWith(&mirtMeetFlag),
            mirt::field(u"lobby", &F::lobby).readWith(&mirtMeetFlag),
            mirt::field(u"hasPasscode", &F::hasPasscode).readWith(&mirtMeetFlag),
            mirt::field(u"joinable", &F::joinable).readWith(&mirtMeetFlagOrTrue),
            mirt::field(u"invited", &F::invited).readWith(&mirtMeetFlag),
            mirt::field(u"isHost", &F::isHost).readWith(&mirtMeetFlag),
            mirt::field(u"recording", &F::recording).readWith(&mirtMeetFlag),
            mirt::field(u"kind", &F::kind).readWith(&mirtReadMeetingKind),
            mirt::field(u"currentTitle", &F::currentTitle).readWith(&mirtMeetOptText));
    }
    static MirtMeetingPublicInfo fromJson(const QJsonValue& json);
    // "currentTitle" only when hasCurrentTitle (then null when there is none).
    QCborMap toJson() const;
    QString toString() const;
    bool operator==(const MirtMeetingPublicInfo&) const = default;

    // Each argument given replaces its field; giving currentTitle (null included) also sets
    // hasCurrentTitle unless that is given too.
    struct Changes {
        std::optional<std::optional<QString>> currentTitle = {};
        std::optional<bool> hasCurrentTitle = {};
        std::optional<bool> joinable = {};
        std::optional<MirtMeetingStatus> status = {};
    };
    MirtMeetingPublicInfo copyWith(const Changes& changes) const;

    // This (loaded before joining) combined with the join answer's meeting.
    MirtMeetingPublicInfo mergeJoin(const MirtMeetingPublicInfo& joined) const;
};

// The answer to joining. The media token lives in memory only: the text form hides it and the
// room address.
struct MirtMeetingJoinRes {
    MirtMeetingPublicInfo meeting;
    QString url;       // the media service's room address
    QString token;     // the access token for that room
    QString identity;  // this participant's identity in the room
    bool isHost = false;
    bool inLobby = false;
    bool canRecord = false;

    static auto mirtRecord() {
        using F = MirtMeetingJoinRes;
        return mirt::record(u"MirtMeetingJoinRes",
                            mirt::field(u"meeting", &F::meeting).readWith(&MirtMeetingPublicInfo::fromJson),
                            mirt::field(u"url", &F::url).readWith(&mirtMeetText),
                            mirt::field(u"token", &F::token).readWith(&mirtMeetText),
                            mirt::field(u"identity", &F::identity).readWith(&mirtMeetText),
                            mirt::field(u"isHost", &F::isHost).readWith(&mirtMeetFlag),
                            mirt::field(u"inLobby", &F::inLobby).readWith(&mirtMeetFlag),
                            mirt::field(u"canRecord", &F::canRecord).readWith(&mirtMeetFlag));
    }
    static MirtMeetingJoinRes fromJson(const QJsonValue& json);
    QCborMap toJson() const;
    QString toString() const;
    bool operator==(const MirtMeetingJoinRes&) const = default;
};

// The answer to switching recording: whether it is on now.
struct MirtMeetingRecordingRes {
    bool recording = false;

    static auto mirtRecord() {
        using F = MirtMeetingRecordingRes;
        return mirt::record(u"MirtMeetingRecordingRes",
                            mirt::field(u"recording", &F::recording).readWith(&mirtMeetFlag));
    }
    static MirtMeetingRecordingRes fromJson(const QJsonValue& json);
    QCborMap toJson() const { return mirtWriteRecord(*this); }
    QString toString() const { return mirtPrintRecord(*this); }
    bool operator==(const MirtMeetingRecordingRes&) const = default;
};

// The answer to starting the next minutes session.
struct MirtMeetNextSessionRes {
    qint64 session = 0;   // now current
    qint64 previous = 0;  // the one before it
    bool already = false;  // somebody else had started it; session is that one

    static auto mirtRecord() {
        using F = MirtMeetNextSessionRes;
        return mirt::record(u"MirtMeetNextSessionRes",
                            mirt::field(u"session", &F::session).readWith(&mirtMeetInt),
                            mirt::field(u"previous", &F::previous).readWith(&mirtMeetInt),
                            mirt::field(u"already", &F::already).readWith(&mirtMeetFlag));
    }
    static MirtMeetNextSessionRes fromJson(const QJsonValue& json);
    QCborMap toJson() const { return mirtWriteRecord(*this); }
    QString toString() const { return mirtPrintRecord(*this); }
    bool operator==(const MirtMeetNextSessionRes&) const = default;
};
