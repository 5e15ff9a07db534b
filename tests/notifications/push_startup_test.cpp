// Notification start-up in a signed-in container over the development back end, and the push
// registration machinery (built, never created on the desktop) with fake functions on a fake
// clock.
#include "core/network/api_error.h"
#include "core/notifications/push_registrar.h"
#include "core/providers/app_providers.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "features/chat/data/mirt_chat_api.h"
#include "foundation/async/completer.h"
#include "foundation/async/spawn.h"
#include "foundation/channel/method_channel.h"
#include "foundation/errors/mirt_error.h"
#include "features/notifications/mirt_local_notifications.h"
#include "features/notifications/notification_providers.h"
#include "features/notifications/push/mirt_push_registration.h"
#include "features/notifications/startup/mirt_push.h"
#include "platform/notifications/notification_service.h"
#include "platform/preferences/preferences_store.h"
#include "support/dev_team_page_rig.h"
#include "support/fake_platform_adapters.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Covers two halves that share no fixture. The first starts notifications in the rig's container
// with an in-memory notification service, then lets other API clients send and read messages, so
// that what is shown changes through the development server and the session. The second drives the
// push registrar through functions that log each call and can be told to fail or hang, while a
// fake clock decides when retries and time-outs fall due. In both, a test waits for a visible
// effect before its next step, since the work runs in coroutines.
class PushStartupTest : public DevTeamPageRig {
protected:
    PushStartupTest() {
        extraOverrides.push_back(mirtPlatformAdaptersProvider.overrideWithValue(platform.adapters()));
        extraOverrides.push_back(mirtNotificationSinkProvider.overrideWith(
            [this](Ref) -> std::shared_ptr<MirtNotificationSink> {
                // The sink receives a factory rather than a finished service, so server stays null
                // until the sink builds one. The sink owns the service and server merely points at
                // it.
                return std::make_shared<MirtLocalNotifications>([this] {
                    auto s = std::make_unique<InMemoryNotificationService>();
                    server = s.get();
                    return s;
                });
            }));
    }
    void TearDown() override {
        DevTeamPageRig::TearDown();
        // Cleared after the rig is torn down, as the object it pointed to belongs to the sink and
        // not to this fixture.
        server = nullptr;
    }
    void start() {
        // Set before start-up, so the app counts as being in the background and an open room
        // cannot hold its notification back.
        platform.foreground->set(false);
        settled();
        await(MirtPush::start(*container));
        // Start-up has to have built the service before the sign-in, because the tests read server
        // directly from then on.
        ASSERT_TRUE(waitUntil([&] { return server != nullptr; }));
        signInAs(u"ana"_s);
    }
    void mute() {
        // Both stored mute lists are filled, so that the sign-out test can see each of them
        // removed.
        await(preferences->setString(u"mirt_muted_rooms"_s, u"{\"10\":true}"_s));
        await(preferences->setString(u"mirt_buzz_muted_rooms"_s, u"{\"10\":true}"_s));
    }
    // True while either list is left, so waiting for its opposite means waiting for both to go.
    bool muted() const {
        return preferences->value(u"mirt_muted_rooms"_s).has_value() ||
               preferences->value(u"mirt_buzz_muted_rooms"_s).has_value();
    }

    FakePlatform platform;
    InMemoryNotificationService* server = nullptr;
};

TEST_F(PushStartupTest, ARoomReadElsewhereLosesItsNotification) {
    start();
    auto ben = devserver_e2e::apiFor(*dev, clock, u"ben"_s);
    const auto sent = await(ben->send(10, MirtSendBody{.clientMsgId = u"n1"_s, .text = u"會議改到三點"_s}));
    // The notification must be seen first; otherwise the wait for an empty list below would
    // succeed before anything had been shown.
    ASSERT_TRUE(waitUntil([&] { return server->shown.size() == 1; }));
    // ana reads the room on her phone.
    auto phone = devserver_e2e::apiFor(*dev, clock, u"ana"_s);
    // This read goes through a separate client with ana's account, so the app can learn of it from
    // the server alone.
    await(phone->read(10, sent.message.id));
    EXPECT_TRUE(waitUntil([&] { return server->shown.isEmpty(); }));
}

TEST_F(PushStartupTest, LeavingTheSessionClosesEverythingOnce) {
    start();
    auto ben = devserver_e2e::apiFor(*dev, clock, u"ben"_s);
    await(ben->send(20, MirtSendBody{.clientMsgId = u"n2"_s, .text = u"在嗎"_s}));
    ASSERT_TRUE(waitUntil([&] { return server->shown.size() == 1; }));
    mute();
    await(auth()->signOut());
    EXPECT_TRUE(waitUntil([&] { return server->shown.isEmpty() && !muted(); }));
    // Signed out already: a second sign-out closes nothing more.
    await(container->read(mirtNotificationSinkProvider)->showInfo(u"已儲存截圖"_s));
    // The fresh notification is the probe: the list was empty before it, and a second round of
    // closing would take it away.
    ASSERT_EQ(server->shown.size(), 1);
    await(auth()->signOut());
    drainEvents();
    EXPECT_EQ(server->shown.size(), 1);
}

TEST_F(PushStartupTest, AnUnregistrationWithoutARegistrarOnlyNotesIt) {
    MirtPushRegistrarHolder holder;
    auto requesting = holder.requestUnregister(u"tok"_s);
    // With no registrar to wait for, the task is finished as soon as it is returned, and the
    // request remains as a flag.
    EXPECT_TRUE(requesting.isReady());
    EXPECT_TRUE(holder.unregisterRequested());
}

// The registrar with fake functions: what was called, in order.
class PushRegistrarTest : public ::testing::Test {
protected:
    std::shared_ptr<MirtQueuedPushRegistrar> make() {
        MirtQueuedPushRegistrar::Deps d;
        d.tokens = std::make_shared<FixedTokenSource>(this);
        d.registerDevice = [this](QString device) -> QCoro::Task<void> {
            // Logged before the failure is thrown, so calls counts attempts and not successes.
            calls.append(u"register "_s + device);
            if (registerFails) throw MirtError(u"register down"_s);
            co_return;
        };
        d.unregisterWithSession = [this](QString device, QString session) -> QCoro::Task<void> {
            calls.append(u"unregister "_s + device + u" with "_s + session);
            // A set status wins over sessionHangs, as the throw leaves the coroutine before the
            // hang is looked at.
            if (sessionStatus) {
                ApiResponse r;
                r.statusCode = *sessionStatus;
                throw ApiError(ApiErrorKind::badResponse, ApiRequest{}, r, u"HTTP"_s);
            }
            if (sessionHangs) {
                // The copy lives in the coroutine's frame while it is suspended there, until the
                // test completes hang.
                auto held = hang;
                co_await held;
            }
        };
        d.unregisterWithoutSession = [this](QString device) -> QCoro::Task<void> {
            calls.append(u"unregister "_s + device);
            co_return;
        };
        d.pending = pending;
        // Retries and time-outs run on the fixture's clock, so they fall due when a test advances
        // it and not with real time.
        d.clock = &clock;
        auto r = std::make_shared<MirtQueuedPushRegistrar>(std::move(d));
        r->setEnabled(true);
        return r;
    }
    struct FixedTokenSource final : CloudPushTokenSource {
        explicit FixedTokenSource(PushRegistrarTest* t) : CloudPushTokenSource(nullptr), test(t) {}
        // Reads device anew at each call, so a test changes the token, or takes it away, by
        // assigning the member.
        QCoro::Task<std::optional<QString>> getToken() override { co_return test->device; }
        PushRegistrarTest* test;
    };
    // Runs task to its end in the background.
    bool* spawn(QCoro::Task<void> task) {
        auto done = std::make_shared<bool>(false);
        // The fixture keeps its own reference to the flag, which keeps the raw pointer returned
        // below valid after the coroutine has ended.
        dones.push_back(done);
        // The lambda captures nothing and takes both values as parameters. Parameters are kept in
        // the coroutine's frame, while captures would stay in the lambda object, which is gone
        // once this function returns.
        auto run = [](QCoro::Task<void> t, std::shared_ptr<bool> out) -> QCoro::Task<void> {
            co_await std::move(t);
            *out = true;
        };
        mirtSpawn(run(std::move(task), done));
        return done.get();
    }

    ReporterCapture console;
    FakeClock clock;
    std::shared_ptr<InMemoryPreferencesStore> store = std::make_shared<InMemoryPreferencesStore>();
    // Built from store, which must therefore be declared above it: members are initialised in the
    // order of their declaration.
    std::shared_ptr<PrefsPendingUnregisterStore> pending = std::make_shared<PrefsPendingUnregisterStore>(store);
    std::optional<QString> device = u"device-token-1"_s;
    bool registerFails = false;
    std::optional<int> sessionStatus;
    bool sessionHangs = false;
    Completer<void> hang;  // completed by the test that holds a request
    QStringList calls;
    std::vector<std::shared_ptr<bool>> dones;
};

TEST_F(PushRegistrarTest, ARefusedSessionIsRetriedWithoutItAndATokenGoesOnceInARow) {
    auto r = make();
    sessionStatus = 401;
    await(r->unregisterDevice(u"jwt"_s));
    // The 401 answer leads to a second request without the session. That one succeeds, so the
    // token does not end up in the pending list.
    EXPECT_EQ(calls, (QStringList{u"unregister device-token-1 with jwt"_s, u"unregister device-token-1"_s}));
    EXPECT_TRUE(pending->load().isEmpty());
    // The same token again: nothing.
    await(r->unregisterDevice(u"jwt"_s));
    EXPECT_EQ(calls.size(), 2);
    // Another refusal than 401 is a failure: the token waits for a later attempt.
    device = u"device-token-2"_s;
    sessionStatus = 500;
    await(r->unregisterDevice(u"jwt"_s));
    // The list holds the second token alone, since the first was withdrawn successfully and left
    // nothing behind.
    EXPECT_EQ(pending->load(), QStringList{u"device-token-2"_s});
}

TEST_F(PushRegistrarTest, ATimedOutUnregistrationLeavesTheTokenPending) {
    auto r = make();
    sessionHangs = true;
    bool* done = spawn(r->unregisterDevice(u"jwt"_s));
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 1; }));
    // The limit is 3000 ms: at 2999 the task must still be waiting, and the one millisecond after
    // that ends it.
    clock.advance(2'999);
    drainEvents();
    EXPECT_FALSE(*done);
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    // Read from the preferences by key and not through the pending store, which proves that the
    // token was written where the next start can find it.
    EXPECT_EQ(store->value(PrefsPendingUnregisterStore::key).value_or(QVariant()).toStringList(),
              QStringList{u"device-token-1"_s});
    EXPECT_TRUE(console.lines.join(u'\n').contains(u"[Push] 取消推播註冊失敗，下次啟動補送："_s));
    // The report says that the withdrawal failed but must not carry the device token itself.
    EXPECT_FALSE(console.lines.join(u'\n').contains(u"device-token-1"_s));
    // Releases the request that is still held, so its coroutine can finish while the fixture's
    // members exist.
    hang.complete();
    drainEvents();
}

TEST_F(PushRegistrarTest, RegistrationRetriesAtTwoAndFourSecondsThenReportsOnce) {
    auto r = make();
    registerFails = true;
    bool* done = spawn(r->reRegister());
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 1; }));
    // The waits are 2000 ms and then 4000 ms, each counted from the failed attempt before it.
    // Attempts thus fall at 0, 2 and 6 seconds, and both waits are probed one millisecond early.
    clock.advance(1'999);
    drainEvents();
    EXPECT_EQ(calls.size(), 1);
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 2; }));
    clock.advance(3'999);
    drainEvents();
    EXPECT_EQ(calls.size(), 2);
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    EXPECT_EQ(calls.size(), 3);
    EXPECT_EQ(console.lines.join(u'\n').count(u"註冊推播裝置失敗（重試耗盡）"_s), 1);
    // After the third failure no further attempt may be scheduled.
    EXPECT_EQ(clock.pendingTimers(), 0);
    // A registered token is what the next unregistration withdraws, without a fetch.
    registerFails = false;
    device = u"device-token-9"_s;
    await(r->reRegister());
    // The source now has no token to give, so the token named in the last call can only come from
    // the registration before it.
    device.reset();
    // Without a session there is nothing to try first, so the logged call is the plain form
    // without "with".
    await(r->unregisterDevice(std::nullopt));
    EXPECT_EQ(calls.last(), u"unregister device-token-9"_s);
}

TEST(PushTokenErrors, TimeOutsAndKnownServiceFailuresAreExpected) {
    // The parameter is generic so that each error keeps its own type inside the exception pointer;
    // the rule depends on that type.
    const auto expected = [](auto error) { return mirtPushTokenErrorExpected(std::make_exception_ptr(error)); };
    EXPECT_TRUE(expected(MirtTimeoutError(u"slow"_s)));
    EXPECT_TRUE(expected(MethodChannelError(u"SERVICE_NOT_AVAILABLE"_s, u"x"_s)));
    // Here the code says nothing and the message decides, even with more text after the known
    // part.
    EXPECT_TRUE(expected(MethodChannelError(u"unknown"_s, u"apns-token-not-set yet"_s)));
    EXPECT_FALSE(expected(MethodChannelError(u"unknown"_s, u"denied"_s)));
    // The same text in a plain error does not count, as it is neither a time-out nor a channel
    // error.
    EXPECT_FALSE(expected(MirtError(u"SERVICE_NOT_AVAILABLE"_s)));
    EXPECT_FALSE(mirtPushTokenErrorExpected(nullptr));
}

}  // namespace
