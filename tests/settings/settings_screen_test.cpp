// The settings page against the development back end: rows by session and access, the dark and
// notification switches, the version line, signing out and deleting the account.
#include "settings/settings_test_rig.h"

#include "core/providers/app_providers.h"
#include "features/settings/settings_about_port.h"
#include "features/settings/settings_screen.h"
#include "foundation/async/completer.h"

#include <QtCore/QVersionNumber>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

namespace settings_screen_test {

// Opens the settings page with the version, update and store providers replaced by fields the test
// controls. The replacements read those fields when a provider runs, so a field set before opening
// is seen at once, while a later change needs the provider invalidated.
class SettingsScreenTest : public SettingsRig {
protected:
    // The constructor runs before the test body, so the overrides are in the list by the time a
    // test uses the container. The members declared further down are already built here, and the
    // closures may refer to them through this.
    SettingsScreenTest() {
        // The future stays open until a test completes it, which holds the version line in its
        // loading state for as long as needed.
        extraOverrides.push_back(appInfoProvider.overrideWith(
            [this](Ref) -> QCoro::Task<MirtAppInfo> { return appInfo.future(); }));
        SettingsAboutPort port;
        port.updatesSupported = true;
        // Version 1.2.3 with build 45 becomes "1.2.3+45", the form that the comparison below cuts
        // apart again.
        port.localVersionString = [](const QString& v, const QString& b) { return v + u'+' + b; };
        // Builds are left out: a local "1.2.3+45" is cut at the plus to 1.2.3. A latest of 1.3.0
        // is newer, while "1.2.3+45" parses to 1.2.3 as well and is not.
        port.isNewerRelease = [](const QString& latest, const QString& local) {
            return QVersionNumber::fromString(latest) > QVersionNumber::fromString(local.section(u'+', 0, 0));
        };
        port.updateAction = [](const QString&) {
            return SettingsUpdateAction{u"download"_s, u"下載最新版"_s, u"從 velkin.test 下載"_s, true};
        };
        // The browser, as the update action opens it here.
        port.openUpdate = [this](QWidget*, QString address) -> QCoro::Task<void> {
            // Records the address instead of opening it, so the test can compare what would have
            // been opened.
            opened.append(address);
            co_return;
        };
        // The port is a local, so it is handed over after its last member is set.
        extraOverrides.push_back(settingsAboutPortProvider.overrideWithValue(port));
        extraOverrides.push_back(settingsLatestVersionProvider.overrideWith([this](Ref) { return latest; }));
        extraOverrides.push_back(settingsStoreUrlProvider.overrideWith([this](Ref) { return storeUrl; }));
    }
    // The key is the one for bug reports; the default is filled in, and a test passes blanks to
    // stand for a missing one.
    SettingsScreen* open(QString key = u"key-1"_s) {
        screen = new SettingsScreen(*container, std::move(key), &page);
        screen->resize(page.size());
        screen->show();
        return screen;
    }
    // Whether the row is there for the user (its parents shown too).
    bool visibleRow(const QString& key) {
        // Visibility is asked relative to the screen, so a row scrolled out of sight still counts,
        // while one inside a hidden section does not. The screen must be open first: with a null
        // ancestor Qt would ask about the whole window instead.
        const auto hit = mirtFindKey(key);
        return hit && hit.widget->isVisibleTo(screen);
    }
    // A row's second line carries the row's key with "Subtitle" added.
    QString subtitleOf(const QString& key) { return textOf(key + u"Subtitle"_s); }

    Completer<MirtAppInfo> appInfo;
    std::optional<QString> latest;
    std::optional<QString> storeUrl;
    QStringList opened;
    SettingsScreen* screen = nullptr;
};

TEST_F(SettingsScreenTest, RowsFollowTheSessionAndTheAccess) {
    signInAs(u"ben"_s);
    open();
    // This switch needs a loaded session with staff access, so once it is there the other rows can
    // be checked without waiting.
    ASSERT_TRUE(waitUntil([&] { return visibleRow(u"meetRoomNotifySwitch"_s); }));
    EXPECT_EQ(textOf(u"accountAccess"_s), u"員工（staff）"_s);
    // The meet-room switch stands right below the group mode row.
    EXPECT_GT(mirtFindKey(u"meetRoomNotifySwitch"_s).widget->mapTo(screen, QPoint()).y(),
              mirtFindKey(u"notifyModeTile"_s).widget->mapTo(screen, QPoint()).y());
    for (const auto& key : {u"personalStatusTile"_s, u"blockedUsersTile"_s, u"notifyModeTile"_s}) {
        EXPECT_TRUE(visibleRow(key)) << key.toStdString();
    }

    await(auth()->signOut());
    // Waits for one row to go, then expects the other session rows to have gone with it.
    ASSERT_TRUE(waitUntil([&] { return !visibleRow(u"blockedUsersTile"_s); }));
    for (const auto& key : {u"personalStatusTile"_s, u"notifyModeTile"_s, u"meetRoomNotifySwitch"_s, u"accountAccess"_s}) {
        EXPECT_FALSE(visibleRow(key)) << key.toStdString();
    }
    // These rows do not depend on a session and stay after signing out, the sign-out and delete
    // rows among them.
    for (const auto& key : {u"accountTile"_s, u"darkModeSwitch"_s, u"pushEnabledSwitch"_s, u"windowsSettingsSection"_s,
                            u"bugReportTile"_s, u"versionTile"_s, u"logoutTile"_s, u"deleteAccountTile"_s}) {
        EXPECT_TRUE(visibleRow(key)) << key.toStdString();
    }
    EXPECT_EQ(textOf(u"accountTileTitle"_s), u"未登入"_s);
}

TEST_F(SettingsScreenTest, AGuestSeesNoMeetRoomSwitch) {
    signInAs(u"cleo"_s);
    open();
    // Waiting for a row that guests do see proves the session has loaded. Without it, the missing
    // switch could pass merely because nothing had arrived yet.
    ASSERT_TRUE(waitUntil([&] { return visibleRow(u"notifyModeTile"_s); }));
    EXPECT_EQ(textOf(u"accountAccess"_s), u"一般使用者"_s);
    EXPECT_FALSE(visibleRow(u"meetRoomNotifySwitch"_s));
}

TEST_F(SettingsScreenTest, DarkModeIsStoredAndTheNewMessageSwitchFollowsItsSetting) {
    settled();
    open();
    auto* dark = qobject_cast<QAbstractButton*>(mirtFindKey(u"darkModeSwitch"_s).widget);
    ASSERT_TRUE(dark);
    EXPECT_TRUE(dark->isChecked()) << "dark with nothing stored";
    click(u"darkModeSwitch"_s);
    ASSERT_TRUE(waitUntil([&] { return !dark->isChecked(); }));
    EXPECT_EQ(preferences->getBool(u"dark_mode"_s), false);
    // A second container over the same store stands in for a restart: it shares no provider state
    // with the first, so what it reads must come from the stored preference.
    ProviderContainer restarted({preferencesStoreProvider.overrideWithValue(std::shared_ptr<PreferencesStore>(preferences))});
    EXPECT_FALSE(restarted.read(isDarkModeProvider)) << "a restart stays light";
    restarted.dispose();

    auto* push = qobject_cast<QAbstractButton*>(mirtFindKey(u"pushEnabledSwitch"_s).widget);
    EXPECT_TRUE(push->isChecked());
    // Changes the setting behind the switch's back to show that the switch follows the provider.
    // The click after it goes the other way, from the switch through the provider into the store.
    await(container->notifier(pushEnabledProvider)->set(false));
    ASSERT_TRUE(waitUntil([&] { return !push->isChecked(); }));
    click(u"pushEnabledSwitch"_s);
    ASSERT_TRUE(waitUntil([&] { return container->read(pushEnabledProvider); }));
    EXPECT_EQ(preferences->getBool(u"push_enabled"_s), true);
}

TEST_F(SettingsScreenTest, TheVersionLineReadsWhileLoadingAndNamesOnlyANewerVersion) {
    settled();
    // Both values are set before the page opens, because the providers read them on their first
    // run.
    latest = u"1.2.3+45"_s;
    storeUrl = u"https://velkin.test/apps"_s;
    open();
    // The app info is not completed yet, so the line can show just its loading text.
    EXPECT_EQ(subtitleOf(u"versionTile"_s), u"讀取中…"_s);
    appInfo.complete(MirtAppInfo{u"Velkin"_s, u"1.2.3"_s, u"45"_s});
    ASSERT_TRUE(waitUntil([&] { return subtitleOf(u"versionTile"_s) == u"1.2.3（45）"_s; }));
    EXPECT_FALSE(visibleRow(u"storeTile"_s)) << "the running version is the latest";

    latest = u"1.3.0"_s;
    // Changing the field does nothing by itself; the provider keeps its old value until it is
    // invalidated and runs the closure again.
    container->invalidate(settingsLatestVersionProvider);
    // 1.3.0 is above 1.2.3, so the line gains a second row naming it, and the store row appears
    // with the title from the update action.
    ASSERT_TRUE(waitUntil([&] { return subtitleOf(u"versionTile"_s) == u"1.2.3（45）\n最新版本 1.3.0"_s; }));
    ASSERT_TRUE(waitUntil([&] { return visibleRow(u"storeTile"_s); }));
    EXPECT_EQ(textOf(u"storeTileTitle"_s), u"下載最新版"_s);
    click(u"storeTile"_s);
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    // The address given to the port is the store URL as set above.
    EXPECT_EQ(opened, QStringList{u"https://velkin.test/apps"_s});
}

TEST_F(SettingsScreenTest, AMissingBugReportKeyOpensNothing) {
    settled();
    // A key made of blanks counts as missing, just as an empty one would.
    open(u"  "_s);
    click(u"bugReportTile"_s);
    ASSERT_TRUE(waitUntil([&] { return !notice().isEmpty(); }));
    EXPECT_EQ(notice(), u"尚未設定問題回報金鑰，請聯絡開發人員"_s);
    EXPECT_FALSE(shown(u"bugReportPage"_s));
}

TEST_F(SettingsScreenTest, DecliningTheSignOutDialogSignsNothingOut) {
    signInAs(u"ben"_s);
    open();
    click(u"logoutTile"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"signOutDialog"_s); }));
    click(u"signOutDialogCancel"_s);
    ASSERT_TRUE(waitUntil([&] { return !shown(u"signOutDialog"_s); }));
    click(u"logoutTile"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"signOutDialog"_s); }));
    // Escape must decline exactly as the cancel button does; both are tried before the session is
    // checked.
    QTest::keyClick(mirtFindKey(u"signOutDialog"_s).widget, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !shown(u"signOutDialog"_s); }));
    EXPECT_TRUE(container->read(authProvider).value().isAuthenticated());

    // The third opening confirms, which shows that two refusals left the row working and that the
    // button does sign out.
    click(u"logoutTile"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"signOutConfirmButton"_s); }));
    click(u"signOutConfirmButton"_s);
    ASSERT_TRUE(waitUntil([&] { return container->read(authProvider).value().isUnauthenticated(); }));
}

TEST_F(SettingsScreenTest, DeletingShowsItsProgressAndAnExpiredSessionKeepsTheAccount) {
    signInAs(u"ben"_s);
    open();
    // The host is taken from the running server, since the row and the dialog both name the domain
    // whose account would go.
    const QString domain = dev->baseUrl().host();
    EXPECT_EQ(subtitleOf(u"deleteAccountTile"_s), u"永久刪除 "_s + domain + u" 帳號與相關資料"_s);

    // A refusal with the server's message.
    control(u"/_dev/faults"_s, {{u"method"_s, u"DELETE"_s}, {u"path"_s, u"/api/auth/account"_s}, {u"status"_s, 409},
                                {u"message"_s, u"帳號仍有進行中的會議"_s}});
    // The tap just opens the confirmation; the request goes out from its confirm button.
    click(u"deleteAccountTile"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"confirmDeleteAccountButton"_s); }));
    EXPECT_TRUE(textOf(u"deleteAccountDialogText"_s).contains(domain));
    click(u"confirmDeleteAccountButton"_s);
    ASSERT_TRUE(waitUntil([&] { return !notice().isEmpty(); }));
    EXPECT_EQ(notice(), u"刪除帳號失敗：帳號仍有進行中的會議"_s);
    // The row is off while a deletion runs, so the next round must wait for it, or its first click
    // would do nothing.
    ASSERT_TRUE(waitUntil([&] { return enabled(u"deleteAccountTile"_s); }));

    // A slow deletion that ends in 401: the row is busy and ignores taps meanwhile.
    control(u"/_dev/faults"_s, {{u"method"_s, u"DELETE"_s}, {u"path"_s, u"/api/auth/account"_s}, {u"status"_s, 401},
                                {u"delayMs"_s, 20000}});
    click(u"deleteAccountTile"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"confirmDeleteAccountButton"_s); }));
    click(u"confirmDeleteAccountButton"_s);
    ASSERT_TRUE(waitUntil([&] { return !enabled(u"deleteAccountTile"_s); }));
    EXPECT_EQ(textOf(u"deleteAccountTileTitle"_s), u"刪除帳號中…"_s);
    click(u"deleteAccountTile"_s);
    EXPECT_FALSE(shown(u"confirmDeleteAccountButton"_s));
    // The clock may move just after the server holds the request, or the 20 seconds would start
    // too late and never run out.
    ASSERT_TRUE(waitUntil([&] { return dev->heldRequests() == 1; }));
    clock.advance(20000);
    // A 401 gets a dialog of its own instead of the failure notice shown for the 409.
    ASSERT_TRUE(waitUntil([&] { return shown(u"deleteAccountSessionExpiredDialog"_s); }));
    QTest::keyClick(mirtFindKey(u"deleteAccountSessionExpiredDialog"_s).widget, Qt::Key_Escape);
    EXPECT_TRUE(shown(u"deleteAccountSessionExpiredDialog"_s)) << "only its button closes it";
    // The expired session is kept until the user presses the button, so the page does not change
    // underneath the dialog.
    EXPECT_TRUE(container->read(authProvider).value().isAuthenticated());
    click(u"deleteAccountReloginButton"_s);
    ASSERT_TRUE(waitUntil([&] { return container->read(authProvider).value().isUnauthenticated(); }));
    // The account is still there.
    EXPECT_EQ(meOf(u"ben"_s).value(u"user"_s).toObject().value(u"name"_s).toString(), u"Ben"_s);
}

}  // namespace settings_screen_test
