/*
 * Checks the functions that build in-app locations, turn outside links into redirects and decide
 * where a session state may go. An empty optional means that the location is left as it is. Apart
 * from the session test, each test runs a table of inputs and exact results without shared state.
 * The session test passes one PendingDeepLink through a series of authRedirect calls, so its steps
 * depend on their order.
 */
#include "core_test_support.h"
#include "features/friends/mirt_friend_code.h"
#include "features/meeting/logic/mirt_meeting_links.h"
#include "routing/routes.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Gives the empty result the type optional of QString, so it can stand in the tables and be
// compared directly.
std::optional<QString> none() { return std::nullopt; }

TEST(Routes, BuildersGiveExactPaths) {
    FakeClock clock;
    // The t parameter is the time in microseconds: a clock at 5 ms after the epoch gives 5000. The
    // builders get the same clock, so the expected string is exact.
    const QString t = QString::number(clock.now().toMSecsSinceEpoch() * 1000);
    // Values are form-encoded: a space becomes + and & becomes %26, so "3 4&5" is written 3+4%265.
    // An empty room name leaves the name parameter out altogether, and where both are present name
    // comes before new.
    const std::vector<std::pair<QString, QString>> cases = {
        {Routes::chatRoom(12), u"/chats/12"_s},
        {Routes::chatMessage(12, u"345"_s, clock), u"/chats/12?msg=345&t="_s + t},
        {Routes::chatMessage(12, u"3 4&5"_s, clock), u"/chats/12?msg=3+4%265&t="_s + t},
        {Routes::meeting(u"AbC"_s), u"/meet/AbC"_s},
        {Routes::roomInfo(5), u"/rooms/5/info"_s},
        {Routes::searchIn(5), u"/search?roomId=5"_s},
        {Routes::meetingRecordings(u"abc"_s), u"/meeting-recordings/abc"_s},
        {Routes::meetingRecordings(u"abc"_s, 9), u"/meeting-recordings/abc?rec=9"_s},
        {Routes::meetingMinutes(u"abc"_s), u"/meeting-minutes/abc"_s},
        {Routes::meetRoomBookings(u"r1"_s, u""_s), u"/meet-rooms/r1/bookings"_s},
        {Routes::meetRoomBookings(u"r1"_s, u""_s, true), u"/meet-rooms/r1/bookings?new=1"_s},
        {Routes::meetRoomBookings(u"r1"_s, u"大 會議室"_s, true),
         u"/meet-rooms/r1/bookings?name=%E5%A4%A7+%E6%9C%83%E8%AD%B0%E5%AE%A4&new=1"_s},
        {Routes::meetingsOf(5), u"/rooms/5/meetings"_s},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(Routes, MessageLinks) {
    // This redirect takes no clock, so its t value cannot be predicted. The fixed part is compared
    // as a prefix, and the rest only has to parse as an integer.
    const QString room12 = u"/chats/12?msg=345&t="_s;
    for (const auto& path : {u"/mirt/msg/12/345"_s, u"/mirt/msg/12/345/"_s}) {
        const auto to = mirtMessageLinkRedirect(path);
        ASSERT_TRUE(to);
        EXPECT_TRUE(to->startsWith(room12)) << to->toStdString();
        EXPECT_TRUE(mirtParseInt(to->mid(room12.size())));
    }
    // A message link that cannot be read still leads to /chats, while a path that is no message
    // link gives no redirect. The 20-digit ids exceed the 64-bit maximum of 9223372036854775807.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {u"/mirt/msg/12"_s, u"/chats"_s},
        {u"/mirt/msg/12/"_s, u"/chats"_s},
        {u"/mirt/msg/1a/345"_s, u"/chats"_s},
        {u"/mirt/msg/12345678901234567890/1"_s, u"/chats"_s},  // room id beyond 64 bits
        {u"/mirt/msg/12/12345678901234567890"_s, u"/chats"_s},  // refused, not cut to 19 digits
        {u"/chats/12"_s, none()},
        {u"/mirt/friend/x"_s, none()},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(mirtMessageLinkRedirect(path), want) << path.toStdString();
}

TEST(Routes, FriendLinksAndCodes) {
    // The code is percent-decoded, then normalized: ab%20cd%202345 becomes "ab cd 2345" and then
    // ABCD2345. Text that is not a code is encoded again and passed on, undecodable text opens the
    // page without a code, and an extra segment means no redirect.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {u"/mirt/friend/abcd2345"_s, u"/friends/add?code=ABCD2345"_s},
        {u"/mirt/friend/ab%20cd%202345/"_s, u"/friends/add?code=ABCD2345"_s},
        {u"/mirt/friend/%E5%A5%BD%20x"_s, u"/friends/add?code=%E5%A5%BD+x"_s},  // not a code: kept
        {u"/mirt/friend/%2G"_s, u"/friends/add"_s},   // undecodable
        {u"/mirt/friend/%FF"_s, u"/friends/add"_s},   // not UTF-8
        {u"/mirt/friend/"_s, u"/friends/add"_s},
        {u"/mirt/friend/a/b"_s, none()},
        {u"/mirt/msg/1/2"_s, none()},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(mirtFriendLinkRedirect(path), want) << path.toStdString();

    // Outer blanks and the full-width space U+3000 are dropped and letters are raised to upper
    // case. Seven characters are one too few.
    EXPECT_EQ(mirtNormalizeFriendCode(u" abcd\u30002345 "_s), u"ABCD2345"_s);
    EXPECT_EQ(mirtNormalizeFriendCode(u"ABCD2341"_s), std::nullopt);  // 1 is not in the alphabet
    EXPECT_EQ(mirtNormalizeFriendCode(u"ABCD234"_s), std::nullopt);
}

TEST(Routes, ChatRoomIdsAndShareScheme) {
    // The id is the segment right after /chats; later segments and the query do not matter, and
    // other paths with a number in them give nothing.
    const std::vector<std::pair<QString, std::optional<qint64>>> cases = {
        {u"/chats/12"_s, 12}, {u"/chats/12/x"_s, 12}, {u"/chats/12?msg=3"_s, 12},
        {u"/chats"_s, std::nullopt}, {u"/chats/ab"_s, std::nullopt},
        {u"/rooms/12/info"_s, std::nullopt},
    };
    for (const auto& [location, want] : cases) EXPECT_EQ(parseChatRoomId(location), want);
    EXPECT_EQ(mirtShareUrlRedirect(u"velkin-share://items"_s), u"/chats"_s);
    EXPECT_EQ(mirtShareUrlRedirect(u"/share"_s), std::nullopt);
}

TEST(Routes, MeetingLocations) {
    // Codes come back in lower case. Nine characters are refused, and after /meet/ and the code
    // only "recordings" is accepted as a further segment here.
    const std::vector<std::pair<QString, std::optional<QString>>> codes = {
        {u"/meet/ABCDE12345"_s, u"abcde12345"_s},
        {u"/meet/abcde12345/recordings"_s, u"abcde12345"_s},
        {u"/meeting-recordings/abcde12345?rec=3"_s, u"abcde12345"_s},
        {u"/meeting-minutes/abcde12345"_s, u"abcde12345"_s},
        {u"/meet/abcde1234"_s, none()},
        {u"/meet/abcde12345/x"_s, none()},
        {u"/meet/abcde12345/"_s, u"abcde12345"_s},  // empty segments are dropped
        {u"/meet-rooms/abcde12345/bookings"_s, none()},
    };
    for (const auto& [location, want] : codes) EXPECT_EQ(mirtMeetingPathCode(location), want) << location.toStdString();

    // While a meeting is active, the page of another meeting leads back to the active one. The
    // same code in other letter case is no other meeting, and another meeting's minutes stay
    // reachable.
    EXPECT_EQ(mirtActiveMeetingRedirect(u"aaaaa11111"_s, u"/meet/BBBBB22222"_s),
              u"/meet/aaaaa11111"_s);
    EXPECT_EQ(mirtActiveMeetingRedirect(u"aaaaa11111"_s, u"/meet/AAAAA11111"_s), none());
    EXPECT_EQ(mirtActiveMeetingRedirect(u"aaaaa11111"_s, u"/meeting-minutes/bbbbb22222"_s), none());
    EXPECT_EQ(mirtActiveMeetingRedirect(std::nullopt, u"/meet/bbbbb22222"_s), none());

    // The code is lowered and the query is carried over unchanged; a malformed code gives no
    // redirect.
    EXPECT_EQ(mirtLegacyRecordingsRedirect(u"/meet/ABCDE12345/recordings"_s, u"?rec=4"_s),
              u"/meeting-recordings/abcde12345?rec=4"_s);
    EXPECT_EQ(mirtLegacyRecordingsRedirect(u"/meet/bad/recordings"_s, QString()), none());
}

TEST(Routes, SessionRedirectRemembersLinksUntilSignIn) {
    using S = AsyncValue<AuthState>;
    const S loading;
    const S out = S::data(AuthState::unauthenticated());
    const S forbidden = S::data(AuthState::forbidden());
    MirtMeRes me;
    const S in = S::data(AuthState::authenticated(me));
    // Loading keeps the last known value: still signed in.
    const S reloading = S::loading().withPrevious(in);

    PendingDeepLink pending;
    // The loading session shows the splash page and remembers the full location. The fragment is
    // dropped on the way: #f is missing when the link comes back after sign-in.
    EXPECT_EQ(authRedirect(loading, u"/meet/abcde12345"_s, u"/meet/abcde12345?x=1#f"_s, pending),
              u"/splash"_s);
    // A location that is already the right one gives no redirect, which keeps the router from
    // going round in circles.
    EXPECT_EQ(authRedirect(loading, u"/splash"_s, u"/splash"_s, pending), none());
    EXPECT_EQ(authRedirect(out, u"/chats"_s, u"/chats"_s, pending), u"/login"_s);
    EXPECT_EQ(authRedirect(out, u"/login"_s, u"/login"_s, pending), none());
    // Later non-link locations left the link alone.
    EXPECT_EQ(authRedirect(in, u"/login"_s, u"/login"_s, pending), u"/meet/abcde12345?x=1"_s);
    // Using the link also cleared it, so the next signed-in visit to /login falls back to /chats.
    EXPECT_EQ(pending.peek(), none());
    EXPECT_EQ(authRedirect(in, u"/login"_s, u"/login"_s, pending), u"/chats"_s);
    EXPECT_EQ(authRedirect(in, u"/chats/3"_s, u"/chats/3"_s, pending), none());
    EXPECT_EQ(authRedirect(reloading, u"/todos"_s, u"/todos"_s, pending), none());

    // Forbidden from everywhere, and nothing remembered.
    for (const auto& location : {u"/chats"_s, u"/login"_s, u"/splash"_s, u"/mirt/msg/1/2"_s}) {
        EXPECT_EQ(authRedirect(forbidden, location, location, pending), u"/forbidden"_s);
    }
    // The message link in the loop above was not remembered either, so a forbidden user leaves
    // nothing for a later sign-in.
    EXPECT_EQ(authRedirect(forbidden, u"/forbidden"_s, u"/forbidden"_s, pending), none());
    EXPECT_EQ(pending.peek(), none());

    // Only links are remembered; the last one wins.
    pending.remember(u"/mirt/friend/ABCD2345"_s);
    // A friend link without a code does not replace the one remembered before it.
    pending.remember(u"/mirt/friend/"_s);
    EXPECT_EQ(pending.peek(), u"/mirt/friend/ABCD2345"_s);
    // Only the path is kept: scheme and host are cut off, and the trailing slash stays.
    pending.remember(u"velkin://host/mirt/msg/1/2/"_s);
    EXPECT_EQ(pending.peek(), u"/mirt/msg/1/2/"_s);
    pending.remember(u"/mirt/friend/%2G"_s);  // does not parse
    EXPECT_EQ(pending.take(), u"/mirt/msg/1/2/"_s);
}

}  // namespace
