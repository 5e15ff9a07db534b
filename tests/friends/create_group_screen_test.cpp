// The create-group screen against the development back end, signed in as ana (staff; ben is a
// colleague and a friend, cleo a guest friend): the form's checks, the bodies sent, one request
// at a time, the archive-time choice, outside people confirmed first, and the server's refusals.
#include "core/providers/mirt_page_navigator.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chat/views/people/mirt_people_list.h"
#include "features/group/create_group_screen.h"
#include "features/group/member_picker.h"
#include "features/group/temporary_room_fields.h"
#include "people_test_support.h"
#include "support/dev_team_page_rig.h"
#include "support/fake_platform_adapters.h"

#include <QtCore/QCborArray>
#include <QtCore/QCborMap>
#include <QtCore/QJsonDocument>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

using namespace Qt::StringLiterals;

namespace {

// Drives the form through its widgets and then reads the server's request log and the recorded
// navigation to see what really left the page. SetUp fixes the time zone, signs in, opens the
// screen and waits for the picker's list before it clears the log, so the log holds the form's own
// requests. Tests fill in a name, click people and press create; navigation ends up in went, and
// the answers of the date and time dialogs are set beforehand with chooseTime. TearDown deletes
// the screen before the rig, because the screen was built on the rig's container, clock and page.
// A test that deletes the screen itself must leave the pointer null or pointing at a new one.
class CreateGroupScreenTest : public DevTeamPageRig {
protected:
    CreateGroupScreenTest() {
        extraOverrides.push_back(mirtPlatformAdaptersProvider.overrideWithValue(platform.adapters()));
        // go and push write to the same list, so a test sees the target but not which of the two
        // was used. The overrides are added in the constructor so that they are in place before
        // SetUp calls the rig's own.
        extraOverrides.push_back(mirtPageNavigatorProvider.overrideWith([this](Ref) {
            auto nav = std::make_shared<MirtPageNavigator>();
            nav->go = [this](const QString& l) { went << l; };
            nav->push = [this](const QString& l) { went << l; };
            return nav;
        }));
    }
    void SetUp() override {
        // The archive-time tests compare local times and a UTC body, so the zone is fixed at UTC+8
        // before the rig starts. tzset makes the C library read the changed variable. The old
        // value is kept to be put back in TearDown.
        oldTz = qgetenv("TZ");
        qputenv("TZ", "Asia/Taipei");
        tzset();
        DevTeamPageRig::SetUp();
        repo = signInAs(u"ana"_s);
        ben = idOf(*repo, u"Ben"_s);
        screen = new CreateGroupScreen(*container, clock, &page);
        screen->resize(page.size());
        screen->show();
        ASSERT_TRUE(waitUntil([&] { return shown(u"memberPickerList"_s); }));
        clearLog();
    }
    void TearDown() override {
        // Deleting a null pointer does nothing, so this also suits a test that has already closed
        // the page.
        delete screen;
        screen = nullptr;
        repo.reset();
        DevTeamPageRig::TearDown();
        // A null array means TZ was not set at all, which differs from set but empty; in the first
        // case the variable is removed again instead of being left behind as an empty one.
        if (oldTz.isNull()) qunsetenv("TZ"); else qputenv("TZ", oldTz);
        tzset();
    }
    ApiOptions controlOptions() {
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, dev->controlToken());
        return options;
    }
    void clearLog() {
        ApiClient client(ApiClientSettings{dev->baseUrl()}, clock);
        await(client.del(u"/_dev/requests"_s, {}, controlOptions()));
    }
    // The bodies of the room creations the server has seen since the log was cleared.
    QStringList created() {
        ApiClient client(ApiClientSettings{dev->baseUrl()}, clock);
        const auto answer = await(client.get(u"/_dev/requests"_s, controlOptions()));
        QStringList out;
        for (const auto& entry : answer.data[u"data"_s].toArray()) {
            // Method and path must both match exactly, so reads of the room list and requests
            // below a single room are not counted as creations.
            if (entry[u"method"_s] == u"POST"_s && entry[u"path"_s] == u"/api/mirt/rooms"_s) {
                out << entry[u"body"_s].toString();
            }
        }
        return out;
    }
    qint64 idNamed(const QString& name) {
        // The id is what follows the first underscore of the row's key: section(u'_', 1) of a key
        // ending in _7 gives "7". A name not in the list gives 0, and so does a key with text that
        // is not a number after that underscore.
        for (const auto& row : screen->picker()->list()->rows()->rows()) {
            if (peoplePlain(row.title) == name) return row.key.section(u'_', 1).toLongLong();
        }
        return 0;
    }
    // Clicking toggles: a second pick of the same person takes them out of the selection. A failed
    // assertion here leaves this helper only, and the calling test goes on.
    void pick(const QString& name) {
        const qint64 id = idNamed(name);
        ASSERT_GT(id, 0) << name.toStdString();
        peopleClick(u"memberPickTile_"_s + QString::number(id));
    }
    // setText replaces the whole text without sending textEdited, so a test about a user's
    // keystroke types with keyClicks instead.
    void name(const QString& text) {
        auto* field = screen->findChild<QLineEdit*>(u"groupNameField"_s);
        field->setText(text);
    }
    // A label that is missing and one that is hidden both read as empty, so comparing with an
    // empty string means that no error is showing.
    QString label(const QString& key) {
        auto* l = screen->findChild<QLabel*>(key);
        return l && l->isVisible() ? l->text() : QString();
    }
    int dialogs() {
        int n = 0;
        // Searches every widget of the application, since a dialog need not be a child of the
        // screen. Counting visible buttons instead of finding the first is what lets a test notice
        // a second dialog.
        for (auto* w : QApplication::allWidgets()) {
            if (w->objectName() == u"confirmExternalButton"_s && w->isVisible()) ++n;
        }
        return n;
    }
    // Sets what the fake picker will answer, so it has to run before the click that opens the
    // picker. An empty date stands for cancelling at the date step.
    void chooseTime(std::optional<QDate> date, std::optional<QTime> time) {
        platform.dateTimePicker->date = date;
        platform.dateTimePicker->time = time;
    }

    QByteArray oldTz;
    FakePlatform platform;
    QStringList went;
    std::shared_ptr<MirtChatRepository> repo;
    qint64 ben = 0;
    CreateGroupScreen* screen = nullptr;
};

TEST_F(CreateGroupScreenTest, TheFormIsCheckedBeforeAnythingIsSent) {
    const QString flag = u"🇹🇼"_s;  // one character of two code points
    struct Case {
        QString name;
        bool member;
        QString nameError;
        QString memberError;
    };
    const Case cases[] = {
        {u"   "_s, true, u"請輸入群組名稱"_s, {}},
        {flag.repeated(51), true, u"群組名稱不可超過 100 字"_s, {}},
        {u""_s, false, u"請輸入群組名稱"_s, u"請至少選擇一位成員"_s},  // both at once
        {u"午餐"_s, false, {}, u"請至少選擇一位成員"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        name(c.name);
        // The selection carries over from case to case, so Ben is clicked only when it has to
        // change: picked in the first case, left in the second, taken out in the third, left out
        // in the fourth.
        if (c.member != !screen->selection().isEmpty()) pick(u"Ben"_s);
        peopleClick(u"createGroupButton"_s);
        EXPECT_EQ(label(u"groupNameError"_s), c.nameError);
        EXPECT_EQ(label(u"memberError"_s), c.memberError);
    }
    QTest::keyClicks(screen->findChild<QLineEdit*>(u"groupNameField"_s), u"x"_s);
    EXPECT_EQ(label(u"groupNameError"_s), QString());
    pick(u"Ben"_s);
    EXPECT_EQ(label(u"memberError"_s), QString());
    // Gives a request that was started by mistake the chance to go out before the log is read.
    drainEvents();
    EXPECT_TRUE(created().isEmpty());
    EXPECT_TRUE(went.isEmpty());
}

TEST_F(CreateGroupScreenTest, TheBodiesSentForEachTemporarySetting) {
    // With its four spaces the name has 104 characters, yet it is accepted: the limit applies
    // after trimming, and exactly 100 is allowed.
    const QString hundred = u"群"_s.repeated(100);
    const QString id = QString::number(ben);
    struct Case {
        QString name;
        std::function<void()> setUp;
        QString body;
    };
    const Case cases[] = {
        {u"  "_s + hundred + u"  "_s, [] {},
         uR"({"type":"group","name":")"_s + hundred + uR"(","memberIds":[)"_s + id + u"]}"_s},
        {u"臨時"_s, [] { peopleClick(u"temporarySwitch"_s); },
         uR"({"type":"group","name":"臨時","memberIds":[)"_s + id + uR"(],"temporary":true})"_s},
        {u"封存"_s,
         [this] {
             peopleClick(u"temporarySwitch"_s);
             // 09:30 at UTC+8 is 01:30 UTC on the same day, which is what the expected archiveAt
             // holds. The picker answers later than the click, hence the wait before the form is
             // sent.
             chooseTime(QDate(2026, 3, 1), QTime(9, 30));
             peopleClick(u"autoArchiveSwitch"_s);
             ASSERT_TRUE(waitUntil([&] { return screen->archiveAt().has_value(); }));
         },
         uR"({"type":"group","name":"封存","memberIds":[)"_s + id +
             uR"(],"temporary":true,"archiveAt":"2026-03-01T01:30:00.000Z"})"_s},
        {u"再開"_s,
         [this] {
             peopleClick(u"temporarySwitch"_s);
             chooseTime(QDate(2026, 3, 1), QTime(9, 30));
             peopleClick(u"autoArchiveSwitch"_s);
             ASSERT_TRUE(waitUntil([&] { return shown(u"archiveAtTile"_s); }));
             // Switching temporary off and on again must forget the archive time. The body
             // expected here therefore has temporary but no archiveAt.
             peopleClick(u"temporarySwitch"_s);
             EXPECT_FALSE(shown(u"autoArchiveSwitch"_s));
             peopleClick(u"temporarySwitch"_s);
             EXPECT_FALSE(shown(u"archiveAtTile"_s));
         },
         uR"({"type":"group","name":"再開","memberIds":[)"_s + id + uR"(],"temporary":true})"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Each case starts on a fresh form, because the fake navigator does not leave the page and
        // the old name, people and switches would carry over.
        delete screen;
        screen = new CreateGroupScreen(*container, clock, &page);
        screen->resize(page.size());
        screen->show();
        ASSERT_TRUE(waitUntil([&] { return shown(u"memberPickerList"_s); }));
        went.clear();
        clearLog();
        name(c.name);
        pick(u"Ben"_s);
        c.setUp();
        peopleClick(u"createGroupButton"_s);
        // Navigation follows the server's answer, so once it is recorded the creation is in the
        // log and can be counted.
        ASSERT_TRUE(waitUntil([&] { return !went.isEmpty(); }));
        const QStringList sent = created();
        ASSERT_EQ(sent.size(), 1);
        // The log keeps the body's members, not their order; the order is the body's own test's.
        EXPECT_EQ(QJsonDocument::fromJson(sent.at(0).toUtf8()), QJsonDocument::fromJson(c.body.toUtf8()));
        EXPECT_TRUE(went.last().startsWith(u"/chats/"_s));
    }
}

TEST_F(CreateGroupScreenTest, TwoQuickClicksSendOneRequestAndTheConfirmationOpensOnce) {
    name(u"快"_s);
    pick(u"Ben"_s);
    peopleClick(u"createGroupButton"_s);
    // Calls create directly, so the guard is tested in the screen itself and not just through the
    // state of the button. No events run between the two presses, so the first is still
    // unanswered.
    screen->create();  // a second press before the answer
    EXPECT_TRUE(screen->isBusy());
    EXPECT_TRUE(shown(u"createGroupBusy"_s));
    ASSERT_TRUE(waitUntil([&] { return !went.isEmpty(); }));
    EXPECT_EQ(created().size(), 1);

    went.clear();
    clearLog();
    // The form still holds its name and Ben after the first creation. Adding Cleo, a guest, is
    // what brings up the confirmation.
    pick(u"Cleo"_s);
    peopleClick(u"createGroupButton"_s);
    ASSERT_TRUE(waitUntil([&] { return dialogs() == 1; }));
    screen->create();
    // A second dialog might open a turn later, so pending events run before the count is checked
    // again.
    drainEvents();
    EXPECT_EQ(dialogs(), 1);
    peopleClick(u"confirmExternalCancel"_s);
    ASSERT_TRUE(waitUntil([&] { return dialogs() == 0; }));
    EXPECT_TRUE(created().isEmpty());
    // Cancelling goes back to the form with both people still picked.
    EXPECT_EQ(screen->selection().size(), 2);
}

TEST_F(CreateGroupScreenTest, ArchiveTimesMustLieAheadAndAPastOneReopensADayAfterNow) {
    peopleClick(u"temporarySwitch"_s);
    // 2026-01-01 08:00 in Taipei is now; 07:00 has passed.
    chooseTime(QDate(2026, 1, 1), QTime(7, 0));
    peopleClick(u"autoArchiveSwitch"_s);
    ASSERT_TRUE(waitUntil([&] { return notice() == u"自動封存時間必須晚於現在"_s; }));
    EXPECT_FALSE(screen->archiveAt());
    EXPECT_FALSE(shown(u"archiveAtTile"_s));
    const auto& picker = *platform.dateTimePicker;
    // With nothing chosen yet the picker opens one day after now. The range runs from today to
    // 3650 days on: ten years from 2026-01-01 hold the leap days of 2028 and 2032, so it ends on
    // 2035-12-30 and not on 2036-01-01.
    EXPECT_EQ(picker.askedInitialDates.last(), QDate(2026, 1, 2));
    EXPECT_EQ(picker.askedDateRanges.last(), std::make_pair(QDate(2026, 1, 1), QDate(2035, 12, 30)));

    chooseTime(QDate(2026, 1, 1), QTime(9, 15));
    peopleClick(u"autoArchiveSwitch"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"archiveAtTile"_s); }));
    EXPECT_EQ(picker.askedInitialTimes.last(), QTime(8, 0));
    // Now becomes 11:00, so the accepted 09:15 is in the past. Reopening must then offer the day
    // after now instead of the stored date, while cancelling leaves the stored time as it was.
    clock.advance(3 * 3600 * 1000);  // the chosen time is behind now
    chooseTime(std::nullopt, std::nullopt);
    peopleClick(u"archiveAtTile"_s);
    ASSERT_TRUE(waitUntil([&] { return picker.askedInitialDates.size() == 3; }));
    EXPECT_EQ(picker.askedInitialDates.last(), QDate(2026, 1, 2));
    EXPECT_EQ(picker.askedInitialTimes.size(), 2);  // the third was cancelled at the date
    EXPECT_EQ(screen->archiveAt(), QDateTime(QDate(2026, 1, 1), QTime(9, 15), Qt::LocalTime));

    // Sent as it is, the server refuses the time that has passed; the page keeps its input.
    name(u"過期"_s);
    pick(u"Ben"_s);
    peopleClick(u"createGroupButton"_s);
    // The prefix tells this refusal by the server from the picker's own notice, which has the same
    // text without it.
    ASSERT_TRUE(waitUntil([&] { return notice() == u"建立群組失敗：自動封存時間必須晚於現在"_s; }));
    EXPECT_FALSE(screen->isBusy());
    EXPECT_TRUE(shown(u"createGroupButton"_s));
    EXPECT_TRUE(went.isEmpty());
    EXPECT_EQ(screen->selection().size(), 1);
}

TEST_F(CreateGroupScreenTest, StaffCreateWithAColleagueAndAGuestFriendAfterConfirming) {
    name(u"專案小組"_s);
    pick(u"Ben"_s);
    pick(u"Cleo"_s);
    peopleClick(u"createGroupButton"_s);
    ASSERT_TRUE(waitUntil([&] { return dialogs() == 1; }));
    peopleClick(u"confirmExternalButton"_s);
    ASSERT_TRUE(waitUntil([&] { return !went.isEmpty(); }));
    const qint64 roomId = went.last().mid(QStringLiteral("/chats/").size()).toLongLong();
    // Building the path again from the number shows that nothing follows the id: "/chats/12/x"
    // would parse to 0 and not match.
    EXPECT_EQ(went.last(), u"/chats/"_s + QString::number(roomId));
    EXPECT_EQ(room(*repo, roomId).name, u"專案小組"_s);
    ASSERT_TRUE(waitUntil([&] {
        // A list that is still loading or has failed counts as empty, so the wait keeps asking
        // until the new room is in it.
        const auto rooms = container->read(mirtRoomsProvider).valueOrNull().value_or(QList<MirtRoomView>{});
        return std::any_of(rooms.begin(), rooms.end(), [&](const MirtRoomView& r) { return r.id == roomId; });
    }));
}

// The room is made all the same, and the stored room is the marker that the answer came.
TEST_F(CreateGroupScreenTest, ASuccessAfterThePageClosedDoesNotNavigate) {
    name(u"關閉之後"_s);
    pick(u"Ben"_s);
    peopleClick(u"createGroupButton"_s);
    // The page must be deleted while the request is under way; otherwise the late answer would not
    // be tested.
    ASSERT_TRUE(screen->isBusy());
    delete screen;
    screen = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        const auto rooms = container->read(mirtRoomsProvider).valueOrNull().value_or(QList<MirtRoomView>{});
        // The room is found by name, since without navigation the test has no id for it.
        return std::any_of(rooms.begin(), rooms.end(), [](const MirtRoomView& r) { return r.name == u"關閉之後"_s; });
    }));
    EXPECT_TRUE(went.isEmpty());
    EXPECT_EQ(created().size(), 1);
}

TEST_F(CreateGroupScreenTest, TheServerRefusesAGroupOf501) {
    MirtCreateGroupRoom body;
    body.name = u"大群"_s;
    // 10000 to 10499 are 500 ids, and the creator makes 501. The repository is called directly, so
    // the refusal comes without the form and its picker.
    for (qint64 id = 10'000; id < 10'500; ++id) body.memberIds << id;
    try {
        auto creating = repo->createRoom(MirtCreateRoomBody(body));
        await(std::move(creating));
        ADD_FAILURE() << "created";
    } catch (const std::exception& e) {
        EXPECT_EQ(u"建立群組失敗："_s + mirtErrorText(e), u"建立群組失敗：群組成員不可超過 500 人"_s);
    }
}

}  // namespace
