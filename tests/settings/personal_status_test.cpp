// The personal status: the dialog's text rules, the settings row and the status badge against the
// development back end.
#include "settings/settings_test_rig.h"

#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/providers/mirt_presence_map.h"
#include "features/settings/mirt_my_status_badge.h"
#include "features/settings/status/mirt_status.h"
#include "features/settings/status/mirt_status_dialog.h"
#include "features/settings/status/personal_status_tile.h"

#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>

using namespace Qt::StringLiterals;

namespace personal_status_test {

// Mounts the status row or the badge on the rig's page and reaches their parts, and the dialog's,
// by widget key. The views get the page as their second argument and are not deleted here. Both
// pointers start null, and a test sets just the ones it mounts.
class PersonalStatusTest : public SettingsRig {
protected:
    // Looks the field up again on each call, so it can serve as a wait condition: null while no
    // dialog is up, or when the widget under that key is no line edit. A kept pointer could
    // outlive its dialog.
    QLineEdit* field() {
        const auto hit = mirtFindKey(u"statusTextField"_s);
        return hit ? qobject_cast<QLineEdit*>(hit.widget) : nullptr;
    }
    // Opens the dialog and types into its field as the user would.
    void typeIntoDialog(const QString& text) {
        // The dialog comes up some time after the click that asks for it. A failed assertion here
        // leaves just this helper; the calling test goes on.
        ASSERT_TRUE(waitUntil([&] { return field() != nullptr; }));
        // The dialog may open with the saved text in it, so the field is emptied first and the
        // test's text stands alone.
        field()->selectAll();
        QTest::keyClick(field(), Qt::Key_Backspace);
        // Inserting the string in one piece gets tabs into the text; as key presses they would
        // move the focus instead.
        field()->insert(text);
    }
    MirtMyStatusBadge* badge = nullptr;
    PersonalStatusTile* tile = nullptr;
};

TEST_F(PersonalStatusTest, TheDialogCleansTheTextAndRefusesOneTooLong) {
    // Forty copies look like 40 characters but hold 200 code points, or 320 UTF-16 units, so the
    // text is refused although the field itself takes it.
    const QString emoji = u"👨‍👩‍👧"_s;  // five code points, one character
    // Covers blanks alone, which clean to an empty text, a run of tabs that shrinks to one space,
    // and blanks trimmed at both ends. An empty saved text is still a save; a missing one means
    // the dialog refuses.
    const struct {
        QString typed;
        std::optional<QString> saved;  // none: refused
    } cases[] = {
        {u"  \t \t "_s, u""_s},
        {u"開會\t\t\t中"_s, u"開會 中"_s},
        {u" 外出勘查 "_s, u"外出勘查"_s},
        {emoji.repeated(40), std::nullopt},
    };
    for (const auto& c : cases) {
        // The outer optional says whether the dialog has ended, the inner one whether it ended by
        // saving. Thus an empty outer value means still open, and a set outer with an empty inner
        // means cancelled.
        std::optional<std::optional<std::pair<MirtUserState, QString>>> result;
        // Page and result come in as parameters rather than captures, because a coroutine's frame
        // keeps its parameters but not the captures of its lambda. The result must outlive the
        // coroutine, so each pass waits for the dialog to end before the variable goes out of
        // scope.
        auto run = [](QWidget* page, auto* out) -> QCoro::Task<void> {
            auto asking = showMirtStatusDialog(page, MirtUserState::busy, u"舊的"_s);
            *out = co_await std::move(asking);
        };
        // Starts the dialog without waiting for it, so the loop can type and click while the
        // coroutine is suspended.
        mirtSpawn(run(&page, &result));
        typeIntoDialog(c.typed);
        // Forty characters always fit the field, however many code points they take.
        EXPECT_EQ(field()->text(), c.typed);
        // The dialog was opened with busy, so getting field back shows that the pick was taken.
        click(u"statusOption_field"_s);
        QTest::keyClick(field(), Qt::Key_Return);
        if (c.saved) {
            ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
            ASSERT_TRUE(*result);
            EXPECT_EQ((*result)->first, MirtUserState::field);
            EXPECT_EQ((*result)->second, *c.saved);
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return shown(u"statusTextError"_s); }));
        EXPECT_EQ(textOf(u"statusTextError"_s), u"自訂文字不可超過 40 字"_s);
        // A refusal keeps the dialog open: the awaiting coroutine has not been given a result yet.
        EXPECT_FALSE(result);
        // Any edit clears the error; cancelling gives nothing.
        QTest::keyClick(field(), Qt::Key_Backspace);
        // One Backspace leaves the text far over the limit, so it is the edit itself that clears
        // the error, not a text that now passes.
        EXPECT_FALSE(shown(u"statusTextError"_s));
        click(u"statusCancelButton"_s);
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        EXPECT_FALSE(*result);
    }
}

TEST_F(PersonalStatusTest, TheRowSavesStateAndCleanedTextAndOtherMembersSeeIt) {
    // Set before signing in, so the row has a known state and text to show at first.
    setStatusOf(u"ben"_s, MirtUserState::busy, u"開會中"_s);
    signInAs(u"ben"_s);
    tile = new PersonalStatusTile(*container, &page);
    tile->resize(480, 72);
    tile->show();
    ASSERT_TRUE(waitUntil([&] { return textOf(u"personalStatusLabel"_s) == u"忙碌"_s; }));
    EXPECT_EQ(textOf(u"personalStatusText"_s), u"開會中"_s);

    click(u"personalStatusTile"_s);
    // Blanks alone clean to an empty text, which the save sends as a real value that clears the
    // stored one.
    typeIntoDialog(u" \t  "_s);
    click(u"statusOption_work"_s);
    click(u"saveStatusButton"_s);
    ASSERT_TRUE(waitUntil([&] { return notice() == u"已更新個人狀態"_s; }));
    ASSERT_TRUE(waitUntil([&] { return textOf(u"personalStatusLabel"_s) == u"上班"_s; }));
    // With no text of their own to show, the row falls back to its prompt.
    EXPECT_EQ(textOf(u"personalStatusText"_s), u"點此設定狀態與自訂文字"_s);
    const auto seen = serverUser(u"ben"_s);
    EXPECT_EQ(seen.state, MirtUserState::work);
    EXPECT_EQ(seen.statusText, QString()) << "an empty text clears it";
    // The profile follows too.
    EXPECT_EQ(auth()->session()->me()->user.state, MirtUserState::work);

    // Another member's change reaches this client's presence through the socket.
    const qint64 ana = idOf(*container->read(mirtChatRepositoryProvider), u"安娜"_s);
    // Sent through ana's own client, so this container can learn of it just from the server.
    setStatusOf(u"ana"_s, MirtUserState::leave, u"年假"_s);
    // The contains check comes first because value() on a missing id would give a default entry
    // instead of failing.
    ASSERT_TRUE(waitUntil([&] {
        const auto map = container->read(mirtPresenceMapProvider);
        return map.contains(ana) && map.value(ana).state == MirtUserState::leave &&
               map.value(ana).statusText == u"年假"_s;
    }));
}

TEST_F(PersonalStatusTest, ABadgePickSendsTheStateAloneAndTheTextStays) {
    setStatusOf(u"ben"_s, MirtUserState::online, u"開會中"_s);
    signInAs(u"ben"_s);
    badge = new MirtMyStatusBadge(*container, &page);
    badge->move(20, 20);
    badge->show();
    ASSERT_TRUE(waitUntil([&] { return textOf(u"myStatusLabel"_s) == u"上線中"_s; }));
    // The tooltip joins state and text with a middle dot; the label carries the state alone.
    EXPECT_EQ(badge->toolTip(), u"目前狀態：上線中・開會中，點此變更"_s);

    click(u"myStatusBadge"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"myStatusOption_busy"_s); }));
    EXPECT_EQ(textOf(u"myStatusEditText"_s), u"修改狀態文字"_s);
    EXPECT_TRUE(shown(u"myStatusCurrent"_s)) << "the current state carries the check mark";
    click(u"myStatusOption_busy"_s);
    ASSERT_TRUE(waitUntil([&] { return textOf(u"myStatusLabel"_s) == u"忙碌"_s; }));
    EXPECT_EQ(badge->toolTip(), u"目前狀態：忙碌・開會中，點此變更"_s);
    const auto seen = serverUser(u"ben"_s);
    EXPECT_EQ(seen.state, MirtUserState::busy);
    EXPECT_EQ(seen.statusText, u"開會中"_s) << "a state alone leaves the text";
    EXPECT_TRUE(notice().isEmpty()) << "the badge says nothing on success";
}

TEST_F(PersonalStatusTest, TheBadgeShowsOfflineWhileTheConnectionIsLost) {
    // Passing no text sends the state by itself.
    setStatusOf(u"ben"_s, MirtUserState::away, std::nullopt);
    signInAs(u"ben"_s);
    badge = new MirtMyStatusBadge(*container, &page);
    badge->show();
    ASSERT_TRUE(waitUntil([&] { return textOf(u"myStatusLabel"_s) == u"離開"_s; }));
    control(u"/_dev/sockets/drop"_s, {});
    ASSERT_TRUE(waitUntil([&] { return textOf(u"myStatusLabel"_s) == u"離線"_s; }));
    EXPECT_EQ(badge->shownPresence(), MirtPresence::offline);
    // The reconnect waits on the clock; once connected the state shows again.
    for (int i = 0; i < 40 && textOf(u"myStatusLabel"_s) != u"離開"_s; ++i) {
        // The test clock moves one second a round, up to 40 seconds in all, and the short wait
        // lets the reconnect be handled in between. That wait's result is ignored: the loop
        // condition and the check after it decide.
        clock.advance(1000);
        waitUntil([&] { return textOf(u"myStatusLabel"_s) == u"離開"_s; }, 200);
    }
    EXPECT_EQ(textOf(u"myStatusLabel"_s), u"離開"_s);

    // With the connection lost, work and leave keep offline forms of their own, while busy falls
    // back to plain offline.
    EXPECT_EQ(mirtMyBadgePresence(MirtUserState::work, true), MirtPresence::workOffline);
    EXPECT_EQ(mirtMyBadgePresence(MirtUserState::leave, true), MirtPresence::leaveOffline);
    EXPECT_EQ(mirtMyBadgePresence(MirtUserState::busy, true), MirtPresence::offline);
}

TEST_F(PersonalStatusTest, NeitherViewStartsASecondSaveWhileItsOwnRuns) {
    signInAs(u"ben"_s);
    badge = new MirtMyStatusBadge(*container, &page);
    badge->move(20, 20);
    badge->show();
    tile = new PersonalStatusTile(*container, &page);
    tile->setGeometry(0, 100, 480, 72);
    tile->show();
    ASSERT_TRUE(waitUntil([&] { return shown(u"myStatusLabel"_s) && shown(u"personalStatusTile"_s); }));

    // The delay catches one request, the badge's, as it is sent first. The row's later save passes
    // without the clock moving, which is how the two can overlap.
    control(u"/_dev/faults"_s, {{u"method"_s, u"PUT"_s}, {u"path"_s, u"/api/mirt/status"_s}, {u"delayMs"_s, 60000}});
    click(u"myStatusBadge"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"myStatusOption_away"_s); }));
    click(u"myStatusOption_away"_s);
    ASSERT_TRUE(waitUntil([&] { return badge->isSaving(); }));
    EXPECT_FALSE(badge->isEnabled());
    // The row is its own: it opens and saves while the badge waits.
    click(u"personalStatusTile"_s);
    typeIntoDialog(u"外出"_s);
    click(u"saveStatusButton"_s);
    ASSERT_TRUE(waitUntil([&] { return tile->isSaving(); }));
    EXPECT_FALSE(mirtFindKey(u"personalStatusTile"_s).widget->isEnabled());
    click(u"personalStatusTile"_s);
    EXPECT_FALSE(shown(u"statusTextField"_s)) << "no second dialog while saving";
    ASSERT_TRUE(waitUntil([&] { return !tile->isSaving(); }));
    EXPECT_EQ(notice(), u"已更新個人狀態"_s);
    EXPECT_TRUE(badge->isSaving());
    EXPECT_EQ(serverUser(u"ben"_s).statusText, u"外出"_s);
    // The server must hold the request before the clock moves; a delay that began after the jump
    // would still have its full minute to run.
    ASSERT_TRUE(waitUntil([&] { return dev->heldRequests() == 1; }));
    clock.advance(60000);
    // The held request is applied last, so its away replaces the state the row saved meanwhile.
    ASSERT_TRUE(waitUntil([&] { return serverUser(u"ben"_s).state == MirtUserState::away; }));
    ASSERT_TRUE(waitUntil([&] { return badge->isEnabled(); }));
}

TEST_F(PersonalStatusTest, AFailedSaveShowsItsErrorAndSignedOutSendsNothing) {
    signInAs(u"ben"_s);
    tile = new PersonalStatusTile(*container, &page);
    tile->resize(480, 72);
    tile->show();
    ASSERT_TRUE(waitUntil([&] { return shown(u"personalStatusTile"_s); }));
    control(u"/_dev/faults"_s, {{u"method"_s, u"PUT"_s}, {u"path"_s, u"/api/mirt/status"_s}, {u"status"_s, 500},
                                {u"message"_s, u"狀態服務暫停"_s}});
    click(u"personalStatusTile"_s);
    typeIntoDialog(u"x"_s);
    click(u"saveStatusButton"_s);
    ASSERT_TRUE(waitUntil([&] { return !notice().isEmpty(); }));
    // The notice puts the server's own message behind a fixed prefix.
    EXPECT_EQ(notice(), u"更新狀態失敗：狀態服務暫停"_s);
    EXPECT_TRUE(MirtSnackBarHost::of(&page)->current()->isError());
    EXPECT_EQ(textOf(u"personalStatusLabel"_s), u"忙碌"_s) << "nothing changed locally";
    ASSERT_TRUE(waitUntil([&] { return !tile->isSaving(); }));

    await(auth()->signOut());
    // The row hides itself once there is no session, so the next check calls the save directly
    // instead of clicking.
    ASSERT_TRUE(waitUntil([&] { return !tile->isVisible(); }));
    EXPECT_FALSE(await(saveMirtStatus(container->handle(), MirtSetStatusBody{MirtUserState::busy, {}})));
}

}  // namespace personal_status_test
