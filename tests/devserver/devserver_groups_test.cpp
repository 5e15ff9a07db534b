// Groups as the server holds them whatever the client sends: the size of a group, the length
// of its name, a future archive time, and a guest bringing in only friends.
#include "dev_client.h"

#include "support/dev_server_process.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The server is a separate process running on real time, so archive times here are worked out from
// the current time and not from a fake clock.
class DevServerGroupsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start(QStringList{u"--seed"_s,
                                             QStringLiteral(VELKIN_DEVSERVER_FIXTURES "/team.json")}))
            << server.error().toStdString();
        http = std::make_unique<DevHttp>(server.url());
    }
    QString tokenFor(const QString& user) { return http->tokenFor(user, server.controlToken()); }
    // Finds an id by the display name in the contacts that this token's user can see, so the
    // result depends on whose token is passed.
    qint64 idOf(const QString& token, const QString& name) {
        for (const auto& u : http->get(u"/api/mirt/contacts"_s, token).data().toArray()) {
            if (u[u"name"_s] == name) return u[u"id"_s].toInteger();
        }
        // Zero stands for not found. A test that goes on to use the id should check it first, or a
        // missing contact will look like a refusal by the server.
        return 0;
    }
    // Builds the body for a new group. The creator is not listed in memberIds; the server knows
    // the creator from the token.
    static QJsonObject group(const QString& name, const QList<qint64>& ids, const QJsonObject& extra = {}) {
        QJsonArray members;
        for (const qint64 id : ids) members.append(id);
        QJsonObject body{{u"type"_s, u"group"_s}, {u"name"_s, name}, {u"memberIds"_s, members}};
        // Inserted last, so a key in extra replaces the default of the same name.
        for (auto it = extra.begin(); it != extra.end(); ++it) body.insert(it.key(), it.value());
        return body;
    }
    // A negative number gives a time in the past: -60 is one minute ago, 3600 is one hour ahead.
    static QString utcIn(qint64 secs) {
        return QDateTime::currentDateTimeUtc().addSecs(secs).toString(Qt::ISODateWithMs);
    }

    DevServerProcess server{QStringLiteral(VELKIN_DEVSERVER_BIN)};
    std::unique_ptr<DevHttp> http;
};

TEST_F(DevServerGroupsTest, TheServersOwnLimitsOnANewGroup) {
    const QString ana = tokenFor(u"ana"_s);
    const qint64 ben = idOf(ana, u"Ben"_s);
    ASSERT_GT(ben, 0);
    // Holds 500 ids, 10,000 to 10,499. With the creator that makes 501 members, one over the
    // limit, although the list alone would just fit.
    QList<qint64> crowd;
    for (qint64 id = 10'000; id < 10'500; ++id) crowd << id;
    const QString emoji = u"😀"_s;
    struct Case {
        QJsonObject body;
        int status;
        QString message;
    };
    // The name limit counts code points after trimming. One emoji is two UTF-16 units, so 100 of
    // them are 200 units and still pass, and the two outer spaces that bring the raw text to 102
    // code points do not count. The two archive cases differ only in the sign of the offset, so
    // the past time is what gets the first one refused.
    const Case cases[] = {
        {group(emoji.repeated(101), {ben}), 400, u"群組名稱不可超過 100 字"_s},
        {group(u" "_s + emoji.repeated(100) + u" "_s, {ben}), 200, {}},
        {group(u"大群"_s, crowd), 400, u"群組成員不可超過 500 人"_s},
        {group(u"臨時"_s, {ben}, {{u"temporary"_s, true}, {u"archiveAt"_s, utcIn(-60)}}), 400,
         u"自動封存時間必須晚於現在"_s},
        {group(u"臨時"_s, {ben}, {{u"temporary"_s, true}, {u"archiveAt"_s, utcIn(3600)}}), 200, {}},
    };
    for (const auto& c : cases) {
        const auto reply = http->post(u"/api/mirt/rooms"_s, c.body, ana);
        EXPECT_EQ(reply.status, c.status) << reply.body.left(200).toStdString();
        // An empty message marks a row that is expected to succeed, where there is no refusal text
        // to compare.
        if (!c.message.isEmpty()) {
            EXPECT_EQ(reply.message(), c.message);
        }
    }
    // The loop above checks statuses and refusals only. This creates the group once more to see
    // that the stored name has lost its outer spaces and kept all 100 emoji.
    const auto kept = http->post(u"/api/mirt/rooms"_s, group(u" "_s + emoji.repeated(100) + u" "_s, {ben}), ana);
    EXPECT_EQ(kept.dataObject()[u"name"_s].toString(), emoji.repeated(100));
}

TEST_F(DevServerGroupsTest, AGuestBringsOnlyFriendsIntoAGroup) {
    const QString ana = tokenFor(u"ana"_s);
    const QString cleo = tokenFor(u"cleo"_s);
    // Ana's own id comes from her profile instead of a search through her contacts.
    const qint64 anaId = http->get(u"/api/mirt/me"_s, ana).dataObject()[u"user"_s][u"id"_s].toInteger();
    ASSERT_GT(anaId, 0);
    const qint64 danId = idOf(ana, u"Dan"_s);
    // One member who is not a friend is enough to refuse the whole group. The next request drops
    // Dan and succeeds, which shows that he was the reason and not Ana.
    EXPECT_EQ(http->post(u"/api/mirt/rooms"_s, group(u"外面"_s, {anaId, danId}), cleo).status, 403);
    const auto made = http->post(u"/api/mirt/rooms"_s, group(u"外面"_s, {anaId}), cleo);
    ASSERT_EQ(made.status, 200) << made.body.toStdString();
    const qint64 room = made.dataObject()[u"id"_s].toInteger();
    // The rule has to hold when members are added later as well, or a guest could create a group
    // with a friend and bring in others afterwards.
    const auto added = http->post(u"/api/mirt/rooms/%1/members"_s.arg(room),
                                  {{u"userIds"_s, QJsonArray{danId}}}, cleo);
    EXPECT_EQ(added.status, 403);
    EXPECT_FALSE(added.message().isEmpty());
    // Staff bring in anyone of the team.
    EXPECT_EQ(http->post(u"/api/mirt/rooms"_s, group(u"內部"_s, {danId, idOf(ana, u"Ben"_s)}), ana).status, 200);
}

}  // namespace

namespace {

TEST_F(DevServerGroupsTest, ANicknameHoldsFortyCodePoints) {
    const QString ana = tokenFor(u"ana"_s);
    const QString emoji = u"😀"_s;  // two code units
    struct Case {
        QString nickname;
        int status;
    };
    // Forty emoji are 80 UTF-16 units and pass, with or without outer spaces, so the nickname is
    // trimmed and then counted in code points. The forty-first is refused.
    for (const auto& c : {Case{emoji.repeated(40), 200}, Case{u" "_s + emoji.repeated(40) + u" "_s, 200},
                          Case{emoji.repeated(41), 400}}) {
        // send takes the body as raw bytes, so the JSON is serialised here.
        const QByteArray body = QJsonDocument(QJsonObject{{u"nickname"_s, c.nickname}}).toJson(QJsonDocument::Compact);
        const auto reply = http->send("PATCH", u"/api/mirt/rooms/20/me"_s, body, ana);
        EXPECT_EQ(reply.status, c.status) << reply.body.left(200).toStdString();
        if (c.status == 400) {
            EXPECT_EQ(reply.message(), u"暱稱不可超過 40 字"_s);
        }
    }
}

// A project room carries its bridge and its members outside this server, keeps its members to
// the project service, and an official room names its organisation.
TEST(DevServerLinkedRooms, ProjectAndOfficialRoomsCarryTheirLinks) {
    // These rooms come from a different seed file, so the test starts its own server instead of
    // using the fixture.
    DevServerProcess server{QStringLiteral(VELKIN_DEVSERVER_BIN)};
    ASSERT_TRUE(server.start(QStringList{u"--seed"_s, QStringLiteral(VELKIN_DEVSERVER_FIXTURES "/linked_rooms.json")}))
        << server.error().toStdString();
    DevHttp http(server.url());
    const QString ana = http.tokenFor(u"ana"_s, server.controlToken());
    const auto project = http.get(u"/api/mirt/rooms/40"_s, ana);
    ASSERT_EQ(project.status, 200) << project.body.left(200).toStdString();
    const QJsonObject detail = project.data().toObject();
    EXPECT_EQ(detail[u"room"_s][u"type"_s], u"quillow"_s);
    EXPECT_EQ(detail[u"room"_s][u"bridge"_s][u"kind"_s], u"quillow"_s);
    // Compared as a JSON value, so a missing field fails as well; toBool() would turn a missing
    // field into false and hide it.
    EXPECT_EQ(detail[u"canEditInfo"_s], false);
    // QJsonObject keeps its keys sorted, which puts isOwner before name whatever order the server
    // wrote them in. The order of the two people in the array does matter.
    EXPECT_EQ(QJsonDocument(detail[u"externalMembers"_s].toArray()).toJson(QJsonDocument::Compact),
              R"([{"isOwner":true,"name":"Grace Liu"},{"isOwner":false,"name":"Ken Ho"}])");
    const auto official = http.get(u"/api/mirt/rooms/50"_s, ana).data().toObject();
    EXPECT_EQ(official[u"room"_s][u"official"_s][u"org"_s], u"Velkin"_s);
    // Passes for a null bridge as well as for one that is left out.
    EXPECT_FALSE(official[u"room"_s][u"bridge"_s].isObject());
    EXPECT_TRUE(official[u"externalMembers"_s].toArray().isEmpty());

    const qint64 ben = [&] {
        for (const auto& m : detail[u"members"_s].toArray()) {
            if (m[u"name"_s] == u"Ben"_s) return m[u"id"_s].toInteger();
        }
        // The cast is needed because both returns of the lambda must have the same type, and
        // toInteger() returns a qint64.
        return qint64(0);
    }();
    // Ana may read the room but cannot remove a member from it; the refusal tells the user where
    // the members are managed.
    const auto kick = http.send("DELETE", u"/api/mirt/rooms/40/members/%1"_s.arg(ben), {}, ana);
    EXPECT_EQ(kick.status, 403);
    EXPECT_EQ(kick.message(), u"成員由 Quillow 管理"_s);
    const auto add = http.send("POST", u"/api/mirt/rooms/40/members"_s, R"({"userIds":[1]})", ana);
    EXPECT_EQ(add.status, 400) << "the project service manages its members";
}

// Room 60 has Ben as owner, Ana and Cleo as admins and Dan as a plain member. Ana tries to remove
// one of each lower or equal rank, then Ben removes the admin she could not.
TEST(DevServerLinkedRooms, OnlyTheOwnerRemovesAnAdmin) {
    DevServerProcess server{QStringLiteral(VELKIN_DEVSERVER_BIN)};
    ASSERT_TRUE(server.start(QStringList{u"--seed"_s, QStringLiteral(VELKIN_DEVSERVER_FIXTURES "/linked_rooms.json")}))
        << server.error().toStdString();
    DevHttp http(server.url());
    const QString ana = http.tokenFor(u"ana"_s, server.controlToken());
    const QString ben = http.tokenFor(u"ben"_s, server.controlToken());
    // The removal address needs an id while the test speaks in names. A name that is not in the
    // room maps to 0.
    QHash<QString, qint64> ids;
    for (const auto& m : http.get(u"/api/mirt/rooms/60"_s, ana).data()[u"members"_s].toArray()) {
        ids.insert(m[u"name"_s].toString(), m[u"id"_s].toInteger());
    }
    const auto remove = [&](const QString& token, const QString& name) {
        return http.send("DELETE", u"/api/mirt/rooms/60/members/%1"_s.arg(ids.value(name)), {}, token);
    };
    // The refusal must leave Cleo in the room, since the last step removes her again with the
    // owner's token and expects success.
    const auto refused = remove(ana, u"Cleo"_s);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.message(), u"只有群組擁有者可以移除管理員"_s);
    EXPECT_EQ(remove(ana, u"Dan"_s).status, 200) << "an admin still removes a member";
    EXPECT_EQ(remove(ben, u"Cleo"_s).status, 200) << "the owner removes an admin";
}

}  // namespace
