#pragma once

#include "features/auth/data/social_auth_service.h"

#include <QCoro/QCoroTask>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <functional>

class MirtClock;

// An identity provider's OAuth endpoints and this app's client there.
struct OAuthClientSettings {
    QUrl authorizationUrl;
    QUrl tokenUrl;
    QString clientId;
    QString clientSecret;  // empty for a public client
};

// Sign-in through the system browser: the provider's page redirects back to a listener on
// 127.0.0.1, whose code is exchanged (with a PKCE verifier) for the provider's ID token.
class DesktopOAuthSignIn {
public:
    using UrlOpener = std::function<void(const QUrl&)>;
    // How long the browser step may take before it counts as abandoned.
    static constexpr qint64 browserTimeoutMs = 5 * 60'000;

    DesktopOAuthSignIn(OAuthClientSettings settings, SocialAuthError::Provider provider,
                       MirtClock& clock, UrlOpener openUrl = openInSystemBrowser);

    // The ID token (empty when the provider gave none). A declined or abandoned sign-in fails
    // with the provider's "canceled".
    QCoro::Task<QString> signIn(QStringList scopes);

    static void openInSystemBrowser(const QUrl& url);

private:
    OAuthClientSettings _settings;
    SocialAuthError::Provider _provider;
    MirtClock& _clock;
    UrlOpener _openUrl;
};
