#pragma once

#include "features/auth/data/social_auth_service.h"

#include <memory>

class CloudIdentityClient;
class DesktopOAuthSignIn;

// The identity providers of a build with cloud options: e-mail and password at the cloud
// identity service, Google through the browser and the cloud identity service. Apple is offered
// only in builds from the Mac App Store, which this desktop build never is.
class ConfiguredSocialAuthService final : public SocialAuthService {
public:
    // google may be null when the build has no Google client.
    ConfiguredSocialAuthService(std::shared_ptr<CloudIdentityClient> identity,
                                std::shared_ptr<DesktopOAuthSignIn> google);

    QCoro::Task<QString> signInWithPassword(QString email, QString password) override;
    QCoro::Task<QString> signInWithApple() override;
    QCoro::Task<QString> signInWithGoogle() override;
    // Both forget the identity service's signed-in user (kept in memory only, so neither can
    // fail); Google keeps no session on the desktop: its tokens live only during a sign-in.
    QCoro::Task<void> signOut() override;
    QCoro::Task<void> signOutFirebase() override;

private:
    std::shared_ptr<CloudIdentityClient> _identity;
    std::shared_ptr<DesktopOAuthSignIn> _google;
};
