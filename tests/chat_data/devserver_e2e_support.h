#pragma once

// Driving the in-process development back end through the chat REST client: a client signed in
// as one of the seeded users, and the status and code a refused call carried.
#include "devserver/dev_server.h"
#include "features/chat/data/mirt_chat_api.h"
#include "support/await.h"

#include <QtCore/QJsonObject>

#include <memory>
#include <ostream>

namespace devserver_e2e {

using namespace Qt::StringLiterals;

// The server on a free port with the test team, on clock.
inline std::unique_ptr<DevServer> startTeamServer(MirtClock& clock) {
    DevServerOptions options;
    options.seedPath = QStringLiteral(VELKIN_DEVSERVER_TEAM);
    options.clock = &clock;
    auto server = std::make_unique<DevServer>(options);
    server->start();
    return server;
}

// A fresh session token of user (a handle of the seed).
inline QString sessionToken(DevServer& server, MirtClock& clock, const QString& user) {
    ApiClient control(ApiClientSettings{server.baseUrl()}, clock);
    ApiOptions options;
    options.headers.set(u"x-dev-token"_s, server.controlToken());
    const auto answer = await(
        control.post(u"/_dev/sessions"_s, QJsonValue(QJsonObject{{u"user"_s, user}}), options));
    return answer.data[u"data"_s][u"token"_s].toString();
}

// A chat client with a fresh session of user.
inline std::unique_ptr<MirtChatApi> apiFor(DevServer& server, MirtClock& clock,
                                           const QString& user) {
    const auto token = sessionToken(server, clock, user);
    ApiClientSettings settings{server.baseUrl()};
    settings.defaultHeaders.set(u"Authorization"_s, u"Bearer "_s + token);
    return std::make_unique<MirtChatApi>(std::make_shared<ApiClient>(settings, clock));
}

// The status and code a call failed with; status 0 when it did not fail as an ApiError.
struct Refusal {
    int status = 0;
    QString code;
    bool operator==(const Refusal&) const = default;
};
template <class T>
Refusal refusalOf(QCoro::Task<T> task) {
    try {
        await(std::move(task));
    } catch (const ApiError& e) {
        const auto& r = e.response();
        return {e.statusCode().value_or(-1),
                r && r->data.isObject() ? r->data[u"statusMessage"_s].toString() : QString()};
    }
    return {};
}
inline void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.status << " " << r.code.toStdString();
}

}  // namespace devserver_e2e
