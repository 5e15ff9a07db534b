#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <memory>
#include <optional>

class QNetworkAccessManager;

// A signed-in user of the cloud identity service. Holds a token: never printed or logged.
struct CloudIdentityUser {
    QString idToken;
};

// The cloud identity service's REST calls, keyed by the project's API key. Failures are
// SocialAuthError of the cloud identity provider with the service's code ("wrong-password",
// "network-request-failed", ...); their texts never carry what was sent.
class CloudIdentityClient {
public:
    static QUrl defaultBaseUrl();

    explicit CloudIdentityClient(QString apiKey, QUrl baseUrl = defaultBaseUrl());
    ~CloudIdentityClient();

    QCoro::Task<CloudIdentityUser> signInWithPassword(QString email, QString password);
    // Signs in with an identity provider's ID token (provider "google.com").
    QCoro::Task<CloudIdentityUser> signInWithIdp(QString providerId, QString idToken);

    // The user of the last successful sign-in, until signOut; only in memory.
    bool hasCurrentUser() const { return _currentUser.has_value(); }
    void signOut() { _currentUser.reset(); }

private:
    QCoro::Task<CloudIdentityUser> call(QString method, QJsonObject body);

    QString _apiKey;
    QUrl _baseUrl;
    std::unique_ptr<QNetworkAccessManager> _network;
    std::optional<CloudIdentityUser> _currentUser;
};
