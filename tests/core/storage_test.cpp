/*
 * Checks what the app keeps between runs, and the set that holds the screen awake. The token tests
 * put a cache over a fake secure store that counts its reads and can hold them back, which lets a
 * save or a second reader arrive in the middle of a read. The keychain and preferences tests use
 * the real stores, under a service name and a temporary folder of their own. The wake lock tests
 * record which switches reach the platform.
 */
#include "core/storage/secure_token_storage.h"
#include "core/utils/wake_locks.h"
#include "core_test_support.h"
#include "foundation/async/completer.h"
#include "platform/preferences/preferences_store.h"
#include "platform/secure_storage/secure_store.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A secure store whose reads wait for the test to open the gate.
struct GatedSecureStore final : SecureStore {
    std::optional<QString> stored;
    int reads = 0;
    bool failNextRead = false;
    // While this is empty, reads finish at once. A test fills it before the read it wants to hold
    // and completes it to let that read go on.
    std::optional<Completer<void>> gate;

    // Takes the value and the failure flag before it waits at the gate. A write made meanwhile
    // therefore does not change what this read returns, just as a slow keychain would hand back
    // the older item.
    QCoro::Task<std::optional<QString>> read(QString key) override {
        EXPECT_EQ(key, u"auth_token"_s);
        ++reads;
        const auto value = stored;
        // Clears the flag as it is read, so one setting fails one read and the next succeeds.
        const bool fail = std::exchange(failNextRead, false);
        if (gate) co_await *gate;
        if (fail) throw MirtError(u"keychain locked"_s);
        co_return value;
    }
    QCoro::Task<void> write(QString, QString value) override {
        stored = value;
        co_return;
    }
    QCoro::Task<void> remove(QString) override {
        stored.reset();
        co_return;
    }
    QCoro::Task<void> removeAll() override { return remove({}); }
};

struct TokenStorageTest : ::testing::Test {
    std::shared_ptr<GatedSecureStore> keychain = std::make_shared<GatedSecureStore>();
    SecureTokenStorage storage{keychain};
};

// Both calls start while the gate is shut. The second must join the first read instead of starting
// its own, and the later third call is answered from the cache, which keeps the count at 1.
TEST_F(TokenStorageTest, ConcurrentFirstReadsShareOneKeychainRead) {
    keychain->stored = u"t1"_s;
    keychain->gate.emplace();
    Pending<std::optional<QString>> a(storage.getToken());
    Pending<std::optional<QString>> b(storage.getToken());
    keychain->gate->complete();
    ASSERT_TRUE(waitUntil([&] { return a.isDone() && b.isDone(); }));
    // The outer optional says that the call has finished, the inner one that a token exists, hence
    // the two stars.
    EXPECT_EQ(**a.value, u"t1"_s);
    EXPECT_EQ(**b.value, u"t1"_s);
    EXPECT_EQ(await(storage.getToken()), u"t1"_s);
    EXPECT_EQ(keychain->reads, 1);
}

// The held read will come back with "old", taken before the save. Its caller must still get "new",
// or a late read would bring back a token that has been replaced.
TEST_F(TokenStorageTest, ASaveDuringTheFirstReadWins) {
    keychain->stored = u"old"_s;
    keychain->gate.emplace();
    Pending<std::optional<QString>> pending(storage.getToken());
    await(storage.saveToken(u"new"_s));
    EXPECT_EQ(await(storage.getToken()), u"new"_s);  // at once, without the keychain
    keychain->gate->complete();
    ASSERT_TRUE(waitUntil([&] { return pending.isDone(); }));
    EXPECT_EQ(**pending.value, u"new"_s);
}

// Having no token is an answer worth caching too: the second call must not go back to the
// keychain.
TEST_F(TokenStorageTest, DeleteAndAbsentItemAnswerNoneWithoutReadingAgain) {
    EXPECT_EQ(await(storage.getToken()), std::nullopt);
    EXPECT_EQ(await(storage.getToken()), std::nullopt);
    EXPECT_EQ(keychain->reads, 1);

    // A second storage starts with an empty cache of its own. Deleting before any read must leave
    // it knowing that there is no token, so the count stays at the 1 from above.
    SecureTokenStorage fresh(keychain);
    keychain->stored = u"t1"_s;
    await(fresh.deleteToken());
    EXPECT_EQ(await(fresh.getToken()), std::nullopt);
    EXPECT_EQ(keychain->reads, 1);
    EXPECT_FALSE(keychain->stored);
}

// A failure must not be cached, neither as an error nor as "no token", or one locked keychain
// would sign the user out until the next start.
TEST_F(TokenStorageTest, AFailedReadIsRetriedByTheNextCall) {
    keychain->stored = u"t1"_s;
    keychain->failNextRead = true;
    EXPECT_THROW(await(storage.getToken()), MirtError);
    EXPECT_EQ(await(storage.getToken()), u"t1"_s);
    EXPECT_EQ(keychain->reads, 2);
}

TEST(KeychainSecureStore, KeepsItemsInMemoryWhenNoSecretServiceAnswers) {
    // Works with and without a secret service: a private service name, cleaned up at the end.
    QStringList fallbacks;
    // The process id keeps test runs that overlap from touching each other's items.
    const auto service = u"velkin-test-"_s + QString::number(QCoreApplication::applicationPid());
    KeychainSecureStore store(service, {u"k"_s}, [&](const QString& why) { fallbacks.append(why); });
    await(store.write(u"k"_s, u"secret"_s), 30'000);
    EXPECT_EQ(await(store.read(u"k"_s), 30'000), u"secret"_s);
    await(store.removeAll(), 30'000);
    EXPECT_EQ(await(store.read(u"k"_s), 30'000), std::nullopt);
    // The fallback is announced once when it is taken, not again for each of the four operations.
    EXPECT_EQ(fallbacks.size(), store.usesMemoryFallback() ? 1 : 0);
}

TEST(Preferences, QSettingsKeepsTypesAcrossInstances) {
    QTemporaryDir dir;
    const auto path = dir.filePath(u"prefs.ini"_s);
    {
        // This store is destroyed at the end of the block, before the second opens the same file,
        // so the values below come from disk and not from memory.
        QSettingsPreferencesStore store(path);
        await(store.setBool(u"dark_mode"_s, false));
        await(store.setDouble(u"chat_list_pane_width"_s, 412.5));
        // An INI file is plain text, so the type could be lost: this string must not come back as
        // a bool. The lists test the same for none, for one item, which could pass for a string,
        // and for an item holding the separating comma.
        await(store.setString(u"win_screenshot_hotkey"_s, u"true"_s));
        await(store.setStringList(u"none"_s, {}));
        await(store.setStringList(u"one"_s, {u"12"_s}));
        await(store.setStringList(u"two"_s, {u"7"_s, u"a,b"_s}));
    }
    QSettingsPreferencesStore store(path);
    EXPECT_EQ(store.getBool(u"dark_mode"_s), false);
    EXPECT_EQ(store.getDouble(u"chat_list_pane_width"_s), 412.5);
    EXPECT_EQ(store.getString(u"win_screenshot_hotkey"_s), u"true"_s);
    EXPECT_EQ(store.getBool(u"win_screenshot_hotkey"_s), std::nullopt);
    EXPECT_EQ(store.getStringList(u"none"_s), QStringList());
    EXPECT_EQ(store.getStringList(u"one"_s), QStringList{u"12"_s});
    EXPECT_EQ(store.getStringList(u"two"_s), (QStringList{u"7"_s, u"a,b"_s}));
    EXPECT_EQ(store.getStringList(u"win_screenshot_hotkey"_s), std::nullopt);
    await(store.remove(u"dark_mode"_s));
    EXPECT_EQ(store.getBool(u"dark_mode"_s), std::nullopt);
    await(store.clear());
    EXPECT_EQ(store.getDouble(u"chat_list_pane_width"_s), std::nullopt);
}

TEST(WakeLocks, ThePlatformSwitchFollowsTheSetOfOwners) {
    QList<bool> switches;
    // The switch is noted as soon as the function is called. The task comes from an inner lambda
    // without captures, so its coroutine does not depend on the life of a lambda object.
    MirtWakeLockSet locks([&](bool on) -> QCoro::Task<void> {
        switches.append(on);
        return []() -> QCoro::Task<void> { co_return; }();
    });
    // Each expected list is the whole history so far. It grows just twice: when the first owner
    // enters the empty set and when the last one leaves.
    const std::tuple<QString, bool, QList<bool>> steps[] = {
        {u"meeting"_s, false, {}},  // removing from an empty set: no call
        {u"call"_s, true, {true}},
        {u"call"_s, true, {true}},  // a set, not a count
        {u"meeting"_s, true, {true}},
        {u"call"_s, false, {true}},
        {u"meeting"_s, false, {true, false}},
    };
    for (const auto& [owner, on, expected] : steps) {
        await(locks.set(owner, on));
        EXPECT_EQ(switches, expected) << owner.toStdString() << on;
    }
}

TEST(WakeLocks, AFailedSwitchFailsTheCallButKeepsTheSet) {
    MirtWakeLockSet locks([](bool) -> QCoro::Task<void> {
        return []() -> QCoro::Task<void> {
            // The co_return after the throw is not reached, but it makes the lambda a coroutine,
            // so the error arrives when the task is awaited and not at the call.
            throw MirtError(u"denied"_s);
            co_return;
        }();
    });
    EXPECT_THROW(await(locks.set(u"call"_s, true)), MirtError);
    // The owner stays in the set even though the platform refused.
    EXPECT_TRUE(locks.isHeld());
}

}  // namespace
