// The seed's room settings: categories of a user, a member's pinned, muted, hidden and filed
// rooms, and a temporary room archived before the seeding; what the rooms list then answers and
// which seeds are refused.
#include "dev_client.h"
#include "devserver/dev_server.h"
#include "devserver/seeds/dev_seed.h"
#include "features/call/models/mirt_call_ended_meta.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/protocol/mirt_chat_results.h"
#include "features/chat/models/mirt_room_category.h"

#include <QtCore/QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Builds a seed that is valid by itself: one group room owned by ana, with ben as member and one
// line from him. Only ana has categories. Tests pass in the one part they care about, so a refusal
// can be traced to that part.
QByteArray settingsSeed(const QJsonObject& roomExtra, const QJsonArray& anaCategories = {u"工作"_s}) {
    QJsonObject room{{u"type"_s, u"group"_s}, {u"name"_s, u"Team"_s}, {u"owner"_s, u"ana"_s},
                     {u"members"_s, QJsonArray{u"ana"_s, u"ben"_s}},
                     {u"messages"_s, QJsonArray{QJsonObject{{u"from"_s, u"ben"_s}, {u"text"_s, u"hi"_s}}}}};
    // Inserting an existing key replaces its value, so a "messages" entry in roomExtra takes the
    // place of the default line instead of adding to it.
    for (auto it = roomExtra.begin(); it != roomExtra.end(); ++it) room.insert(it.key(), it.value());
    const QJsonObject seed{
        {u"users"_s, QJsonArray{QJsonObject{{u"handle"_s, u"ana"_s}, {u"name"_s, u"Ana"_s},
                                            {u"email"_s, u"ana@t.test"_s}, {u"categories"_s, anaCategories}},
                                QJsonObject{{u"handle"_s, u"ben"_s}, {u"name"_s, u"Ben"_s},
                                            {u"email"_s, u"ben@t.test"_s}}}},
        {u"rooms"_s, QJsonArray{room}}};
    return QJsonDocument(seed).toJson();
}

// Runs the server in-process and reads the result through the HTTP answers, parsed with the
// client's own models.
TEST(DevServerSeedSettings, MembersSeeTheirOwnSettingsAndArchivedRoomsAreArchived) {
    DevServerOptions options;
    // Only ana has settings here, so that ben's view can show what is personal and what belongs to
    // the room. The category is given by name and must match one in her list.
    options.seedJson = settingsSeed(QJsonObject{
        {u"temporary"_s, true},
        {u"archivedMinutesAgo"_s, 60},
        {u"settings"_s, QJsonObject{{u"ana"_s, QJsonObject{{u"pinned"_s, true}, {u"muted"_s, true},
                                                          {u"category"_s, u"工作"_s}}}}}});
    DevServer server(options);
    server.start();
    DevHttp http(server.baseUrl());
    // Signs the user in afresh on each call and takes the first room, which is enough because the
    // seed has just one.
    const auto roomOf = [&](const QString& who) {
        const auto reply = http.get(u"/api/mirt/rooms"_s, http.tokenFor(who, server.controlToken()));
        EXPECT_EQ(reply.status, 200);
        return MirtRoomView::fromJson(reply.data().toArray().at(0));
    };
    // The seed knows the category by name only, while a room refers to it by id, so the id has to
    // be fetched from the server to compare with.
    const auto categories = http.get(u"/api/mirt/categories"_s, http.tokenFor(u"ana"_s, server.controlToken()));
    ASSERT_EQ(categories.data().toArray().size(), 1);
    const auto work = MirtRoomCategoryView::fromJson(categories.data().toArray().at(0));
    EXPECT_EQ(work.name, u"工作"_s);

    const auto ana = roomOf(u"ana"_s);
    EXPECT_TRUE(ana.pinnedAt);
    // A mute without an end is expressed as a date in the far future, not as a separate flag.
    EXPECT_EQ(ana.mutedUntil, u"9999-12-31T23:59:59.000Z"_s);
    EXPECT_EQ(ana.categoryId, work.id);
    EXPECT_TRUE(ana.archivedAt);
    // The other member's view of the room is untouched by ana's settings.
    const auto ben = roomOf(u"ben"_s);
    EXPECT_FALSE(ben.pinnedAt);
    EXPECT_FALSE(ben.mutedUntil);
    EXPECT_FALSE(ben.categoryId);
    // Archiving is a property of the room, so ben sees it too although he has no settings of his
    // own.
    EXPECT_TRUE(ben.archivedAt);
}

TEST(DevServerSeedSettings, SettingsThatDoNotHoldTogetherAreRefused) {
    struct Case {
        const char* name;
        QJsonObject room;
        // A part of the expected error text, enough to show which rule refused the seed.
        QString reason;
    };
    // Each room breaks one rule of an otherwise accepted seed. "cleo" is refused even with an
    // empty settings object, and "家人" because ana's only category is "工作".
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
        // The seed is judged in start, not in the constructor, which stands outside the try.
        // Reaching the line after start means that nothing was thrown.
        try {
            server.start();
            ADD_FAILURE() << "the seed was taken";
        } catch (const std::exception& e) {
            const QString what = QString::fromUtf8(e.what());
            // The message has to name the place in the seed as well as the reason, so that whoever
            // wrote the seed can find the entry.
            EXPECT_TRUE(what.contains(u"rooms[0]"_s) && what.contains(c.reason)) << e.what();
        }
    }
}

// The record carries no call id; the server numbers the calls itself. It has no "from" either, as
// a system line is written without a sender.
QJsonObject callRecord(const char* kind, const char* status, int durationSec) {
    return {{u"kind"_s, u"system"_s}, {u"event"_s, u"call_ended"_s},
            {u"call"_s, QJsonObject{{u"kind"_s, QString::fromLatin1(kind)}, {u"status"_s, QString::fromLatin1(status)},
                                    {u"durationSec"_s, durationSec}}}};
}

TEST(DevServerSeedSettings, CallRecordsAreSeededAndNewCallsFollowThem) {
    DevServerOptions options;
    // These two replace the default text line, so the room holds exactly two messages, in seed
    // order.
    options.seedJson = settingsSeed(QJsonObject{
        {u"messages"_s, QJsonArray{callRecord("video", "ended", 754), callRecord("voice", "missed", 0)}}});
    DevServer server(options);
    server.start();
    DevHttp http(server.baseUrl());
    const QString ana = http.tokenFor(u"ana"_s, server.controlToken());
    // The seeded room is given no id and is reached as room 1.
    const auto page = MirtMessagesRes::fromJson(http.get(u"/api/mirt/rooms/1/messages"_s, ana).data());
    ASSERT_EQ(page.messages.size(), 2);
    const auto ended = MirtCallEndedMeta::tryParse(page.messages.at(0).meta);
    const auto missed = MirtCallEndedMeta::tryParse(page.messages.at(1).meta);
    ASSERT_TRUE(ended && missed);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces. The leading 1 and 2 are call ids, handed out in the order of the records.
    EXPECT_EQ(*ended, (MirtCallEndedMeta{1, MirtCallKind::video, MirtCallStatus::ended, 754}));
    EXPECT_EQ(*missed, (MirtCallEndedMeta{2, MirtCallKind::voice, MirtCallStatus::missed, 0}));
    // The seeded records used ids 1 and 2, so a live call must continue with 3; starting again at
    // 1 would tie it to an old record.
    const auto started = http.post(u"/api/mirt/rooms/1/calls"_s, QJsonObject{{u"kind"_s, u"voice"_s}}, ana);
    ASSERT_EQ(started.status, 200);
    EXPECT_EQ(started.data().toObject()[u"call"_s].toObject()[u"id"_s].toInteger(), 3) << "no record shares an id";
}

TEST(DevServerSeedSettings, CallRecordsTheClientCouldNotReadAreRefused) {
    // An ordinary text line with a call attached, the reverse of the next case, where a call_ended
    // line lacks its call.
    QJsonObject onText{{u"from"_s, u"ben"_s}, {u"text"_s, u"hi"_s}, {u"call"_s, QJsonObject{}}};
    QJsonObject bare = callRecord("voice", "ended", 0);
    bare.remove(u"call"_s);
    // The first three fail on kind, on status and on a negative duration in turn, and share one
    // reason text. The last two check that a call object and a call_ended line come together or
    // not at all.
    const std::pair<QJsonObject, QString> cases[] = {
        {callRecord("hologram", "ended", 0), u"call needs kind voice or video"_s},
        {callRecord("voice", "ringing", 0), u"call needs kind voice or video"_s},
        {callRecord("voice", "ended", -1), u"call needs kind voice or video"_s},
        {bare, u"a call record, and only it, carries"_s},
        {onText, u"only a system line records a call"_s},
    };
    for (const auto& [message, reason] : cases) {
        SCOPED_TRACE(reason.toStdString());
        DevServerOptions options;
        // The faulty line is the room's only message, so nothing else in the messages can cause
        // the refusal.
        options.seedJson = settingsSeed(QJsonObject{{u"messages"_s, QJsonArray{message}}});
        DevServer server(options);
        try {
            server.start();
            ADD_FAILURE() << "the seed was taken";
        } catch (const std::exception& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(reason)) << e.what();
        }
    }
}

}  // namespace
