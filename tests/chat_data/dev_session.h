#pragma once

// The development back end in-process with the test team, and its sessions.
#include "core/network/api_client.h"
#include "devserver/dev_server.h"
#include "support/await.h"

#include <QtCore/QJsonObject>

#include <memory>

inline std::unique_ptr<DevServer> startTeamServer(MirtClock& clock) {
    DevServerOptions options;
    options.seedPath = QStringLiteral(VELKIN_DEVSERVER_TEAM);
    options.clock = &clock;
    auto server = std::make_unique<DevServer>(options);
    server->start();
    return server;
}

// A session token of the team member with this handle.
inline QString devSessionToken(DevServer& server, MirtClock& clock, const QString& user) {
    ApiClient control(ApiClientSettings{server.baseUrl()}, clock);
    ApiOptions options;
    options.headers.set(QStringLiteral("x-dev-token"), server.controlToken());
    const auto answer = await(control.post(QStringLiteral("/_dev/sessions"),
                                           QJsonValue(QJsonObject{{QStringLiteral("user"), user}}), options));
    return answer.data[QStringLiteral("data")][QStringLiteral("token")].toString();
}
