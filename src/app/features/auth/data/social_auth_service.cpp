/*
 * Holds what the sign-in services share and picks the service a build gets. The provider at the
 * end returns the configured service or one that refuses each sign-in. Google set-up runs through
 * one process-wide state, so concurrent callers await the same attempt. The failure helpers take
 * an exception pointer, look for a SocialAuthError inside and judge it by provider and code, so
 * other errors fall through as neither a known message nor a cancellation.
 */
#include "features/auth/data/social_auth_service.h"

#include "core/config/app_config.h"
#include "core/utils/error_reporter.h"
#include "features/auth/data/cloud_identity_client.h"
#include "features/auth/data/configured_social_auth_service.h"
#include "features/auth/data/desktop_oauth_sign_in.h"
#include "core/providers/app_providers.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/spawn.h"
#include "foundation/clock/mirt_clock.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QRandomGenerator>

using namespace Qt::StringLiterals;

SocialAuthError::SocialAuthError(Provider provider, QString code, QString message)
    : MirtError(std::move(message)), _provider(provider), _code(std::move(code)) {}

namespace {

const SocialAuthError* asSocialAuthError(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined behaviour, so it is answered before the try.
    if (!error) return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const SocialAuthError& e) {
        return &e;  // lives in the exception object that error keeps alive
    } catch (...) {
    }
    return nullptr;
}

}  // namespace

namespace {

QCoro::Task<void> buildGoogleSetUp() {
    // Desktop sign-in goes through the browser: its set-up needs only the build's client.
    if (AppConfig::cloudOptions().googleClientId.isEmpty()) {
        throw MirtUnsupportedError(u"此版本未設定 Google 登入用戶端"_s);
    }
    co_return;
}

// run starts an attempt; shared is the attempt under way or the one that succeeded, and is invalid
// before the first call and after a failure.
struct GoogleSetUp {
    std::function<QCoro::Task<void>()> run = &buildGoogleSetUp;
    SharedTask<void> shared;
};

GoogleSetUp& googleSetUp() {
    static GoogleSetUp state;
    return state;
}

}  // namespace

QCoro::Task<void> SocialAuthService::initializeGoogle() {
    auto& state = googleSetUp();
    // A successful attempt stays stored, so later calls complete from it without running the
    // set-up again.
    if (!state.shared.isValid()) state.shared = SharedTask<void>(state.run());
    // The local copy keeps this attempt identifiable after the wait, when the stored one may have
    // been replaced by a retry or by setGoogleSetUp.
    const SharedTask<void> shared = state.shared;
    std::exception_ptr failure;
    try {
        auto wait = shared.get();
        co_await std::move(wait);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // Example: A and B wait on one failing attempt. A clears it and C starts another before B
    // resumes; B's comparison then fails, and C's attempt stays in place.
    if (googleSetUp().shared == shared) googleSetUp().shared = {};  // not a newer attempt
    std::rethrow_exception(failure);
}

void SocialAuthService::setGoogleSetUp(std::function<QCoro::Task<void>()> setUp) {
    if (!setUp) setUp = &buildGoogleSetUp;
    // Replaces the stored attempt along with the function, so the next initializeGoogle runs the
    // new set-up even after an earlier success. An empty function restores the build's own check.
    googleSetUp() = GoogleSetUp{std::move(setUp), {}};
}

std::optional<QString> SocialAuthService::passwordFailureMessage(const std::exception_ptr& error) {
    const auto* e = asSocialAuthError(error);
    if (!e || e->provider() != SocialAuthError::Provider::cloudIdentity) return std::nullopt;
    const QString& code = e->code();
    // These four share one message, so the text does not reveal whether the address or the
    // password was wrong. A code matched nowhere below, such as "internal-error", returns none and
    // leaves the wording to the caller.
    if (code == u"invalid-credential" || code == u"wrong-password" || code == u"user-not-found" ||
        code == u"invalid-email") {
        return u"帳號或密碼錯誤"_s;
    }
    if (code == u"user-disabled") return u"此帳號已停用"_s;
    if (code == u"too-many-requests") return u"嘗試次數過多，請稍後再試"_s;
    if (code == u"network-request-failed") return u"網路連線失敗，請稍後再試"_s;
    return std::nullopt;
}

bool SocialAuthService::isUserCanceled(const std::exception_ptr& error) {
    const auto* e = asSocialAuthError(error);
    if (!e) return false;
    switch (e->provider()) {
    case SocialAuthError::Provider::google:
        return e->code() == u"canceled";
    case SocialAuthError::Provider::apple:
        if (e->code() == u"canceled") return true;
        // For Apple an "unknown" failure also counts as a cancellation. It is logged through a
        // spawned task, because this function is not a coroutine and cannot await the report.
        if (e->code() == u"unknown") {
            mirtSpawn(ErrorReporter::log(u"[Auth] Apple unknown(1000) 視為取消"_s));
            return true;
        }
        return false;
    case SocialAuthError::Provider::cloudIdentity:
        return false;
    }
    return false;
}

QString SocialAuthService::generateRawNonce() {
    static constexpr char16_t alphabet[] =
        u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-._";
    // 10 digits, 52 letters and 3 marks make 65; the array has a 66th element, the terminator. The
    // check ties the alphabet to the bound in the loop, where bounded(65) yields 0 to 64 and so
    // never picks the terminator.
    static_assert(std::size(alphabet) - 1 == 65);
    QString nonce;
    nonce.reserve(32);
    // The operating system's generator is used because the result also serves as the PKCE
    // verifier, which must not be predictable.
    auto* random = QRandomGenerator::system();
    for (int i = 0; i < 32; ++i) nonce.append(QChar(alphabet[random->bounded(65)]));
    return nonce;
}

QString SocialAuthService::sha256OfString(const QString& text) {
    // The text is hashed as UTF-8, and the result is 64 lowercase hex digits.
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

namespace {
MirtUnsupportedError notConfigured() {
    return MirtUnsupportedError(u"此版本未設定雲端身分服務，無法使用此登入方式"_s);
}
}  // namespace

QCoro::Task<QString> UnconfiguredSocialAuthService::signInWithPassword(QString, QString) {
    throw notConfigured();
    co_return QString();
}
QCoro::Task<QString> UnconfiguredSocialAuthService::signInWithApple() {
    throw notConfigured();
    co_return QString();
}
QCoro::Task<QString> UnconfiguredSocialAuthService::signInWithGoogle() {
    throw notConfigured();
    co_return QString();
}

const Provider<std::shared_ptr<SocialAuthService>> socialAuthServiceProvider(
    u"socialAuthServiceProvider"_s, [](Ref ref) -> std::shared_ptr<SocialAuthService> {
        // The identity providers come with the cloud options, and only once the cloud app started.
        const CloudOptions options = ref.watch(cloudOptionsProvider);
        // Readiness is read once while building; only the options are watched, so a change in them
        // builds the service anew.
        if (!ErrorReporter::cloudServicesReady() || !options.isConfigured()) {
            return std::make_shared<UnconfiguredSocialAuthService>();
        }
        // Stays null without a client ID; the configured service then refuses Google but still
        // offers passwords.
        std::shared_ptr<DesktopOAuthSignIn> google;
        if (!options.googleClientId.isEmpty()) {
            google = std::make_shared<DesktopOAuthSignIn>(
                OAuthClientSettings{QUrl(u"https://accounts.google.com/o/oauth2/v2/auth"_s),
                                    QUrl(u"https://oauth2.googleapis.com/token"_s),
                                    options.googleClientId, QString()},
                SocialAuthError::Provider::google, MirtClock::system());
        }
        // An address given in the options replaces the default and needs a path ending in a slash
        // too, because the client appends method names to it directly.
        return std::make_shared<ConfiguredSocialAuthService>(
            std::make_shared<CloudIdentityClient>(
                options.apiKey, options.identityUrl.isEmpty()
                                    ? CloudIdentityClient::defaultBaseUrl()
                                    : QUrl(options.identityUrl)),
            std::move(google));
    });
