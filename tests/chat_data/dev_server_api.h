/*
 * Signs a chat REST client in as one user of a running DevServer. A first client, carrying the
 * server's control token, opens a session for the user; the token in the answer becomes the bearer
 * header of the client handed to MirtChatApi. The session call is awaited here, so the server must
 * already be started.
 */
#pragma once

// The chat REST client signed in as one user of an in-process development server.
#include "devserver/dev_server.h"
#include "features/chat/data/mirt_chat_api.h"
#include "support/await.h"

#include <QtCore/QJsonObject>

#include <memory>

inline std::unique_ptr<MirtChatApi> devServerApiFor(const DevServer& server, MirtClock& clock,
                                                    const QString& user) {
    ApiClient control(ApiClientSettings{server.baseUrl()}, clock);
    ApiOptions options;
    options.headers.set(QStringLiteral("x-dev-token"), server.controlToken());
    const auto answer = await(control.post(QStringLiteral("/_dev/sessions"),
                                           QJsonValue(QJsonObject{{QStringLiteral("user"), user}}),
                                           options));
    const auto token = answer.data[QStringLiteral("data")][QStringLiteral("token")].toString();
    ApiClientSettings settings{server.baseUrl()};
    settings.defaultHeaders.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    return std::make_unique<MirtChatApi>(std::make_shared<ApiClient>(settings, clock));
}
