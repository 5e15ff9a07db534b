// The outbox across a killed client process: the client (velkin_outbox_child, the app's provider
// container and repository) sends a message whose post takes effect on the development server
// while the answer is lost, is SIGKILLed, and started again; the message must reach the server
// exactly once.
#include "core/network/api_client.h"
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/data/mirt_chat_api.h"
#include "foundation/clock/mirt_clock.h"
#include "support/await.h"
#include "support/dev_server_process.h"

#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kRoom = 10;  // the child's room; ana is a member in the test team

class OutboxDurabilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.start({u"--db"_s, dir.filePath(u"server.sqlite"_s), u"--seed"_s,
                                  QStringLiteral(VELKIN_DEVSERVER_TEAM)}))
            << server.error().toStdString();
        const auto session = control("POST", u"/_dev/sessions"_s, QJsonObject{{u"user"_s, u"ana"_s}});
        token = session[u"data"_s][u"token"_s].toString();
        userId = session[u"data"_s][u"userId"_s].toInteger();
        ASSERT_FALSE(token.isEmpty());
    }

    QJsonValue control(const QByteArray& method, const QString& path, QJsonObject body = {}) {
        ApiClient client(ApiClientSettings{server.url()}, MirtClock::system());
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, server.controlToken());
        if (method == "GET") return await(client.get(path, options)).data;
        if (method == "DELETE") return await(client.del(path, {}, options)).data;
        return await(client.post(path, QJsonValue(body), options)).data;
    }

    void startChild(QProcess& child, const QStringList& extra) {
        // Absolute: a bare name would be looked up on PATH.
        child.setProgram(QFileInfo(QStringLiteral(VELKIN_OUTBOX_CHILD)).absoluteFilePath());
        child.setArguments(QStringList{u"--url"_s, server.url().toString(), u"--token"_s, token,
                                       u"--dir"_s, dir.filePath(u"client"_s)} +
                           extra);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start();
        ASSERT_TRUE(child.waitForStarted(10000));
    }

    // Messages the server holds in the room under clientId.
    int serverCount(const QString& clientId) {
        ApiClientSettings settings{server.url()};
        settings.defaultHeaders.set(u"Authorization"_s, u"Bearer "_s + token);
        MirtChatApi api(std::make_shared<ApiClient>(settings, MirtClock::system()));
        const auto page = await(api.messages(kRoom, 100));
        return int(std::count_if(page.messages.cbegin(), page.messages.cend(),
                                 [&](const MirtMessageView& m) { return m.clientMsgId == clientId; }));
    }

    QTemporaryDir dir;
    DevServerProcess server{QStringLiteral(VELKIN_DEVSERVER_BIN)};
    QString token;
    qint64 userId = 0;
};

TEST_F(OutboxDurabilityTest, AClientKilledAfterItsPostTookEffectDeliversItOnceAfterARestart) {
    const QString id = u"durable-1"_s;
    control("POST", u"/_dev/send-faults"_s,
            QJsonObject{{u"kind"_s, u"lose-answer"_s}, {u"untilCleared"_s, true}});

    QProcess first;
    startChild(first, {u"--queue"_s, id});
    bool queued = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            while (first.canReadLine()) queued |= first.readLine().trimmed() == "queued";
            return queued;
        },
        30000))
        << "the child never stored its outbox row";
    // The post took effect on the server; its answer was lost.
    ASSERT_TRUE(waitUntil([&] { return serverCount(id) == 1; }, 30000));
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(10000));
    // Killed, or already gone by itself with an empty outbox when the realtime copy settled the
    // row before the kill landed.
    if (first.exitStatus() == QProcess::NormalExit) {
        EXPECT_EQ(first.exitCode(), 0);
    }

    // Whatever the kill left (the row, or nothing when the realtime copy settled it first), the
    // restarted client ends with an empty outbox: by posting again (answered as a duplicate) or
    // by the catch-up bringing the stored copy with its client id.
    control("DELETE", u"/_dev/send-faults"_s);
    QProcess second;
    startChild(second, {});
    ASSERT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 30000))
        << "the restarted child did not empty its outbox";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << "0: outbox empty; 3: a row failed; 4: not signed in";
    EXPECT_EQ(serverCount(id), 1) << "a repeat is answered as a duplicate, never stored again";
    const auto db = MirtDatabase::forUser(userId, dir.filePath(u"client"_s));
    EXPECT_TRUE(await(db.allPending()).isEmpty());
    await(db.close());
}

}  // namespace
