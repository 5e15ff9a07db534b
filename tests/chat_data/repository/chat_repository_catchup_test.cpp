// Catch-up under faults, end to end: the repository of one user against the development back end
// (in-process, on the test's FakeClock). The socket drops, many messages arrive for the user while
// it is away, the socket comes back: every message is stored once and the counts are right.
#include "chat_data/repository/chat_repository_rig.h"
#include "devserver/dev_server.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "support/await.h"
#include "support/fake_clock.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class ChatRepositoryCatchUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        DevServerOptions options;
        options.seedPath = QStringLiteral(VELKIN_DEVSERVER_TEAM);
        options.clock = &clock;
        options.backlogLimit = 5000;
        server = std::make_unique<DevServer>(options);
        server->start();
        const auto session = control(u"/_dev/sessions"_s, QJsonObject{{u"user"_s, u"ana"_s}});
        me.id = session[u"userId"_s].toInteger();
        me.name = u"Ana"_s;
        ApiClientSettings settings{server->baseUrl()};
        settings.defaultHeaders.set(u"Authorization"_s, u"Bearer "_s + session[u"token"_s].toString());
        api = std::make_shared<MirtChatApi>(std::make_shared<ApiClient>(settings, clock));
    }

    void TearDown() override {
        if (repo) await(repo->dispose());
        if (db) await(db->close());
        drainEvents();
    }

    QJsonValue control(const QString& path, const QJsonObject& body) {
        ApiClient client(ApiClientSettings{server->baseUrl()}, clock);
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, server->controlToken());
        // Posting a thousand messages takes a while in a sanitized build.
        return await(client.post(path, QJsonValue(body), options), 60000).data[u"data"_s];
    }

    void startRepository() {
        db = MirtDatabase::forUser(me.id, dir.path());
        std::tie(socket, repo) = chat_repo_test::makeRepository(api, *db, me, clock, reported);
        eventsSub = repo->events().listen([this](const MirtServerMessage& m) {
            if (m.is<MirtWsReady>()) ++readies;
            if (const auto* b = m.as<MirtWsBacklog>()) backlogSizes.append(b->messages.size());
        });
        await(repo->start());
        ASSERT_TRUE(waitUntil([&] { return socket->state() == MirtConnState::connected; }));
    }

    // Posts count messages from ben, round robin over the rooms; gives their ids by room.
    QHash<qint64, QStringList> postWhileAway(const QList<qint64>& rooms, int count) {
        QJsonArray list;
        for (int i = 0; i < count; ++i) {
            list.append(QJsonObject{{u"roomId"_s, rooms[i % rooms.size()]},
                                    {u"text"_s, u"離線時的訊息 "_s + QString::number(i)}});
        }
        const auto ids = control(u"/_dev/messages/batch"_s,
                                 QJsonObject{{u"from"_s, u"ben"_s}, {u"messages"_s, list}})[u"ids"_s].toArray();
        QHash<qint64, QStringList> byRoom;
        for (int i = 0; i < ids.size(); ++i) byRoom[rooms[i % rooms.size()]].append(ids[i].toString());
        return byRoom;
    }

    // Lets fake time pass in small steps (reconnect delays) until pred holds.
    template <class Pred>
    bool settle(Pred pred) {
        for (int step = 0; step < 120; ++step) {
            if (waitUntil(pred, 100)) return true;
            clock.advance(500);
        }
        return pred();
    }

    QHash<qint64, qint64> unreadByRoom(const QList<qint64>& rooms) {
        QHash<qint64, qint64> out;
        for (const qint64 id : rooms) {
            const auto row = await(db->roomById(id));
            out.insert(id, row ? row->unread : -1);
        }
        return out;
    }

    void catchUpAfterADrop(std::optional<QJsonObject> cut) {
        const auto extra = await(api->createRoom(MirtCreateGroupRoom{u"專案甲"_s, {2}}));
        const auto other = await(api->createRoom(MirtCreateGroupRoom{u"專案乙"_s, {2, 3}}));
        const QList<qint64> rooms = {10, 20, extra.id, other.id};
        startRepository();
        ASSERT_TRUE(settle([&] { return await(db->roomIds()).size() == 4 && await(db->maxSeenId()); }));
        const auto before = unreadByRoom(rooms);

        control(u"/_dev/sockets/drop"_s, QJsonObject{});
        ASSERT_TRUE(waitUntil([&] { return socket->state() == MirtConnState::reconnecting; }));
        if (cut) control(u"/_dev/users/ana/catch-up/cut"_s, *cut);
        const auto posted = postWhileAway(rooms, 1000);
        QStringList all;
        for (const auto& ids : posted) all += ids;

        auto expected = before;
        for (const qint64 id : rooms) expected[id] += posted[id].size();
        const bool done = settle([&] {
            return await(db->messagesByIds(all)).size() == all.size() && unreadByRoom(rooms) == expected &&
                   socket->state() == MirtConnState::connected;
        });
        ASSERT_TRUE(done) << await(db->messagesByIds(all)).size() << " of " << all.size();

        for (const qint64 id : rooms) {
            SCOPED_TRACE(id);
            const auto stored = await(db->latestMessages(id));
            QSet<QString> unique;
            for (const auto& m : stored) unique.insert(m.id);
            EXPECT_EQ(unique.size(), stored.size());
            for (const auto& m : posted[id]) EXPECT_TRUE(unique.contains(m));
            EXPECT_EQ(await(db->roomById(id))->lastMessage->id, posted[id].last());
        }
        EXPECT_EQ(await(db->maxSeenId()), posted[rooms.last()].last());
        // One hello per connection, each answered by a backlog: the whole one, or the cut one
        // and then the rest. The next hello may go out before the last cut frame was applied:
        // the overlap comes again and is neither stored twice nor counted twice.
        EXPECT_EQ(readies, cut ? 3 : 2);
        ASSERT_EQ(backlogSizes.size(), cut ? 5 : 2);
        const QList<qsizetype> first = cut ? QList<qsizetype>{0, 100, 100, 100} : QList<qsizetype>{0};
        EXPECT_EQ(backlogSizes.mid(0, backlogSizes.size() - 1), first);
        EXPECT_GE(backlogSizes.last(), cut ? 700 : 1000);
        EXPECT_TRUE(reported.isEmpty()) << reported.join(u", "_s).toStdString();
    }

    FakeClock clock;
    QTemporaryDir dir;
    std::unique_ptr<DevServer> server;
    std::shared_ptr<MirtChatApi> api;
    MirtUserView me;
    std::optional<MirtDatabase> db;
    std::shared_ptr<MirtSocket> socket;
    std::shared_ptr<MirtChatRepository> repo;
    QStringList reported;
    int readies = 0;
    QList<qsizetype> backlogSizes;
    Subscription eventsSub;
};

TEST_F(ChatRepositoryCatchUpTest, ABacklogAfterReconnectFillsTheGap) { catchUpAfterADrop(std::nullopt); }

TEST_F(ChatRepositoryCatchUpTest, ADropInTheMiddleOfTheBacklogLosesNothing) {
    catchUpAfterADrop(QJsonObject{{u"chunk"_s, 100}, {u"dropAfter"_s, 3}});
}

TEST_F(ChatRepositoryCatchUpTest, AFrameForAnUnknownRoomBringsTheRoom) {
    startRepository();
    ASSERT_TRUE(settle([&] { return await(db->maxSeenId()).has_value(); }));
    // Ben adds Ana to a new room behind the client's back: its first message names an unknown room.
    const auto benSession = control(u"/_dev/sessions"_s, QJsonObject{{u"user"_s, u"ben"_s}});
    ApiClientSettings settings{server->baseUrl()};
    settings.defaultHeaders.set(u"Authorization"_s, u"Bearer "_s + benSession[u"token"_s].toString());
    MirtChatApi ben(std::make_shared<ApiClient>(settings, clock));
    const auto created = await(ben.createRoom(MirtCreateGroupRoom{u"新群組"_s, {me.id}}));
    control(u"/_dev/messages"_s,
            QJsonObject{{u"roomId"_s, created.id}, {u"from"_s, u"ben"_s}, {u"text"_s, u"歡迎"_s}});
    ASSERT_TRUE(settle([&] {
        const auto row = await(db->roomById(created.id));
        return row && row->lastMessage && row->lastMessage->text == u"歡迎"_s;
    }));
    EXPECT_TRUE(reported.isEmpty()) << reported.join(u", "_s).toStdString();
}

}  // namespace
