// The room service over a real Janus: a call's Janus room lives as long as the call, only the
// participants the control admitted get into it (a room number alone opens nothing), and a
// removed participant is put out of Janus too.
#include "media_room_support.h"

#include "support/await.h"
#include "support/janus_test_client.h"
#include "support/log_capture.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

using namespace Qt::StringLiterals;

namespace {

const QString kVideoRoom = u"janus.plugin.videoroom"_s;

// Each test starts a real Janus, and a rig that uses it. The admin client gives a view of Janus
// that does not pass through the room service, so the checks do not rely on what the service says
// about itself.
class DevMediaJanusTest : public ::testing::Test {
protected:
    void SetUp() override {
        janus = std::make_unique<JanusProcess>(QStringLiteral(VELKIN_JANUS_LAUNCHER), QStringLiteral(VELKIN_LOOPBACK_SHIM));
        ASSERT_TRUE(janus->start()) << janus->error().toStdString();
        // Janus must already be running here, because the rig is given a pointer to it. A failed
        // start returns from SetUp before this line.
        rig = std::make_unique<MediaRoomRig>(janus.get());
        ASSERT_TRUE(admin.open(janus->adminUrl(), "janus-admin-protocol"));
    }

    // A VideoRoom request through the admin API, as the service itself makes them.
    QJsonObject videoRoom(const QJsonObject& request) {
        // The admin call wraps the plugin's own answer in "response", and only that inner object
        // is returned. If the call fails there is no such field and the result is an empty object.
        return admin
            .request({{u"janus"_s, u"message_plugin"_s},
                      {u"plugin"_s, kVideoRoom},
                      {u"request"_s, request},
                      {u"admin_secret"_s, QString::fromLatin1(janus->adminSecret())}})
            .value(u"response"_s)
            .toObject();
    }
    // An empty answer also reads as false, so a failed admin request looks the same as a missing
    // room. The test that waits for a room to vanish therefore checks first that it was there.
    bool roomExists(double room) {
        return videoRoom({{u"request"_s, u"exists"_s}, {u"room"_s, room}}).value(u"exists"_s).toBool();
    }
    // Returns the ids of the participants that the plugin lists for the room, which are the feed
    // numbers given at joining.
    QList<double> feedsIn(double room) {
        QList<double> out;
        const auto listed = videoRoom({{u"request"_s, u"listparticipants"_s}, {u"room"_s, room}});
        for (const auto& p : listed.value(u"participants"_s).toArray()) out.append(p[u"id"_s].toDouble());
        return out;
    }

    // Members are destroyed in reverse order: the admin client first, then the rig, and last the
    // Janus process that the rig points to.
    std::unique_ptr<JanusProcess> janus;
    std::unique_ptr<MediaRoomRig> rig;
    JanusTestClient admin;
};

// A Janus API client that made a session and a VideoRoom handle with `token`.
struct JanusPeer {
    // Call attachWith first: it fills in the token, session and handle that joinAsPublisher sends.
    // The ids stay 0 when the step that should set them fails.
    JanusTestClient api;
    QString token;
    double session = 0;
    double handle = 0;

    QJsonObject attachWith(const QUrl& url, const QString& t) {
        token = t;
        EXPECT_TRUE(api.open(url));
        const auto created = api.request({{u"janus"_s, u"create"_s}, {u"token"_s, token}});
        // Returns the refusal itself, so the caller can read the error code. Past this point the
        // returned object is the answer to the attach.
        if (created.value(u"janus"_s).toString() != u"success"_s) return created;
        session = created[u"data"_s][u"id"_s].toDouble();
        const auto attached = api.request({{u"janus"_s, u"attach"_s}, {u"session_id"_s, session},
                                           {u"plugin"_s, kVideoRoom}, {u"token"_s, token}});
        handle = attached[u"data"_s][u"id"_s].toDouble();
        return attached;
    }
    // The VideoRoom's answer to a publisher's join.
    QJsonObject joinAsPublisher(double room, double feed, const QString& display) {
        // The token is sent twice for two separate checks. The outer one lets the request through
        // the Janus API, the one in the body is held against the tokens the room allows.
        const auto answer = api.request({{u"janus"_s, u"message"_s},
                                         {u"session_id"_s, session},
                                         {u"handle_id"_s, handle},
                                         {u"token"_s, token},
                                         {u"body"_s, QJsonObject{{u"request"_s, u"join"_s},
                                                                 {u"ptype"_s, u"publisher"_s},
                                                                 {u"room"_s, room},
                                                                 {u"id"_s, feed},
                                                                 {u"display"_s, display},
                                                                 {u"token"_s, token}}}});
        // When Janus refuses the request before the plugin sees it, there is no plugindata and the
        // result is empty. Comparing "videoroom" with "joined" covers that case too.
        return answer[u"plugindata"_s][u"data"_s].toObject();
    }
};

}  // namespace

TEST_F(DevMediaJanusTest, ACallsJanusRoomIsMadeAtItsStartAndDestroyedAtItsEnd) {
    const auto call = rig->start(u"ana"_s, 20);
    QJsonObject joined;
    auto ana = rig->enter(call, &joined);
    const QJsonObject access = joined[u"janus"_s].toObject();
    ASSERT_FALSE(access.isEmpty());
    EXPECT_EQ(access[u"url"_s].toString(), janus->apiUrl().toString());
    // The feed is announced in two places, and a client may use either, so they have to agree.
    EXPECT_EQ(joined[u"local"_s][u"feed"_s].toDouble(), access[u"feed"_s].toDouble());
    const double room = access[u"room"_s].toDouble();
    // Confirms that the room is there while the call lives; without this the check after the end
    // could pass for a room that was never made.
    EXPECT_TRUE(roomExists(room));
    // Private: not listed to anyone who asks.
    const auto listed = rig->control("GET", u"/_dev/media/rooms/call-%1"_s.arg(call.call.id)).dataObject();
    EXPECT_EQ(listed[u"janusRoom"_s].toDouble(), room);

    ASSERT_EQ(rig->control("POST", u"/_dev/calls/%1/end"_s.arg(call.call.id)).status, 200);
    EXPECT_EQ((*ana->next(u"leave"_s))[u"reason"_s].toString(), u"room_deleted"_s);
    // The room in Janus may go a little after the participant has been told, so this polls instead
    // of asking once.
    EXPECT_TRUE(waitUntil([&] { return !roomExists(room); }, 15000));
}

TEST_F(DevMediaJanusTest, OnlyAdmittedParticipantsGetIntoTheJanusRoom) {
    // Two live calls in different rooms give two Janus rooms, so the refusal further down cannot
    // be explained by a room that does not exist.
    const auto callA = rig->start(u"ana"_s, 20);
    const auto callB = rig->start(u"ben"_s, 30);
    QJsonObject anaJoined;
    QJsonObject benJoined;
    auto ana = rig->enter(callA, &anaJoined);
    auto ben = rig->enter(callB, &benJoined);
    const QJsonObject a = anaJoined[u"janus"_s].toObject();
    const double roomB = benJoined[u"janus"_s][u"room"_s].toDouble();

    // Without an admission Janus makes no session at all.
    for (const QString& token : {QString(), u"guessed-token"_s, QString::fromLatin1(janus->roomKey())}) {
        JanusPeer stranger;
        const auto refused = stranger.attachWith(janus->apiUrl(), token);
        // The refusal comes from the create step, before any session exists. The room key is among
        // the tokens tried: it belongs to the service and does not work as an admission.
        EXPECT_EQ(refused[u"error"_s][u"code"_s].toInt(), 403) << QJsonDocument(refused).toJson().toStdString();
    }
    // Ana's admission opens her own room only: knowing B's number is not enough.
    JanusPeer peer;
    // This has to succeed so that the refusal that follows comes from the room's own check and not
    // from the API's.
    const auto attached = peer.attachWith(janus->apiUrl(), a[u"token"_s].toString());
    ASSERT_EQ(attached[u"janus"_s].toString(), u"success"_s) << QJsonDocument(attached).toJson().toStdString();
    const auto intoB = peer.joinAsPublisher(roomB, 4242, anaJoined[u"local"_s][u"identity"_s].toString());
    EXPECT_NE(intoB[u"videoroom"_s].toString(), u"joined"_s);
    EXPECT_EQ(intoB[u"error_code"_s].toInt(), 433) << QJsonDocument(intoB).toJson().toStdString();  // not allowed
    // The same session, handle and token now get into Ana's own room. That shows the token is good
    // and that the refusal for room B was about the room.
    const auto intoA = peer.joinAsPublisher(a[u"room"_s].toDouble(), a[u"feed"_s].toDouble(),
                                            anaJoined[u"local"_s][u"identity"_s].toString());
    EXPECT_EQ(intoA[u"videoroom"_s].toString(), u"joined"_s) << QJsonDocument(intoA).toJson().toStdString();
    // Asks the plugin itself, so a join that was answered with an error but still took effect
    // would be noticed.
    EXPECT_FALSE(feedsIn(roomB).contains(4242));
}

TEST_F(DevMediaJanusTest, ARemovedParticipantIsPutOutOfJanusToo) {
    const auto call = rig->start(u"ana"_s, 20);
    auto ana = rig->enter(call);
    QJsonObject benJoined;
    auto ben = rig->enter(rig->join(u"ben"_s, call.call.id), &benJoined);
    const QJsonObject b = benJoined[u"janus"_s].toObject();
    const double room = b[u"room"_s].toDouble();
    const double feed = b[u"feed"_s].toDouble();
    // Plays the part of Ben's media connection. The socket from enter carries the room control
    // alone, so without this peer Janus would have no feed to remove.
    JanusPeer peer;
    ASSERT_EQ(peer.attachWith(janus->apiUrl(), b[u"token"_s].toString())[u"janus"_s].toString(), u"success"_s);
    const QString benId = benJoined[u"local"_s][u"identity"_s].toString();
    ASSERT_EQ(peer.joinAsPublisher(room, feed, benId)[u"videoroom"_s].toString(), u"joined"_s);
    // The feed must be listed before the removal, or its absence afterwards would prove nothing.
    ASSERT_TRUE(feedsIn(room).contains(feed));

    ASSERT_EQ(rig->control("POST", u"/_dev/media/rooms/call-%1/participants/%2/remove"_s.arg(call.call.id).arg(benId)).status,
              200);
    EXPECT_EQ((*ben->next(u"leave"_s))[u"reason"_s].toString(), u"removed"_s);
    // Being told to leave and vanishing from Janus are two events, so the second is waited for.
    EXPECT_TRUE(waitUntil([&] { return !feedsIn(room).contains(feed); }, 15000));
    // Its admission is gone: the session it had cannot be kept alive (so it runs out with any
    // subscriptions in it), no new session, no way back into the room.
    const auto keepalive = peer.api.request(
        {{u"janus"_s, u"keepalive"_s}, {u"session_id"_s, peer.session}, {u"token"_s, peer.token}});
    EXPECT_EQ(keepalive[u"error"_s][u"code"_s].toInt(), 403);
    // The old session and handle are tried with the feed and identity that worked before, so the
    // withdrawn token is what has changed.
    EXPECT_NE(peer.joinAsPublisher(room, feed, benId)[u"videoroom"_s].toString(), u"joined"_s);
    // A new connection with the old token is refused at the create step, so reconnecting does not
    // bring the participant back either.
    JanusPeer again;
    EXPECT_EQ(again.attachWith(janus->apiUrl(), b[u"token"_s].toString())[u"error"_s][u"code"_s].toInt(), 403);
}

TEST_F(DevMediaJanusTest, NoTokenOrSecretReachesTheLog) {
    // Starts before the call does, so the lines written while the room is made and entered are
    // captured as well.
    LogCapture log;
    const auto call = rig->start(u"ana"_s, 20);
    QJsonObject joined;
    auto ana = rig->enter(call, &joined);
    // The prefix spoils the token but leaves its real signature inside the text. A log line that
    // quoted the refused token would therefore be caught by the search below.
    auto refused = rig->connect(call.url, u"forged."_s + call.token);
    ASSERT_TRUE(refused->next(u"refused"_s));
    const QString benId = u"u:%1"_s.arg(rig->ids.value(u"ben"_s));
    auto ben = rig->enter(rig->join(u"ben"_s, call.call.id));
    // The removal here and the ending of the call below make the service go through its clean-up
    // while the log is being captured.
    ASSERT_EQ(rig->control("POST", u"/_dev/media/rooms/call-%1/participants/%2/remove"_s.arg(call.call.id).arg(benId)).status,
              200);
    ASSERT_TRUE(ben->next(u"leave"_s));
    ASSERT_EQ(rig->control("POST", u"/_dev/calls/%1/end"_s.arg(call.call.id)).status, 200);
    ASSERT_TRUE(ana->next(u"leave"_s));

    ASSERT_FALSE(log.lines.isEmpty());  // the room's comings and goings were logged
    // Of the call token only the part from the second dot on is searched for: "h.p.s" gives "s".
    // The signature is what makes the token usable, and it is found even where the token is quoted
    // in part.
    const QStringList secrets{call.token.section(u'.', 2), joined[u"janus"_s][u"token"_s].toString(),
                              QString::fromLatin1(janus->adminSecret()), QString::fromLatin1(janus->roomKey()),
                              QString::fromLatin1(MediaRoomRig::kSecret)};
    for (const auto& line : log.lines) {
        for (const auto& secret : secrets) {
            // Every line contains the empty string, so an empty secret would make each line look
            // like a leak. Stopping here names the real cause.
            ASSERT_FALSE(secret.isEmpty());
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
        }
    }
}
