/*
 * Checks the signed-in user's profile: reading it from JSON, the values used for absent or odd
 * fields, and writing it back. Most settings fall back quietly to a default, but access must be
 * present, because its absence raises an error naming the field. The round trip works on a full
 * fixture and also covers equality, hashing and the printed form.
 */
#include "features/auth/models/mirt_profile.h"

#include "fixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

MirtMeRes profile(const char* json) { return MirtMeRes::fromJson(jsonObject(json)); }

TEST(Profile, MinimalProfileReadsDefaultsAndWritesEveryKey) {
    // Leaves out all optional settings, sends an id with a fraction, which is cut to 42, and a
    // null statusText, which reads as empty text.
    const auto me = profile(R"({"user":{"id":42.9,"name":"a","email":"e","statusText":null},"access":"staff"})");
    EXPECT_EQ(me.user.id, 42);
    EXPECT_EQ(me.user.statusText, u""_s);
    EXPECT_EQ(me.features, MirtFeatures{});
    EXPECT_TRUE(me.blockedUserIds.isEmpty());
    EXPECT_TRUE(me.categories.isEmpty());
    EXPECT_EQ(me.uncategorizedAfter, 0);
    EXPECT_EQ(me.notifyMode, MirtNotifyMode::all);
    EXPECT_TRUE(me.meetRoomNotify);
    // Not known is kept apart from false, and is written below as null rather than dropped.
    EXPECT_EQ(me.announceAdmin, std::nullopt);
    EXPECT_EQ(mirtJsonText(me.toJson()),
              QByteArray(R"({"user":{"id":42,"name":"a","email":"e","avatar":null,"state":"online",)"
                         R"("statusText":"","online":false},"access":"staff","features":{"call":false,)"
                         R"("meetingRecording":false,"buzz":false},"blockedUserIds":[],"categories":[],)"
                         R"("uncategorizedAfter":0,"notifyMode":"all","meetRoomNotify":true,)"
                         R"("announceAdmin":null})"));
}

TEST(Profile, ReadingTable) {
    expectReadTable("profile_cases.json",
                    [](const QJsonValue& json) { return readBack(MirtMeRes::fromJson(json)); });
}

TEST(Profile, ReadingDetails) {
    // An unrecognised access value becomes guest instead of failing, so an unfamiliar name grants
    // no staff access.
    EXPECT_EQ(profile(R"({"user":{"id":1,"name":"a","email":"e"},"access":"admin"})").access,
              MirtAccess::guest);
    // A try block instead of EXPECT_THROW, because the error's field and detail are inspected as
    // well; the detail lists the accepted values.
    try {
        profile(R"({"user":{"id":1,"name":"a","email":"e"}})");
        FAIL() << "a missing access must fail";
    } catch (const MirtJsonError& e) {
        EXPECT_EQ(e.field(), u"access"_s);
        EXPECT_TRUE(e.detail().contains(u"staff, guest"_s));
    }
    // An unknown state name and a value of the wrong type both end as online.
    const auto states = {R"({"id":1,"name":"a","email":"e","state":"napping"})",
                         R"({"id":1,"name":"a","email":"e","state":3})"};
    for (const char* json : states) {
        EXPECT_EQ(MirtUserView::fromJson(jsonObject(json)).state, MirtUserState::online) << json;
    }
    // 2.0 counts as a whole id, the negative position -3 becomes 0, and the unknown notify mode
    // "loud" becomes all.
    const auto me = profile(R"({"user":{"id":1,"name":"a","email":"e"},"access":"guest",)"
                            R"("blockedUserIds":[1,2.0],"uncategorizedAfter":-3,"notifyMode":"loud"})");
    EXPECT_EQ(me.blockedUserIds, (QList<qint64>{1, 2}));
    EXPECT_EQ(me.uncategorizedAfter, 0);
    EXPECT_EQ(me.notifyMode, MirtNotifyMode::all);
}

TEST(Profile, RoundTripEqualityAndPrint) {
    const auto me = MirtMeRes::fromJson(loadFixture("profile_full.json"));
    EXPECT_EQ(me.user.state, MirtUserState::field);
    EXPECT_EQ(me.categories.size(), 2);
    const auto again = MirtMeRes::fromJson(mirtToJsonValue(me.toJson()));
    EXPECT_EQ(again, me);
    EXPECT_EQ(qHash(again), qHash(me));
    auto reordered = me;
    // Lists compare by position, so the same ids in another order make a different profile.
    reordered.blockedUserIds = {45, 44};
    EXPECT_NE(reordered, me);
    EXPECT_EQ(me.features.toString(), u"MirtFeatures(call: true, meetingRecording: false, buzz: true)"_s);
    EXPECT_EQ(me.user.toString(),
              u"MirtUserView(id: 12, name: 陳大文, email: dawen@example.org, avatar: /files/u12.png, "
              u"state: MirtUserState.field, statusText: 外勤中, online: true)"_s);
    // The wording must tell the user that the account has not been deleted yet.
    EXPECT_EQ(AccountDeleteSessionExpired().message(),
              u"登入已過期，請重新登入後再刪除帳號（帳號尚未刪除）"_s);
}

}  // namespace
