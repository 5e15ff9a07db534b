/*
 * Checks sign-in through a cloud identity service, by password and through the browser, and the
 * session built on top of it. A password goes straight to the identity service, which returns an
 * ID token. The browser way first gets a code through a redirect to a loopback listener, trades it
 * for the provider's ID token and hands that to the identity service in exchange for its own. A
 * local HTTP server plays the remote parts and a callback plays the browser. The Google set-up is
 * static state, so whoever installs one also removes it.
 */
#include "session_fixture.h"

#include "core/core_test_support.h"
#include "features/auth/data/cloud_identity_client.h"
#include "features/auth/data/configured_social_auth_service.h"
#include "features/auth/data/desktop_oauth_sign_in.h"
#include "features/auth/providers/sign_in_errors.h"
#include "foundation/async/completer.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/test_http_server.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonObject>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Full paths as the server sees them: the client is given the base /v1/ and adds the rest.
const QString kPasswordPath = u"/v1/accounts:signInWithPassword"_s;
const QString kIdpPath = u"/v1/accounts:signInWithIdp"_s;

// The error shape of the identity service, sent with HTTP status 400. The message is a bare code
// or a code followed by a colon and an explanation.
TestReply identityFailure(const QString& message) {
    return TestReply::json(
        QJsonObject{{u"error"_s, QJsonObject{{u"code"_s, 400}, {u"message"_s, message}}}}, 400);
}

// Returns an empty string when nothing was thrown, so a missing failure shows up in the caller's
// check. Exceptions other than MirtError pass through, and caught is then left as it was.
QString failureText(const std::function<void()>& run, std::exception_ptr* caught = nullptr) {
    try {
        run();
    } catch (const MirtError& e) {
        if (caught) *caught = std::current_exception();
        return e.message();
    }
    return {};
}

// A local identity service and provider: the identity REST calls, an authorization page that
// sends the browser back to the app's loopback listener, and the provider's token endpoint.
class IdentityProvidersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A set-up that succeeds at once replaces the build's own, which throws because the test
        // build has no Google client.
        SocialAuthService::setGoogleSetUp([]() -> QCoro::Task<void> { co_return; });
        identity = std::make_shared<CloudIdentityClient>(u"project-key"_s, server.url(u"/v1/"_s));
        google = std::make_shared<DesktopOAuthSignIn>(
            OAuthClientSettings{server.url(u"/o/auth"_s), server.url(u"/o/token"_s),
                                u"desktop-client"_s, QString()},
            SocialAuthError::Provider::google, clock, [this](const QUrl& url) { browse(url); });
        service = std::make_shared<ConfiguredSocialAuthService>(identity, google);
        // Plays the authorization page: it redirects to the address given in redirect_uri with
        // either a code or an error. OAuth has the state value come back unchanged in both cases,
        // so that the app can match the answer to its request.
        server.on("GET", u"/o/auth"_s, [this](const TestRequest& r) {
            QUrl back(r.query.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded));
            QUrlQuery answer;
            if (userDeclines) {
                answer.addQueryItem(u"error"_s, u"access_denied"_s);
            } else {
                answer.addQueryItem(u"code"_s, u"auth-code"_s);
            }
            answer.addQueryItem(u"state"_s, r.query.queryItemValue(u"state"_s, QUrl::FullyDecoded));
            back.setQuery(answer);
            TestReply redirect;
            redirect.status = 302;
            redirect.headers.append({QByteArray("Location"), back.toEncoded()});
            return redirect;
        });
        server.on("POST", u"/o/token"_s, [this](const TestRequest&) {
            QJsonObject answer{{u"access_token"_s, u"google-access"_s},
                               {u"token_type"_s, u"Bearer"_s},
                               {u"expires_in"_s, 3600}};
            // Clearing googleIdToken gives an answer with an access token but no ID token.
            if (!googleIdToken.isEmpty()) answer.insert(u"id_token"_s, googleIdToken);
            return TestReply::json(answer);
        });
    }
    // The set-up is static and would otherwise carry over into the next test.
    void TearDown() override { SocialAuthService::setGoogleSetUp(nullptr); }
    // The system browser: follows the authorization page's redirect to the loopback listener.
    void browse(const QUrl& url) {
        ++pagesOpened;
        // The network manager follows the redirect by itself, which is what brings the code to the
        // listener. The receiver of a reply has to delete it, here once it has finished.
        auto* reply = browser.get(QNetworkRequest(url));
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    }
    // Reads the first request to the path, so one must have arrived before the call.
    QUrlQuery formOf(const QString& path) const {
        return QUrlQuery(QString::fromUtf8(server.requestsTo(path).first().body));
    }

    ReporterCapture console;
    // Members are destroyed in reverse order, so the clock and the server outlive the services
    // declared after them.
    FakeClock clock;
    TestHttpServer server;
    QNetworkAccessManager browser;
    bool userDeclines = false;
    QString googleIdToken = u"google-id-token"_s;
    int pagesOpened = 0;
    std::shared_ptr<CloudIdentityClient> identity;
    std::shared_ptr<DesktopOAuthSignIn> google;
    std::shared_ptr<ConfiguredSocialAuthService> service;
};

TEST_F(IdentityProvidersTest, PasswordSignInSendsTheCredentialsWithTheProjectKey) {
    server.enqueue("POST", kPasswordPath, TestReply::json(QJsonObject{{u"idToken"_s, u"cloud-id"_s}}));
    EXPECT_EQ(await(service->signInWithPassword(u"mei@example.com"_s, u" pw secret "_s)), u"cloud-id"_s);
    const auto request = server.requestsTo(kPasswordPath).first();
    EXPECT_EQ(request.query.queryItemValue(u"key"_s), u"project-key"_s);
    // The blanks in and around the password belong to it and have to arrive unchanged.
    EXPECT_EQ(request.json().toObject(),
              (QJsonObject{{u"email"_s, u"mei@example.com"_s}, {u"password"_s, u" pw secret "_s},
                           {u"returnSecureToken"_s, true}}));
}

TEST_F(IdentityProvidersTest, SignOutForgetsTheSignedInUser) {
    // Each way of signing out gets a sign-in of its own, since the first pass leaves no user
    // behind.
    for (const bool firebaseOnly : {false, true}) {
        server.enqueue("POST", kPasswordPath, TestReply::json(QJsonObject{{u"idToken"_s, u"cloud-id"_s}}));
        await(service->signInWithPassword(u"mei@example.com"_s, u"pw"_s));
        EXPECT_TRUE(identity->hasCurrentUser());
        await(firebaseOnly ? service->signOutFirebase() : service->signOut());
        EXPECT_FALSE(identity->hasCurrentUser());
    }
    EXPECT_TRUE(console.lines.isEmpty());
}

TEST_F(IdentityProvidersTest, IdentityFailuresBecomeTheBadPasswordTextsWithoutTheSecret) {
    struct Case {
        TestReply reply;
        std::optional<QString> text;
    };
    // The code decides, not the explanation after the colon. Other codes and a 500 have no
    // password text: passwordFailureMessage() returns nullopt, and its caller needs another text.
    const QList<Case> cases = {
        {identityFailure(u"INVALID_PASSWORD"_s), u"帳號或密碼錯誤"_s},
        {identityFailure(u"EMAIL_NOT_FOUND"_s), u"帳號或密碼錯誤"_s},
        {identityFailure(u"INVALID_LOGIN_CREDENTIALS"_s), u"帳號或密碼錯誤"_s},
        {identityFailure(u"USER_DISABLED : The user account has been disabled."_s), u"此帳號已停用"_s},
        {identityFailure(u"TOO_MANY_ATTEMPTS_TRY_LATER : Access blocked."_s), u"嘗試次數過多，請稍後再試"_s},
        {identityFailure(u"OPERATION_NOT_ALLOWED"_s), std::nullopt},
        {TestReply::error(500, u"down"_s), std::nullopt},
    };
    for (const auto& c : cases) {
        server.enqueue("POST", kPasswordPath, c.reply);
        std::exception_ptr error;
        const QString message = failureText(
            [&] { await(service->signInWithPassword(u"mei@example.com"_s, u"pw-secret"_s)); }, &error);
        EXPECT_EQ(SocialAuthService::passwordFailureMessage(error), c.text) << message.toStdString();
        EXPECT_FALSE(message.contains(u"pw-secret"_s));
    }
    // A successful HTTP status is not enough: without a usable token the sign-in fails with a text
    // of its own.
    server.enqueue("POST", kPasswordPath, TestReply::json(QJsonObject{{u"idToken"_s, u""_s}}));
    EXPECT_EQ(failureText([&] { await(service->signInWithPassword(u"a@b.c"_s, u"pw"_s)); }),
              u"無法取得 Firebase ID Token"_s);
    EXPECT_TRUE(console.lines.isEmpty());
}

TEST_F(IdentityProvidersTest, AnUnreachableServiceIsTheNetworkFailureText) {
    // Port 1 of the loopback address is expected to refuse the connection. The second argument
    // leaves out the browser sign-in, so signInWithGoogle() reports itself as unsupported and not
    // as a network failure.
    auto unreachable = std::make_shared<ConfiguredSocialAuthService>(
        std::make_shared<CloudIdentityClient>(u"k"_s, QUrl(u"http://127.0.0.1:1/v1/"_s)), nullptr);
    std::exception_ptr error;
    failureText([&] { await(unreachable->signInWithPassword(u"a@b.c"_s, u"pw"_s)); }, &error);
    EXPECT_EQ(SocialAuthService::passwordFailureMessage(error), u"網路連線失敗，請稍後再試"_s);
    EXPECT_THROW(await(unreachable->signInWithGoogle()), MirtUnsupportedError);
}

TEST_F(IdentityProvidersTest, GoogleSignsInThroughTheBrowserAndExchangesItsIdToken) {
    server.enqueue("POST", kIdpPath, TestReply::json(QJsonObject{{u"idToken"_s, u"cloud-id"_s}}));
    // Two tokens are at work: google-id-token comes from the token endpoint and goes to the
    // identity service, which answers with cloud-id, the result of the sign-in.
    EXPECT_EQ(await(service->signInWithGoogle()), u"cloud-id"_s);
    EXPECT_EQ(pagesOpened, 1);

    const TestRequest page = server.requestsTo(u"/o/auth"_s).first();
    EXPECT_EQ(page.query.queryItemValue(u"client_id"_s), u"desktop-client"_s);
    EXPECT_EQ(page.query.queryItemValue(u"scope"_s, QUrl::FullyDecoded), u"email profile"_s);
    const QUrl back(page.query.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded));
    EXPECT_EQ(back.host(), u"127.0.0.1"_s);
    // The code goes back with the verifier whose hash the page was given.
    const QUrlQuery exchange = formOf(u"/o/token"_s);
    EXPECT_EQ(exchange.queryItemValue(u"code"_s), u"auth-code"_s);
    const QByteArray verifier = exchange.queryItemValue(u"code_verifier"_s, QUrl::FullyDecoded).toLatin1();
    ASSERT_EQ(verifier.size(), 64);
    EXPECT_EQ(page.query.queryItemValue(u"code_challenge_method"_s), u"S256"_s);
    // The challenge is the SHA-256 hash of the verifier in URL-safe base64 without padding, so 32
    // bytes become 43 characters. A token endpoint can hash the verifier it receives and compare,
    // which ties the exchange to the app that opened the page.
    EXPECT_EQ(page.query.queryItemValue(u"code_challenge"_s, QUrl::FullyDecoded).toLatin1(),
              QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                  .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));

    const auto idp = server.requestsTo(kIdpPath).first().json().toObject();
    // postBody is a form-encoded string inside the JSON, so it needs a parse of its own.
    const QUrlQuery credential(idp.value(u"postBody"_s).toString());
    EXPECT_EQ(credential.queryItemValue(u"providerId"_s), u"google.com"_s);
    EXPECT_EQ(credential.queryItemValue(u"id_token"_s), u"google-id-token"_s);
}

TEST_F(IdentityProvidersTest, AGoogleAnswerWithoutAnIdTokenIsAStateError) {
    googleIdToken.clear();
    EXPECT_TRUE(failureText([&] { await(service->signInWithGoogle()); }).startsWith(u"Google 登入未取得 idToken："_s));
    // The sign-in has to fail before the identity service is asked, since there is no token to
    // hand over.
    EXPECT_TRUE(server.requestsTo(kIdpPath).isEmpty());
}

TEST_F(IdentityProvidersTest, ARefusedCodeExchangeFailsTheSignIn) {
    // A queued answer goes before the standing one from SetUp(), so this exchange is refused.
    server.enqueue("POST", u"/o/token"_s, TestReply::json(QJsonObject{{u"error"_s, u"invalid_grant"_s}}, 400));
    std::exception_ptr error;
    const QString text = failureText([&] { await(service->signInWithGoogle(), 3000); }, &error);
    EXPECT_FALSE(text.isEmpty());
    // The user did not decline here, so the failure must not pass for a cancellation.
    EXPECT_FALSE(SocialAuthService::isUserCanceled(error));
    EXPECT_TRUE(server.requestsTo(kIdpPath).isEmpty());
}

TEST_F(IdentityProvidersTest, ADeclinedOrAbandonedBrowserSignInIsACancellation) {
    userDeclines = true;
    std::exception_ptr error;
    failureText([&] { await(service->signInWithGoogle()); }, &error);
    EXPECT_TRUE(SocialAuthService::isUserCanceled(error));

    // This browser callback does nothing, so no answer reaches the listener and the time limit
    // alone ends the sign-in.
    auto abandoned = std::make_shared<DesktopOAuthSignIn>(
        OAuthClientSettings{server.url(u"/o/auth"_s), server.url(u"/o/token"_s), u"c"_s, QString()},
        SocialAuthError::Provider::google, clock, [](const QUrl&) {});
    std::exception_ptr timedOut;
    bool done = false;
    auto run = [](std::shared_ptr<DesktopOAuthSignIn> s, std::exception_ptr* out, bool* flag) -> QCoro::Task<void> {
        try {
            auto signIn = s->signIn(QStringList{u"email"_s});
            co_await std::move(signIn);
        } catch (...) {
            *out = std::current_exception();
        }
        *flag = true;
    };
    auto task = run(abandoned, &timedOut, &done);
    // Stopping one millisecond short checks the limit from both sides: the sign-in is still open
    // here, and the next millisecond ends it as a cancellation.
    clock.advance(DesktopOAuthSignIn::browserTimeoutMs - 1);
    // Its bound still waits, due in the last millisecond: the browser was not given up early.
    EXPECT_EQ(clock.nextDueInMs(), 1);
    EXPECT_FALSE(done);
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(SocialAuthService::isUserCanceled(timedOut));
    EXPECT_TRUE(server.requestsTo(kIdpPath).isEmpty());
}

TEST(GoogleSetUp, IsSharedWhileItRunsAndOnceDoneButAFailureIsForgotten) {
    int runs = 0;
    Completer<void> pending;
    // Returns the pending future, so the set-up stays unfinished until pending.complete(). In that
    // time the second call has to join the first instead of starting another run.
    SocialAuthService::setGoogleSetUp([&runs, &pending]() -> QCoro::Task<void> {
        ++runs;
        return pending.future();
    });
    auto first = SocialAuthService::initializeGoogle();
    auto second = SocialAuthService::initializeGoogle();
    EXPECT_EQ(runs, 1);
    pending.complete();
    await(std::move(first));
    await(std::move(second));
    // The finished set-up is remembered, so a later call does not run it again.
    await(SocialAuthService::initializeGoogle());
    EXPECT_EQ(runs, 1);

    int failures = 0;
    // Installing a set-up also drops the remembered success; otherwise the calls below would
    // return without running this one.
    SocialAuthService::setGoogleSetUp([&failures]() -> QCoro::Task<void> {
        ++failures;
        throw MirtError(u"no client"_s);
        // Not reached, but its presence makes the lambda a coroutine: the exception is kept in the
        // task and comes out at the await, not from the call itself.
        co_return;
    });
    EXPECT_THROW(await(SocialAuthService::initializeGoogle()), MirtError);
    EXPECT_THROW(await(SocialAuthService::initializeGoogle()), MirtError);
    EXPECT_EQ(failures, 2);  // each call after a failure starts again
    // Null brings back the build's own set-up, which is also the state left for later tests.
    SocialAuthService::setGoogleSetUp(nullptr);
    // The build's own set-up needs its Google client, which the test build has not.
    EXPECT_THROW(await(SocialAuthService::initializeGoogle()), MirtUnsupportedError);
}

// The session over the configured providers: the identity service and the back end on one
// loopback server.
class PasswordSessionTest : public SessionFixture {
protected:
    void SetUp() override {
        // Added before the base SetUp(), like the overrides of the search tests. The lambda runs
        // when the provider is built and points the identity client at the fixture's server.
        extraOverrides.push_back(socialAuthServiceProvider.overrideWith(
            [this](Ref) -> std::shared_ptr<SocialAuthService> {
                return std::make_shared<ConfiguredSocialAuthService>(
                    std::make_shared<CloudIdentityClient>(u"project-key"_s, server.url(u"/v1/"_s)),
                    nullptr);
            }));
        SessionFixture::SetUp();
        // Lets the session's start finish as signed out, so that it cannot overlap with the
        // sign-in under test.
        settled();
    }
};

TEST_F(PasswordSessionTest, APasswordSignInExchangesTheIdTokenForASession) {
    // One answer for each step: the password gives an ID token, the ID token a session token, and
    // the session token the profile.
    server.enqueue("POST", kPasswordPath, TestReply::json(QJsonObject{{u"idToken"_s, u"cloud-id"_s}}));
    server.enqueue("POST", u"/api/auth/firebase/mobile"_s,
                   TestReply::data(QJsonObject{{u"token"_s, u"tok-session"_s}}));
    server.enqueue("GET", u"/api/mirt/me"_s, TestReply::data(meJson()));
    await(auth()->signInWithPassword(u"  mei@example.com "_s, u"pw-secret"_s));
    EXPECT_TRUE(container->read(authProvider).value().isAuthenticated());
    // The email loses the blanks around it on the way, unlike the password in the service test
    // above.
    EXPECT_EQ(server.requestsTo(kPasswordPath).first().json().toObject().value(u"email"_s),
              u"mei@example.com"_s);
    EXPECT_EQ(server.requestsTo(u"/api/auth/firebase/mobile"_s).first().json().toObject(),
              (QJsonObject{{u"idToken"_s, u"cloud-id"_s}}));
    // What is stored is the back end's session token, not the identity service's cloud-id.
    EXPECT_EQ(tokens->token, u"tok-session"_s);
}

TEST_F(PasswordSessionTest, AWrongPasswordShowsItsTextAndLogsNoSecret) {
    server.enqueue("POST", kPasswordPath, identityFailure(u"INVALID_PASSWORD"_s));
    // Stays empty if nothing is thrown, so the comparison below fails in that case too.
    QString shown;
    try {
        await(auth()->signInWithPassword(u"mei@example.com"_s, u"pw-secret"_s));
    } catch (const SignInFailure& failure) {
        shown = failure.message();
    }
    EXPECT_EQ(shown, u"帳號或密碼錯誤"_s);
    EXPECT_TRUE(container->read(authProvider).value().isUnauthenticated());
    // The sign-in stops at the refused password, before any exchange with the back end.
    EXPECT_TRUE(server.requestsTo(u"/api/auth/firebase/mobile"_s).isEmpty());
    for (const auto& line : console.lines) EXPECT_FALSE(line.contains(u"pw-secret"_s)) << line.toStdString();
}

}  // namespace
