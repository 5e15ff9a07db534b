// The meet-room client against the devserver's demo team: rooms by use list, bookings with
// conflicts and cancellation, topics, and the enter frame to the room's members.
#include "core/network/api_client.h"
#include "core/network/api_error.h"
#include "devserver/dev_server.h"
#include "features/chat/models/protocol/mirt_ws_messages.h"
#include "features/meeting/data/mirt_meet_envelope.h"
#include "features/meeting/data/mirt_meeting_api.h"
#include "features/meeting/rooms/mirt_meet_booking_rules.h"
#include "features/meeting/rooms/mirt_meet_room_api.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "tests/devserver/dev_client.h"

#include <QtCore/QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Runs the real room client over HTTP against a server started for each test from the demo data.
// Tests act as different users, each with a token of their own, and compare what members, people
// off a room's list and outsiders may see or change. Server and clients share one fake clock, so
// the dates in the requests agree with the server's today. The last test also opens sockets and
// follows a join from the HTTP call to the frames that members receive.
const QString kBigRoom = u"bigroom007"_s;
const QString kSmallRoom = u"smallrm008"_s;

// The server and the clients are given this clock, so it is declared before them and destroyed
// after them.
class MeetRoomsDevServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        DevServerOptions options;
        options.seedPath = QStringLiteral(VELKIN_DEVSERVER_DEMO);
        options.clock = &clock;
        server = std::make_unique<DevServer>(options);
        server->start();
        http = std::make_unique<DevHttp>(server->baseUrl());
    }
    QString tokenOf(const QString& user) { return http->tokenFor(user, server->controlToken()); }
    // Makes a new client with its own token on each call. The list keeps the clients alive until
    // the test ends.
    std::shared_ptr<ApiClient> clientOf(const QString& user) {
        ApiClientSettings settings{server->baseUrl()};
        settings.defaultHeaders.set(u"Authorization"_s, u"Bearer "_s + tokenOf(user));
        clients.push_back(std::make_shared<ApiClient>(settings, clock));
        return clients.back();
    }
    // Tests often use the result as a temporary inside await(), which works because it lives until
    // the whole expression, including the wait, is done.
    std::unique_ptr<MirtMeetRoomApi> roomsFor(const QString& user) {
        return std::make_unique<MirtMeetRoomApi>(clientOf(user));
    }
    QDateTime now() const { return clock.now().toLocalTime(); }
    QDateTime tomorrowAt(int hour, int minute) const {
        return QDateTime(now().date().addDays(1), QTime(hour, minute), Qt::LocalTime);
    }

    // Starts at the real time, so dates are worked out from now() and never written as fixed days.
    FakeClock clock{QDateTime::currentDateTimeUtc()};
    std::unique_ptr<DevServer> server;
    std::unique_ptr<DevHttp> http;
    std::vector<std::shared_ptr<ApiClient>> clients;
};

// Gives nothing for an error that is not an API error, so a comparison with 403 fails on it
// instead of throwing.
std::optional<int> roomStatusOf(const std::exception_ptr& e) {
    const ApiError* api = mirtAsApiError(e);
    return api ? api->statusCode() : std::nullopt;
}

}  // namespace

// The same request gives different lists: mei has both rooms, shufen one, and wu none. An empty
// list is an ordinary answer, whereas asking for a room's bookings from outside is refused with
// 403.
TEST_F(MeetRoomsDevServerTest, MembersSeeTheirRoomsAndBookings) {
    const auto rooms = await(roomsFor(u"mei"_s)->list());
    ASSERT_EQ(rooms.size(), 2);
    EXPECT_EQ(rooms[0].code, kBigRoom);
    EXPECT_EQ(rooms[0].name, u"大會議室"_s);
    EXPECT_EQ(rooms[0].topic, u"週報討論"_s);
    EXPECT_TRUE(rooms[0].canBook);
    EXPECT_FALSE(rooms[0].onAir);
    EXPECT_TRUE(rooms[0].nextBooking.has_value());
    EXPECT_EQ(await(roomsFor(u"shufen"_s)->list()).size(), 1);  // not on the small room's list
    EXPECT_TRUE(await(roomsFor(u"wu"_s)->list()).isEmpty());

    const auto range = mirtMeetBookingRange(now());
    const auto bookings = await(roomsFor(u"mei"_s)->bookings(kBigRoom, range.from, range.to));
    const auto days = mirtMeetBookingGroups(bookings);
    ASSERT_GE(days.size(), 3);
    EXPECT_EQ(days[0].day, now().date());
    EXPECT_EQ(days[1].day, now().date().addDays(1));
    QStringList texts;
    // The overnight booking's text holds tomorrow's date, which changes with the day of the run.
    // The list therefore checks its title and place, and the comparison after it checks the time
    // against a date worked out here.
    for (const auto& b : days[0].items) texts.append(mirtMeetBookingTimeText(b) + u' ' + b.title);
    EXPECT_EQ(texts, (QStringList{u"10:00–11:00 產品規劃"_s, u"15:30–17:00 客戶簡報彩排"_s,
                                  mirtMeetBookingTimeText(days[0].items[2]) + u" 跨夜上線值班"_s}));
    const QDate next = now().date().addDays(1);
    EXPECT_EQ(mirtMeetBookingTimeText(days[0].items[2]),
              u"23:00–%1/%2 01:00"_s.arg(next.month()).arg(next.day()));
    EXPECT_TRUE(days[0].items[0].mine);
    EXPECT_EQ(days[0].items[1].userName, u"林志豪"_s);
    EXPECT_FALSE(days[0].items[1].mine);

    try {
        await(roomsFor(u"wu"_s)->bookings(kBigRoom, range.from, range.to));
        ADD_FAILURE() << "an outsider read the bookings";
    } catch (...) {
        // Reporting a failure inside the try does not throw by default, so this handler sees just
        // the error from the call.
        EXPECT_EQ(roomStatusOf(std::current_exception()), 403);
    }
}

// A request for 10:00 to 11:00 runs into the last half hour of the seeded review. Spans that
// merely touch are allowed, so 13:00 to 13:30 fits right behind 12:00 to 13:00.
TEST_F(MeetRoomsDevServerTest, OverlapsAreConflictsAndOnlyTheBookerCancels) {
    auto mei = roomsFor(u"mei"_s);
    // Tomorrow's seeded 09:30–10:30 review.
    EXPECT_THROW(await(mei->createBooking(kBigRoom, {u"撞期"_s, tomorrowAt(10, 0), tomorrowAt(11, 0)})),
                 MirtMeetBookingConflict);
    try {
        await(mei->createBooking(kBigRoom, {u"撞期"_s, tomorrowAt(9, 0), tomorrowAt(9, 45)}));
    } catch (...) {
        EXPECT_TRUE(isMirtMeetBookingConflict(std::current_exception()));
    }

    // The spaces around the title are there to show that the stored booking comes back trimmed.
    const auto made = await(mei->createBooking(kBigRoom, {u" 午餐會報 "_s, tomorrowAt(12, 0), tomorrowAt(13, 0)}));
    EXPECT_GT(made.id, 0);
    EXPECT_EQ(made.title, u"午餐會報"_s);
    EXPECT_EQ(made.start(), tomorrowAt(12, 0));
    EXPECT_TRUE(made.mine);
    EXPECT_TRUE(made.canCancel);
    // Back to back is no overlap.
    await(mei->createBooking(kBigRoom, {u"接著"_s, tomorrowAt(13, 0), tomorrowAt(13, 30)}));

    try {
        await(roomsFor(u"chihao"_s)->cancelBooking(kBigRoom, made.id));
        ADD_FAILURE() << "another member cancelled the booking";
    } catch (...) {
        EXPECT_EQ(roomStatusOf(std::current_exception()), 403);
    }
    await(mei->cancelBooking(kBigRoom, made.id));  // the server takes it only as DELETE
    // The range runs from today's midnight for seven days, so tomorrow's booking would be in it if
    // it still existed.
    const auto range = mirtMeetBookingRange(now());
    for (const auto& b : await(mei->bookings(kBigRoom, range.from, range.to))) EXPECT_NE(b.id, made.id);

    // The code goes into the path only when it is a meeting code.
    try {
        await(mei->cancelBooking(u"../meetings"_s, 1));
        ADD_FAILURE() << "a bad code was sent";
    } catch (const MirtError& e) {
        // The exact text separates this refusal from an error answered by the server.
        EXPECT_EQ(e.message(), u"會議碼格式不符"_s);
    }
}

// With no meeting running, the new topic also becomes the current title. The change is then read
// back as another member, which shows that it was stored and not merely echoed, and that the
// refused attempt left it alone.
TEST_F(MeetRoomsDevServerTest, OnlyTheRoomsListSetsItsTopic) {
    const auto room = await(roomsFor(u"chihao"_s)->setTopic(kSmallRoom, u"招募面談"_s));
    EXPECT_EQ(room.topic, u"招募面談"_s);
    EXPECT_EQ(room.currentTitle, u"招募面談"_s);
    try {
        await(roomsFor(u"shufen"_s)->setTopic(kSmallRoom, u"借用"_s));
        ADD_FAILURE() << "someone off the list set the topic";
    } catch (...) {
        const auto error = std::current_exception();
        EXPECT_EQ(roomStatusOf(error), 403);
        // The status alone would not say why the call was refused; the code names the room's list
        // as the reason.
        EXPECT_EQ(mirtMeetErrorCode(error), u"mirt-meet-room-forbidden"_s);
    }
    EXPECT_EQ(await(roomsFor(u"mei"_s)->list()).at(1).topic, u"招募面談"_s);
}

// Three members are connected, and one of them has switched the notices off. When mei joins,
// chihao must get the frame, while yating, who opted out, and mei herself must not.
TEST_F(MeetRoomsDevServerTest, EnteringTellsTheMembersWhoWantToKnow) {
    const QString yatingToken = tokenOf(u"yating"_s);
    const auto off = http->send("PUT", u"/api/mirt/me/meet-room-notify"_s, R"({"enabled":false})", yatingToken);
    ASSERT_EQ(off.status, 200);
    // The sockets are ready before the join, so a frame missing later means it was not sent, not
    // that the listener came too late.
    auto chihao = connectReady(*http, tokenOf(u"chihao"_s));
    auto yating = connectReady(*http, yatingToken);
    const QString meiToken = tokenOf(u"mei"_s);
    auto meiSocket = connectReady(*http, meiToken);
    ASSERT_TRUE(chihao && yating && meiSocket);

    // Built by hand and not with clientOf(), so that the join uses the same token as mei's socket.
    ApiClientSettings settings{server->baseUrl()};
    settings.defaultHeaders.set(u"Authorization"_s, u"Bearer "_s + meiToken);
    clients.push_back(std::make_shared<ApiClient>(settings, clock));
    MirtMeetingApi meetings(clients.back());
    await(meetings.join(kBigRoom, QString(), QString()));

    const auto frame = chihao->next(u"meet_room_enter"_s);
    ASSERT_TRUE(frame.has_value());
    // The frame goes back to bytes so that the app's own message parser reads it, as it would a
    // frame from the network.
    const auto message = MirtServerMessage::parseUtf8(QJsonDocument(*frame).toJson(QJsonDocument::Compact));
    ASSERT_TRUE(message.is<MirtWsMeetRoomEnter>());
    const auto& event = message.as<MirtWsMeetRoomEnter>()->event;
    EXPECT_EQ(event.code, kBigRoom);
    EXPECT_EQ(event.roomName, u"大會議室"_s);
    EXPECT_EQ(event.name, u"陳美玲"_s);
    EXPECT_FALSE(event.guest);
    EXPECT_TRUE(event.userId.has_value());

    // A ping answered after the join tells that nothing else is on its way.
    for (auto* socket : {yating.get(), meiSocket.get()}) {
        socket->send(QJsonObject{{u"type"_s, u"ping"_s}});
        ASSERT_TRUE(socket->next(u"pong"_s).has_value());
        // Looks through the frames gathered on the socket up to the pong, since an unwanted notice
        // would have come before it.
        for (const auto& f : socket->frames()) EXPECT_NE(f.value(u"type"_s).toString(), u"meet_room_enter"_s);
    }

    // The join is also visible in the list: the big room, first in order, is on air with mei as
    // its one participant.
    const auto live = await(roomsFor(u"chihao"_s)->list()).first();
    EXPECT_TRUE(live.onAir);
    EXPECT_EQ(live.liveCount, 1);
    EXPECT_EQ(live.participants, QList<QString>{u"陳美玲"_s});
}
