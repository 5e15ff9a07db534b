/*
 * Takes a buzz from its JSON through to the decision whether it rings for a user. Most tests start
 * from the record that buzz() loads from buzz.json, and time checks add offsets to kCreated.
 * MirtBuzzView::fromJson fills gaps with defaults, while mirtBuzzFromJson answers unusable input
 * with an empty optional.
 */
#include "features/chat/models/mirt_buzz.h"

#include "fixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Must stay equal to createdAt in buzz.json, since the ringing table measures each offset from
// here.
const QDateTime kCreated = QDateTime::fromString(u"2024-05-01T12:00:00.000Z"_s, Qt::ISODateWithMs);

MirtBuzzView buzz() { return MirtBuzzView::fromJson(loadFixture("buzz.json")); }

TEST(Buzz, ReadingTable) {
    expectReadTable("buzz_cases.json",
                    [](const QJsonValue& json) { return readBack(MirtBuzzView::fromJson(json)); });
}

TEST(Buzz, DefaultsFallbacksAndLenientReader) {
    // The missing targets and startedByName become empty, and 2.0 counts as the whole number 2.
    const auto b = MirtBuzzView::fromJson(
        jsonObject(R"({"id":1,"roomId":2,"messageId":"3","startedBy":4,"createdAt":"t","ver":2.0})"));
    EXPECT_TRUE(b.targets.isEmpty());
    EXPECT_EQ(b.startedByName, u""_s);
    EXPECT_EQ(b.ver, 2);

    // An action that is present but not known, whether text or number, is read as ack. An absent
    // one stays nullopt, so the two cases must not be merged.
    const auto t = MirtBuzzTarget::fromJson(jsonObject(R"({"id":5,"action":"wave"})"));
    EXPECT_EQ(t.action, MirtBuzzAckAction::ack);
    EXPECT_EQ(MirtBuzzTarget::fromJson(jsonObject(R"({"id":5,"action":9})")).action,
              MirtBuzzAckAction::ack);
    EXPECT_EQ(MirtBuzzTarget::fromJson(jsonObject(R"({"id":5,"action":"reply"})")).action,
              MirtBuzzAckAction::reply);
    const auto absent = MirtBuzzTarget::fromJson(jsonObject(R"({"id":5})"));
    EXPECT_EQ(absent.action, std::nullopt);
    // Absent values are written out as null, not left away.
    EXPECT_EQ(mirtJsonText(absent.toJson()),
              QByteArray(R"({"id":5,"name":"","ackedAt":null,"action":null})"));

    EXPECT_EQ(mirtBuzzFromJson(loadFixture("buzz.json")), buzz());
    // The id is a text here, which fails the read; the lenient reader turns that into nullopt,
    // just as it does for a list or a bare number.
    EXPECT_EQ(mirtBuzzFromJson(jsonObject(R"({"id":"1","roomId":2,"messageId":"3","startedBy":4,"createdAt":"t"})")),
              std::nullopt);
    EXPECT_EQ(mirtBuzzFromJson(jsonValue("[]")), std::nullopt);
    EXPECT_EQ(mirtBuzzFromJson(jsonValue("12")), std::nullopt);
}

TEST(Buzz, RoundTripAndPrint) {
    const auto b = buzz();
    EXPECT_EQ(MirtBuzzView::fromJson(mirtToJsonValue(b.toJson())), b);
    // Exact bytes are compared, so the order of the fields counts. User 2 appears twice and both
    // entries are written.
    EXPECT_EQ(mirtJsonText(b.toJson()),
              QByteArray(R"({"id":77,"roomId":9,"messageId":"1790000000000000001","startedBy":1,)"
                         R"("startedByName":"陳大文","createdAt":"2024-05-01T12:00:00.000Z",)"
                         R"("targets":[{"id":2,"name":"李小華","ackedAt":null,"action":null},)"
                         R"({"id":3,"name":"王","ackedAt":"2024-05-01T12:00:05Z","action":"reply"},)"
                         R"({"id":4,"name":"林","ackedAt":"2024-05-01T12:00:06Z","action":"ack"},)"
                         R"({"id":2,"name":"duplicate","ackedAt":"2024-05-01T12:00:07Z","action":"ack"}],)"
                         R"("ver":3})"));
    MirtBuzzView small{1, 2, u"3"_s, 4, u"n"_s, u"t"_s, {{5, u"m"_s, std::nullopt, MirtBuzzAckAction::reply}}, 0};
    EXPECT_EQ(small.toString(),
              u"MirtBuzzView(id: 1, roomId: 2, messageId: 3, startedBy: 4, startedByName: n, "
              u"createdAt: t, targets: [MirtBuzzTarget(id: 5, name: m, ackedAt: null, "
              u"action: MirtBuzzAckAction.reply)], ver: 0)"_s);
}

TEST(Buzz, TargetsAndAcknowledgements) {
    const auto b = buzz();
    // Entries are counted, not users: those of 3 and 4 and the second one of user 2 are
    // acknowledged, which makes 3.
    EXPECT_EQ(mirtBuzzAckCount(b), 3);
    ASSERT_TRUE(b.targetOf(2).has_value());
    EXPECT_EQ(b.targetOf(2)->name, u"李小華"_s);  // the first entry of a user listed twice
    EXPECT_EQ(b.targetOf(99), std::nullopt);
    EXPECT_EQ(b.createdAtTime(), kCreated);
}

TEST(Buzz, RingingTable) {
    // User 1 started this buzz. Adding the same user as a target shows that being the starter
    // outweighs being a target.
    auto starterTarget = buzz();
    starterTarget.targets.append(MirtBuzzTarget{1, u"self"_s, std::nullopt, std::nullopt});
    auto badTime = buzz();
    badTime.createdAt = u"yesterday"_s;
    // The ringing time ends just before 30 s: 29,900 ms rings and 30,000 ms does not. A creation
    // time ahead of now, as with differing clocks, still rings. User 2 rings although a second
    // entry for that user is acknowledged.
    const struct {
        const char* why;
        MirtBuzzView buzz;
        qint64 user;
        qint64 afterMs;
        bool rings;
    } cases[] = {
        {"target, 29.9 s", buzz(), 2, 29'900, true},
        {"target, 30 s", buzz(), 2, 30'000, false},
        {"created after now", buzz(), 2, -5'000, true},
        {"acknowledged target", buzz(), 3, 1'000, false},
        {"not a target", buzz(), 99, 1'000, false},
        {"starter who also is a target", starterTarget, 1, 1'000, false},
        {"creation time not a time", badTime, 2, 1'000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(mirtBuzzShouldRing(c.buzz, c.user, kCreated.addMSecs(c.afterMs)), c.rings);
    }
}

TEST(Buzz, PushExpiry) {
    // Unlike ringing, this limit is inclusive: 90,000 ms is still in time and 90,001 ms is not.
    // Without a time to measure from, a push does not expire, even an hour later.
    EXPECT_FALSE(mirtBuzzPushExpired(kCreated.addMSecs(90'000), kCreated));
    EXPECT_TRUE(mirtBuzzPushExpired(kCreated.addMSecs(90'001), kCreated));
    EXPECT_FALSE(mirtBuzzPushExpired(kCreated.addSecs(3600), std::nullopt));
}

}  // namespace
