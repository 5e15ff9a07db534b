// Meet-room records, the booking conflict test, enter events and their text, from JSON cases.
#include "core/network/api_error.h"
#include "features/meeting/models/mirt_meet_room_enter_event.h"
#include "features/meeting/models/mirt_meet_room_enter_text.h"
#include "features/meeting/models/rooms/mirt_meet_room.h"
#include "features/meeting/rooms/mirt_meet_room_api.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Feeds small JSON texts to the room, booking and enter-event readers and checks what each makes
// of missing, mistyped or blank fields. It also covers the way back out: a room written and read
// again, and the request body for a new booking. Conflict detection is tried on several kinds of
// error held as exception pointers, and the enter text on guests and members with and without
// names.
QJsonValue roomJson(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

}  // namespace

TEST(MeetRoomRecord, ReadsLeniently) {
    // Booking is allowed unless the field is literally false: a missing field, a 0 and a null all
    // leave it true.
    const auto absent = MirtMeetRoom::fromJson(roomJson(R"({"code":"bigroom007","name":"大會議室"})"));
    EXPECT_TRUE(absent.canBook);
    EXPECT_FALSE(MirtMeetRoom::fromJson(roomJson(R"({"canBook":false})")).canBook);
    EXPECT_TRUE(MirtMeetRoom::fromJson(roomJson(R"({"canBook":0})")).canBook);
    EXPECT_TRUE(MirtMeetRoom::fromJson(roomJson(R"({"canBook":null})")).canBook);

    // One wrong field must not spoil the rest of the room. Counts accept numeric text and drop
    // fractions, so "3" gives 3, 2.9 gives 2 and "x" gives 0, while flags take a real boolean, so
    // "true" and 1 read as false. Participants are trimmed, and blanks and non-strings are
    // dropped, which leaves two of the six entries.
    const auto room = MirtMeetRoom::fromJson(roomJson(
        R"({"code":5,"name":["x"],"descr":"  ","onAir":"true","liveCount":"3","recordingCount":2.9,)"
        R"("minutesCount":"x","participants":[" 陳美玲 ","",3,null,"   ","林志豪"],"topic":" 週報 ",)"
        R"("currentTitle":7,"nextBooking":{"id":"12","title":"產品規劃","mine":1,"canCancel":true}})"));
    EXPECT_EQ(room.code, u""_s);
    EXPECT_EQ(room.name, u""_s);
    EXPECT_EQ(room.descr, std::nullopt);
    EXPECT_FALSE(room.onAir);
    EXPECT_EQ(room.liveCount, 3);
    EXPECT_EQ(room.recordingCount, 2);
    EXPECT_EQ(room.minutesCount, 0);
    EXPECT_EQ(room.participants, (QList<QString>{u"陳美玲"_s, u"林志豪"_s}));
    EXPECT_EQ(room.topic, u" 週報 "_s);  // untrimmed once not blank
    EXPECT_EQ(room.currentTitle, std::nullopt);
    ASSERT_TRUE(room.nextBooking.has_value());
    EXPECT_EQ(room.nextBooking->id, 12);
    EXPECT_FALSE(room.nextBooking->mine);
    EXPECT_TRUE(room.nextBooking->canCancel);

    EXPECT_EQ(MirtMeetRoom::fromJson(roomJson(R"({"participants":"陳美玲","nextBooking":[1]})")).participants,
              QList<QString>());
    EXPECT_EQ(MirtMeetRoom::fromJson(roomJson(R"({"nextBooking":"x"})")).nextBooking, std::nullopt);
    // A value that is not an object reads as a default room and raises nothing.
    EXPECT_EQ(MirtMeetRoom::fromJson(QJsonValue(u"x"_s)), MirtMeetRoom());
}

TEST(MeetRoomRecord, WritesWhatItReadsBack) {
    const auto room = MirtMeetRoom::fromJson(roomJson(
        R"({"code":"bigroom007","name":"大會議室","canBook":false,"participants":[" a "],)"
        R"("nextBooking":{"id":3,"title":"t","startAt":"2026-03-07T01:00:00Z","endAt":"x"}})"));
    // The trip goes through JSON text, not just the in-memory value, so whatever the first read
    // normalised, such as the trimmed " a ", must hold still on the second.
    const auto again = MirtMeetRoom::fromJson(QJsonDocument::fromJson(QJsonDocument(room.toJson().toJsonObject()).toJson()).object());
    EXPECT_EQ(again, room);
}

TEST(MeetBookingRecord, ParsesObjectsOnlyWithLocalTimes) {
    EXPECT_EQ(MirtMeetBooking::tryParse(QJsonValue(3)), std::nullopt);
    EXPECT_EQ(MirtMeetBooking::tryParse(QJsonValue(QJsonValue::Null)), std::nullopt);
    // An end time that is not a date does not reject the booking: the record parses, and end()
    // alone reports nothing. The fractional id 4.7 is cut to 4.
    const auto b = MirtMeetBooking::tryParse(roomJson(
        R"({"id":4.7,"title":9,"startAt":"2026-03-07T01:00:00Z","endAt":"soon","userName":"陳美玲","mine":true,"roomCode":"x"})"));
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->id, 4);
    EXPECT_EQ(b->title, u""_s);
    ASSERT_TRUE(b->start().has_value());
    EXPECT_EQ(b->start()->timeSpec(), Qt::LocalTime);
    // Comparing in UTC keeps the check independent of the time zone of the machine running it.
    EXPECT_EQ(b->start()->toUTC(), QDateTime(QDate(2026, 3, 7), QTime(1, 0), QTimeZone::utc()));
    EXPECT_EQ(b->end(), std::nullopt);
    EXPECT_TRUE(b->mine);
    EXPECT_FALSE(b->canCancel);
}

TEST(MeetBookingRecord, CreateBodyIsInUtc) {
    // A fixed offset of eight hours makes the expected text the same on any machine: 09:30 there
    // is 01:30 UTC. The comparison is on bytes, so key order and the milliseconds are fixed as
    // well.
    const QDateTime start(QDate(2026, 3, 7), QTime(9, 30), QTimeZone(8 * 3600));
    const MirtCreateBookingBody body{u"週會"_s, start, start.addSecs(3600)};
    EXPECT_EQ(body.toJsonText(),
              QByteArray(R"({"title":"週會","startAt":"2026-03-07T01:30:00.000Z","endAt":"2026-03-07T02:30:00.000Z"})"));
}

TEST(MeetBookingConflict, TellsTheConflictApart) {
    // Makes the error for a server answer with the given status and JSON body.
    const auto answer = [](int status, QJsonObject body) {
        ApiResponse response;
        response.statusCode = status;
        response.data = body;
        return ApiError(ApiErrorKind::badResponse, ApiRequest(), response, u"x"_s);
    };
    // A code in the body outranks the status: the conflict code counts even with 400, and a 409
    // carrying another code does not count. A bare 409 is taken as a conflict, and a plain message
    // beside it is not read as a code. An error whose text merely says 409 has no status, so it is
    // no conflict.
    const struct {
        const char* why;
        std::exception_ptr error;
        bool conflict;
    } cases[] = {
        {"the conflict error", std::make_exception_ptr(MirtMeetBookingConflict()), true},
        {"the code", std::make_exception_ptr(answer(400, {{u"code"_s, u"mirt-meet-booking-conflict"_s}})), true},
        {"409 without a code", std::make_exception_ptr(answer(409, {{u"message"_s, u"overlap"_s}})), true},
        {"409 with another code", std::make_exception_ptr(answer(409, {{u"statusMessage"_s, u"mirt-forbidden"_s}})),
         false},
        {"another 4xx", std::make_exception_ptr(answer(422, {})), false},
        {"no answer", std::make_exception_ptr(ApiError(ApiErrorKind::connectionError, ApiRequest(), std::nullopt, u"x"_s)),
         false},
        {"not an HTTP error", std::make_exception_ptr(MirtError(u"409"_s)), false},
    };
    for (const auto& c : cases) EXPECT_EQ(isMirtMeetBookingConflict(c.error), c.conflict) << c.why;
    EXPECT_EQ(MirtMeetBookingConflict().message(), u"這個時段與既有預約重疊"_s);
}

// Nine letters are too few, and a hyphen spoils a code of ten characters. Surrounding spaces and
// capitals are repaired before the check, so the third frame passes in lower case.
TEST(MeetRoomEnter, ReadsOnlyMeetingCodes) {
    const struct {
        const char* frame;
        std::optional<QString> code;
    } cases[] = {
        {R"({"code":"abcdefghi"})", std::nullopt},
        {R"({"code":"abcde-ghij"})", std::nullopt},
        {R"({"code":"  ABCDEFGHIJ "})", u"abcdefghij"_s},
        {R"({"code":null})", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto event = MirtMeetRoomEnterEvent::tryParse(roomJson(c.frame).toObject());
        EXPECT_EQ(event ? std::optional(event->code) : std::nullopt, c.code) << c.frame;
    }
}

TEST(MeetRoomEnter, Text) {
    const struct {
        bool guest;
        const char16_t* name;
        const char16_t* room;
        const char16_t* text;
    } cases[] = {
        {true, u"", u" ", u"訪客「未具名」進入了「會議室」"},
        {true, u" Emily ", u"大會議室", u"訪客「Emily」進入了「大會議室」"},
        {false, u"  ", u"小會議室", u"有人 進入了「小會議室」"},
        {false, u"陳美玲", u"", u"陳美玲 進入了「會議室」"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mirtMeetRoomEnterText(c.guest, QString::fromUtf16(c.name), QString::fromUtf16(c.room)),
                  QString::fromUtf16(c.text));
    }
}
