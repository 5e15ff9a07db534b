/*
 * Implements the sign-ins of a configured build, each ending in an ID token from the cloud
 * identity service. Passwords go there directly; Google first runs the browser sign-in and then
 * exchanges the resulting Google token there. The coroutines copy the shared pointers they use
 * into locals, so these objects outlive a suspension even if the service is released.
 */
#include "features/auth/data/configured_social_auth_service.h"

#include "features/auth/data/cloud_identity_client.h"
#include "features/auth/data/desktop_oauth_sign_in.h"

using namespace Qt::StringLiterals;

namespace {

QString idTokenOf(const CloudIdentityUser& user) {
    // An accepted sign-in can still come without a token, and callers would otherwise receive an
    // empty string as if it were one.
    if (user.idToken.isEmpty()) throw MirtError(u"無法取得 Firebase ID Token"_s);
    return user.idToken;
}

}  // namespace

ConfiguredSocialAuthService::ConfiguredSocialAuthService(
    std::shared_ptr<CloudIdentityClient> identity, std::shared_ptr<DesktopOAuthSignIn> google)
    : _identity(std::move(identity)), _google(std::move(google)) {}

QCoro::Task<QString> ConfiguredSocialAuthService::signInWithPassword(QString email,
                                                                      QString password) {
    auto identity = _identity;
    auto call = identity->signInWithPassword(std::move(email), std::move(password));
    const CloudIdentityUser user = co_await std::move(call);
    co_return idTokenOf(user);
}

QCoro::Task<QString> ConfiguredSocialAuthService::signInWithApple() {
    throw MirtUnsupportedError(u"此版本未提供 Apple 登入"_s);
    // Never reached, but a co_return makes this a coroutine, so the error is delivered through the
    // task instead of being thrown at the call.
    co_return QString();
}

QCoro::Task<QString> ConfiguredSocialAuthService::signInWithGoogle() {
    auto identity = _identity;
    auto google = _google;
    auto setUp = SocialAuthService::initializeGoogle();
    // The set-up check comes first, so its failure is reported before the null check and before a
    // browser opens.
    co_await std::move(setUp);
    if (!google) throw MirtUnsupportedError(u"此版本未設定 Google 登入"_s);
    auto browser = google->signIn({u"email"_s, u"profile"_s});
    const QString googleIdToken = co_await std::move(browser);
    if (googleIdToken.isEmpty()) {
        throw MirtError(
            u"Google 登入未取得 idToken：請確認 Firebase 已登錄此 App 的 SHA-1，且 google-services.json／GoogleService-Info.plist 含正確的 OAuth client"_s);
    }
    auto exchange = identity->signInWithIdp(u"google.com"_s, googleIdToken);
    const CloudIdentityUser user = co_await std::move(exchange);
    co_return idTokenOf(user);
}

QCoro::Task<void> ConfiguredSocialAuthService::signOut() {
    // Google's browser sign-in keeps no session to end; what remains is the identity service's.
    auto identity = _identity;
    identity->signOut();
    co_return;
}

QCoro::Task<void> ConfiguredSocialAuthService::signOutFirebase() {
    auto identity = _identity;
    identity->signOut();
    co_return;
}
