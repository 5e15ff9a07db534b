#pragma once

#include "devserver/http/dev_http.h"
#include "devserver/http/dev_router.h"

#include <QtCore/QCborArray>
#include <QtCore/QString>

#include <deque>
#include <optional>

class DevChat;
class DevSessions;
class DevSocketHub;
class DevStore;
class MirtClock;

// The control interface for tests, under /_dev: loopback callers that present the token printed
// at start-up ("x-dev-token") may inject messages, drop sockets, make the next requests fail or
// wait, read the requests received, open sessions and withdraw an account's access.
class DevControl {
public:
    // What the next matching request suffers: a wait, then (with a status) a refusal.
    struct Fault {
        QByteArray method;  // empty: any
        QString pathPrefix;  // empty: any
        int status = 0;     // 0: answered normally after the delay
        qint64 delayMs = 0;
        QString message;
        QString code;
        QByteArray retryAfter;
        int remaining = 1;
    };

    DevControl(QString token, DevStore& store, DevSessions& sessions, DevChat& chat,
               DevSocketHub& hub, MirtClock& clock);

    static bool isControlPath(const QString& path) { return path.startsWith(u"/_dev/"); }
    // Answers a control request; refuses callers that are not on loopback or lack the token.
    DevResponse handle(const DevRequest& request);

    // The fault for this request, if one is queued for it (counted down).
    std::optional<Fault> takeFault(const DevRequest& request);
    // Notes a request and its answer's status for /_dev/requests.
    void record(const DevRequest& request, int status);
    // For control routes of optional parts (the cloud side).
    DevRouter& router() { return _router; }

private:
    void registerRoutes();
    qint64 userIdOf(const QJsonValue& value);

    QString _token;
    DevStore& _store;
    DevSessions& _sessions;
    DevChat& _chat;
    DevSocketHub& _hub;
    MirtClock& _clock;
    DevRouter _router;
    std::deque<Fault> _faults;
    std::deque<QCborMap> _requests;
};
