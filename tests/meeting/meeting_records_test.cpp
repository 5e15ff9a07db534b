// The meeting service's records: lenient readers, the merge of a join, the bodies, the error
// code reader, the summary card and the audio extension.
#include "core/network/api_error.h"
#include "features/meeting/data/mirt_meet_envelope.h"
#include "features/meeting/data/mirt_meeting_api.h"
#include "features/meeting/models/mirt_meeting_body.h"
#include "features/meeting/models/mirt_meeting_code.h"
#include "features/meeting/models/mirt_meeting_rec.h"
#include "features/meeting/models/mirt_meeting_summary_card.h"
#include "features/meeting/models/mirt_meeting_view.h"
#include "foundation/errors/mirt_argument_error.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Passes small JSON literals to the meeting service's readers and compares the fields, to pin down
// what a missing, null or wrongly typed member turns into. In the other direction, request bodies
// are compared as exact text, because a null member and an absent one tell the server different
// things. Further tests cover how a join is merged into loaded data, how copies treat null, and
// how error codes and audio extensions are chosen. This helper gives an empty object for a
// malformed literal, so a slip there shows up as defaults.
QJsonObject obj(const char* text) { return QJsonDocument::fromJson(text).object(); }

TEST(MeetingRecords, AListEntryWithAnOddJoinableReadsItsDefaults) {
    // Only a real false switches joinable off; a string, a number or null leaves it true. The 3
    // and "x" that end the array are no objects and are dropped, so one entry remains.
    for (const char* joinable : {R"("yes")", "1", "null"}) {
        const auto list = mirtMeetList<MirtMeetingView>(
            QJsonDocument::fromJson(QByteArray(R"([{"code":"abc","joinable":)") + joinable + "}, 3, \"x\"]").array());
        ASSERT_EQ(list.size(), 1) << joinable;
        EXPECT_EQ(list[0].code, u"abc"_s);
        EXPECT_EQ(list[0].title, QString());
        EXPECT_TRUE(list[0].joinable) << joinable;
        EXPECT_EQ(list[0].status, MirtMeetingStatus::unknown);
        EXPECT_EQ(list[0].hostId, 0);
    }
    EXPECT_FALSE(MirtMeetingView::fromJson(obj(R"({"joinable":false})")).joinable);
}

TEST(MeetingRecords, ValuesOfTheWrongTypeReadAsTheirDefaults) {
    const MirtMeetingView empty = MirtMeetingView::fromJson(QJsonValue());
    EXPECT_EQ(empty, MirtMeetingView());
    EXPECT_TRUE(empty.joinable);

    // Numbers in strings are read and fractions are cut towards zero, so 45.9 gives 45 and -3.7
    // gives -3. A boolean is no number, and a negative value is kept.
    const struct {
        const char* json;
        std::optional<qint64> durationMin;
    } durations[] = {{R"({"durationMin":"45"})", 45}, {R"({"durationMin":45.9})", 45},
                     {R"({"durationMin":"x"})", std::nullopt}, {R"({"durationMin":true})", std::nullopt},
                     {R"({"durationMin":-3.7})", -3}};
    for (const auto& c : durations) EXPECT_EQ(MirtMeetingView::fromJson(obj(c.json)).durationMin, c.durationMin) << c.json;

    const auto odd = MirtMeetingView::fromJson(
        obj(R"({"hostId":"abc","liveCount":"4","scheduledAt":"","title":5,"status":"LIVE","roomId":"12",
                "url":null,"allowGuest":"true","createdAt":"2025-01-01T00:00:00Z"})"));
    // A required number falls back to 0 where an optional one would be absent. The status is
    // matched with its case, so "LIVE" is unknown; the string "true" is no flag; and an empty time
    // counts as absent.
    EXPECT_EQ(odd.hostId, 0);
    EXPECT_EQ(odd.liveCount, 4);
    EXPECT_EQ(odd.scheduledAt, std::nullopt);
    EXPECT_EQ(odd.title, QString());
    EXPECT_EQ(odd.status, MirtMeetingStatus::unknown);
    EXPECT_EQ(odd.roomId, 12);
    EXPECT_FALSE(odd.allowGuest);
    EXPECT_EQ(odd.createdAt, u"2025-01-01T00:00:00Z"_s);
    // Texts are kept as sent.
    EXPECT_EQ(MirtMeetingView::fromJson(obj(R"({"title":"  週會 "})")).title, u"  週會 "_s);
}

TEST(MeetingRecords, CurrentTitleAbsentOrNull) {
    // currentTitle is empty for both an absent and a null member, so hasCurrentTitle records
    // whether the member was there. An empty string reads as a null that was present.
    const auto absent = MirtMeetingPublicInfo::fromJson(obj(R"({"code":"c"})"));
    EXPECT_FALSE(absent.hasCurrentTitle);
    const auto null = MirtMeetingPublicInfo::fromJson(obj(R"({"currentTitle":null})"));
    EXPECT_TRUE(null.hasCurrentTitle);
    EXPECT_EQ(null.currentTitle, std::nullopt);
    const auto empty = MirtMeetingPublicInfo::fromJson(obj(R"({"currentTitle":""})"));
    EXPECT_TRUE(empty.hasCurrentTitle);
    EXPECT_EQ(empty.currentTitle, std::nullopt);
    // The kind is matched with its case, and an unknown one reads as an ordinary meeting.
    EXPECT_EQ(MirtMeetingPublicInfo::fromJson(obj(R"({"kind":"Room"})")).kind, MirtMeetingKind::meeting);
    // Written back, the member is there only when it was.
    EXPECT_FALSE(absent.toJson().contains(u"currentTitle"_s));
    EXPECT_TRUE(null.toJson().contains(u"currentTitle"_s));
    EXPECT_EQ(MirtMeetingPublicInfo::fromJson(null.toJson().toJsonObject()), null);
}

TEST(MeetingRecords, CopyWithSetsTheCurrentTitleFlag) {
    MirtMeetingPublicInfo info;
    // Setting the field directly leaves the flag false; only copyWith keeps the two in step.
    info.currentTitle = u"a"_s;
    // Naming the member with an empty optional means "set it to null", while leaving it out means
    // "keep it". A title given this way sets the flag unless the call states the flag itself, as
    // the next copy does.
    const auto cleared = info.copyWith({.currentTitle = std::optional<QString>()});
    EXPECT_EQ(cleared.currentTitle, std::nullopt);
    EXPECT_TRUE(cleared.hasCurrentTitle);
    const auto kept = info.copyWith({.currentTitle = std::optional<QString>(u"b"_s), .hasCurrentTitle = false});
    EXPECT_EQ(kept.currentTitle, u"b"_s);
    EXPECT_FALSE(kept.hasCurrentTitle);
    const auto other = info.copyWith({.joinable = false, .status = MirtMeetingStatus::ended});
    EXPECT_FALSE(other.joinable);
    EXPECT_EQ(other.status, MirtMeetingStatus::ended);
    EXPECT_EQ(other.currentTitle, u"a"_s);
    EXPECT_FALSE(other.hasCurrentTitle);
}

TEST(MeetingRecords, MergeJoinByKind) {
    const auto loaded = MirtMeetingPublicInfo::fromJson(obj(
        R"({"code":"aaaaa11111","title":"舊","hostName":"安娜","scheduledAt":"2025-01-01T00:00:00Z","durationMin":30,
            "status":"scheduled","invited":true,"isHost":false,"kind":"room","currentTitle":"主題"})"));
    // Has an empty code and no hostName, scheduledAt, durationMin or kind, so the checks below
    // show for each of them whether the loaded value survives.
    const auto joinedMeeting = MirtMeetingPublicInfo::fromJson(
        obj(R"({"code":"","title":"新","status":"live","lobby":true,"recording":true,"invited":false,"isHost":true})"));
    const auto merged = loaded.mergeJoin(joinedMeeting);
    EXPECT_EQ(merged.code, u"aaaaa11111"_s);
    EXPECT_EQ(merged.title, u"新"_s);
    EXPECT_EQ(merged.hostName, u"安娜"_s);
    EXPECT_EQ(merged.scheduledAt, u"2025-01-01T00:00:00Z"_s);
    EXPECT_EQ(merged.durationMin, std::nullopt);  // always the join's
    EXPECT_EQ(merged.status, MirtMeetingStatus::live);
    EXPECT_TRUE(merged.lobby);
    EXPECT_TRUE(merged.recording);
    // The join says false here, but an invitation once loaded is not taken back, while isHost
    // follows the join.
    EXPECT_TRUE(merged.invited);  // stays true
    EXPECT_TRUE(merged.isHost);
    EXPECT_EQ(merged.kind, MirtMeetingKind::room);  // a meeting-kind join keeps the loaded kind and title
    EXPECT_EQ(merged.currentTitle, u"主題"_s);
    EXPECT_TRUE(merged.hasCurrentTitle);

    const auto joinedRoom = MirtMeetingPublicInfo::fromJson(obj(R"({"kind":"room","currentTitle":null})"));
    // A room-kind join brings its kind and its current title along, even when that title is null;
    // the flag tells it from a title that was not sent.
    const auto fromRoom = MirtMeetingPublicInfo::fromJson(obj(R"({"title":"x"})")).mergeJoin(joinedRoom);
    EXPECT_EQ(fromRoom.kind, MirtMeetingKind::room);
    EXPECT_EQ(fromRoom.currentTitle, std::nullopt);
    EXPECT_TRUE(fromRoom.hasCurrentTitle);
}

TEST(MeetingRecords, TheJoinAnswerHidesItsTokenInTextForm) {
    const auto res = MirtMeetingJoinRes::fromJson(
        obj(R"({"meeting":{"code":"c"},"url":"wss://media","token":"secret-token","identity":"u:1~abc123","inLobby":true})"));
    EXPECT_EQ(res.meeting.code, u"c"_s);
    EXPECT_EQ(res.token, u"secret-token"_s);
    EXPECT_TRUE(res.inLobby);
    EXPECT_FALSE(res.toString().contains(u"secret-token"_s));
    // The media address is left out of the text form along with the token, while the identity
    // stays readable.
    EXPECT_FALSE(res.toString().contains(u"wss://media"_s));
    EXPECT_TRUE(res.toString().contains(u"u:1~abc123"_s));
    // A meeting that is no object reads as a default record and does not fail the whole answer.
    EXPECT_EQ(MirtMeetingJoinRes::fromJson(obj(R"({"meeting":7})")).meeting, MirtMeetingPublicInfo());
}

TEST(MeetingRecords, RecordingsTranscriptsAndSummaries) {
    const auto rec = MirtMeetingRecView::fromJson(obj(
        R"({"id":"9","status":"done","transcript":[{"start":"12.5","text":"a"},{"start":null,"speaker":""},4],
            "summary":{"highlights":[" 重點 ","",3],"decisions":"x",
                       "todos":[{"text":" 寫報告 ","assignee":" 安娜 ","assigneeId":"7"},{"text":"  "},
                                {"text":"b","assigneeId":7},{"text":"c","assigneeId":0},{"text":"d","assigneeId":2.5}]}})"));
    EXPECT_EQ(rec.id, 9);
    EXPECT_EQ(rec.status, MirtMeetingRecStatus::done);
    ASSERT_TRUE(rec.transcript);
    // The bare 4 is dropped. The string "12.5" is read as a number, a null start becomes 0 and an
    // empty speaker counts as absent.
    ASSERT_EQ(rec.transcript->size(), 2);
    EXPECT_EQ(rec.transcript->at(0).start, 12.5);
    EXPECT_EQ(rec.transcript->at(1).start, 0);
    EXPECT_EQ(rec.transcript->at(1).speaker, std::nullopt);
    ASSERT_TRUE(rec.summary);
    EXPECT_EQ(rec.summary->highlights, QStringList{u"重點"_s});
    EXPECT_TRUE(rec.summary->decisions.isEmpty());
    // The to-do with only blanks is dropped, so four of five remain and "b" moves up to index 1.
    ASSERT_EQ(rec.summary->todos.size(), 4);
    EXPECT_EQ(rec.summary->todos[0].text, u"寫報告"_s);
    EXPECT_EQ(rec.summary->todos[0].assignee, u"安娜"_s);
    // This id is read more strictly than others: the string "7", the 0 and the 2.5 all give no
    // assignee, and only the JSON number 7 is taken. The recording's own id was accepted as the
    // string "9".
    EXPECT_EQ(rec.summary->todos[0].assigneeId, std::nullopt);
    EXPECT_EQ(rec.summary->todos[1].assigneeId, 7);
    EXPECT_EQ(rec.summary->todos[2].assigneeId, std::nullopt);
    EXPECT_EQ(rec.summary->todos[3].assigneeId, std::nullopt);

    // A container of the wrong type reads as absent, not as empty, which keeps it apart from a
    // transcript without segments.
    const auto partial = MirtMeetingRecView::fromJson(obj(R"({"transcript":{},"summary":[]})"));
    EXPECT_EQ(partial.transcript, std::nullopt);
    EXPECT_EQ(partial.summary, std::nullopt);
    EXPECT_TRUE(MirtMeetingSummary::fromJson(obj(R"({"todos":[{"text":" "}]})")).isEmpty());

    // As with the current title, an empty optional clears the transcript, and members that are not
    // named, such as the summary, keep their values.
    const auto cleared = rec.copyWith({.hasAudio = true, .transcript = std::optional<QList<MirtTranscriptSegment>>()});
    EXPECT_TRUE(cleared.hasAudio);
    EXPECT_EQ(cleared.transcript, std::nullopt);
    EXPECT_EQ(cleared.summary, rec.summary);
    EXPECT_EQ(rec.copyWith({.segmentCount = 3}).segmentCount, 3);
}

TEST(MeetingRecords, SummaryCardMeta) {
    // Blanks alone are no title, so the general one is used, and a duration of 0 counts as
    // unknown.
    const auto card = MirtMeetingSummaryCard::tryParse(
        obj(R"({"event":"meeting_summary","code":"abc","title":"   ","recordingId":"4","durationSec":0,
                "summary":{"highlights":["h"]}})"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->title, u"會議"_s);
    EXPECT_EQ(card->durationSec, std::nullopt);
    EXPECT_EQ(card->recordingId, 4);
    EXPECT_EQ(card->summary.highlights, QStringList{u"h"_s});
    EXPECT_EQ(MirtMeetingSummaryCard::tryParse(obj(R"({"event":"meeting_summary","code":"c","title":7})"))->title,
              u"會議"_s);
    // A summary of the wrong type leaves an empty one and the card still stands. The code is
    // different: when it is empty or no string there is no card.
    EXPECT_TRUE(MirtMeetingSummaryCard::tryParse(obj(R"({"event":"meeting_summary","code":"c","summary":"s"})"))
                    ->summary.isEmpty());
    EXPECT_FALSE(MirtMeetingSummaryCard::tryParse(obj(R"({"event":"meeting_summary","code":""})")));
    EXPECT_FALSE(MirtMeetingSummaryCard::tryParse(obj(R"({"event":"meeting_summary","code":5})")));
}

TEST(MeetingRecords, BodiesOmitNullOrSendValues) {
    EXPECT_EQ(MirtMeetingBody::cancelBody().toJsonText(), QByteArray(R"({"status":"cancelled"})"));

    // A set flag with no value sends an explicit null, and members that were not touched stay out.
    // The text keeps its own order, with title before roomId, where a QJsonObject would sort by
    // key.
    MirtMeetingBody create;
    create.title = u"週會"_s;
    create.hasRoomId = true;
    create.hasScheduledAt = true;
    create.hasDurationMin = true;
    create.allowGuest = false;
    create.lobby = true;
    EXPECT_EQ(create.toJsonText(),
              QByteArray(R"({"title":"週會","roomId":null,"scheduledAt":null,"durationMin":null,"allowGuest":false,)"
                         R"("lobby":true})"));

    MirtMeetingBody full;
    full.roomId = 3;  // without its flag: not sent
    // 10:00 at an offset of 8 * 3600 s is sent as 02:00 UTC, with milliseconds.
    full.scheduledAt = QDateTime(QDate(2025, 3, 1), QTime(10, 0), QTimeZone(8 * 3600));
    full.hasScheduledAt = true;
    full.durationMin = 45;  // sent without its flag as it is not null
    // An empty passcode is a value and is sent; only a missing one is left out.
    full.passcode = QString(u""_s);
    EXPECT_EQ(full.toJsonText(),
              QByteArray(R"({"scheduledAt":"2025-03-01T02:00:00.000Z","durationMin":45,"passcode":""})"));
    EXPECT_EQ(full.toJson().value(u"durationMin"_s), QJsonValue(45));
}

TEST(MeetingRecords, ErrorCodeReader) {
    const auto errorWith = [](const QJsonValue& body) {
        ApiResponse response;
        response.statusCode = 403;
        response.data = body;
        return std::make_exception_ptr(ApiError(ApiErrorKind::badResponse, {}, response, u"m"_s));
    };
    // statusMessage is tried before code, and message serves when neither holds a code. A code
    // starts with "mirt-" in lower case, so "Forbidden" and "MIRT-x" are passed over. The text is
    // returned whole, as "mirt-c x" shows. A body that is no object has no code.
    const struct {
        QJsonValue body;
        std::optional<QString> code;
    } cases[] = {
        {obj(R"({"statusMessage":"Forbidden","code":"mirt-meeting-passcode"})"), u"mirt-meeting-passcode"_s},
        {obj(R"({"statusMessage":"mirt-a","code":"mirt-b"})"), u"mirt-a"_s},
        {obj(R"({"code":5,"message":"mirt-c x"})"), u"mirt-c x"_s},
        {obj(R"({"statusMessage":"Forbidden","code":"MIRT-x","message":"no"})"), std::nullopt},
        {QJsonValue(u"mirt-text"_s), std::nullopt},
        {QJsonArray{u"mirt-a"_s}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(mirtMeetErrorCode(errorWith(c.body)), c.code);
    // The message looks like a code, but only an ApiError's body is read. A null pointer is
    // allowed and gives none.
    EXPECT_EQ(mirtMeetErrorCode(std::make_exception_ptr(MirtError(u"mirt-x"_s))), std::nullopt);
    EXPECT_EQ(mirtMeetErrorCode(std::exception_ptr()), std::nullopt);
    // Anything but an object becomes an empty object, so callers can look members up without
    // checking the type.
    EXPECT_EQ(mirtApiMap(QJsonArray{1}), QJsonObject());
    EXPECT_EQ(mirtApiMap(obj(R"({"a":1})")), obj(R"({"a":1})"));
}

TEST(MeetingRecords, AudioExtension) {
    // A known suffix in the file name wins over the media type: a.MP3 stays mp3 although the type
    // says audio/mp4. Case, surrounding blanks and parameters of the type are ignored, and opus is
    // stored as ogg. The suffix wav is not among the known ones and octet-stream says nothing, so
    // that row ends at the default, m4a.
    const struct {
        const char* disposition;
        const char* type;
        const char* ext;
    } cases[] = {
        {"attachment; filename=a.MP3", "audio/mp4", "mp3"},
        {"", "audio/opus; codecs=opus", "ogg"},
        {"attachment; filename=\"a.wav\"", "application/octet-stream", "m4a"},
        {"attachment; FILENAME=\"rec.final.Ogg\"", "", "ogg"},
        {"inline; filename=noext", "Audio/MPEG", "mp3"},
        {"", " audio/ogg ", "ogg"},
        {"", "", "m4a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mirtRecAudioExt(QString::fromUtf8(c.disposition), QString::fromUtf8(c.type)), QString::fromUtf8(c.ext))
            << c.disposition << " | " << c.type;
    }
}

TEST(MeetingRecords, CodePatternAgreesWithTheCheck) {
    // The code with a newline at its end matters most: in Qt's regular expressions a plain $ also
    // matches before a final newline, so such a pattern would accept what the check refuses.
    for (const QString& code : {u"abcde12345"_s, u"ABCDE12345"_s, u"abcde1234"_s, u"abcde123456"_s,
                                u"abcde12345\n"_s, u"../x"_s, u""_s, u"abcde-1234"_s}) {
        EXPECT_EQ(mirtMeetingCodeRe().match(code).hasMatch(), mirtIsMeetingCode(code)) << code.toStdString();
    }
    // Agreement alone would also hold if both refused everything, so one good and one bad code are
    // checked outright.
    EXPECT_TRUE(mirtIsMeetingCode(u"abcde12345"_s));
    EXPECT_FALSE(mirtMeetingCodeRe().match(u"abcde12345\n"_s).hasMatch());
}

}  // namespace
