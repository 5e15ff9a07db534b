#pragma once

#include "devserver/http/dev_http.h"

#include <QtCore/QCborArray>
#include <QtCore/QHash>
#include <QtCore/QString>

#include <deque>
#include <optional>

class DevRouter;
class DevSessions;
class DevStore;
class MirtClock;

// The cloud side a build with cloud options talks to, for development: the identity service's
// password and provider sign-ins (its paths, its key check and its error answers) under
// /identity/v1/, the crash-report collector under /collector/v1/reports, and the back end's
// exchange of the ID tokens it issued for session tokens. Every team member signs in with the
// one development password given at start.
class DevCloud {
public:
    struct Options {
        QString apiKey;    // the project key requests must carry as "key"
        QString password;  // the development password of every account
        qint64 idTokenTtlMs = 3'600'000;
    };

    DevCloud(Options options, DevStore& store, DevSessions& sessions, MirtClock& clock);

    void registerRoutes(DevRouter& router);
    // POST /api/auth/firebase/mobile: a session token for a valid ID token of this service.
    DevResponse exchange(const DevRequest& request);
    // The reports the collector accepted, oldest first.
    QCborArray reports() const;

private:
    DevResponse signInWithPassword(const DevRequest& request);
    DevResponse signInWithIdp(const DevRequest& request);
    DevResponse collect(const DevRequest& request);

    struct IdToken {
        qint64 userId = 0;
        qint64 expiresAtMs = 0;
    };

    Options _options;
    DevStore& _store;
    DevSessions& _sessions;
    MirtClock& _clock;
    QHash<QByteArray, IdToken> _idTokens;  // by hash
    std::deque<QCborValue> _reports;
};
