/*
 * Runs the desktop settings from their providers through the method channel down to the host code
 * that writes the login entry. Preferences live in memory and the entry in a temporary folder, so
 * a test can look at both ends after a change. Closing to the tray and the tray hint are stored
 * values only, whereas launching at login has to agree with the entry on disk. A test prepares the
 * store or the folder first and then calls start, which builds the container.
 */
#include "core/desktop/desktop_settings.h"
#include "core/desktop/host_channels.h"
#include "core/providers/app_providers.h"
#include "foundation/channel/method_channel.h"
#include "foundation/state/provider_container.h"
#include "host/desktop_channel.h"
#include "platform/preferences/preferences_store.h"
#include "support/await.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// The settings over the host's own end of "velkinapp/desktop", whose login entry is a real
// autostart file in a folder of the test.
class DesktopSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Kept apart from SetUp so that a test can first store values or spoil the entry's folder. The
    // host's handler is installed before the container exists, so no setting can call into an
    // empty channel.
    void start(const QString& entryPath) {
        mirtInstallDesktopChannel(
            registry, std::make_shared<DesktopChannelHost>(false, LoginEntry(entryPath, u"/opt/velkin/bin/velkin"_s)));
        std::vector<ProviderOverride> o;
        o.push_back(preferencesStoreProvider.overrideWithValue(std::shared_ptr<PreferencesStore>(store)));
        o.push_back(hostChannelsProvider.overrideWithValue(&registry));
        container = std::make_unique<ProviderContainer>(std::move(o));
    }
    // A test that fails before start has no container, hence the check.
    void TearDown() override {
        if (container) container->dispose();
    }

    QString entry() const { return dir.path() + u"/autostart/velkin.desktop"_s; }

    QTemporaryDir dir;
    MethodChannelRegistry registry;
    // Held here as well as by the container, so that tests can read what was stored without going
    // through a provider. The container is declared last and therefore goes first, before the
    // registry it points to.
    std::shared_ptr<InMemoryPreferencesStore> store = std::make_shared<InMemoryPreferencesStore>();
    std::unique_ptr<ProviderContainer> container;
};

TEST_F(DesktopSettingsTest, DefaultsWhenNothingIsStored) {
    start(entry());
    EXPECT_TRUE(container->read(closeToTrayProvider));
    EXPECT_FALSE(container->read(trayHintShownProvider));
    EXPECT_FALSE(container->read(launchAtStartupProvider));
}

// The new value must show in the provider and in the store, since the store is what the next start
// reads.
TEST_F(DesktopSettingsTest, SettersTakeEffectAndStore) {
    start(entry());
    await(container->notifier(closeToTrayProvider)->set(false));
    await(container->notifier(trayHintShownProvider)->markShown());
    EXPECT_FALSE(container->read(closeToTrayProvider));
    EXPECT_EQ(store->getBool(u"win_close_to_tray"_s), false);
    EXPECT_EQ(store->getBool(u"win_tray_hint_shown"_s), true);
}

// Three things have to move together in both directions: the setting's state, the stored flag and
// the file.
TEST_F(DesktopSettingsTest, LaunchAtLoginWritesTheAutostartEntry) {
    start(entry());
    auto setting = container->notifier(launchAtStartupProvider);
    await(setting->set(true));
    EXPECT_TRUE(setting->state());
    EXPECT_EQ(store->getBool(u"win_launch_at_startup"_s), true);
    EXPECT_TRUE(QFileInfo(entry()).isFile());
    await(setting->set(false));
    EXPECT_FALSE(setting->state());
    EXPECT_EQ(store->getBool(u"win_launch_at_startup"_s), false);
    EXPECT_FALSE(QFileInfo::exists(entry()));
}

TEST_F(DesktopSettingsTest, HostFailureChangesNeitherStateNorStore) {
    // The entry's folder is a plain file: the host cannot write the entry.
    QFile blocker(dir.path() + u"/autostart"_s);
    // Opening for writing creates the file, so "autostart" exists but cannot be used as a folder.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    start(entry());
    auto setting = container->notifier(launchAtStartupProvider);
    try {
        await(setting->set(true));
        // Records a failure without throwing, so the catch below does not swallow it.
        ADD_FAILURE() << "set(true) succeeded";
    } catch (const MethodChannelError& e) {
        EXPECT_EQ(e.code(), u"launch-at-login"_s);
    }
    EXPECT_FALSE(setting->state());
    // Not merely false but absent: the host is asked before anything is stored, and its failure
    // leaves the store untouched.
    EXPECT_FALSE(store->value(u"win_launch_at_startup"_s).has_value());
}

TEST_F(DesktopSettingsTest, EntryRemovedWhileClosedReadsOffAtTheNextStart) {
    // Stored before start, as if an earlier run had turned the setting on, while no entry file
    // exists.
    await(store->setBool(u"win_launch_at_startup"_s, true));
    start(entry());
    auto setting = container->notifier(launchAtStartupProvider);
    // Until the sync the stored flag is shown as it is. The sync then asks the host, takes its
    // answer and also corrects the store.
    EXPECT_TRUE(setting->state());
    await(setting->syncMacStatus());
    EXPECT_FALSE(setting->state());
    EXPECT_EQ(store->getBool(u"win_launch_at_startup"_s), false);
}

TEST_F(DesktopSettingsTest, EntryAddedByHandReadsOn) {
    start(entry());
    // Writes the entry directly, past the channel and the setting, as a user or another tool
    // might.
    ASSERT_TRUE(LoginEntry(entry(), u"/opt/velkin/bin/velkin"_s).setEnabled(true));
    auto setting = container->notifier(launchAtStartupProvider);
    await(setting->syncMacStatus());
    EXPECT_TRUE(setting->state());
    EXPECT_EQ(store->getBool(u"win_launch_at_startup"_s), true);
}

}  // namespace
