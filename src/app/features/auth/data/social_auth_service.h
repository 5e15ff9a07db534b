#pragma once

#include "foundation/errors/mirt_error.h"
#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// A failure of an outside identity provider, with the provider's code ("canceled",
// "wrong-password", ...).
class SocialAuthError : public MirtError {
public:
    enum class Provider { cloudIdentity, google, apple };
    SocialAuthError(Provider provider, QString code, QString message);

    Provider provider() const { return _provider; }
    const QString& code() const { return _code; }

private:
    Provider _provider;
    QString _code;
};

// Sign-in with the outside identity providers through the cloud identity service: each ends in
// a cloud ID token that the back end exchanges for its own session token. Never logs a password
// or a token.
class SocialAuthService {
public:
    virtual ~SocialAuthService() = default;

    virtual QCoro::Task<QString> signInWithPassword(QString email, QString password) = 0;
    virtual QCoro::Task<QString> signInWithApple() = 0;
    virtual QCoro::Task<QString> signInWithGoogle() = 0;
    // Google, then the cloud identity service. Never fails (failures are reported).
    virtual QCoro::Task<void> signOut() = 0;
    // The cloud identity service only. Never fails.
    virtual QCoro::Task<void> signOutFirebase() = 0;

    // Google Sign-In's set-up, shared by every caller while it runs and once it succeeded; a
    // failed one is forgotten, so the next call starts again.
    static QCoro::Task<void> initializeGoogle();
    // What initializeGoogle runs (none: the default, which requires the build's Google client).
    static void setGoogleSetUp(std::function<QCoro::Task<void>()> setUp);

    // The user text of a wrong password and its kin, or none.
    static std::optional<QString> passwordFailureMessage(const std::exception_ptr& error);
    // A provider dialog the user closed.
    static bool isUserCanceled(const std::exception_ptr& error);
    // 32 characters from "0-9A-Za-z-._", from a secure random source.
    static QString generateRawNonce();
    // SHA-256 of the UTF-8 bytes, lower-case hexadecimal.
    static QString sha256OfString(const QString& text);
};

// This build without cloud options: no provider is offered, and every sign-in says why.
class UnconfiguredSocialAuthService final : public SocialAuthService {
public:
    QCoro::Task<QString> signInWithPassword(QString email, QString password) override;
    QCoro::Task<QString> signInWithApple() override;
    QCoro::Task<QString> signInWithGoogle() override;
    QCoro::Task<void> signOut() override { co_return; }
    QCoro::Task<void> signOutFirebase() override { co_return; }
};

// Kept alive for the whole run.
extern const Provider<std::shared_ptr<SocialAuthService>> socialAuthServiceProvider;
