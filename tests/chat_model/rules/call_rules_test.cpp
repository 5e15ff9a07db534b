/*
 * Checks the pure call rules with tables of inputs and expected results. One group covers the
 * texts for durations, ended calls and incoming calls, another reads ids and the direct flag out
 * of strings and a JSON snapshot, and the last decides whether a call rings. The current time, the
 * user and the blocked and declined ids are passed in as arguments. Input that cannot be read
 * gives zero elapsed seconds or nullopt rather than an error.
 */
#include "features/call/logic/mirt_call_rules.h"


#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

TEST(CallRules, DurationText) {
    // Negative input shows as zero. The hour part appears from 3600 on, and minutes are padded
    // only then: 3725 = 3600 + 2 * 60 + 5 gives 1:02:05. Hours keep growing past a day.
    const std::pair<qint64, QString> cases[] = {
        {-5, u"0:00"_s},     {0, u"0:00"_s},         {5, u"0:05"_s},          {59, u"0:59"_s},
        {75, u"1:15"_s},     {600, u"10:00"_s},      {3599, u"59:59"_s},      {3600, u"1:00:00"_s},
        {3725, u"1:02:05"_s}, {360000, u"100:00:00"_s},
    };
    for (const auto& [secs, text] : cases) EXPECT_EQ(mirtCallDurationText(secs), text) << secs;
}

TEST(CallRules, EndedText) {
    using S = MirtCallStatus;
    using K = MirtCallKind;
    // An ended call with no length gets the "ended" wording instead of 0:00. Missed and declined
    // ignore the call kind, and missed ignores the 75 seconds too. An unknown status with a length
    // reads like an ended call.
    const std::pair<MirtCallEndedMeta, QString> cases[] = {
        {{1, K::voice, S::ended, 0}, u"語音通話已結束"_s},
        {{1, K::voice, S::ended, 1}, u"語音通話 0:01"_s},
        {{1, K::video, S::ended, 75}, u"視訊通話 1:15"_s},
        {{1, K::video, S::missed, 75}, u"未接來電"_s},
        {{1, K::voice, S::declined, 0}, u"已拒接"_s},
        {{1, K::video, S::unknown, 3600}, u"視訊通話 1:00:00"_s},
    };
    for (const auto& [meta, text] : cases) EXPECT_EQ(mirtCallEndedText(meta), text) << text.toStdString();
}

TEST(CallRules, ElapsedSeconds) {
    // The fraction makes cutting visible: from 08:00:00.950 to here is 59.95 seconds, which must
    // give 59, and from 08:00:00 it is 60.9, which must give 60.
    const auto now = QDateTime::fromString(u"2024-05-01T08:01:00.900Z"_s, Qt::ISODateWithMs);
    const QDateTime localStart(now.date(), QTime(0, 0), Qt::LocalTime);
    const std::pair<std::optional<QString>, qint64> cases[] = {
        {std::nullopt, 0},
        {u""_s, 0},
        {u"yesterday"_s, 0},
        {u"2024-05-01T08:00:00Z"_s, 60},
        {u"2024-05-01T08:00:00.950Z"_s, 59},  // cut, not rounded
        {u"2024-05-01T10:00:00+02:00"_s, 60},
        {u"2024-05-01T08:02:00Z"_s, 0},  // a minute ahead, as clocks that disagree give
        {localStart.toString(Qt::ISODate), localStart.secsTo(now)},  // no zone: local time
    };
    for (const auto& [start, secs] : cases) {
        EXPECT_EQ(mirtCallElapsedSec(start, now), secs) << start.value_or(u"(none)"_s).toStdString();
    }
}

TEST(CallRules, IncomingText) {
    // An empty caller name falls back to a generic word, and an empty room name drops out together
    // with its separator.
    EXPECT_EQ(mirtIncomingCallText(u""_s, u""_s, MirtCallKind::voice),
              (MirtIncomingCallTexts{u"有人 來電"_s, u"語音通話"_s}));
    EXPECT_EQ(mirtIncomingCallText(u"Ana"_s, u"設計組"_s, MirtCallKind::video),
              (MirtIncomingCallTexts{u"Ana 來電"_s, u"設計組・視訊通話"_s}));
}

TEST(CallRules, IdentitiesAndSystemCallIds) {
    // The whole string must be a lower-case "u:" followed by ASCII digits; leading zeros are fine.
    // The largest qint64 is accepted and the next number is refused, not wrapped or clamped.
    const std::pair<QString, std::optional<qint64>> identities[] = {
        {u"u:0042"_s, 42},  {u"u:42"_s, 42},        {u"U:42"_s, std::nullopt},
        {u"u:42x"_s, std::nullopt}, {u"u:"_s, std::nullopt}, {u" u:42"_s, std::nullopt},
        {u"u:-4"_s, std::nullopt},  {u"u:٤٢"_s, std::nullopt},  // Arabic-Indic digits are no \d here
        {u"u:9223372036854775807"_s, std::numeric_limits<qint64>::max()},
        {u"u:9223372036854775808"_s, std::nullopt},
    };
    for (const auto& [identity, id] : identities) EXPECT_EQ(mirtCallUserIdOf(identity), id) << identity.toStdString();

    // The last twelve digits are the call id in lower-case hex, so 2a is 42. The part before them
    // must match exactly, and one digit too few or too many is refused.
    const std::pair<std::optional<QString>, std::optional<qint64>> callkit[] = {
        {u"00000000-0000-4000-8000-00000000002a"_s, 42},
        {u"00000000-0000-4000-8000-00000000002A"_s, std::nullopt},
        {u"00000000-0000-4000-8000-ffffffffffff"_s, 0xffffffffffffLL},
        {u"00000000-0000-4000-8000-0000000002a"_s, std::nullopt},
        {u"00000000-0000-4000-8000-00000000002a0"_s, std::nullopt},
        {u"10000000-0000-4000-8000-00000000002a"_s, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [text, id] : callkit) EXPECT_EQ(mirtCallIdOfCallkitId(text), id) << text.value_or(u"(none)"_s).toStdString();
}

TEST(CallRules, SnapshotDirect) {
    // A value starting with "d|" marks a direct room, with or without a name after it. The check
    // is case-sensitive, so "D|x" is an ordinary room name.
    const QJsonObject snapshot{{u"1"_s, u"d|"_s}, {u"2"_s, u"d|Ana"_s}, {u"3"_s, u"設計組"_s},
                               {u"4"_s, 4},       {u"5"_s, u"D|x"_s}};
    // Three answers are possible: room 4 has a value that is not a string and room 6 has no entry,
    // so both are unknown rather than "not direct".
    const std::pair<qint64, std::optional<bool>> cases[] = {
        {1, true}, {2, true}, {3, false}, {4, std::nullopt}, {5, false}, {6, std::nullopt},
    };
    for (const auto& [room, direct] : cases) EXPECT_EQ(mirtSnapshotRoomDirect(snapshot, room), direct) << room;
    EXPECT_EQ(mirtSnapshotRoomDirect(std::nullopt, 1), std::nullopt);
}

TEST(CallRules, ShouldRingFailsAtEachCheck) {
    // This call passes every check for user 7. The failing cases below start from it and change
    // what their label names, so a failure points to one check.
    MirtCallView ringing;
    ringing.id = 30;
    ringing.roomId = 9;
    ringing.status = MirtCallStatus::ringing;
    ringing.startedBy = 4;
    ringing.participants = {4};
    const qint64 me = 7;

    struct Case {
        const char* why;
        MirtCallView call;
        QSet<qint64> blocked;
        bool busy = false;
        QSet<qint64> declined;
        // Rows that end before the last member expect no ring, since it defaults to false; only
        // the rows that must ring spell it out.
        std::optional<qint64> me = 7;
        bool rings = false;
    };
    // Works on a copy, so a change made for one row does not leak into the next.
    auto with = [&](auto change) {
        auto call = ringing;
        change(call);
        return call;
    };
    const Case cases[] = {
        {"a ringing call from another member", ringing, {}, false, {}, me, true},
        {"1 signed out", ringing, {}, false, {}, std::nullopt},
        {"2 the caller is blocked", ringing, {4}, false, {}, me},
        {"2 only the caller counts", ringing, {5}, false, {}, me, true},
        {"3 already active", with([](auto& c) { c.status = MirtCallStatus::active; }), {}, false, {}, me},
        {"3 unknown status", with([](auto& c) { c.status = MirtCallStatus::unknown; }), {}, false, {}, me},
        {"4 my own call", with([](auto& c) { c.startedBy = 7; }), {}, false, {}, me},
        {"4 my own call, though I blocked myself", with([](auto& c) { c.startedBy = 7; }), {7}, false, {}, me},
        {"5 joined on another device", with([](auto& c) { c.participants = {4, 7}; }), {}, false, {}, me},
        {"6 busy", ringing, {}, true, {}, me},
        {"7 declined here before", ringing, {}, false, {30}, me},
        {"7 another call declined", ringing, {}, false, {29}, me, true},
    };
    // The blocked set matters only through the caller, 4: blocking 5 does not silence the call.
    // The declined set goes by call id, so 29 has no effect on call 30.
    for (const auto& c : cases) {
        EXPECT_EQ(mirtCallShouldRing(c.call, c.blocked, c.busy, c.declined, c.me), c.rings) << c.why;
    }
}

}  // namespace
