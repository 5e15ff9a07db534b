/*
 * Checks how call records are read and what their text forms reveal. MirtCallView demands a kind,
 * a status and numeric ids but fills in absent names, lists and times. MirtCallJoinRes wraps such
 * a view with a url and a token that must stay out of printed text, and MirtCallEndedMeta reads a
 * finished call from a system message's meta. Failures come as two exception types:
 * MirtArgumentError for a missing kind or status, MirtJsonError for values of the wrong type.
 */
#include "features/call/models/mirt_call_ended_meta.h"
#include "features/call/models/mirt_call_view.h"

#include "fixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Holds three id fields without braces. It is a macro because neighbouring string literals are
// joined at compile time, which lets each case add its own fields and the closing brace.
#define CALL_BASE R"("id":3,"roomId":9,"startedBy":4)"

TEST(CallView, ReadsTheWireAndItsGaps) {
    struct Case {
        const char* why;
        const char* json;
        // Expected written form, or null when the read fails with `error`.
        const char* written;
        // Left null, the row expects a MirtJsonError; a text means a MirtArgumentError with
        // exactly that message. It is only used when written is null.
        const char* error = nullptr;
    };
    // Ids lose their fraction without rounding: 12.9 becomes 12 and 4.99 becomes 4. An unknown
    // kind falls back to voice and an unknown status to unknown, but leaving either out is an
    // error.
    const Case cases[] = {
        {"a full record",
         R"({"id":3,"roomId":9,"kind":"video","status":"active","startedBy":4,"startedByName":"Ana",)"
         R"("participants":[4,7],"createdAt":"c","startedAt":"s","endedAt":null})",
         R"({"id":3,"roomId":9,"kind":"video","status":"active","startedBy":4,"startedByName":"Ana",)"
         R"("participants":[4,7],"createdAt":"c","startedAt":"s","endedAt":null})"},
        {"ids with a fraction are cut",
         R"({"id":12.9,"roomId":9.1,"kind":"voice","status":"ringing","startedBy":4.99})",
         R"({"id":12,"roomId":9,"kind":"voice","status":"ringing","startedBy":4,"startedByName":"",)"
         R"("participants":[],"createdAt":"","startedAt":null,"endedAt":null})"},
        {"unknown kind and status", "{" CALL_BASE R"(,"kind":"hologram","status":"paused"})",
         R"({"id":3,"roomId":9,"kind":"voice","status":"unknown","startedBy":4,"startedByName":"",)"
         R"("participants":[],"createdAt":"","startedAt":null,"endedAt":null})"},
        {"missing status", "{" CALL_BASE R"(,"kind":"video"})", nullptr,
         "A value must be provided. Supported values: ringing, active, ended, missed, declined, unknown"},
        {"null status", "{" CALL_BASE R"(,"kind":"video","status":null})", nullptr,
         "A value must be provided. Supported values: ringing, active, ended, missed, declined, unknown"},
        {"missing kind", "{" CALL_BASE R"(,"status":"ended"})", nullptr,
         "A value must be provided. Supported values: voice, video"},
        {"an id as a text", R"({"id":"3","roomId":9,"kind":"voice","status":"ended","startedBy":4})", nullptr},
        {"a participant as a text", "{" CALL_BASE R"(,"kind":"voice","status":"ended","participants":["4"]})",
         nullptr},
        {"participants not a list", "{" CALL_BASE R"(,"kind":"voice","status":"ended","participants":4})",
         nullptr},
        {"a start time as a number", "{" CALL_BASE R"(,"kind":"voice","status":"ended","startedAt":5})",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto json = jsonObject(c.json);
        if (c.written) {
            const auto call = MirtCallView::fromJson(json);
            EXPECT_EQ(mirtJsonText(call), QByteArray(c.written));
            // Reading the written form again must give an equal record, including values that were
            // filled in, such as voice for "hologram".
            EXPECT_EQ(MirtCallView::fromJson(call.toJson().toJsonObject()), call);
            continue;
        }
        // Which exception is right depends on the row, so both types are caught and checked
        // instead of using EXPECT_THROW.
        try {
            MirtCallView::fromJson(json);
            ADD_FAILURE() << "read";
        } catch (const MirtArgumentError& e) {
            // EXPECT_STREQ accepts a null pointer, so a row that expected a MirtJsonError fails
            // here without crashing.
            EXPECT_STREQ(c.error, e.message().toUtf8().constData());
        } catch (const MirtJsonError&) {
            // The message is not compared for this type; the check only makes sure that the row
            // did not ask for an argument error.
            EXPECT_EQ(c.error, nullptr);
        }
    }
}

TEST(CallView, OverEqualityAndTextForm) {
    const auto ringing = MirtCallView::fromJson(jsonObject("{" CALL_BASE R"(,"kind":"video","status":"ringing","participants":[4,7]})"));
    EXPECT_FALSE(ringing.isOver());
    // "whatever" is read as the status unknown, which therefore counts as over too.
    for (const char* status : {"ended", "missed", "declined", "whatever"}) {
        auto json = jsonObject("{" CALL_BASE R"(,"kind":"voice"})");
        json.insert(u"status"_s, QString::fromLatin1(status));
        EXPECT_TRUE(MirtCallView::fromJson(json).isOver()) << status;
    }

    auto reordered = ringing;
    // Participants are compared as a list, so [7, 4] differs from [4, 7] although the people are
    // the same.
    reordered.participants = {7, 4};
    EXPECT_NE(reordered, ringing);
    auto same = ringing;
    EXPECT_EQ(same, ringing);
    EXPECT_EQ(qHash(same), qHash(ringing));

    // Empty texts print as nothing after the colon, while absent times print as null.
    EXPECT_EQ(ringing.toString(),
              u"MirtCallView(id: 3, roomId: 9, kind: MirtCallKind.video, status: MirtCallStatus.ringing, "
              u"startedBy: 4, startedByName: , participants: [4, 7], createdAt: , startedAt: null, endedAt: null)"_s);
    EXPECT_EQ(mirtEnumPrint(MirtCallConnState::reconnecting), u"MirtCallConnState.reconnecting"_s);
}

TEST(CallJoinRes, ReadsAndNeverShowsItsSecrets) {
    const auto res = MirtCallJoinRes::fromJson(loadFixture("call_join.json"));
    EXPECT_EQ(res.call.kind, MirtCallKind::video);
    EXPECT_EQ(res.call.participants, (QList<qint64>{7, 42}));
    EXPECT_EQ(res.url, u"wss://media.example/rtc"_s);
    EXPECT_EQ(res.token, u"tok-SECRET"_s);
    // The record does hold both values, as checked above; only its printed form leaves them out.
    // The startsWith check makes sure that the call itself is still printed.
    const QString text = res.toString();
    EXPECT_FALSE(text.contains(u"SECRET"_s)) << text.toStdString();
    EXPECT_FALSE(text.contains(u"media.example"_s)) << text.toStdString();
    EXPECT_TRUE(text.startsWith(u"MirtCallJoinRes(call: MirtCallView(id: 31"_s));

    const auto bare = MirtCallJoinRes::fromJson(jsonObject(R"({"call":{)" CALL_BASE R"(,"kind":"voice","status":"ringing"}})"));
    // A join result without url and token is still read. QString() equals an empty text in Qt, so
    // this does not tell null from empty.
    EXPECT_EQ(bare.url, QString());
    EXPECT_EQ(bare.token, QString());

    // A token of the wrong type fails without the error quoting it.
    for (const char* bad : {R"({"call":"x","token":"t"})", R"({"url":"u"})",
                            R"({"call":{)" CALL_BASE R"(,"kind":"voice","status":"ringing"},"token":["tok-SECRET"]})"}) {
        // Only MirtJsonError is caught, so another exception type fails the test. A call given as
        // a text, an absent call and a token given as a list must each raise it.
        try {
            MirtCallJoinRes::fromJson(jsonObject(bad));
            ADD_FAILURE() << bad;
        } catch (const MirtJsonError& e) {
            EXPECT_FALSE(e.message().contains(u"SECRET"_s)) << e.message().toStdString();
        }
    }
}

TEST(CallEndedMeta, ReadsTheSystemMessagesMeta) {
    // callId may be a text with outer spaces, so " 42 " gives 42, and the negative duration -3 is
    // raised to 0.
    const auto call = MirtCallEndedMeta::tryParse(
        jsonObject(R"({"event":"call_ended","status":"ended","callId":" 42 ","kind":"video","durationSec":-3})"));
    ASSERT_TRUE(call);
    EXPECT_EQ(*call, (MirtCallEndedMeta{42, MirtCallKind::video, MirtCallStatus::ended, 0}));
    // Absent meta is valid input and gives no record, so a caller can pass the optional on without
    // testing it first.
    EXPECT_EQ(MirtCallEndedMeta::tryParse(std::nullopt), std::nullopt);
    EXPECT_EQ(MirtCallEndedMeta::tryParse(jsonObject(R"({"status":"Ended"})")), std::nullopt);
    EXPECT_EQ(MirtCallEndedMeta::tryParse(jsonObject(R"({"status":"active"})")), std::nullopt);
}

}  // namespace
