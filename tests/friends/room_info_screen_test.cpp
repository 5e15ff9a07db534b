// The room information screen against the development back end, signed in as ana (owner of
// "Team", room 10, with ben and cleo; a direct room 20 with ben): the bodies each setting sends,
// what a dismissed dialog or an unchanged value sends (nothing), the server's refusals, and the
// one-action runner.
#include "core/providers/mirt_page_navigator.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/views/people/mirt_people_list.h"
#include "features/group/add_members_page.h"
#include "features/group/member_picker.h"
#include "features/group/temporary_room_fields.h"
#include "features/room_info/room_info_screen.h"
#include "people_test_support.h"
#include "support/dev_team_page_rig.h"
#include "support/fake_platform_adapters.h"

#include <QtCore/QJsonArray>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Runs a real screen on the rig's server, clock and page. A test opens a room, clicks widgets by
// key, then checks three places apart: the bodies in the server's request log, the room in the
// repository, and what the screen shows. The overrides are added in the constructor because gtest
// runs it before SetUp, where the rig is brought up.
class RoomInfoScreenTest : public DevTeamPageRig {
protected:
    RoomInfoScreenTest() {
        extraOverrides.push_back(mirtPlatformAdaptersProvider.overrideWithValue(platform.adapters()));
        // go and push both write to the same list, so a test sees where the screen wanted to go
        // without a page being opened.
        extraOverrides.push_back(mirtPageNavigatorProvider.overrideWith([this](Ref) {
            auto nav = std::make_shared<MirtPageNavigator>();
            nav->go = [this](const QString& l) { went << l; };
            nav->push = [this](const QString& l) { went << l; };
            return nav;
        }));
    }
    // The rig has to be up before ana can sign in on its server.
    void SetUp() override {
        DevTeamPageRig::SetUp();
        repo = signInAs(u"ana"_s);
    }
    // The screen goes first, while the container, clock and page it was given still exist. The
    // repository is released before the rig is torn down as well.
    void TearDown() override {
        delete screen;
        screen = nullptr;
        repo.reset();
        DevTeamPageRig::TearDown();
    }
    // Opening again replaces the earlier screen, so one test can visit two rooms. It waits for the
    // mute switch and an idle screen, because an action started while another runs is ignored. The
    // log is cleared last, so that requests made while opening do not count.
    void open(qint64 roomId) {
        delete screen;
        screen = new RoomInfoScreen(*container, roomId, {}, clock, &page);
        screen->resize(page.size());
        screen->show();
        ASSERT_TRUE(waitUntil([&] { return shown(u"muteSwitch"_s) && !screen->isBusy(); }));
        clearLog();
    }
    // The /_dev paths take the server's control token in place of a user's session.
    ApiOptions controlOptions() {
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, dev->controlToken());
        return options;
    }
    // Counts passed to sent() start again from zero after this.
    void clearLog() {
        ApiClient client(ApiClientSettings{dev->baseUrl()}, clock);
        await(client.del(u"/_dev/requests"_s, {}, controlOptions()));
    }
    // The bodies of the PATCH requests to the path since the log was cleared.
    QStringList patches(const QString& path) {
        ApiClient client(ApiClientSettings{dev->baseUrl()}, clock);
        const auto answer = await(client.get(u"/_dev/requests"_s, controlOptions()));
        QStringList out;
        // The path must match in full, which keeps room settings (/rooms/10) apart from the
        // member's own (/rooms/10/me). Bodies are kept as raw text, so a comparison also notices
        // an extra field.
        for (const auto& entry : answer.data[u"data"_s].toArray()) {
            if (entry[u"method"_s] == u"PATCH"_s && entry[u"path"_s] == path) out << entry[u"body"_s].toString();
        }
        return out;
    }
    // The count is the running total since the log was cleared, not the number of new requests. It
    // returns all bodies, so comparing with a list of one also proves that earlier steps sent
    // nothing. Waiting for the idle screen lets the caller click again at once.
    QStringList sent(const QString& path, int count) {
        EXPECT_TRUE(waitUntil([&] { return patches(path).size() >= count && !screen->isBusy(); }))
            << patches(path).join(u' ').toStdString();
        return patches(path);
    }
    // An absent key or a widget that is not a label gives an empty string, so this can be polled
    // while a dialog is still opening.
    QString text(const QString& key) {
        const auto hit = mirtFindKey(key);
        auto* label = qobject_cast<QLabel*>(hit.widget.data());
        return label ? label->text() : QString();
    }
    // The repository's copy of the room, to check the stored value apart from what the screen
    // draws.
    MirtRoomView stored(qint64 id) { return room(*repo, id); }
    // Replaces the whole text at once. QLineEdit emits textChanged for this but not textEdited.
    void typeInto(const QString& key, const QString& value) {
        auto* field = qobject_cast<QLineEdit*>(mirtFindKey(key).widget.data());
        ASSERT_TRUE(field) << key.toStdString();
        field->setText(value);
    }
    // Escape goes to the window that holds the keyed widget, so pass a key from inside the dialog.
    // It returns once that widget is gone, and the next click then reaches the screen beneath.
    void dismiss(const QString& key) {
        auto* w = mirtFindKey(key).widget.data();
        ASSERT_TRUE(w);
        QTest::keyClick(w->window(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !shown(key); }));
    }
    // Makes the server refuse or delay a matching request. The message is what notices show after
    // the action's own label. A status or delay of 0 is left out of the body. One fault serves one
    // request: the leave test is refused once and then succeeds on the same path.
    void fault(const QString& method, const QString& path, int status, int delayMs = 0) {
        QJsonObject body{{u"method"_s, method}, {u"path"_s, path}, {u"message"_s, u"不行"_s}};
        if (status) body.insert(u"status"_s, status);
        if (delayMs) body.insert(u"delayMs"_s, delayMs);
        control(u"/_dev/faults"_s, body);
    }

    FakePlatform platform;
    // Locations the screen asked the navigator for, in order.
    QStringList went;
    std::shared_ptr<MirtChatRepository> repo;
    // Owned by the fixture: open() and TearDown() delete it, so a test that wants to destroy a
    // screen builds its own.
    RoomInfoScreen* screen = nullptr;
};

TEST_F(RoomInfoScreenTest, MuteSendsTheEndOnTheServerClockAndFollowsTheStoredRoom) {
    open(20);
    const QString path = u"/api/mirt/rooms/20/me"_s;
    // Dismissing the duration dialog sends nothing and the switch stays off.
    peopleClick(u"muteSwitch"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"mute_hour8"_s); }));
    dismiss(u"mute_hour8"_s);
    EXPECT_FALSE(qobject_cast<QAbstractButton*>(mirtFindKey(u"muteSwitch"_s).widget.data())->isChecked());

    peopleClick(u"muteSwitch"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"mute_hour8"_s); }));
    // Worked out from the server's clock just before the click. The exact comparison below needs
    // both readings to give the same text, so do not advance the clock in between.
    const QString until = mirtArchiveAtWire(repo->serverNow().addSecs(8 * 3600));
    peopleClick(u"mute_hour8"_s);
    // A list of exactly one body also shows that the dismissed dialog sent nothing.
    EXPECT_EQ(sent(path, 1), QStringList{uR"({"mutedUntil":")"_s + until + uR"("})"_s});
    // The stored room changes first and the switch follows it, so each gets its own wait.
    ASSERT_TRUE(waitUntil([&] { return stored(20).mutedUntil.has_value(); }));
    ASSERT_TRUE(waitUntil([&] {
        return qobject_cast<QAbstractButton*>(mirtFindKey(u"muteSwitch"_s).widget.data())->isChecked();
    }));

    // Off, then forever: the server keeps forever as year 9999, read back as "永久靜音".
    peopleClick(u"muteSwitch"_s);
    // Turning the mute off asks for no duration; the click alone sends null.
    EXPECT_EQ(sent(path, 2).last(), uR"({"mutedUntil":null})"_s);
    ASSERT_TRUE(waitUntil([&] { return !stored(20).mutedUntil; }));
    // The switch must be seen off before the next click, or that click would be another unmute
    // instead of opening the dialog.
    ASSERT_TRUE(waitUntil([&] {
        return !qobject_cast<QAbstractButton*>(mirtFindKey(u"muteSwitch"_s).widget.data())->isChecked();
    }));
    peopleClick(u"muteSwitch"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"mute_forever"_s); }));
    peopleClick(u"mute_forever"_s);
    // The word itself is sent, not a far date.
    EXPECT_EQ(sent(path, 3).last(), uR"({"mutedUntil":"forever"})"_s);
    EXPECT_TRUE(waitUntil([&] {
        const auto labels = screen->findChildren<QLabel*>();
        return std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == u"永久靜音"_s; });
    }));
}

TEST_F(RoomInfoScreenTest, NotifyModeSendsOnlyAChange) {
    open(10);
    const QString path = u"/api/mirt/rooms/10/me"_s;
    // Following the default is in force: choosing it again sends nothing.
    peopleClick(u"roomNotifyModeTile"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"roomNotifyMode_follow"_s); }));
    peopleClick(u"roomNotifyMode_follow"_s);
    peopleClick(u"roomNotifyModeTile"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"roomNotifyMode_mention"_s); }));
    peopleClick(u"roomNotifyMode_mention"_s);
    // One body after two choices: picking the mode already in force sent nothing.
    EXPECT_EQ(sent(path, 1), QStringList{uR"({"notifyMode":"mention"})"_s});
    ASSERT_TRUE(waitUntil([&] { return stored(10).notifyMode == MirtNotifyMode::mention; }));
    peopleClick(u"roomNotifyModeTile"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"roomNotifyMode_follow"_s); }));
    peopleClick(u"roomNotifyMode_follow"_s);
    // Following the default is stored as no mode at all, hence null.
    EXPECT_EQ(sent(path, 2).last(), uR"({"notifyMode":null})"_s);
    ASSERT_TRUE(waitUntil([&] { return !stored(10).notifyMode; }));
}

TEST_F(RoomInfoScreenTest, PinAndAFailedToggleSpringsBack) {
    open(10);
    const QString path = u"/api/mirt/rooms/10/me"_s;
    peopleClick(u"pinSwitch"_s);
    EXPECT_EQ(sent(path, 1), QStringList{uR"({"pinned":true})"_s});
    // The pin has to be stored before the second click, which is meant to unpin.
    ASSERT_TRUE(waitUntil([&] { return stored(10).pinnedAt.has_value(); }));
    // Set after the first PATCH has gone through, since the fault would otherwise refuse the pin
    // itself.
    fault(u"PATCH"_s, path, 403);
    peopleClick(u"pinSwitch"_s);
    // The label names the attempted direction, unpinning, followed by the server's message.
    ASSERT_TRUE(waitUntil([&] { return notice() == u"取消置頂失敗：不行"_s; })) << notice().toStdString();
    // The click had moved the switch to off; after the refusal it shows the stored pin again.
    EXPECT_TRUE(qobject_cast<QAbstractButton*>(mirtFindKey(u"pinSwitch"_s).widget.data())->isChecked());
    EXPECT_TRUE(stored(10).pinnedAt.has_value());
}

TEST_F(RoomInfoScreenTest, RenameChecksTheNameAndSendsOnlyAChange) {
    open(10);
    const QString path = u"/api/mirt/rooms/10"_s;
    // The same name, then a closed dialog: nothing sent.
    ASSERT_TRUE(waitUntil([&] { return shown(u"renameRoomButton"_s); }));
    peopleClick(u"renameRoomButton"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"renameField"_s); }));
    // The field still holds the present name, so confirming just closes the dialog.
    peopleClick(u"confirmRenameButton"_s);
    ASSERT_TRUE(waitUntil([&] { return !shown(u"renameField"_s); }));
    peopleClick(u"renameRoomButton"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"renameField"_s); }));
    typeInto(u"renameField"_s, u"新名字"_s);
    dismiss(u"renameField"_s);
    // 101 code points in 100 characters: the check keeps the dialog open.
    peopleClick(u"renameRoomButton"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"renameField"_s); }));
    // The flag is two code points, so 2 + 99 makes 101, one over the limit.
    typeInto(u"renameField"_s, u"🇹🇼"_s + u"群"_s.repeated(99));
    peopleClick(u"confirmRenameButton"_s);
    ASSERT_TRUE(waitUntil([&] { return text(u"renameError"_s) == u"群組名稱不可超過 100 字"_s; }));
    EXPECT_TRUE(shown(u"renameField"_s));
    // The dialog stayed open after the error, so the new text goes into the same field. The spaces
    // around the name are trimmed before it is sent.
    typeInto(u"renameField"_s, u"  週會  "_s);
    peopleClick(u"confirmRenameButton"_s);
    // The single body covers all the earlier tries: the same name, the dismissed dialog and the
    // name that was too long.
    EXPECT_EQ(sent(path, 1), QStringList{uR"({"name":"週會"})"_s});
    ASSERT_TRUE(waitUntil([&] { return text(u"roomInfoName"_s) == u"週會"_s; }));
    EXPECT_EQ(stored(10).name, u"週會"_s);
}

TEST_F(RoomInfoScreenTest, NicknameCountsCodePointsAndClearsWithNull) {
    open(20);
    const QString path = u"/api/mirt/rooms/20/me"_s;
    peopleClick(u"nicknameButton"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"nicknameField"_s); }));
    typeInto(u"nicknameField"_s, u"🇹🇼"_s + u"阿"_s.repeated(39));  // 40 characters, 41 code points
    peopleClick(u"confirmNicknameButton"_s);
    ASSERT_TRUE(waitUntil([&] { return text(u"nicknameError"_s) == u"暱稱不可超過 40 字"_s; }));
    // Still the same dialog, kept open by the error above.
    typeInto(u"nicknameField"_s, u"小班"_s);
    peopleClick(u"confirmNicknameButton"_s);
    EXPECT_EQ(sent(path, 1), QStringList{uR"({"nickname":"小班"})"_s});
    // With a nickname in place, the peer's own name moves to a line of its own.
    ASSERT_TRUE(waitUntil([&] { return text(u"peerOriginalName"_s) == u"原名：Ben"_s; }));
    // Only spaces clear it, under its own label when refused.
    fault(u"PATCH"_s, path, 403);
    peopleClick(u"nicknameButton"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"nicknameField"_s); }));
    typeInto(u"nicknameField"_s, u"   "_s);
    peopleClick(u"confirmNicknameButton"_s);
    // The log also holds requests that the server refused, so this body is counted although the
    // fault answers it with 403.
    EXPECT_EQ(sent(path, 2).last(), uR"({"nickname":null})"_s);
    ASSERT_TRUE(waitUntil([&] { return notice() == u"清除暱稱失敗：不行"_s; })) << notice().toStdString();
}

TEST_F(RoomInfoScreenTest, TemporaryAutoArchiveAndUnarchive) {
    open(10);
    const QString path = u"/api/mirt/rooms/10"_s;
    // Temporary and archive settings belong to the room, so they go to /rooms/10 and not to the
    // member's /me path.
    peopleClick(u"temporarySwitch"_s);
    EXPECT_EQ(sent(path, 1), QStringList{uR"({"temporary":true})"_s});
    ASSERT_TRUE(waitUntil([&] { return shown(u"autoArchiveSwitch"_s); }));
    // A past time is refused by the picker and nothing is sent.
    const QDateTime past = repo->serverNow().toLocalTime().addSecs(-3600);
    platform.dateTimePicker->date = past.date();
    platform.dateTimePicker->time = past.time();
    peopleClick(u"autoArchiveSwitch"_s);
    ASSERT_TRUE(waitUntil([&] { return notice() == u"自動封存時間必須晚於現在"_s; }));
    const QDateTime later = repo->serverNow().toLocalTime().addSecs(2 * 3600);
    platform.dateTimePicker->date = later.date();
    platform.dateTimePicker->time = later.time();
    peopleClick(u"autoArchiveSwitch"_s);
    // The picker's seconds are dropped: a choice of 14:25:40 goes out as 14:25:00, converted to
    // the wire form.
    const QString at = mirtArchiveAtWire(QDateTime(later.date(), QTime(later.time().hour(), later.time().minute())));
    EXPECT_EQ(sent(path, 2).last(), uR"({"archiveAt":")"_s + at + uR"("})"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"archiveAtTile"_s); }));
    peopleClick(u"autoArchiveSwitch"_s);
    EXPECT_EQ(sent(path, 3).last(), uR"({"archiveAt":null})"_s);
    // The switch toggles on what is stored, so the cleared time must arrive before it is clicked
    // again.
    ASSERT_TRUE(waitUntil([&] { return !stored(10).archiveAt; }));

    // Archived once its time passes: the owner unarchives with the same body.
    peopleClick(u"autoArchiveSwitch"_s);
    // The picker still holds the later time, so the same choice is made again. The four bodies are
    // temporary, a time, null and a time; a request for the refused past time would make five.
    EXPECT_EQ(sent(path, 4).size(), 4);
    ASSERT_TRUE(waitUntil([&] { return stored(10).archiveAt.has_value(); }));
    // Three hours, in milliseconds, passes the archive time set two hours ahead.
    clock.advance(3 * 3600 * 1000);
    // Fetches the room again now that its time has passed, so the screen can switch to its
    // archived form.
    screen->reloadDetail();
    ASSERT_TRUE(waitUntil([&] { return shown(u"unarchiveButton"_s); }));
    // An archived room offers neither the temporary settings nor leaving, as in the rights table
    // of the rules tests.
    EXPECT_FALSE(shown(u"temporaryRoomFields"_s));
    EXPECT_FALSE(shown(u"leaveGroupTile"_s));
    peopleClick(u"unarchiveButton"_s);
    EXPECT_EQ(sent(path, 5).last(), uR"({"archiveAt":null})"_s);
    // Leaving comes back once the room is no longer archived.
    ASSERT_TRUE(waitUntil([&] { return shown(u"leaveGroupTile"_s) && !stored(10).archivedAt; }));
}

TEST_F(RoomInfoScreenTest, HideOfAnArchivedRoomSaysSoTwiceThenGoesToTheList) {
    // A group of ana's own that is archived an hour after it was made.
    MirtCreateGroupRoom group;
    group.name = u"尾牙"_s;
    group.memberIds = {idOf(*repo, u"Ben"_s)};
    group.temporary = true;
    // One hour ahead when made; the clock then moves two hours, which puts the room past it.
    group.archiveAt = mirtArchiveAtWire(repo->serverNow().addSecs(3600));
    const auto made = await(repo->createRoom(MirtCreateRoomBody(group)));
    clock.advance(2 * 3600 * 1000);
    // Asks for the detail after the clock has moved and before the screen opens, so the screen
    // starts from the archived room.
    await(repo->roomDetail(made.id, false, true));
    open(made.id);
    ASSERT_TRUE(waitUntil([&] { return shown(u"unarchiveButton"_s); }));
    // Looks inside the tile alone, so the same words elsewhere on the screen cannot satisfy the
    // check.
    const auto tileLabels = mirtFindKey(u"hideRoomTile"_s).widget->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(tileLabels.begin(), tileLabels.end(), [](QLabel* l) {
        return l->text().startsWith(u"聊天會從列表隱藏。此群組已封存"_s);
    }));
    peopleClick(u"hideRoomTile"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"confirmHideButton"_s); }));
    const auto labels = QApplication::allWidgets();
    const bool inDialog = std::any_of(labels.begin(), labels.end(), [](QWidget* w) {
        auto* l = qobject_cast<QLabel*>(w);
        return l && l->isVisible() && l->text().startsWith(u"聊天會從列表隱藏。此群組已封存"_s);
    });
    EXPECT_TRUE(inDialog);
    peopleClick(u"confirmHideButton"_s);
    // Hiding is the member's own setting, so it goes to /me and leaves Ben's list alone.
    const QString path = u"/api/mirt/rooms/"_s + QString::number(made.id) + u"/me"_s;
    EXPECT_EQ(sent(path, 1), QStringList{uR"({"hidden":true})"_s});
    // Comparing the whole list shows that it went to the chat list exactly once.
    ASSERT_TRUE(waitUntil([&] { return went == QStringList{u"/chats"_s}; }));
}

TEST_F(RoomInfoScreenTest, TheOwnerLeavesAndTheGroupGetsANewOwner) {
    open(10);
    // Leaving is a DELETE on the members path without an id; removing someone else adds that
    // member's id.
    fault(u"DELETE"_s, u"/api/mirt/rooms/10/members"_s, 403);
    peopleClick(u"leaveGroupTile"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"confirmLeaveButton"_s); }));
    const auto widgets = QApplication::allWidgets();
    EXPECT_TRUE(std::any_of(widgets.begin(), widgets.end(), [](QWidget* w) {
        auto* l = qobject_cast<QLabel*>(w);
        return l && l->isVisible() && l->text() == u"你是群組擁有者，退出後會移交給其他成員。確定要退出「Team」嗎？"_s;
    }));
    peopleClick(u"confirmLeaveButton"_s);
    ASSERT_TRUE(waitUntil([&] { return notice() == u"退出群組失敗：不行"_s; })) << notice().toStdString();
    // A refused leave must keep the user on the screen.
    EXPECT_TRUE(went.isEmpty());

    // The fault is used up by now, so the same steps succeed.
    peopleClick(u"leaveGroupTile"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"confirmLeaveButton"_s); }));
    peopleClick(u"confirmLeaveButton"_s);
    ASSERT_TRUE(waitUntil([&] { return went == QStringList{u"/chats"_s}; }));
    // Ben, the longest-standing member left, now owns it.
    const auto ben = devserver_e2e::sessionToken(*dev, clock, u"ben"_s);
    ApiClient client(ApiClientSettings{dev->baseUrl()}, clock);
    ApiOptions options;
    options.headers.set(u"authorization"_s, u"Bearer "_s + ben);
    const auto answer = await(client.get(u"/api/mirt/rooms/10"_s, options));
    EXPECT_EQ(answer.data[u"data"_s][u"room"_s][u"myRole"_s].toString(), u"owner"_s);
}

TEST_F(RoomInfoScreenTest, OneActionAtATimeAndNothingAfterTheScreenCloses) {
    open(10);
    const QString path = u"/api/mirt/rooms/10/me"_s;
    // The delay runs on the test clock, so the answer stays held until the clock is advanced by
    // 5000 ms.
    fault(u"PATCH"_s, path, 403, 5000);
    // A higher count later means that the server has received the request and armed its delay.
    // Advancing the clock before that would pass the time with no timer to fire, and the answer
    // would stay held.
    int timers = clock.pendingTimers();
    peopleClick(u"pinSwitch"_s);
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() > timers; }));  // the server holds it
    ASSERT_TRUE(waitUntil([&] { return screen->isBusy() && shown(u"roomInfoBusy"_s); }));
    EXPECT_FALSE(mirtFindKey(u"pinSwitch"_s).widget->isEnabled());
    // A second action while the first is held is ignored.
    const bool second = await(RoomInfoScreen::run(screen, u"置頂"_s, [](std::shared_ptr<MirtChatRepository>) {
        return []() -> QCoro::Task<void> { co_return; }();
    }));
    EXPECT_FALSE(second);
    clock.advance(5000);
    ASSERT_TRUE(waitUntil([&] { return !screen->isBusy(); }));
    ASSERT_TRUE(waitUntil([&] { return notice() == u"置頂失敗：不行"_s; })) << notice().toStdString();
    EXPECT_EQ(patches(path).size(), 1);

    // Closed while held: the failure shows nowhere.
    fault(u"PATCH"_s, path, 403, 5000);
    // Clears the notice of the first part, so that the empty notice checked below can come from
    // this part alone.
    MirtSnackBarHost::of(&page)->hideCurrent();
    timers = clock.pendingTimers();
    // The screen is passed as a QPointer parameter. A coroutine keeps its parameters in its own
    // frame, while captures would die with the temporary lambda; the pointer turns null if the
    // screen is deleted meanwhile.
    spawn([](QPointer<RoomInfoScreen> s) -> QCoro::Task<void> {
        auto running = RoomInfoScreen::run(s, u"置頂"_s, [](std::shared_ptr<MirtChatRepository> r) {
            // The repository is handed over as a shared_ptr parameter too, so the request keeps it
            // alive until the answer comes, whatever happens to the screen.
            return [](std::shared_ptr<MirtChatRepository> repo) -> QCoro::Task<void> {
                MirtUpdateMyRoomBody body;
                body.pinned = true;
                auto updating = repo->updateMyRoom(10, std::move(body));
                co_await std::move(updating);
            }(std::move(r));
        });
        co_await std::move(running);
    }(screen));
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() > timers; }));
    ASSERT_TRUE(screen->isBusy());
    // Hiding ends the busy state at once, though the request is still held by the server.
    screen->hide();
    EXPECT_FALSE(screen->isBusy());
    clock.advance(5000);
    // The action must still run to its end after the refusal arrives; it merely has nobody to
    // tell.
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(notice(), QString());

    // Torn down with its window while held (a focused control inside): the hide it gets then
    // builds nothing, and the action's end touches nothing.
    fault(u"PATCH"_s, path, 403, 5000);
    // A window apart from the fixture's page, so that it can be destroyed in the middle of a
    // request.
    auto* window = new QWidget;
    window->resize(400, 700);
    auto* held = new RoomInfoScreen(*container, 10, {}, clock, window);
    held->resize(window->size());
    window->show();
    // The search is limited to this window, because the fixture's hidden screen has a pin switch
    // with the same key.
    ASSERT_TRUE(waitUntil([&] { return mirtFindKey(u"pinSwitch"_s, window).widget; }));
    mirtFindKey(u"pinSwitch"_s, window).widget->setFocus();
    timers = clock.pendingTimers();
    spawn([](QPointer<RoomInfoScreen> s) -> QCoro::Task<void> {
        auto running = RoomInfoScreen::run(s, u"置頂"_s, [](std::shared_ptr<MirtChatRepository> r) {
            return [](std::shared_ptr<MirtChatRepository> repo) -> QCoro::Task<void> {
                MirtUpdateMyRoomBody body;
                body.pinned = true;
                auto updating = repo->updateMyRoom(10, std::move(body));
                co_await std::move(updating);
            }(std::move(r));
        });
        co_await std::move(running);
    }(held));
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() > timers; }));
    ASSERT_TRUE(held->isBusy());
    // Deletes the held screen with it, as its child; do not delete that one separately. The
    // QPointer inside the running action is null from here on.
    delete window;
    // The refusal now arrives with no screen left, and the action has to finish all the same.
    clock.advance(5000);
    ASSERT_TRUE(waitUntil([&] { return done; }));
}

// The add-members page opened over the screen, once it lists its candidates.
AddMembersPage* openedAddMembersPage() {
    // Searches all widgets, as the page need not be a child of the screen. Being visible is all it
    // checks: candidates may still be loading, so callers poll the rows as well. The result is
    // null until the page is open.
    for (auto* w : QApplication::allWidgets()) {
        if (auto* page = qobject_cast<AddMembersPage*>(w); page && page->isVisible()) return page;
    }
    return nullptr;
}

TEST_F(RoomInfoScreenTest, MembersAreAddedThroughThePickerAndRemovedAfterTheConfirmation) {
    open(10);
    const qint64 ana = repo->myId();
    const qint64 ben = idOf(*repo, u"Ben"_s);
    const qint64 dan = idOf(*repo, u"Dan"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"memberTile_"_s + QString::number(ben)); }));
    EXPECT_EQ(text(u"memberName_"_s + QString::number(ana)), u"安娜（我）"_s);
    // Even the owner gets no remove button on their own row.
    EXPECT_FALSE(shown(u"kickMember_"_s + QString::number(ana)));

    // The page offers only people not in the room yet.
    peopleClick(u"addMembersTile"_s);
    AddMembersPage* picker = nullptr;
    QStringList offered;
    // Each round looks the page up again and refills the list, because the page opens first and
    // its rows follow later. Without the clear, names from earlier rounds would pile up.
    ASSERT_TRUE(waitUntil([&] {
        picker = openedAddMembersPage();
        offered.clear();
        if (picker) {
            for (const auto& row : picker->picker()->list()->rows()->rows()) offered << peoplePlain(row.title);
        }
        return offered.contains(u"Dan"_s);
    })) << offered.join(u' ').toStdString();
    EXPECT_FALSE(offered.contains(u"Ben"_s));
    EXPECT_FALSE(offered.contains(u"Cleo"_s));
    peopleClick(u"memberPickTile_"_s + QString::number(dan));
    peopleClick(u"confirmAddMembersButton"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"memberTile_"_s + QString::number(dan)); }));
    // Ana, Ben and Cleo, plus Dan.
    EXPECT_EQ(stored(10).memberCount, 4);

    // A refused removal keeps the member and says why.
    fault(u"DELETE"_s, u"/api/mirt/rooms/10/members/%1"_s.arg(ben), 403);
    peopleClick(u"kickMember_"_s + QString::number(ben));
    ASSERT_TRUE(waitUntil([&] { return shown(u"confirmKickButton"_s); }));
    peopleClick(u"confirmKickButton"_s);
    ASSERT_TRUE(waitUntil([&] { return notice() == u"移出成員失敗：不行"_s; })) << notice().toStdString();
    EXPECT_TRUE(shown(u"memberTile_"_s + QString::number(ben)));

    // A dismissed confirmation sends nothing; a confirmed one removes Dan and reloads the list.
    clearLog();
    peopleClick(u"kickMember_"_s + QString::number(dan));
    ASSERT_TRUE(waitUntil([&] { return shown(u"confirmKickButton"_s); }));
    dismiss(u"confirmKickButton"_s);
    // Dan's button is still there to be clicked, so the dismissed dialog left him in the room.
    peopleClick(u"kickMember_"_s + QString::number(dan));
    ASSERT_TRUE(waitUntil([&] { return shown(u"confirmKickButton"_s); }));
    peopleClick(u"confirmKickButton"_s);
    ASSERT_TRUE(waitUntil([&] { return !shown(u"memberTile_"_s + QString::number(dan)); }));
    // Back from four to three. The stored count gets its own wait, as it need not change in the
    // same moment as the tile.
    EXPECT_TRUE(waitUntil([&] { return stored(10).memberCount == 3; }));
}

// Rooms linked from outside, as the server seeds them: ana owns project room 40 (members kept by
// the project service, two external members) and the official room 50.
class RoomInfoLinkedRoomsTest : public RoomInfoScreenTest {
protected:
    // Runs after the base constructor and before SetUp, so ana signs in on the server with the
    // linked rooms. It must be started here already, since the sign-in and the log calls use its
    // address.
    RoomInfoLinkedRoomsTest() {
        DevServerOptions options;
        options.seedPath = QStringLiteral(VELKIN_DEVSERVER_LINKED);
        // Shares the test's clock, so server time moves together with the screen's.
        options.clock = &clock;
        dev = std::make_unique<DevServer>(options);
        dev->start();
    }
};

TEST_F(RoomInfoLinkedRoomsTest, AProjectRoomShowsItsNoteAndKeepsOnlyTheMembersOwnSettings) {
    open(40);
    // The checks for absent buttons mean something only once this room's content is on screen,
    // hence the wait for its note first.
    ASSERT_TRUE(waitUntil([&] { return shown(u"quillowSyncNote"_s); }));
    EXPECT_EQ(text(u"roomInfoKind"_s), u"Quillow 專案・2 位成員"_s);
    EXPECT_TRUE(stored(40).isQuillow());
    // Its members and name belong to the project: no rename, group settings or leaving, even for its owner.
    for (const auto& key : {u"renameRoomButton"_s, u"leaveGroupTile"_s, u"unarchiveButton"_s}) {
        EXPECT_FALSE(shown(key)) << key.toStdString();
    }
    EXPECT_TRUE(shown(u"roomMeetingsTile"_s));
    // The member's own settings still go to the server.
    peopleClick(u"muteSwitch"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"mute_hour1"_s); }));
    peopleClick(u"mute_hour1"_s);
    // The count is enough here; the exact end time is covered by the mute test above.
    EXPECT_EQ(sent(u"/api/mirt/rooms/40/me"_s, 1).size(), 1);
    EXPECT_TRUE(waitUntil([&] { return stored(40).mutedUntil.has_value(); }));
}

TEST_F(RoomInfoLinkedRoomsTest, AnOfficialRoomOffersNoMeetings) {
    open(50);
    ASSERT_TRUE(waitUntil([&] { return shown(u"renameRoomButton"_s); }));
    // The official mark is a value of its own beside the type: the kind line below still reads as
    // an ordinary group.
    EXPECT_EQ(stored(50).official, MirtRoomOfficial{u"Velkin"_s});
    EXPECT_EQ(text(u"roomInfoKind"_s), u"群組・2 位成員"_s);
    EXPECT_FALSE(shown(u"roomMeetingsTile"_s));
    EXPECT_FALSE(shown(u"quillowSyncNote"_s));
    // The same owner's project room, opened next, does offer them: the official mark is what hides them.
    open(40);
    EXPECT_TRUE(waitUntil([&] { return shown(u"roomMeetingsTile"_s); }));
}

}  // namespace
