/*
 * Describes a recording, its timed transcript and its summary as plain value types. Each type
 * lists its members once in mirtRecord(), pairing a wire name with a member, and toJson() and
 * toString() both work from that list. Equality is defaulted instead and compares the members
 * directly. The two free readers for summary and transcript stand ahead of MirtMeetingRecView
 * because its table takes their addresses.
 */
#pragma once

#include "features/meeting/models/mirt_meet_wire.h"
#include "features/meeting/models/mirt_meeting_enums.h"
#include "foundation/records/record.h"

#include <QtCore/QStringList>

#include <optional>

// Recordings of a meeting with their transcripts and summaries. Readers never fail.

struct MirtTranscriptSegment {
    double start = 0;  // seconds from the recording's start
    QString text;
    std::optional<QString> speaker;

    // A member added to the struct must be added here too. Left out, it would be missing from
    // toJson() and toString() while operator== still compared it.
    static auto mirtRecord() {
        using F = MirtTranscriptSegment;
        return mirt::record(u"MirtTranscriptSegment", mirt::field(u"start", &F::start).readWith(&mirtMeetReal),
                            mirt::field(u"text", &F::text).readWith(&mirtMeetText),
                            mirt::field(u"speaker", &F::speaker).readWith(&mirtMeetOptText));
    }
    static MirtTranscriptSegment fromJson(const QJsonValue& json);
    QCborMap toJson() const { return mirtWriteRecord(*this); }
    QString toString() const { return mirtPrintRecord(*this); }
    bool operator==(const MirtTranscriptSegment&) const = default;
};

// The struct enforces neither the non-empty text nor the lower bound on assigneeId. Code that
// fills one without tryParse() has to keep both rules itself.
struct MirtMeetingSummaryTodo {
    QString text;  // trimmed, never empty
    std::optional<QString> assignee;
    std::optional<qint64> assigneeId;  // only from a JSON integer of at least 1

    // These fields name no readers, unlike those of the segment, so the rules on text and id are
    // not part of this table.
    static auto mirtRecord() {
        using F = MirtMeetingSummaryTodo;
        return mirt::record(u"MirtMeetingSummaryTodo", mirt::field(u"text", &F::text),
                            mirt::field(u"assignee", &F::assignee),
                            mirt::field(u"assigneeId", &F::assigneeId));
    }
    // None when the trimmed "text" is empty or no text.
    static std::optional<MirtMeetingSummaryTodo> tryParse(const QJsonObject& json);
    QCborMap toJson() const { return mirtWriteRecord(*this); }
    QString toString() const { return mirtPrintRecord(*this); }
    bool operator==(const MirtMeetingSummaryTodo&) const = default;
};

struct MirtMeetingSummary {
    QStringList highlights;
    QStringList decisions;
    QList<MirtMeetingSummaryTodo> todos;

    static auto mirtRecord() {
        using F = MirtMeetingSummary;
        return mirt::record(u"MirtMeetingSummary", mirt::field(u"highlights", &F::highlights),
                            mirt::field(u"decisions", &F::decisions), mirt::field(u"todos", &F::todos));
    }
    // Anything but an object reads as an empty summary.
    static MirtMeetingSummary fromJson(const QJsonValue& json);
    QCborMap toJson() const { return mirtWriteRecord(*this); }
    QString toString() const { return mirtPrintRecord(*this); }
    bool operator==(const MirtMeetingSummary&) const = default;
    // Counts entries, not their content: highlights holding a single empty text already make the
    // summary non-empty.
    bool isEmpty() const { return highlights.isEmpty() && decisions.isEmpty() && todos.isEmpty(); }
};

// None unless the value is an object.
std::optional<MirtMeetingSummary> mirtMeetReadSummary(const QJsonValue& v);
// None unless the value is an array.
std::optional<QList<MirtTranscriptSegment>> mirtMeetReadTranscript(const QJsonValue& v);

struct MirtMeetingRecView {
    qint64 id = 0;
    qint64 meetingId = 0;
    MirtMeetingRecStatus status = MirtMeetingRecStatus::unknown;
    std::optional<qint64> startedBy;
    QString startedByName;
    std::optional<QString> topic;
    // Kept as text like the other times here, so operator== compares spelling: one instant written
    // with two different UTC offsets is unequal.
    QString startedAt;
    std::optional<QString> endedAt;
    std::optional<qint64> durationSec;
    bool hasAudio = false;
    // None and an empty list are different values, for operator== as well, so check for presence
    // before reading a length of 0 as an empty transcript.
    std::optional<QList<MirtTranscriptSegment>> transcript;  // none in partial answers
    // Carried separately rather than derived from transcript, so it can hold a number while
    // transcript is none. Nothing here keeps the two in step.
    std::optional<qint64> segmentCount;
    // Can hold nothing in two ways: none, or a present summary whose isEmpty() is true. Callers
    // that only want content must test both.
    std::optional<MirtMeetingSummary> summary;
    std::optional<QString> error;
    bool retryable = false;
    std::optional<QString> retryAfter;
    qint64 retryCount = 0;
    QString createdAt;
    QString updatedAt;

    // The reader has to suit the member's type: optional members name readers that can give none,
    // so absence survives, while id, status or hasAudio need a plain value whatever arrives.
    static auto mirtRecord() {
        using F = MirtMeetingRecView;
        return mirt::record(
            u"MirtMeetingRecView", mirt::field(u"id", &F::id).readWith(&mirtMeetInt),
            mirt::field(u"meetingId", &F::meetingId).readWith(&mirtMeetInt),
            mirt::field(u"status", &F::status).readWith(&mirtReadMeetingRecStatus),
            mirt::field(u"startedBy", &F::startedBy).readWith(&mirtMeetOptInt),
            mirt::field(u"startedByName", &F::startedByName).readWith(&mirtMeetText),
            mirt::field(u"topic", &F::topic).readWith(&mirtMeetOptText),
            mirt::field(u"startedAt", &F::startedAt).readWith(&mirtMeetText),
            mirt::field(u"endedAt", &F::endedAt).readWith(&mirtMeetOptText),
            mirt::field(u"durationSec", &F::durationSec).readWith(&mirtMeetOptInt),
            mirt::field(u"hasAudio", &F::hasAudio).readWith(&mirtMeetFlag),
            mirt::field(u"transcript", &F::transcript).readWith(&mirtMeetReadTranscript),
            mirt::field(u"segmentCount", &F::segmentCount).readWith(&mirtMeetOptInt),
            mirt::field(u"summary", &F::summary).readWith(&mirtMeetReadSummary),
            mirt::field(u"error", &F::error).readWith(&mirtMeetOptText),
            mirt::field(u"retryable", &F::retryable).readWith(&mirtMeetFlag),
            mirt::field(u"retryAfter", &F::retryAfter).readWith(&mirtMeetOptText),
            mirt::field(u"retryCount", &F::retryCount).readWith(&mirtMeetInt),
            mirt::field(u"createdAt", &F::createdAt).readWith(&mirtMeetText),
            mirt::field(u"updatedAt", &F::updatedAt).readWith(&mirtMeetText));
    }
    static MirtMeetingRecView fromJson(const QJsonValue& json);
    QCborMap toJson() const { return mirtWriteRecord(*this); }
    QString toString() const { return mirtPrintRecord(*this); }
    bool operator==(const MirtMeetingRecView&) const = default;

    // Each argument given replaces its field; transcript may be given as none, which clears it.
    struct Changes {
        std::optional<bool> hasAudio = {};
        // Has one optional level, where none means "leave as it is", so a count can be replaced
        // but not reset to none.
        std::optional<qint64> segmentCount = {};
        // Has two levels: outer none keeps the transcript, an outer value holding none clears it,
        // and an outer value holding a list replaces it. A bare std::nullopt sets the outer level
        // and therefore keeps it; to clear, pass an empty
        // std::optional<QList<MirtTranscriptSegment>>.
        std::optional<std::optional<QList<MirtTranscriptSegment>>> transcript = {};
    };
    MirtMeetingRecView copyWith(const Changes& changes) const;
};
