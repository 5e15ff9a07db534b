/*
 * Sets up a devserver with four signed-in team users and walks them through a call. The
 * constructor fills the token and id tables, which the later steps look up by user name. A call is
 * started or joined over REST, and the answer's url and token then open a control socket. Tokens
 * signed here use the secret and the clock that the server was given, so its checks and the test
 * agree on the time.
 */
#include "media_room_support.h"

#include "devserver/media/dev_room_tokens.h"

using namespace Qt::StringLiterals;

MediaRoomRig::MediaRoomRig(const JanusProcess* janus) {
    DevServerOptions options;
    options.seedPath = QStringLiteral(VELKIN_DEVSERVER_FIXTURES "/team.json");
    // The server gets a pointer to the rig's own clock. The clock is declared before the server in
    // the class, so it is destroyed after it.
    options.clock = &clock;
    options.callTokenSecret = kSecret;
    if (janus) {
        options.janusUrl = janus->apiUrl();
        options.janusAdminUrl = janus->adminUrl();
        options.janusAdminSecret = janus->adminSecret();
        options.janusRoomKey = janus->roomKey();
    }
    server = std::make_unique<DevServer>(options);
    server->start();
    http = std::make_unique<DevHttp>(server->baseUrl());
    for (const auto& user : {u"ana"_s, u"ben"_s, u"cleo"_s, u"dan"_s}) {
        tokens.insert(user, http->tokenFor(user, server->controlToken()));
        const auto me = http->get(u"/api/mirt/me"_s, tokens.value(user)).dataObject();
        ids.insert(user, qint64(me[u"user"_s][u"id"_s].toDouble()));
    }
}

MirtCallJoinRes MediaRoomRig::start(const QString& user, qint64 roomId) {
    const auto reply = http->post(u"/api/mirt/rooms/%1/calls"_s.arg(roomId), {{u"kind"_s, u"video"_s}},
                                  tokens.value(user));
    // A refused call is recorded as a failure, but the reply is still parsed and returned, so the
    // test runs on.
    EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
    return MirtCallJoinRes::fromJson(reply.data());
}

MirtCallJoinRes MediaRoomRig::join(const QString& user, qint64 callId) {
    const auto reply = http->post(u"/api/mirt/calls/%1/join"_s.arg(callId), {}, tokens.value(user));
    EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
    return MirtCallJoinRes::fromJson(reply.data());
}

MirtCallJoinRes MediaRoomRig::signedFor(const QString& user, const MirtCallJoinRes& call) {
    // The token counts in seconds, so the clock's milliseconds are divided by 1000; it expires 600
    // seconds after the fake now. Call 7 gives the room text "call-7".
    const qint64 now = clock.nowMs() / 1000;
    MirtCallJoinRes out = call;
    out.token = devSignRoomToken({u"u:%1"_s.arg(ids.value(user)), user, u"{}"_s, u"call-%1"_s.arg(call.call.id), now + 600},
                                 now, kSecret);
    return out;
}

std::unique_ptr<WsClient> MediaRoomRig::connect(const QString& url, const QJsonValue& token) {
    auto ws = std::make_unique<WsClient>();
    EXPECT_TRUE(ws->open(QUrl(url)));
    QJsonObject join{{u"type"_s, u"join"_s}, {u"protocol"_s, 1}};
    // An undefined token leaves the key out of the join frame, while a null one is sent as null,
    // so a test can try both.
    if (!token.isUndefined()) join.insert(u"token"_s, token);
    ws->send(join);
    return ws;
}

std::unique_ptr<WsClient> MediaRoomRig::enter(const MirtCallJoinRes& answer, QJsonObject* joined) {
    auto ws = connect(answer.url, answer.token);
    const auto frame = ws->next(u"joined"_s, 10000);
    EXPECT_TRUE(frame) << "not admitted";
    // Without a "joined" frame the caller's object stays untouched and the socket is still
    // returned.
    if (joined && frame) *joined = *frame;
    return ws;
}

HttpReply MediaRoomRig::control(const QByteArray& method, const QString& path, const QJsonObject& body) {
    return http->control(method, path, body, server->controlToken());
}
