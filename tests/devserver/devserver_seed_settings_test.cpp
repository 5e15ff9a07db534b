// The seed's room settings: categories of a user, a member's pinned, muted, hidden and filed
// rooms, and a temporary room archived before the seeding; what the rooms list then answers and
// which seeds are refused.
#include "dev_client.h"
#include "devserver/dev_server.h"
#include "devserver/seeds/dev_seed.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_room_category.h"

#include <QtCore/QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray settingsSeed(const QJsonObject& roomExtra, const QJsonArray& anaCategories = {u"工作"_s}) {
    QJsonObject room{{u"type"_s, u"group"_s}, {u"name"_s, u"Team"_s}, {u"owner"_s, u"ana"_s},
                     {u"members"_s, QJsonArray{u"ana"_s, u"ben"_s}},
                     {u"messages"_s, QJsonArray{QJsonObject{{u"from"_s, u"ben"_s}, {u"text"_s, u"hi"_s}}}}};
    for (auto it = roomExtra.begin(); it != roomExtra.end(); ++it) room.insert(it.key(), it.value());
    const QJsonObject seed{
        {u"users"_s, QJsonArray{QJsonObject{{u"handle"_s, u"ana"_s}, {u"name"_s, u"Ana"_s},
                                            {u"email"_s, u"ana@t.test"_s}, {u"categories"_s, anaCategories}},
                                QJsonObject{{u"handle"_s, u"ben"_s}, {u"name"_s, u"Ben"_s},
                                            {u"email"_s, u"ben@t.test"_s}}}},
        {u"rooms"_s, QJsonArray{room}}};
    return QJsonDocument(seed).toJson();
}

TEST(DevServerSeedSettings, MembersSeeTheirOwnSettingsAndArchivedRoomsAreArchived) {
    DevServerOptions options;
    options.seedJson = settingsSeed(QJsonObject{
        {u"temporary"_s, true},
        {u"archivedMinutesAgo"_s, 60},
        {u"settings"_s, QJsonObject{{u"ana"_s, QJsonObject{{u"pinned"_s, true}, {u"muted"_s, true},
                                                          {u"category"_s, u"工作"_s}}}}}});
    DevServer server(options);
    server.start();
    DevHttp http(server.baseUrl());
    const auto roomOf = [&](const QString& who) {
        const auto reply = http.get(u"/api/mirt/rooms"_s, http.tokenFor(who, server.controlToken()));
        EXPECT_EQ(reply.status, 200);
        return MirtRoomView::fromJson(reply.data().toArray().at(0));
    };
    const auto categories = http.get(u"/api/mirt/categories"_s, http.tokenFor(u"ana"_s, server.controlToken()));
    ASSERT_EQ(categories.data().toArray().size(), 1);
    const auto work = MirtRoomCategoryView::fromJson(categories.data().toArray().at(0));
    EXPECT_EQ(work.name, u"工作"_s);

    const auto ana = roomOf(u"ana"_s);
    EXPECT_TRUE(ana.pinnedAt);
    EXPECT_EQ(ana.mutedUntil, u"9999-12-31T23:59:59.000Z"_s);
    EXPECT_EQ(ana.categoryId, work.id);
    EXPECT_TRUE(ana.archivedAt);
    // The other member's view of the room is untouched by ana's settings.
    const auto ben = roomOf(u"ben"_s);
    EXPECT_FALSE(ben.pinnedAt);
    EXPECT_FALSE(ben.mutedUntil);
    EXPECT_FALSE(ben.categoryId);
    EXPECT_TRUE(ben.archivedAt);
}

TEST(DevServerSeedSettings, SettingsThatDoNotHoldTogetherAreRefused) {
    struct Case {
        const char* name;
        QJsonObject room;
        QString reason;
    };
    const Case cases[] = {
        {"not a member", {{u"settings"_s, QJsonObject{{u"cleo"_s, QJsonObject{}}}}}, u"settings are a member's own"_s},
        {"unknown category",
         {{u"settings"_s, QJsonObject{{u"ana"_s, QJsonObject{{u"category"_s, u"家人"_s}}}}}},
         u"category must name one of the member's categories"_s},
        {"unknown setting", {{u"settings"_s, QJsonObject{{u"ana"_s, QJsonObject{{u"starred"_s, true}}}}}},
         u"unknown setting"_s},
        {"archived but not temporary", {{u"archivedMinutesAgo"_s, 5}}, u"only a temporary room is archived"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DevServerOptions options;
        options.seedJson = settingsSeed(c.room);
        DevServer server(options);
        try {
            server.start();
            ADD_FAILURE() << "the seed was taken";
        } catch (const std::exception& e) {
            const QString what = QString::fromUtf8(e.what());
            EXPECT_TRUE(what.contains(u"rooms[0]"_s) && what.contains(c.reason)) << e.what();
        }
    }
}

}  // namespace
