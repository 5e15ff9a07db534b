/*
 * Runs one OAuth authorization-code sign-in in the system browser and returns the provider's ID
 * token. signIn configures a flow, adds the PKCE values, starts a loopback listener, and then
 * waits on a single Completer. Four callbacks can settle it: the grant, an error from the flow, a
 * failed code exchange and the time-out. The flow, its listener and the PKCE verifier are created
 * anew for each call, so attempts share only the settings, the clock and the URL opener.
 */
#include "features/auth/data/desktop_oauth_sign_in.h"

#include "foundation/async/completer.h"
#include "foundation/clock/mirt_clock.h"

#include <QtCore/QCryptographicHash>
#include <QtGui/QDesktopServices>
#include <QtNetworkAuth/QOAuth2AuthorizationCodeFlow>
#include <QtNetwork/QNetworkReply>
#include <QtNetworkAuth/QOAuthHttpServerReplyHandler>

using namespace Qt::StringLiterals;

namespace {

// The loopback listener, telling a failed code exchange apart: the framework only warns of it,
// which would leave the sign-in waiting until its time-out.
class LoopbackReplyHandler final : public QOAuthHttpServerReplyHandler {
public:
    // Port 0 lets the system pick a free port, so the redirect address differs from run to run.
    LoopbackReplyHandler(std::function<void()> exchangeFailed, QObject* parent)
        : QOAuthHttpServerReplyHandler(QHostAddress::LocalHost, 0, parent),
          _exchangeFailed(std::move(exchangeFailed)) {}

    void networkReplyFinished(QNetworkReply* reply) override {
        // A failed exchange ends the sign-in at once and skips the base handler; successful
        // replies go on to it, which reads the tokens.
        if (reply->error() != QNetworkReply::NoError) {
            _exchangeFailed();
            return;
        }
        QOAuthHttpServerReplyHandler::networkReplyFinished(reply);
    }

private:
    std::function<void()> _exchangeFailed;
};

}  // namespace

DesktopOAuthSignIn::DesktopOAuthSignIn(OAuthClientSettings settings,
                                       SocialAuthError::Provider provider, MirtClock& clock,
                                       UrlOpener openUrl)
    : _settings(std::move(settings)),
      _provider(provider),
      _clock(clock),
      _openUrl(std::move(openUrl)) {}

void DesktopOAuthSignIn::openInSystemBrowser(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

QCoro::Task<QString> DesktopOAuthSignIn::signIn(QStringList scopes) {
    const auto provider = _provider;
    // Captures the provider by value, so the callbacks that copy this lambda do not depend on the
    // object that started the sign-in.
    auto fail = [provider](const QString& code, const QString& message) {
        return std::make_exception_ptr(SocialAuthError(provider, code, message));
    };

    // Deleted later: the flow's own signal resumes this coroutine, which then ends.
    auto* flowObject = new QOAuth2AuthorizationCodeFlow;
    const std::unique_ptr<QObject, void (*)(QObject*)> owner(flowObject,
                                                            [](QObject* o) { o->deleteLater(); });
    QOAuth2AuthorizationCodeFlow& flow = *flowObject;
    flow.setAuthorizationUrl(_settings.authorizationUrl);
    flow.setAccessTokenUrl(_settings.tokenUrl);
    flow.setClientIdentifier(_settings.clientId);
    if (!_settings.clientSecret.isEmpty()) flow.setClientIdentifierSharedKey(_settings.clientSecret);
    flow.setScope(scopes.join(u' '));

    // PKCE: the code is worth nothing without the verifier that only this process holds.
    const QString verifier = SocialAuthService::generateRawNonce() + SocialAuthService::generateRawNonce();
    // The 32-byte digest becomes 43 base64url characters once the padding is dropped, the form
    // that the S256 method requires.
    const QString challenge = QString::fromLatin1(
        QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    flow.setModifyParametersFunction(
        [verifier, challenge](QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant>* parameters) {
            // The browser request shows only the hash; the verifier itself goes out later, in the
            // token request, where the provider can match the two.
            if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
                parameters->insert(u"code_challenge"_s, challenge);
                parameters->insert(u"code_challenge_method"_s, u"S256"_s);
            } else if (stage == QAbstractOAuth::Stage::RequestingAccessToken) {
                parameters->insert(u"code_verifier"_s, verifier);
            }
        });

    // The callbacks settle copies of this object while the coroutine awaits the original, so the
    // copies have to share one outcome.
    Completer<QString> result;
    auto* listener = new LoopbackReplyHandler(
        [result, fail]() mutable {
            result.completeError(fail(u"network-error"_s, u"the code exchange failed"_s));
        },
        &flow);
    // Checked before the flow starts, since without a port the provider's page would have nowhere
    // to redirect to. Throwing here still releases the flow through its owner.
    if (!listener->isListening()) {
        throw SocialAuthError(provider, u"network-error"_s, u"no loopback port for the sign-in"_s);
    }
    flow.setReplyHandler(listener);
    QObject::connect(&flow, &QAbstractOAuth::authorizeWithBrowser, &flow, _openUrl);
    QObject::connect(&flow, &QAbstractOAuth::granted, &flow, [&flow, result]() mutable {
        // An answer without an id_token completes with an empty string rather than an error; the
        // caller has to check for it.
        result.complete(flow.extraTokens().value(u"id_token"_s).toString());
    });
    QObject::connect(&flow, &QAbstractOAuth2::error, &flow,
                     [result, fail](const QString& error, const QString& description, const QUrl&) mutable {
                         // The user declined on the provider's page.
                         const QString code = error == u"access_denied" ? u"canceled"_s : error;
                         result.completeError(fail(code, description));
                     });
    auto abandoned = _clock.timer(browserTimeoutMs, [result, fail]() mutable {
        result.completeError(fail(u"canceled"_s, u"the browser sign-in was not finished"_s));
    });
    // Comes last because it opens the browser: the listener, the signal connections and the
    // time-out have to be in place by then.
    flow.grant();
    co_return co_await result;
}
