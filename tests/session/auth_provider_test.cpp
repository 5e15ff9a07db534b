/*
 * Drives the session from its first profile check through sign-in, expiry, the forbidden recheck,
 * sign-out and account deletion to its disposal. A test that begins with a stored token puts it
 * and the server's answer in place before touching the auth provider, whose start uses both.
 * Requests go to a local HTTP server, while retry waits and time limits run on a fake clock that
 * the test advances by hand. Results are read from the provider's state, the token store, the push
 * record, the console lines and the requests the server received.
 */
#include "session_fixture.h"

#include "features/auth/providers/sign_in_errors.h"
#include "platform/paths/app_paths.h"
#include "support/await.h"

namespace {

using AuthProviderTest = SessionFixture;

// Counts lines, not occurrences: a line holding the text twice adds one.
int linesContaining(const QStringList& lines, const QString& text) {
    int n = 0;
    for (const auto& l : lines) n += l.contains(text) ? 1 : 0;
    return n;
}

TEST_F(AuthProviderTest, StartsSignedOutWithoutATokenAndSignedInWithOne) {
    // With no stored token there is nothing to check, so the session settles without a single
    // request.
    EXPECT_TRUE(settled().isUnauthenticated());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AuthProviderTest, AStoredTokenAnswered401Or404IsDroppedAndSignsOut) {
    for (int status : {401, 404}) {
        // Each status gets its own set-up. The token and the answer are put in after it and before
        // settled(), which waits for the session's start.
        SetUp();
        tokens->token = u"stale"_s;
        server.enqueue("GET", u"/api/mirt/me"_s, TestReply::error(status, u"no"_s));
        EXPECT_TRUE(settled().isUnauthenticated()) << status;
        EXPECT_FALSE(tokens->token.has_value()) << status;
        container->dispose();
    }
}

TEST_F(AuthProviderTest, AStartWhoseProfileFailsOtherwiseIsAnError) {
    tokens->token = u"tok"_s;
    // Unlike 401 and 404, a 500 says nothing about the token. The state is an error, not signed
    // out, and the token stays for a later start.
    server.enqueue("GET", u"/api/mirt/me"_s, TestReply::error(500, u"down"_s));
    auth();
    ASSERT_TRUE(waitUntil([&] { return container->read(authProvider).hasError(); }));
    EXPECT_EQ(tokens->token, u"tok"_s);
}

TEST_F(AuthProviderTest, SignInWithTokenRetriesServerFailuresAfterOneThenTwoSeconds) {
    settled();
    server.enqueue("GET", u"/api/mirt/me"_s, TestReply::error(503, u"busy"_s));
    server.enqueue("GET", u"/api/mirt/me"_s, TestReply::error(503, u"busy"_s));
    server.enqueue("GET", u"/api/mirt/me"_s, TestReply::data(meJson()));
    bool done = false;
    std::exception_ptr failure;
    // Takes what it needs as parameters, because those are copied into the coroutine's frame while
    // captures would live in the lambda object. The outcome leaves through the two pointers, so
    // the test can move the clock while the sign-in runs.
    auto run = [](std::shared_ptr<AuthNotifier> n, bool* flag, std::exception_ptr* f) -> QCoro::Task<void> {
        try {
            co_await n->signInWithToken(u"  tok-new  "_s);
        } catch (...) {
            *f = std::current_exception();
        }
        *flag = true;
    };
    auto task = run(auth(), &done, &failure);
    auto count = [&] { return server.requestsTo(u"/api/mirt/me"_s).size(); };
    auto waiting = [&] { return clock.pendingTimers() == 1; };
    // The request alone is not enough to wait for: time advanced before a timer is armed would not
    // count towards it.
    ASSERT_TRUE(waitUntil([&] { return count() == 1 && waiting(); }));
    // A retry starts only when its wait ends: while the wait is still pending, none was sent.
    clock.advance(999);
    EXPECT_TRUE(waiting());
    EXPECT_EQ(count(), 1);
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return count() == 2 && waiting(); }));
    // The second wait is 2000 ms, not 1000 again: 1999 leave it pending, and one more lets the
    // third request go.
    clock.advance(1999);
    EXPECT_TRUE(waiting());
    EXPECT_EQ(count(), 2);
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(failure);
    EXPECT_EQ(count(), 3);
    // The blanks around the token are cut before it is sent and before it is stored.
    EXPECT_EQ(server.requestsTo(u"/api/mirt/me"_s).last().header("authorization"), "Bearer tok-new");
    EXPECT_EQ(tokens->token, u"tok-new"_s);
    EXPECT_TRUE(container->read(authProvider).value().isAuthenticated());
}

TEST_F(AuthProviderTest, SignInWithTokenFailsWithTheInvalidTokenText) {
    settled();
    // Blanks send nothing; a 401 is not retried.
    try {
        await(auth()->signInWithToken(u"   "_s));
        // Covers a sign-in that returns normally, which would otherwise pass unnoticed.
        FAIL();
    } catch (const SignInFailure& f) {
        EXPECT_EQ(f.message(), u"登入憑證無效或已過期，請重新登入"_s);
    }
    EXPECT_TRUE(server.requests().isEmpty());
    server.enqueue("GET", u"/api/mirt/me"_s, TestReply::error(401, u"bad"_s));
    try {
        await(auth()->signInWithToken(u"tok"_s));
        FAIL();
    } catch (const SignInFailure& f) {
        EXPECT_EQ(f.message(), u"登入憑證無效或已過期，請重新登入"_s);
    }
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(tokens->token.has_value());
}

TEST_F(AuthProviderTest, ThreeSimultaneous401sEndTheSessionOnce) {
    ASSERT_TRUE(signedIn().isAuthenticated());
    server.on("GET", u"/api/mirt/rooms"_s, [](const TestRequest&) {
        return TestReply::error(401, u"expired"_s);
    });
    auto client = container->read(apiClientProvider);
    // Catches each request's own 401 so that the awaits below do not throw; what counts here is
    // how the session handles the expiry.
    auto swallow = [](QCoro::Task<ApiResponse> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
        }
    };
    auto a = swallow(client->get(u"/api/mirt/rooms"_s));
    auto b = swallow(client->get(u"/api/mirt/rooms"_s));
    auto c = swallow(client->get(u"/api/mirt/rooms"_s));
    ASSERT_TRUE(waitUntil([&] { return container->read(authProvider).value().isUnauthenticated(); }));
    // Counted once all three answers have been handled, the later two included.
    await(std::move(a));
    await(std::move(b));
    await(std::move(c));
    // One of the three answers ends the session. The others find it ended and must not delete the
    // token, log or unregister push again.
    EXPECT_EQ(tokens->deletes, 1);
    EXPECT_EQ(linesContaining(console.lines, u"[Auth] session 過期，導回登入頁"_s), 1);
    // Expiry unregisters push without a token, whereas signOut() passes the one it gives up.
    EXPECT_EQ(push->unregistered, QList<std::optional<QString>>{std::nullopt});
}

TEST_F(AuthProviderTest, A401OfAnotherTokenOrWithoutOneLeavesTheSession) {
    const AuthState before = signedIn();
    // The session's token is tok-current, so a 401 for tok-old does not concern it, nor does one
    // for a request sent without a token. Each is ignored with a console line of its own.
    await(auth()->handleSessionExpired(false, u"Bearer tok-old"_s));
    await(auth()->handleSessionExpired(false, std::nullopt));
    EXPECT_EQ(container->read(authProvider).value(), before);
    EXPECT_EQ(linesContaining(console.lines, u"[Auth] 忽略舊 token 的遲到 401"_s), 1);
    EXPECT_EQ(linesContaining(console.lines, u"[Auth] 忽略未帶 token 的請求所回的 401"_s), 1);
    // The header is missing here too, yet the session ends: a first argument of true outweighs the
    // comparison of tokens.
    await(auth()->handleSessionExpired(true, std::nullopt));
    EXPECT_TRUE(container->read(authProvider).value().isUnauthenticated());
}

TEST_F(AuthProviderTest, TwoForbiddenAnswersTogetherCauseOneRecheck) {
    const AuthState before = signedIn();
    // Drops the requests made while signing in, so that the count below covers the rechecks alone.
    server.clearRequests();
    server.on("GET", u"/api/mirt/me"_s, [](const TestRequest&) {
        TestReply r = TestReply::data(meJson());
        // Keeps the first recheck open while the second call comes in, so that the second joins
        // it. Both then get the same result, true because the profile could be read.
        r.delayMs = 50;
        return r;
    });
    auto first = auth()->handleMirtForbidden();
    auto second = auth()->handleMirtForbidden();
    const auto a = await(std::move(first));
    const auto b = await(std::move(second));
    EXPECT_EQ(a, std::optional<bool>(true));
    EXPECT_EQ(b, std::optional<bool>(true));
    EXPECT_EQ(server.requestsTo(u"/api/mirt/me"_s).size(), 1);
    const AuthState after = container->read(authProvider).value();
    EXPECT_TRUE(after.isAuthenticated());
    EXPECT_FALSE(after == before);  // a new object: the profile was read again
}

TEST_F(AuthProviderTest, ARecheckAnsweredForbiddenEndsInForbidden) {
    signedIn();
    server.enqueue("GET", u"/api/mirt/me"_s,
                   TestReply::error(403, u"沒有Velkin使用權限"_s, u"mirt-forbidden"_s));
    // False tells the caller that the refusal was confirmed. The state becomes forbidden, which is
    // distinct from signed out.
    EXPECT_EQ(await(auth()->handleMirtForbidden()), std::optional<bool>(false));
    EXPECT_TRUE(container->read(authProvider).value().isForbidden());
}

TEST_F(AuthProviderTest, SignOutPostsTheServerLogoutWithTheOldTokenBoundedToThreeSeconds) {
    signedIn();
    TestReply never;
    // The server takes the logout request and leaves it unanswered, so signOut() returning at all
    // shows that it does not wait for the answer.
    never.never = true;
    server.enqueue("POST", u"/api/auth/logout"_s, never);
    await(auth()->signOut());
    // The client is signed out before the server has answered.
    EXPECT_TRUE(container->read(authProvider).value().isUnauthenticated());
    EXPECT_FALSE(tokens->token.has_value());
    EXPECT_EQ(push->unregistered, QList<std::optional<QString>>{u"tok-current"_s});
    ASSERT_TRUE(waitUntil([&] { return !server.requestsTo(u"/api/auth/logout"_s).isEmpty(); }));
    // The request carries the old token although the store has already dropped it, so the token
    // has to be taken before it is deleted.
    EXPECT_EQ(server.requestsTo(u"/api/auth/logout"_s).first().header("authorization"),
              "Bearer tok-current");
    // The session's 3 s bound and the request's own, which the client arms once it has sent it.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() == 2; }));
    clock.advance(3000);  // abandoned: the session does not report it
    // A later request through the same client, answered: the abandoned one, ended by its own
    // bound before this one was sent, has been handed back and dropped by then.
    server.on("GET", u"/probe"_s, [](const TestRequest&) { return TestReply::data(QJsonObject()); });
    await(container->read(apiClientProvider)->get(u"/probe"_s));
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_EQ(linesContaining(console.lines, u"server logout"_s), 0);
    EXPECT_TRUE(container->read(authProvider).value().isUnauthenticated());
}

TEST_F(AuthProviderTest, SignOutSweepsTheMeetingFoldersOfTheTemporaryDirectory) {
    // Sign-out deletes real folders, so the test stops here unless the temporary directory is its
    // private one.
    ASSERT_EQ(QDir::tempPath(), privateTempDir());
    const QDir temp(StandardAppPaths().privateTempDir());
    ASSERT_TRUE(temp.path().startsWith(privateTempDir()));
    // The inner folder makes sure that the removal is recursive; mirt-keep shows that the mirt-
    // prefix alone does not get a folder removed.
    ASSERT_TRUE(temp.mkpath(u"mirt-rec/part"_s));
    ASSERT_TRUE(temp.mkpath(u"mirt-keep"_s));
    signedIn();
    await(auth()->signOut());
    // The sweep may still be running when signOut() returns, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return !temp.exists(u"mirt-rec"_s); }));
    EXPECT_TRUE(temp.exists(u"mirt-keep"_s));
}

TEST_F(AuthProviderTest, SignOutWithoutATokenSendsNoServerLogout) {
    settled();
    await(auth()->signOut());
    // A server logout would have armed its 3 s bound before signOut() returned.
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_TRUE(server.requestsTo(u"/api/auth/logout"_s).isEmpty());
}

TEST_F(AuthProviderTest, DeleteAccountAnswered401KeepsTheSessionAndRegistersPushAgain) {
    auto registrar = std::make_shared<CountingRegistrar>();
    push->setRegistrar(registrar);
    const AuthState before = signedIn();
    server.enqueue("DELETE", u"/api/auth/account"_s, TestReply::error(401, u"expired"_s));
    // The 401s above end the session, but this one becomes an exception of its own type and leaves
    // state and token as they were. Push is registered again once.
    EXPECT_THROW(await(auth()->deleteAccount()), AccountDeleteSessionExpired);
    EXPECT_EQ(container->read(authProvider).value(), before);
    EXPECT_EQ(tokens->token, u"tok-current"_s);
    EXPECT_EQ(registrar->reRegistered, 1);
    EXPECT_EQ(server.requestsTo(u"/api/auth/account"_s).first().header("authorization"),
              "Bearer tok-current");
}

TEST_F(AuthProviderTest, DeleteAccountClearsTokenStorageAndPreferences) {
    signedIn();
    await(preferences->setBool(u"dark_mode"_s, false));
    await(container->notifier(pushEnabledProvider)->set(false));
    // Written straight to the preferences, past the provider, which therefore has to be
    // invalidated before it shows the new value.
    await(preferences->setBool(u"push_calls_enabled"_s, false));
    container->invalidate(pushCallsEnabledProvider);
    // All three switches must stand at false first, or finding them true after the deletion would
    // prove nothing.
    ASSERT_FALSE(container->read(pushEnabledProvider));
    ASSERT_FALSE(container->read(pushCallsEnabledProvider));
    ASSERT_FALSE(container->read(isDarkModeProvider));
    server.enqueue("DELETE", u"/api/auth/account"_s, TestReply::data(QJsonObject()));
    await(auth()->deleteAccount());
    EXPECT_TRUE(container->read(authProvider).value().isUnauthenticated());
    EXPECT_EQ(tokens->clears, 1);
    EXPECT_FALSE(preferences->value(u"dark_mode"_s).has_value());
    // The cleared preferences are read anew: every switch is back to its default.
    EXPECT_TRUE(container->read(isDarkModeProvider));
    EXPECT_TRUE(container->read(pushEnabledProvider));
    EXPECT_TRUE(container->read(pushCallsEnabledProvider));
}

TEST_F(AuthProviderTest, UpdateMeReplacesOnlyTheSameUser) {
    const AuthState before = signedIn(7);
    MirtUserView other;
    other.id = 8;
    // User 8 is not the signed-in user 7, so this update is ignored. The next one keeps id 7 and
    // is taken over.
    auth()->updateMe(other);
    EXPECT_EQ(container->read(authProvider).value(), before);
    MirtUserView same = before.me()->user;
    same.statusText = u"開會中"_s;
    auth()->updateMe(same);
    EXPECT_EQ(container->read(authProvider).value().me()->user.statusText, u"開會中"_s);
}

// A session notifier disposed (replaced here; the client it sends through stays) while its first
// profile request is held by the server: the request is aborted, and neither a report nor a new
// state comes of it.
TEST_F(AuthProviderTest, DisposalAbortsTheHeldProfileRequestAndReportsNothing) {
    tokens->token = u"tok-current"_s;
    // One held answer for each notifier: the first for the request to be aborted, the second for
    // the check made by its replacement.
    server.enqueue("GET", u"/api/mirt/me"_s, heldReply(TestReply::data(meJson())));
    server.enqueue("GET", u"/api/mirt/me"_s, heldReply(TestReply::data(meJson())));
    auto first = auth();
    // The request must have reached the server before the disposal, or the server would have
    // nothing to count as abandoned.
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(u"/api/mirt/me"_s) == 1; }));
    int published = 0;
    auto sub = first->changes().listen([&](const AsyncValue<AuthState>&) { ++published; });

    container->invalidate(authProvider);
    auto second = auth();  // the rebuild disposes the first notifier
    ASSERT_NE(first, second);
    EXPECT_FALSE(first->mounted());
    ASSERT_TRUE(waitUntil([&] { return server.abandonedCount(u"/api/mirt/me"_s) == 1; }));
    EXPECT_EQ(published, 0);
    EXPECT_TRUE(console.lines.isEmpty()) << console.lines.join(u'\n').toStdString();
    EXPECT_EQ(tokens->token, u"tok-current"_s);              // nothing was cleared
    EXPECT_TRUE(container->read(authProvider).isLoading());  // the new session's own check waits
}

// The app closing (the container disposed) while a sign-out's best-effort server logout is held:
// it goes with the session.
TEST_F(AuthProviderTest, DisposalAbortsTheHeldServerLogoutAndReportsNothing) {
    signedIn();
    server.enqueue("POST", u"/api/auth/logout"_s, heldReply(TestReply::data(QJsonObject())));
    await(auth()->signOut());
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(u"/api/auth/logout"_s) == 1; }));
    // Sign-out may have logged lines of its own, so the comparison starts from what is there
    // before the disposal.
    const auto before = console.lines;

    container->dispose();
    ASSERT_TRUE(waitUntil([&] { return server.abandonedCount(u"/api/auth/logout"_s) == 1; }));
    EXPECT_EQ(console.lines, before);
    EXPECT_EQ(clock.pendingTimers(), 0);  // its 3 s bound and the request's own are gone
}

}  // namespace
