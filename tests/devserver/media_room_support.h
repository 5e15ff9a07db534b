#pragma once

// A call's media room seen from the test: the devserver in-process on a FakeClock (with or
// without a Janus), its team signed in, calls started and joined over REST, and room-control
// connections opened with the join answers.
#include "dev_client.h"

#include "devserver/dev_server.h"
#include "features/call/models/mirt_call_view.h"
#include "support/fake_clock.h"
#include "support/janus_process.h"

#include <QtCore/QHash>

#include <gtest/gtest.h>

#include <memory>

class MediaRoomRig {
public:
    inline static const QByteArray kSecret = "media-room-test-secret";

    explicit MediaRoomRig(const JanusProcess* janus = nullptr);

    // ana starts a call in room 20 (ana and ben) or 10 (ana, ben, cleo); others join it.
    MirtCallJoinRes start(const QString& user, qint64 roomId);
    MirtCallJoinRes join(const QString& user, qint64 callId);
    // A join answer signed here for a user the calls would not let in (cleo, a guest, has no
    // calls): the control knows only the token.
    MirtCallJoinRes signedFor(const QString& user, const MirtCallJoinRes& call);
    // A control connection that sent its join; nothing awaited yet.
    std::unique_ptr<WsClient> connect(const QString& url, const QJsonValue& token);
    // One that was admitted: its "joined" frame is in `joined`.
    std::unique_ptr<WsClient> enter(const MirtCallJoinRes& answer, QJsonObject* joined = nullptr);
    HttpReply control(const QByteArray& method, const QString& path, const QJsonObject& body = {});

    FakeClock clock;
    std::unique_ptr<DevServer> server;
    std::unique_ptr<DevHttp> http;
    QHash<QString, QString> tokens;
    QHash<QString, qint64> ids;
};
