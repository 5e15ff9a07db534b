// The meeting list page offscreen, found by its element names, over fixed answers.
#include "core/widgets/overlays/mirt_dialog.h"
#include "features/meeting/list/mirt_hidden_meetings.h"
#include "features/meeting/screens/list/meeting_list_tile.h"
#include "features/meeting/screens/meeting_list_screen.h"
#include "meeting_list_fixture.h"
#include "support/await.h"

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Finds a child at any depth by its object name and type. It returns null if there is none, so the
// tests use the pointer itself as the check for presence or absence.
template <class W = QWidget>
W* listFind(QWidget* root, const QString& key) {
    return root->findChild<W*>(key);
}

}  // namespace

TEST(MeetingListScreen, ShowsGroupsRowsAndMeetRooms) {
    MeetingListWorld world;
    world.fill();
    world.build();
    QStringList pushed;
    // The callback collects the pushed locations, so a click can be checked without a real router.
    // No room id means the full list, with the meet rooms. The world is declared first and so
    // outlives the screen.
    MeetingListScreen screen(*world.container, std::nullopt, {[&](const QString& l) { pushed.append(l); }}, &world.clock);
    screen.resize(720, 900);
    screen.show();
    // The answers arrive through coroutines, so the groups aren't there right after show().
    // Waiting for one of them lets the checks below look at a loaded page.
    ASSERT_TRUE(waitUntil([&] { return listFind(&screen, u"meetingGroup_live"_s) != nullptr; }));
    EXPECT_TRUE(listFind(&screen, u"meetRoomSection"_s));
    EXPECT_TRUE(listFind(&screen, u"meetRoomCard_bigroom007"_s));
    EXPECT_TRUE(listFind(&screen, u"meetRoomNext_smallrm008"_s));
    EXPECT_TRUE(listFind(&screen, u"meetingGroup_upcoming"_s));
    EXPECT_TRUE(listFind(&screen, u"meetingGroup_ended"_s));
    EXPECT_EQ(listFind<QLabel>(&screen, u"meetingStatus_design0002"_s)->text(), u"進行中・4 人"_s);
    EXPECT_TRUE(listFind(&screen, u"meetingFlagLobby_design0002"_s));
    EXPECT_TRUE(listFind(&screen, u"meetingFlagPass_prodsync01"_s));
    // This meeting has a lobby but no passcode, so the flag must be absent here while the weekly
    // one shows it.
    EXPECT_FALSE(listFind(&screen, u"meetingFlagPass_design0002"_s));
    EXPECT_FALSE(listFind(&screen, u"meetingEmpty"_s));
    auto* row = listFind(&screen, u"meetingTile_prodsync01"_s);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, 20));
    EXPECT_EQ(pushed, QStringList{u"/meet/prodsync01"_s});
}

// Follows the whole round: hide the ended meetings, confirm, see the restore button, and bring
// them back. The provider is checked at both ends, so the page and the stored state must agree.
TEST(MeetingListScreen, HidesAllEndedAndRestores) {
    MeetingListWorld world;
    world.fill();
    world.build();
    MeetingListScreen screen(*world.container, std::nullopt, {}, &world.clock);
    screen.resize(720, 900);
    screen.show();
    ASSERT_TRUE(waitUntil([&] { return listFind(&screen, u"meetingHideAllEnded"_s) != nullptr; }));
    listFind<QPushButton>(&screen, u"meetingHideAllEnded"_s)->click();
    QPushButton* confirm = nullptr;
    // The dialog may be a window of its own or a child inside the screen's window, so both places
    // are searched until its button appears.
    ASSERT_TRUE(waitUntil([&] {
        for (auto* w : QApplication::topLevelWidgets()) {
            if (auto* b = w->findChild<QPushButton*>(u"meetingHideAllAction"_s)) confirm = b;
        }
        if (!confirm) confirm = screen.window()->findChild<QPushButton*>(u"meetingHideAllAction"_s);
        return confirm != nullptr;
    }));
    confirm->click();
    ASSERT_TRUE(waitUntil([&] { return listFind(&screen, u"meetingHiddenRestore"_s) != nullptr; }));
    EXPECT_TRUE(waitUntil([&] { return listFind(&screen, u"meetingGroup_ended"_s) == nullptr; }));
    // The number comes from the three ended meetings of fill(), and the provider must hold the
    // same three.
    EXPECT_EQ(listFind<QPushButton>(&screen, u"meetingHiddenRestore"_s)->text(), u"已移除 3 場已結束的會議・全部還原"_s);
    EXPECT_EQ(world.container->read(mirtHiddenMeetingsProvider).size(), 3);
    listFind<QPushButton>(&screen, u"meetingHiddenRestore"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return listFind(&screen, u"meetingGroup_ended"_s) != nullptr; }));
    EXPECT_TRUE(world.container->read(mirtHiddenMeetingsProvider).isEmpty());
}

// With room 10 given, the partner meeting, which has no room, must be missing, and so must the
// whole section of meet rooms.
TEST(MeetingListScreen, ARoomsListShowsOnlyItsMeetingsAndNoMeetRooms) {
    MeetingListWorld world;
    world.fill();
    world.build();
    MeetingListScreen screen(*world.container, 10, {}, &world.clock);
    screen.resize(720, 900);
    screen.show();
    ASSERT_TRUE(waitUntil([&] { return listFind(&screen, u"meetingGroup_live"_s) != nullptr; }));
    EXPECT_TRUE(listFind(&screen, u"meetingTile_prodsync01"_s));
    EXPECT_FALSE(listFind(&screen, u"meetingTile_partner006"_s));
    EXPECT_FALSE(listFind(&screen, u"meetRoomSection"_s));
    // The section isn't just hidden: its controller was never created, so a room's list doesn't
    // load the meet rooms.
    EXPECT_FALSE(world.container->exists(mirtMeetRoomsControllerProvider));
}

TEST(MeetingListScreen, FirstLoadErrorOffersARetry) {
    MeetingListWorld world;
    // Set before the screen exists, so the very first load fails and there are no earlier rows to
    // fall back on.
    world.api->failure = std::make_exception_ptr(MirtError(u"x"_s));
    world.build();
    MeetingListScreen screen(*world.container, 10, {}, &world.clock);
    screen.show();
    ASSERT_TRUE(waitUntil([&] { return listFind(&screen, u"meetingRetry"_s) != nullptr; }));
    // The container shares this fake, so clearing the failure is enough for the retry to succeed.
    // fill() wasn't called, so the answer is an empty list and the page shows its empty state.
    world.api->failure = nullptr;
    listFind<QPushButton>(&screen, u"meetingRetry"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return listFind(&screen, u"meetingEmpty"_s) != nullptr; }));
}

// A live meeting shows its head count only above zero. An ended one reads as restartable or as
// over depending on joinable, so the status alone doesn't settle the text.
TEST(MeetingListTile, StatusTexts) {
    MirtMeetingView m;
    const struct {
        MirtMeetingStatus status;
        qint64 live;
        bool joinable;
        const char16_t* text;
    } cases[] = {
        {MirtMeetingStatus::live, 0, true, u"進行中"},        {MirtMeetingStatus::live, 3, true, u"進行中・3 人"},
        {MirtMeetingStatus::ended, 0, true, u"可重新開始"},   {MirtMeetingStatus::ended, 0, false, u"已結束"},
        {MirtMeetingStatus::scheduled, 0, true, u"已排程"},   {MirtMeetingStatus::cancelled, 0, false, u"已取消"},
        {MirtMeetingStatus::unknown, 0, true, u"未知"},
    };
    // One view is reused, so each round sets all three varying fields and nothing carries over
    // from the case before.
    for (const auto& c : cases) {
        m.status = c.status;
        m.liveCount = c.live;
        m.joinable = c.joinable;
        EXPECT_EQ(meetingListStatusText(m), QString::fromUtf16(c.text));
    }
}
