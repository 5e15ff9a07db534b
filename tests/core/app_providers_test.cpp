/*
 * Drives the settings providers through a ProviderContainer whose preferences store is replaced by
 * one in memory. Tests fill the store, read switches through the container, set them through
 * notifiers, and then look at the recorded writes or at a second container over the same store.
 */
#include "core/providers/app_providers.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/provider_container.h"
#include "support/await.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Preferences in memory that keep the order of their writes.
struct OrderedWritesPreferences final : PreferencesStore {
    // Tests fill this directly, which leaves no trace in writes.
    QHash<QString, QVariant> values;
    QStringList writes;

    std::optional<QVariant> value(const QString& key) const override {
        const auto it = values.constFind(key);
        return it == values.cend() ? std::nullopt : std::optional<QVariant>(*it);
    }
    QCoro::Task<void> setValue(QString key, QVariant value) override {
        // Setting push_enabled to false is logged as "push_enabled=false". Only this method logs;
        // remove and clear leave writes as it was.
        writes << key + u'=' + value.toString();
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<void> remove(QString key) override {
        values.remove(key);
        co_return;
    }
    QCoro::Task<void> clear() override {
        values.clear();
        co_return;
    }
};

// Builds a container that answers preferencesStoreProvider with the given store. A caller that
// keeps its own shared pointer can look into the store later or reuse it.
std::unique_ptr<ProviderContainer> providersOver(std::shared_ptr<PreferencesStore> store) {
    std::vector<ProviderOverride> overrides;
    overrides.push_back(preferencesStoreProvider.overrideWithValue(std::move(store)));
    return std::make_unique<ProviderContainer>(std::move(overrides));
}

TEST(AppProviders, SwitchesReadTheirDefaultsAndStoredValues) {
    struct Case {
        const char* name;
        QHash<QString, QVariant> stored;
        bool dark, push, calls;
    };
    // The call switch takes its own stored value when there is one and otherwise follows push:
    // push stored false alone gives calls false, push false with calls stored true gives true, and
    // with neither stored both are true.
    const QList<Case> cases = {
        {"nothing stored", {}, true, true, true},
        {"only push off", {{u"push_enabled"_s, false}}, true, false, false},
        {"calls stored on, push off", {{u"push_enabled"_s, false}, {u"push_calls_enabled"_s, true}},
         true, false, true},
        {"calls off alone", {{u"push_calls_enabled"_s, false}}, true, true, false},
        {"dark off", {{u"dark_mode"_s, false}}, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<OrderedWritesPreferences>();
        store->values = c.stored;
        auto container = providersOver(store);
        EXPECT_EQ(container->read(isDarkModeProvider), c.dark);
        EXPECT_EQ(container->read(pushEnabledProvider), c.push);
        EXPECT_EQ(container->read(pushCallsEnabledProvider), c.calls);
        // The same rule read straight from the store, without a container, must agree.
        EXPECT_EQ(mirtCallsEnabledOf(*store), c.calls);
        container->dispose();
    }
}

// Switching notifications keeps the call setting it had: stored first when it never was.
TEST(AppProviders, PushEnabledSetStoresTheCallSettingFirst) {
    struct Case {
        const char* name;
        QHash<QString, QVariant> stored;
        bool value;
        QStringList writes;
    };
    // With nothing stored, calls read true only because push does. Turning push off would drag
    // them to false, so true is written for calls first. With push stored false, calls read false,
    // and that is stored before push turns on. A call setting already stored needs no extra write.
    const QList<Case> cases = {
        {"nothing stored", {}, false,
         {u"push_calls_enabled=true"_s, u"push_enabled=false"_s}},
        {"push off before", {{u"push_enabled"_s, false}}, true,
         {u"push_calls_enabled=false"_s, u"push_enabled=true"_s}},
        {"calls already stored", {{u"push_calls_enabled"_s, false}}, false,
         {u"push_enabled=false"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<OrderedWritesPreferences>();
        store->values = c.stored;
        auto container = providersOver(store);
        const bool callsBefore = container->read(pushCallsEnabledProvider);
        await(container->notifier(pushEnabledProvider)->set(c.value));
        EXPECT_EQ(store->writes, c.writes);
        EXPECT_EQ(container->read(pushEnabledProvider), c.value);
        // Drops the cached value so that the next read comes from the store.
        container->invalidate(pushCallsEnabledProvider);
        EXPECT_EQ(container->read(pushCallsEnabledProvider), callsBefore);
        container->dispose();
    }
}

TEST(AppProviders, DarkModeSetIsKeptForTheNextContainer) {
    auto store = std::make_shared<OrderedWritesPreferences>();
    auto first = providersOver(store);
    await(first->notifier(isDarkModeProvider)->set(false));
    EXPECT_FALSE(first->read(isDarkModeProvider));
    first->dispose();
    // Shares nothing with the first container but the store, so the false it reads must have been
    // written there.
    auto second = providersOver(store);
    EXPECT_FALSE(second->read(isDarkModeProvider));
    second->dispose();
}

TEST(AppProviders, WithoutThePreferencesOverrideReadingFailsNamingTheProvider) {
    ProviderContainer container;
    try {
        container.read(preferencesStoreProvider);
        ADD_FAILURE() << "read without the override";
    } catch (const MirtError& e) {
        EXPECT_TRUE(e.message().contains(u"preferencesStoreProvider"_s)) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(u"overridden"_s));
    }
    // A notifier that reads the store fails the same way.
    EXPECT_THROW(container.read(pushEnabledProvider), MirtError);
    container.dispose();
}

TEST(AppProviders, PlatformFlagsAndAppInformation) {
    auto container = providersOver(std::make_shared<OrderedWritesPreferences>());
    // The expected flags are those of a Linux desktop, so this test passes only there.
    EXPECT_TRUE(container->read(isDesktopProvider));
    EXPECT_FALSE(container->read(isMacDesktopProvider));
    EXPECT_EQ(container->read(desktopPlatformProvider), MirtDesktopPlatform::linux);
    const auto info = await(container->future(appInfoProvider));
    EXPECT_EQ(info.appName, u"Velkin"_s);
    EXPECT_EQ(info.version, QStringLiteral(VELKIN_TEST_PROJECT_VERSION));
    EXPECT_FALSE(info.buildNumber.isEmpty());
    container->dispose();
}

}  // namespace
