// The Janus starter: a running Janus on 127.0.0.1 that refuses a session without an admission
// token, answers the admin API only with its secret, and creates rooms only with the room key.
#include "support/await.h"
#include "support/janus_process.h"
#include "support/janus_test_client.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Real Janus processes are started and probed over their API and admin connections, or watched
// through /proc to see when they end. This helper gives a test its own instance, owned by the
// returned pointer for as long as the test holds it. A failed start is recorded with EXPECT, since
// ASSERT cannot be used in a function that returns a value.
std::unique_ptr<JanusProcess> startedJanus() {
    auto janus = std::make_unique<JanusProcess>(QStringLiteral(VELKIN_JANUS_LAUNCHER),
                                                QStringLiteral(VELKIN_LOOPBACK_SHIM));
    EXPECT_TRUE(janus->start()) << janus->error().toStdString();
    return janus;
}

}  // namespace

TEST(JanusProcessTest, GuardsItsApisWithTheRunsSecrets) {
    const auto janus = startedJanus();
    JanusTestClient api;
    ASSERT_TRUE(api.open(janus->apiUrl()));
    // No token, no secret: no session.
    const auto refused = api.request({{u"janus"_s, u"create"_s}});
    EXPECT_EQ(refused.value(u"janus"_s).toString(), u"error"_s);
    // The code tells a refusal for lack of authorization, 403, from other errors such as a
    // malformed request.
    EXPECT_EQ(refused[u"error"_s][u"code"_s].toInt(), 403);

    JanusTestClient admin;
    ASSERT_TRUE(admin.open(janus->adminUrl(), "janus-admin-protocol"));
    // The secret tried is the one in Janus's sample configuration, so a run left on that default
    // would accept it and fail here.
    const auto wrongSecret = admin.request({{u"janus"_s, u"add_token"_s}, {u"token"_s, u"x"_s},
                                            {u"admin_secret"_s, u"janusoverlord"_s}});
    EXPECT_EQ(wrongSecret.value(u"janus"_s).toString(), u"error"_s);

    // A room made without the room key is refused, with it accepted.
    QJsonObject create{{u"request"_s, u"create"_s}, {u"room"_s, 4242}, {u"permanent"_s, false}};
    // The admin secret is right this time, which leaves the missing room key as the reason for a
    // refusal.
    const auto withoutKey = admin.request({{u"janus"_s, u"message_plugin"_s},
                                           {u"plugin"_s, u"janus.plugin.videoroom"_s},
                                           {u"request"_s, create},
                                           {u"admin_secret"_s, QString::fromLatin1(janus->adminSecret())}});
    EXPECT_NE(withoutKey[u"response"_s][u"videoroom"_s].toString(), u"created"_s);
    // The same room number is asked for again, so this also relies on the first request having
    // made nothing: a room 4242 already there would be refused as a duplicate.
    create.insert(u"admin_key"_s, QString::fromLatin1(janus->roomKey()));
    const auto withKey = admin.request({{u"janus"_s, u"message_plugin"_s},
                                        {u"plugin"_s, u"janus.plugin.videoroom"_s},
                                        {u"request"_s, create},
                                        {u"admin_secret"_s, QString::fromLatin1(janus->adminSecret())}});
    EXPECT_EQ(withKey[u"response"_s][u"videoroom"_s].toString(), u"created"_s)
        << QJsonDocument(withKey).toJson().toStdString();
}

TEST(JanusProcessTest, TwoRunsHoldDifferentPortsAndRtpRanges) {
    const auto one = startedJanus();
    const auto two = startedJanus();
    EXPECT_NE(one->apiUrl(), two->apiUrl());
    // Both runs are alive at once, and their ranges must not share even one port: 100-109 and
    // 110-119 pass, 100-109 and 109-118 do not.
    EXPECT_TRUE(one->rtpMax() < two->rtpMin() || two->rtpMax() < one->rtpMin());
    EXPECT_NE(one->adminSecret(), two->adminSecret());
}

namespace {

// Running and not a zombie.
bool janusPidAlive(qint64 pid) {
    // The entry is gone once the process has been reaped, so a failed open means it has ended.
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    // The name in parentheses may itself hold spaces or a ')', so the last one is sought. In "812
    // (janus) S 1" it is at index 10 and the state letter at 12.
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line.at(close + 2) != 'Z';
}

}  // namespace

TEST(JanusProcessTest, JanusEndsWithTheProcessThatStartedItEvenAKilledOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess owner;
    // Starting from the inherited environment keeps PATH, by which bash is found; the secrets then
    // reach the launcher through the shell.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& name : {u"VELKIN_JANUS_API_SECRET"_s, u"VELKIN_JANUS_ADMIN_SECRET"_s, u"VELKIN_JANUS_ROOM_KEY"_s}) {
        env.insert(name, u"owner-test-secret-value"_s);
    }
    owner.setProcessEnvironment(env);
    // The shell is Janus's parent; it prints Janus's process id and waits.
    owner.start(u"bash"_s, {u"-c"_s, u"\"$0\" --config-dir \"$1\" --api-port 0 --admin-port 0 --rtp-range 33000-33009 "
                                     "--loopback-shim \"$2\" >/dev/null 2>&1 & echo $!; wait"_s,
                            QStringLiteral(VELKIN_JANUS_LAUNCHER), dir.filePath(u"conf"_s),
                            QStringLiteral(VELKIN_LOOPBACK_SHIM)});
    ASSERT_TRUE(owner.waitForStarted());
    // Waiting for a whole line avoids reading half a number.
    ASSERT_TRUE(waitUntil([&] { return owner.canReadLine(); }, 10000));
    const qint64 pid = owner.readLine().trimmed().toLongLong();
    // Text that is not a number converts to 0 and stops the test here.
    ASSERT_GT(pid, 0);
    // Janus itself (the script has exec'd into it), not the script.
    ASSERT_TRUE(waitUntil([&] {
        // exec keeps the process id but changes this link, which names the script's interpreter
        // until then.
        return QFileInfo(u"/proc/%1/exe"_s.arg(pid)).symLinkTarget().endsWith(u"/janus"_s);
    }, 10000));
    // SIGKILL gives the shell no chance to clean up, so Janus's end cannot come from its parent's
    // own shutdown.
    owner.kill();
    owner.waitForFinished();
    // Janus ends on its own time after the shell, hence the polling. It is no child of this test,
    // so it may linger as a zombie until its new parent reaps it, and that counts as ended.
    EXPECT_TRUE(waitUntil([&] { return !janusPidAlive(pid); }, 10000));
}
