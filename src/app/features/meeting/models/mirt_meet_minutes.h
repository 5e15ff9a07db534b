#pragma once

#include "features/meeting/models/mirt_meeting_rec.h"

#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// A meeting's minutes per session, as the server sends them. Only read, never written back;
// reading never fails.

// One line of a session's live transcript.
struct MirtLiveSegment {
    QString speakerName;
    QString startedAt;
    QString text;

    static MirtLiveSegment fromJson(const QJsonValue& json);
    bool operator==(const MirtLiveSegment&) const = default;
};

// One person's line on a session's sign-in sheet.
struct MirtMeetSignRow {
    qint64 session = 0;
    QString identity;
    QString name;
    bool isGuest = false;
    std::optional<QString> firstJoinedAt;
    std::optional<QString> lastLeftAt;
    qint64 minutes = 0;
    std::optional<QString> signedAt;

    static MirtMeetSignRow fromJson(const QJsonValue& json);
    bool operator==(const MirtMeetSignRow&) const = default;
};

// One session of a meeting.
struct MirtMeetSessionView {
    qint64 session = 0;
    std::optional<QString> name;        // trimmed, never blank
    std::optional<QString> customName;  // the name a user gave, trimmed, never blank
    std::optional<QString> startedAt;
    std::optional<QString> endedAt;
    bool live = false;
    QList<qint64> mergedFrom;  // ascending
    qint64 participantCount = 0;

    static MirtMeetSessionView fromJson(const QJsonValue& json);
    // None unless an object whose session reads as at least 1.
    static std::optional<MirtMeetSessionView> tryParse(const QJsonValue& json);
    // The objects of an array read as sessions, those below session 1 dropped.
    static QList<MirtMeetSessionView> listOf(const QJsonValue& json);
    bool operator==(const MirtMeetSessionView&) const = default;
};

// The minutes of one session.
struct MirtMeetMinutesView {
    qint64 meetingId = 0;
    QString code;
    QString title;
    qint64 session = 0;
    QList<qint64> sessions;  // every session of the meeting, as received
    std::optional<QString> startedAt;
    std::optional<QString> endedAt;
    bool liveOn = false;
    QList<MirtLiveSegment> segments;
    std::optional<MirtMeetingSummary> liveSummary;
    std::optional<QString> summaryAt;
    qint64 shotCount = 0;
    QList<MirtMeetSignRow> signRows;
    qint64 recordingCount = 0;
    bool isHost = false;
    std::optional<MirtMeetSessionView> sessionInfo;
    std::optional<QList<MirtMeetSessionView>> sessionList;  // absent is not empty
    bool canManageSessions = false;
    bool canNextSession = false;

    static MirtMeetMinutesView fromJson(const QJsonValue& json);
    bool operator==(const MirtMeetMinutesView&) const = default;

    struct Changes {
        std::optional<std::optional<MirtMeetSessionView>> sessionInfo = {};
        std::optional<std::optional<QList<MirtMeetSessionView>>> sessionList = {};
    };
    MirtMeetMinutesView copyWith(const Changes& changes) const;
};

// An exported minutes document: its bytes and the file name to offer.
struct MirtMeetMinutesFile {
    QByteArray bytes;
    QString name;
    bool operator==(const MirtMeetMinutesFile&) const = default;
};

// Session numbers of an array: numbers cut toward zero and decimal texts, those below 1 dropped,
// in the order received (repeats kept); empty for anything but an array.
QList<qint64> mirtMeetSessionNumbers(const QJsonValue& v);
