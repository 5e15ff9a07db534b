/*
 * Drives the screenshot hotkey from stored setting to registration, published status and the
 * session a press starts. The tests build a provider container whose platform ends are replaced by
 * fakes, change the settings through their notifier, and then read what reached the store, the
 * backend and the status. Registrations stay open until a test completes them, so the order of
 * answers is under its control. The last test leaves the backend in place instead, to see how a
 * missing host end is reported.
 */
#include "features/screenshot/session/screenshot_hotkey.h"

#include "core/providers/app_providers.h"
#include "features/screenshot/screenshot_providers.h"
#include "features/screenshot/session/screenshot_session_providers.h"
#include "foundation/async/completer.h"
#include "foundation/state/provider_container.h"
#include "platform/preferences/preferences_store.h"
#include "support/await.h"
#include "support/console_capture.h"

#include <gtest/gtest.h>

#include <deque>

using namespace Qt::StringLiterals;

namespace {

// A backend whose registrations the test answers, in any order.
class FakeHotkeyBackend final : public ScreenshotHotkeyBackend {
public:
    // One completer for each call that did not throw, in call order, so index 0 is the oldest
    // request. Appending to a deque leaves the earlier elements where they are.
    std::deque<Completer<HotkeyRegisterResult>> registrations;
    // Pairs of modifiers and vk, kept for failed calls too.
    QList<std::pair<qint64, qint64>> registered;
    int unregistered = 0;
    bool failCalls = false;
    StreamController<std::monostate> presses;

    // There is no co_await or co_return here, so this is a plain function: with failCalls set, the
    // exception leaves the call itself, before the caller holds a task. The attempt is recorded
    // first, and no completer is added for it.
    QCoro::Task<HotkeyRegisterResult> registerHotkey(qint64 modifiers, qint64 vk) override {
        registered.append({modifiers, vk});
        if (failCalls) throw MirtError(u"channel closed"_s);
        registrations.emplace_back();
        return registrations.back().future();
    }
    QCoro::Task<void> unregisterHotkey() override {
        ++unregistered;
        co_return;
    }
    Stream<std::monostate> pressed() const override { return presses.stream(); }
};

// Counts the sessions the presses start: each one asks for the window's state first.
class CountingWindow final : public ScreenshotWindow {
public:
    int snapshots = 0;
    // The count rises before the throw, so a session is counted although it ends at its first
    // step. The unreachable co_return makes this a coroutine, which puts the exception into the
    // task instead of throwing it from the call.
    QCoro::Task<WindowSnapshot> snapshot() override {
        ++snapshots;
        throw MirtError(u"no window"_s);
        co_return {};
    }
    QCoro::Task<void> hide() override { co_return; }
    QCoro::Task<std::vector<PixelRect>> monitors() override { co_return {}; }
    QCoro::Task<void> enterOverlay(PixelRect) override { co_return; }
    QCoro::Task<void> showOverlay() override { co_return; }
    QCoro::Task<void> restore(WindowRestorePlan) override { co_return; }
};

// Holds the fakes and the container that uses them. The fakes stay reachable so that tests can
// preset and inspect them. The container is declared last and is therefore destroyed first, after
// the destructor has disposed it.
struct HotkeyRig {
    std::shared_ptr<InMemoryPreferencesStore> prefs = std::make_shared<InMemoryPreferencesStore>();
    std::shared_ptr<FakeHotkeyBackend> backend = std::make_shared<FakeHotkeyBackend>();
    std::shared_ptr<CountingWindow> window = std::make_shared<CountingWindow>();
    std::unique_ptr<ProviderContainer> container;

    // The flag replaces the platform check, so both sets of presets can be tested on either
    // system.
    explicit HotkeyRig(bool mac = false) {
        std::vector<ProviderOverride> o;
        o.push_back(preferencesStoreProvider.overrideWithValue(prefs));
        o.push_back(screenshotOnMacProvider.overrideWithValue(mac));
        o.push_back(screenshotHotkeyBackendProvider.overrideWithValue(backend));
        o.push_back(screenshotWindowProvider.overrideWithValue(window));
        o.push_back(screenshotIncomingCallProvider.overrideWithValue(false));
        container = std::make_unique<ProviderContainer>(std::move(o));
    }
    ~HotkeyRig() { container->dispose(); }
    // Asking for the notifier creates it; the tests do this before changing a setting so that it
    // is there to see the change.
    std::shared_ptr<ScreenshotHotkey> hotkey() { return container->notifier(screenshotHotkeyProvider); }
    std::shared_ptr<ScreenshotHotkeySettings> settings() {
        return container->notifier(screenshotHotkeySettingsProvider);
    }
    ScreenshotHotkeyStatus status() { return container->read(screenshotHotkeyProvider); }
};

TEST(ScreenshotHotkeyPresets, DefaultsIdsAndOptions) {
    using P = ScreenshotHotkeyPreset;
    // The temporary rig lives until the end of the whole expression, so the comparison is done
    // before its container is disposed.
    EXPECT_EQ(HotkeyRig(true).container->read(screenshotHotkeySettingsProvider),
              (ScreenshotHotkeyConfig{true, P::macShiftCmd2}));
    EXPECT_EQ(HotkeyRig(false).container->read(screenshotHotkeySettingsProvider),
              (ScreenshotHotkeyConfig{true, P::ctrlAltS}));
    {
        HotkeyRig rig(false);
        // A mac preset's id is stored on a rig that is not a mac. It is not among that platform's
        // options, so the preset falls back to ctrlAltS, while the stored false for enabled still
        // counts. Both values are written before the settings are first read.
        await(rig.prefs->setString(u"win_screenshot_hotkey"_s, u"mac_shift_cmd_7"_s));
        await(rig.prefs->setBool(u"win_screenshot_hotkey_enabled"_s, false));
        EXPECT_EQ(rig.container->read(screenshotHotkeySettingsProvider), (ScreenshotHotkeyConfig{false, P::ctrlAltS}));
    }
    EXPECT_EQ(ScreenshotHotkeyPresets::fromId(u"mac_shift_cmd_7"_s, true), P::macShiftCmd7);
    EXPECT_EQ(ScreenshotHotkeyPresets::fromId(u"alt_shift_s"_s, false), P::altShiftS);
    // A missing id gives the platform's default, the same one an empty store gives above.
    EXPECT_EQ(ScreenshotHotkeyPresets::fromId(std::nullopt, true), P::macShiftCmd2);
    EXPECT_EQ(ScreenshotHotkeyPresets::optionsFor(true),
              (std::vector<P>{P::macShiftCmd2, P::macShiftCmd7, P::macShiftCmdA, P::macShiftCmdX, P::macCtrlCmdA}));
    EXPECT_EQ(ScreenshotHotkeyPresets::optionsFor(false),
              (std::vector<P>{P::ctrlAltS, P::ctrlAltA, P::ctrlAltX, P::ctrlShiftX, P::altShiftS}));
    // The settings test below expects this same pair to arrive at the backend.
    const auto& shiftX = ScreenshotHotkeyPresets::info(P::ctrlShiftX);
    EXPECT_EQ(std::make_pair(shiftX.modifiers, shiftX.vk), std::make_pair(qint64(6), qint64(0x58)));
    const auto& ctrlCmdA = ScreenshotHotkeyPresets::info(P::macCtrlCmdA);
    EXPECT_EQ(std::make_pair(ctrlCmdA.modifiers, ctrlCmdA.vk), std::make_pair(qint64(0x1100), qint64(0)));
}

TEST(ScreenshotHotkeyPresets, ErrorTexts) {
    using P = ScreenshotHotkeyPreset;
    // The two codes -9878 and 1409 both produce the text about another program holding the keys.
    // Other codes are quoted in the message, as with 5, and without a code the bracketed part is
    // dropped.
    EXPECT_EQ(screenshotHotkeyErrorText(P::macShiftCmd2, -9878),
              u"「⇧⌘2」已被其他軟體占用，快捷鍵目前無效。請換一組，或關閉占用的軟體後重試。"_s);
    EXPECT_EQ(screenshotHotkeyErrorText(P::ctrlAltS, 1409),
              u"「Ctrl + Alt + S」已被其他軟體占用，快捷鍵目前無效。請換一組，或關閉占用的軟體後重試。"_s);
    EXPECT_EQ(screenshotHotkeyErrorText(P::ctrlAltA, 5),
              u"無法註冊「Ctrl + Alt + A」（錯誤碼 5），快捷鍵目前無效。請換一組或重試。"_s);
    EXPECT_EQ(screenshotHotkeyErrorText(P::ctrlAltA, std::nullopt),
              u"無法註冊「Ctrl + Alt + A」，快捷鍵目前無效。請換一組或重試。"_s);
}

TEST(ScreenshotHotkey, SettingsPublishThenStoreAndEachChangeSyncs) {
    HotkeyRig rig;
    auto hotkey = rig.hotkey();
    EXPECT_EQ(rig.status(), ScreenshotHotkeyStatus(ScreenshotHotkeyPending{}));
    // This await ends although the registration is still unanswered, so saving a setting does not
    // wait for the backend.
    await(rig.settings()->setPreset(ScreenshotHotkeyPreset::ctrlShiftX));
    EXPECT_EQ(rig.prefs->getString(u"win_screenshot_hotkey"_s), u"ctrl_shift_x"_s);
    // Exactly one call: creating the notifier registers nothing by itself, only the change of
    // preset does.
    ASSERT_EQ(rig.backend->registered.size(), 1);
    EXPECT_EQ(rig.backend->registered.back(), std::make_pair(qint64(6), qint64(0x58)));
    rig.backend->registrations.front().complete(HotkeyRegisterResult::success());
    // No events are drained after complete, so the answer has to reach the status within that
    // call.
    EXPECT_EQ(rig.status(), ScreenshotHotkeyStatus(ScreenshotHotkeyRegistered{}));

    await(rig.settings()->setEnabled(false));
    EXPECT_EQ(rig.prefs->getBool(u"win_screenshot_hotkey_enabled"_s), false);
    // A count of 1 also shows that the earlier change of preset did not unregister.
    EXPECT_EQ(rig.backend->unregistered, 1);
    EXPECT_EQ(rig.status(), ScreenshotHotkeyStatus(ScreenshotHotkeyOff{}));
}

TEST(ScreenshotHotkey, OnlyTheLatestSyncPublishes) {
    HotkeyRig rig;
    auto hotkey = rig.hotkey();
    await(rig.settings()->setPreset(ScreenshotHotkeyPreset::ctrlAltA));
    await(rig.settings()->setPreset(ScreenshotHotkeyPreset::ctrlAltX));
    // Both requests are open at once: the second sync does not wait for the first.
    ASSERT_EQ(rig.backend->registrations.size(), 2u);
    // The second answers first, then the first one late.
    rig.backend->registrations[1].complete(HotkeyRegisterResult{false, 1409});
    // This success belongs to ctrlAltA, which is no longer the chosen preset. Publishing it would
    // hide that ctrlAltX failed with 1409.
    rig.backend->registrations[0].complete(HotkeyRegisterResult::success());
    EXPECT_EQ(rig.status(), ScreenshotHotkeyStatus(ScreenshotHotkeyFailed{ScreenshotHotkeyPreset::ctrlAltX, 1409}));
}

TEST(ScreenshotHotkey, FailingCallEndsFailedWithoutCode) {
    HotkeyRig rig;
    rig.backend->failCalls = true;
    ConsoleCapture console;
    // The capture is already in place, since the line is written during sync. The backend's
    // exception must end in the status and not come out of this await.
    await(rig.hotkey()->sync());
    EXPECT_EQ(rig.status(), ScreenshotHotkeyStatus(ScreenshotHotkeyFailed{ScreenshotHotkeyPreset::ctrlAltS, std::nullopt}));
    EXPECT_EQ(console.starting(u"[screenshot] 註冊快捷鍵失敗："_s).size(), 1);
}

TEST(ScreenshotHotkey, StartTwiceStillOneSessionPerPress) {
    HotkeyRig rig;
    auto hotkey = rig.hotkey();
    auto first = hotkey->start();
    auto second = hotkey->start();
    // The registrations are answered before the awaits below, which would otherwise wait for
    // answers that nothing gives. The loop does not depend on how many calls the two starts made.
    for (auto& r : rig.backend->registrations) r.complete(HotkeyRegisterResult::success());
    await(std::move(first));
    await(std::move(second));
    EXPECT_TRUE(hotkey->listening());
    rig.backend->presses.add(std::monostate{});
    drainEvents();
    // Two subscriptions to the presses would give 2 here. The second press then shows that a
    // session that failed does not block the next.
    EXPECT_EQ(rig.window->snapshots, 1);
    rig.backend->presses.add(std::monostate{});
    drainEvents();
    EXPECT_EQ(rig.window->snapshots, 2);
}

}  // namespace

namespace {

// The real clients over a registry without the host's end (no host program answers).
TEST(ScreenshotHotkey, WithoutAHostEndTheFailureSaysSo) {
    auto prefs = std::make_shared<InMemoryPreferencesStore>();
    // HotkeyRig is not used because it would replace the backend. The platform check is not
    // replaced either, so the expected preset is the one for its own value.
    ProviderContainer container({preferencesStoreProvider.overrideWithValue(prefs),
                                 screenshotIncomingCallProvider.overrideWithValue(false)});
    ConsoleCapture console;
    // start finishes normally even though registering fails; the failure is found in the status
    // and the console line.
    await(container.notifier(screenshotHotkeyProvider)->start());
    EXPECT_EQ(container.read(screenshotHotkeyProvider),
              ScreenshotHotkeyStatus(ScreenshotHotkeyFailed{ScreenshotHotkeyPreset::ctrlAltS, std::nullopt}));
    // The line names what failed, so a start-up without the host program reads as such.
    EXPECT_EQ(console.starting(u"[screenshot] 註冊快捷鍵失敗："_s),
              QStringList{u"[screenshot] 註冊快捷鍵失敗：No implementation for registerHotkey on channel velkinapp/screenshot"_s});
    container.dispose();
}

}  // namespace
