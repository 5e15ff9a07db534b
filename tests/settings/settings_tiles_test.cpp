// The notification and desktop rows of the settings against the development back end: the group
// notify mode, launch at login refused by the host, and the screenshot hot key's rows.
#include "settings/settings_test_rig.h"

#include "core/desktop/desktop_settings.h"
#include "features/chat/providers/mirt_notify_settings.h"
#include "features/screenshot/screenshot_providers.h"
#include "features/screenshot/session/screenshot_hotkey.h"
#include "features/settings/tiles/desktop_settings_section.h"
#include "features/settings/tiles/notify_settings_tiles.h"
#include "foundation/channel/method_channel.h"
#include "foundation/stream/stream.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;

namespace settings_tiles_test {

// The host end refuses the login entry, as a host that cannot write it answers.
class RefusingLoginItem final : public MacLoginItem {
public:
    // Counts the attempts, so a test can tell a refused click from one that never reached the
    // host.
    int sets = 0;
    QCoro::Task<bool> isEnabled() override { co_return false; }
    QCoro::Task<bool> setEnabled(bool) override {
        ++sets;
        throw MethodChannelError(u"launch-at-login"_s, u"無法寫入自動啟動項目"_s);
        // Not reached, but needed: this keyword makes the function a coroutine. Without it the
        // error would be thrown by the call itself rather than when the task is awaited.
        co_return false;
    }
};

// Every registration is refused with the code the host gives a combination another program holds.
class TakenHotkeyBackend final : public ScreenshotHotkeyBackend {
public:
    int registrations = 0;
    int unregistrations = 0;
    StreamController<std::monostate> presses;
    // The key arguments are ignored, so changing the combination cannot make a registration
    // succeed. The code 1409 goes on into the error text that the last test compares.
    QCoro::Task<HotkeyRegisterResult> registerHotkey(qint64, qint64) override {
        ++registrations;
        co_return HotkeyRegisterResult{false, 1409};
    }
    QCoro::Task<void> unregisterHotkey() override {
        ++unregistrations;
        co_return;
    }
    // No test here sends a press; the stream exists because the interface asks for one.
    Stream<std::monostate> pressed() const override { return presses.stream(); }
};

// Mounts single settings rows rather than the whole page, with both host ends replaced by fakes
// that refuse.
class SettingsTilesTest : public SettingsRig {
protected:
    SettingsTilesTest() {
        // Fixture and container share the same fakes, so the counters read in a test are the ones
        // the providers drive. The casts give the overrides the interface type they expect.
        extraOverrides.push_back(macLoginItemProvider.overrideWithValue(std::shared_ptr<MacLoginItem>(loginItem)));
        extraOverrides.push_back(
            screenshotHotkeyBackendProvider.overrideWithValue(std::shared_ptr<ScreenshotHotkeyBackend>(hotkeys)));
    }
    template <class W>
    W* mount() {
        // Takes the page's width and the widget's own preferred height, so a section with several
        // rows is not squeezed.
        auto* w = new W(*container, &page);
        w->resize(page.width(), w->sizeHint().height());
        w->show();
        return w;
    }
    std::shared_ptr<RefusingLoginItem> loginItem = std::make_shared<RefusingLoginItem>();
    std::shared_ptr<TakenHotkeyBackend> hotkeys = std::make_shared<TakenHotkeyBackend>();
};

TEST_F(SettingsTilesTest, OnlyADifferentModeIsSentAndARefusalRestoresIt) {
    signInAs(u"ben"_s);
    auto* tile = mount<NotifyModeTile>();
    ASSERT_TRUE(waitUntil([&] { return shown(u"notifyModeTile"_s); }));
    // The next change the server sees is refused: what comes before it must send nothing.
    control(u"/_dev/faults"_s, {{u"method"_s, u"PUT"_s}, {u"path"_s, u"/api/mirt/me/notify"_s}, {u"status"_s, 500},
                                {u"message"_s, u"通知設定暫停"_s}});
    click(u"notifyModeTile"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"notifyMode_all"_s); }));
    // Picking the current mode must close the dialog without a request. Had it sent one, that
    // request would have used up the fault, a failure notice would show below, and the later pick
    // of mention would have gone through.
    click(u"notifyMode_all"_s);  // the mode already set
    ASSERT_TRUE(waitUntil([&] { return !shown(u"notifyMode_all"_s); }));
    click(u"notifyModeTile"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"notifyModeDialog"_s); }));
    QTest::keyClick(mirtFindKey(u"notifyModeDialog"_s).widget, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !shown(u"notifyModeDialog"_s); }));
    EXPECT_TRUE(notice().isEmpty());

    click(u"notifyModeTile"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"notifyMode_mention"_s); }));
    click(u"notifyMode_mention"_s);
    ASSERT_TRUE(waitUntil([&] { return !notice().isEmpty(); }));
    EXPECT_EQ(notice(), u"變更群組通知失敗：通知設定暫停"_s);
    // The pick of mention has been undone: the provider is back at the mode from before the
    // refusal.
    ASSERT_TRUE(waitUntil([&] { return container->read(mirtDefaultNotifyModeProvider) == MirtNotifyMode::all; }));
    // The notice may come before the save has ended, and a click on a row still saving would open
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return !tile->isSaving(); }));

    // A slow change: the row is off until it ends, and a tap meanwhile opens nothing.
    control(u"/_dev/faults"_s, {{u"method"_s, u"PUT"_s}, {u"path"_s, u"/api/mirt/me/notify"_s}, {u"delayMs"_s, 30000}});
    click(u"notifyModeTile"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"notifyMode_mention"_s); }));
    click(u"notifyMode_mention"_s);
    ASSERT_TRUE(waitUntil([&] { return tile->isSaving(); }));
    EXPECT_FALSE(enabled(u"notifyModeTile"_s));
    // The request has to be held before the clock jumps, so that its 30 seconds lie inside the
    // jump.
    ASSERT_TRUE(waitUntil([&] { return dev->heldRequests() == 1; }));
    clock.advance(30000);
    ASSERT_TRUE(waitUntil([&] { return enabled(u"notifyModeTile"_s); }));
    // The row's labels are searched by their text, as the subtitle is not looked up by a key here.
    const auto subtitle = mirtFindKey(u"notifyModeTile"_s).widget->findChildren<QLabel*>();
    bool found = false;
    for (auto* l : subtitle) found = found || l->text() == u"只有被 tag（私聊一律通知）"_s;
    EXPECT_TRUE(found);
    EXPECT_EQ(meOf(u"ben"_s).value(u"notifyMode"_s).toString(), u"mention"_s);
}

TEST_F(SettingsTilesTest, ARefusedLaunchEntryIsShownAndTheSwitchStaysOff) {
    signInAs(u"ben"_s);
    mount<WindowsSettingsSection>();
    ASSERT_TRUE(waitUntil([&] { return shown(u"launchAtStartupSwitch"_s); }));
    EXPECT_TRUE(shown(u"closeToTraySwitch"_s));
    click(u"launchAtStartupSwitch"_s);
    ASSERT_TRUE(waitUntil([&] { return !notice().isEmpty(); }));
    EXPECT_EQ(notice(), u"無法變更開機自動啟動：無法寫入自動啟動項目"_s);
    // One click asks the host once; the refusal is not retried.
    EXPECT_EQ(loginItem->sets, 1);
    EXPECT_FALSE(qobject_cast<QAbstractButton*>(mirtFindKey(u"launchAtStartupSwitch"_s).widget)->isChecked());
    // The setting must agree with the switch, or the page would claim a login entry the host does
    // not have.
    EXPECT_FALSE(container->read(launchAtStartupProvider));

    // Closing to the tray is stored at once.
    click(u"closeToTraySwitch"_s);
    ASSERT_TRUE(waitUntil([&] { return !container->read(closeToTrayProvider); }));
    // The switch may be redrawn a little after the provider has changed, so it is waited for
    // separately.
    EXPECT_TRUE(waitUntil(
        [&] { return !qobject_cast<QAbstractButton*>(mirtFindKey(u"closeToTraySwitch"_s).widget)->isChecked(); }));
    EXPECT_EQ(preferences->getBool(u"win_close_to_tray"_s), false);
}

TEST_F(SettingsTilesTest, TheHotKeyRowsFollowItsSettingAndStatus) {
    mount<ScreenshotSettingsTiles>();
    // Runs the registration, which the fake refuses; that is what brings up the error row. No
    // sign-in is needed for these rows.
    await(container->notifier(screenshotHotkeyProvider)->sync());
    ASSERT_TRUE(waitUntil([&] { return shown(u"screenshotHotkeyError"_s); }));
    EXPECT_TRUE(shown(u"screenshotHotkeyPreset"_s));
    EXPECT_EQ(textOf(u"screenshotHotkeyErrorText"_s),
              screenshotHotkeyErrorText(ScreenshotHotkeyPreset::ctrlAltS, 1409));
    // Mounting and syncing may already have registered, so the retry is measured against the count
    // at this point and must add exactly one.
    const int before = hotkeys->registrations;
    click(u"screenshotHotkeyRetry"_s);
    ASSERT_TRUE(waitUntil([&] { return hotkeys->registrations == before + 1; }));

    click(u"screenshotHotkeySwitch"_s);
    ASSERT_TRUE(waitUntil([&] { return !shown(u"screenshotHotkeyPreset"_s); }));
    ASSERT_TRUE(waitUntil([&] { return !shown(u"screenshotHotkeyError"_s); }));
    // A lower bound is enough: what matters is that switching off gives the combination back to
    // the host.
    EXPECT_GE(hotkeys->unregistrations, 1);
    bool found = false;
    for (auto* l : mirtFindKey(u"screenshotHotkeyTile"_s).widget->findChildren<QLabel*>()) {
        found = found || l->text() == u"已關閉，只能用輸入列的截圖按鈕"_s;
    }
    EXPECT_TRUE(found);
}

}  // namespace settings_tiles_test
