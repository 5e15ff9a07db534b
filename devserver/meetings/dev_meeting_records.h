#pragma once

#include "devserver/chat/dev_chat.h"
#include "features/meeting/models/mirt_meeting_rec.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/records/record.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>

#include <functional>
#include <map>

class DevMeetings;
class DevRouter;
class DevStore;
struct DevMeeting;

// A meeting's recordings as the back end keeps them; times in ms since the epoch. The transcript
// and summary are what processing yields: shown only once the recording is done. There is no
// speech recognition here, so they come from the seed (a recording made live has none).
struct DevMeetRecording {
    qint64 id = 0;
    QString code;
    qint64 session = 1;
    QString status = QStringLiteral("done");  // recording, processing, done or failed
    qint64 startedBy = 0;
    std::optional<QString> topic;
    qint64 startedAt = 0;
    std::optional<qint64> endedAt;
    std::optional<QString> audio;       // "ogg" or "mp3"
    std::optional<qint64> audioUntil;   // kept until then; 410 after
    QList<MirtTranscriptSegment> transcript;
    std::optional<MirtMeetingSummary> summary;
    std::optional<QString> error;
    bool retryable = false;
    std::optional<qint64> retryAfter;
    qint64 retryCount = 0;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;

    static auto mirtRecord() {
        using F = DevMeetRecording;
        return mirt::record(
            u"DevMeetRecording", mirt::field(u"id", &F::id), mirt::field(u"code", &F::code),
            mirt::field(u"session", &F::session), mirt::field(u"status", &F::status),
            mirt::field(u"startedBy", &F::startedBy), mirt::field(u"topic", &F::topic),
            mirt::field(u"startedAt", &F::startedAt), mirt::field(u"endedAt", &F::endedAt),
            mirt::field(u"audio", &F::audio), mirt::field(u"audioUntil", &F::audioUntil),
            mirt::field(u"transcript", &F::transcript), mirt::field(u"summary", &F::summary),
            mirt::field(u"error", &F::error), mirt::field(u"retryable", &F::retryable),
            mirt::field(u"retryAfter", &F::retryAfter), mirt::field(u"retryCount", &F::retryCount),
            mirt::field(u"createdAt", &F::createdAt), mirt::field(u"updatedAt", &F::updatedAt));
    }
    MIRT_RECORD(DevMeetRecording)
};

// One line of a session's live transcript, and one person on its sign-in sheet.
struct DevMeetLine {
    QString speakerName;
    qint64 at = 0;
    QString text;

    static auto mirtRecord() {
        using F = DevMeetLine;
        return mirt::record(u"DevMeetLine", mirt::field(u"speakerName", &F::speakerName), mirt::field(u"at", &F::at),
                            mirt::field(u"text", &F::text));
    }
    MIRT_RECORD(DevMeetLine)
};
struct DevMeetSignIn {
    QString identity;  // "u:<id>" or "g:<n>"
    QString name;
    bool isGuest = false;
    qint64 firstJoinedAt = 0;
    std::optional<qint64> lastLeftAt;
    qint64 minutes = 0;

    static auto mirtRecord() {
        using F = DevMeetSignIn;
        return mirt::record(u"DevMeetSignIn", mirt::field(u"identity", &F::identity), mirt::field(u"name", &F::name),
                            mirt::field(u"isGuest", &F::isGuest), mirt::field(u"firstJoinedAt", &F::firstJoinedAt),
                            mirt::field(u"lastLeftAt", &F::lastLeftAt), mirt::field(u"minutes", &F::minutes));
    }
    MIRT_RECORD(DevMeetSignIn)
};

// One minutes session of a meeting. A merged session keeps its content and points at the one it
// was merged into; the minutes of that one show both.
struct DevMeetSession {
    QString code;
    qint64 session = 1;
    std::optional<QString> name;
    qint64 startedAt = 0;
    std::optional<qint64> endedAt;
    std::optional<qint64> mergedInto;
    QList<DevMeetLine> lines;
    std::optional<MirtMeetingSummary> summary;
    std::optional<qint64> summaryAt;
    QList<DevMeetSignIn> signIns;
    qint64 shots = 0;

    static auto mirtRecord() {
        using F = DevMeetSession;
        return mirt::record(u"DevMeetSession", mirt::field(u"code", &F::code), mirt::field(u"session", &F::session),
                            mirt::field(u"name", &F::name), mirt::field(u"startedAt", &F::startedAt),
                            mirt::field(u"endedAt", &F::endedAt), mirt::field(u"mergedInto", &F::mergedInto),
                            mirt::field(u"lines", &F::lines), mirt::field(u"summary", &F::summary),
                            mirt::field(u"summaryAt", &F::summaryAt), mirt::field(u"signIns", &F::signIns),
                            mirt::field(u"shots", &F::shots));
    }
    MIRT_RECORD(DevMeetSession)
};

// The tables; safe to call again.
void devEnsureMeetingRecordTables(DevStore& store);
// Inserts (id 0: the next free id) or replaces; answers the id.
qint64 devPutMeetRecording(DevStore& store, DevMeetRecording recording);
void devPutMeetSession(DevStore& store, const DevMeetSession& session);

// Recordings and minutes of meetings: the recordings list, details with transcript and summary,
// re-processing under a cool-down (hosts only), the audio with a retention limit (410 after it),
// minutes per session with sign-in rows and live lines, starting the next session (announced on
// the meeting room's "mirt-live" topic), merging, splitting back, renaming and the Markdown
// export. Everyone the meeting invites may read; the host manages.
class DevMeetingRecords {
public:
    struct Options {
        // A packet from the server to everyone in a media room.
        std::function<void(const QString& room, const QString& topic, const QByteArray& payload)> sendPacket;
        qint64 processMs = 2'000;                            // processing of a recording
        qint64 retryCooldownMs = 10 * 60'000;                // between two re-processings
        qint64 audioKeepMs = 30LL * 24 * 60 * 60'000;        // audio retention of a new recording
    };

    DevMeetingRecords(DevStore& store, MirtClock& clock, DevMeetings& meetings, Options options);
    ~DevMeetingRecords();

    void registerRoutes(DevRouter& router, DevChat::Authenticate authenticate);

    // What the meetings tell: a meeting went live (a session opens when none is open), ended
    // (the open one closes), somebody entered (signed in on the open session), recording switched
    // (a recording starts; switched off, it processes and is done a moment later).
    void wentLive(const QString& code);
    void ended(const QString& code);
    void entered(const QString& code, const std::optional<DevCaller>& caller);
    void recordingSwitched(const QString& code, qint64 by, bool on);

private:
    DevResponse recordings(const DevCaller& caller, const QString& code);
    DevResponse recording(const DevCaller& caller, const QString& code, qint64 id);
    DevResponse retry(const DevCaller& caller, const QString& code, qint64 id);
    DevResponse audio(const DevCaller& caller, const QString& code, qint64 id);
    DevResponse minutes(const DevCaller& caller, const QString& code, const DevRequest& request);
    DevResponse exportMd(const DevCaller& caller, const QString& code, qint64 session);
    DevResponse nextSession(const DevCaller& caller, const QString& code, const DevRequest& request);
    DevResponse merge(const DevCaller& caller, const QString& code, qint64 session, const DevRequest& request);
    DevResponse unmerge(const DevCaller& caller, const QString& code, qint64 session);
    DevResponse rename(const DevCaller& caller, const QString& code, qint64 session, const DevRequest& request);

    DevMeeting readable(const DevCaller& caller, const QString& code, const QString& refusal);
    DevMeeting hosted(const DevCaller& caller, const QString& code);
    DevMeetRecording recordingOf(const QString& code, qint64 id);
    QList<DevMeetRecording> recordingsOf(const QString& code);
    // The meeting's sessions in ascending order; a meeting that was held but has none gets its
    // first from its own times.
    QList<DevMeetSession> sessionsOf(const DevMeeting& m);
    DevMeetSession sessionOf(const DevMeeting& m, qint64 session);
    std::optional<qint64> openSession(const DevMeeting& m);
    QJsonObject sessionJson(const DevMeeting& m, const DevMeetSession& s, const QList<DevMeetSession>& all);
    QJsonArray sessionListJson(const DevMeeting& m);
    MirtMeetingRecView viewOf(const DevMeetRecording& r, bool withTranscript);
    void finishProcessing(qint64 id);

    DevStore& _store;
    MirtClock& _clock;
    DevMeetings& _meetings;
    Options _options;
    std::map<qint64, MirtTimer> _processing;  // recording id -> its end of processing
    QHash<QString, qint64> _recordingNow;     // code -> recording id while recording
};
