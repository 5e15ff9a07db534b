// The meeting rules and texts, from tables of cases.
#include "core/network/api_error.h"
#include "features/meeting/logic/mirt_meet_stage.h"
#include "features/meeting/logic/mirt_meeting_links.h"
#include "features/meeting/logic/mirt_meeting_rules.h"
#include "features/meeting/logic/mirt_meeting_texts.h"

#include <QtCore/QJsonObject>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Calls the free functions behind meetings with fixed inputs and compares the answers with
// literals: the form's check and request bodies, the grouping of the list, links, participant
// identities, stage order, chat clipping and the shown texts. Functions that depend on the present
// take it as an argument, so kNow or a local now keeps the outcomes repeatable. Where a test loops
// over a table, it usually streams the row's label or input into the failure text to tell the rows
// apart. Small builders such as validForm, meeting and apiFailure fill in just what a case needs.
const QDateTime kNow(QDate(2025, 3, 1), QTime(9, 0), Qt::LocalTime);

// A title is all that a form needs to pass the check, so a case that changes one field tests that
// field's rule alone.
MirtMeetingForm validForm() {
    MirtMeetingForm f;
    f.title = u"週會"_s;
    return f;
}

// Drops the body and keeps the error; no value means the form was accepted.
std::optional<QString> buildError(const MirtMeetingForm& form) { return mirtMeetingBuildBody(form, kNow).error; }

// U+1F600 takes two UTF-16 units, so 100 of them make a QString of size 200. That the title limit
// of 100 lets them through shows it is not counted in QString units.
QString emojis(int n) {
    QString s;
    for (int i = 0; i < n; ++i) s += QString::fromUcs4(U"😀", 1);
    return s;
}

// One error comes back even when two rules are broken, so the doubly wrong rows fix the order of
// the checks: duration, then passcode, then start. Moving a check can change which text the user
// sees first.
TEST(MeetingForm, ChecksInOrder) {
    const struct {
        const char* why;
        std::function<void(MirtMeetingForm&)> edit;
        std::optional<QString> error;
    } cases[] = {
        {"100 emoji", [](MirtMeetingForm& f) { f.title = emojis(100); }, std::nullopt},
        {"101 emoji", [](MirtMeetingForm& f) { f.title = emojis(101); }, u"標題最多 100 字"_s},
        {"blanks", [](MirtMeetingForm& f) { f.title = u" \u3000\t"_s; }, u"請輸入會議標題"_s},
        {"duration before passcode",
         [](MirtMeetingForm& f) {
             // Both values are out of range: 0 is under the minimum of 1 minute, and the passcode
             // has 3 of at least 6 characters. The duration's text must win.
             f.durationMin = 0;
             f.passcode = u"123"_s;
         },
         u"時長須介於 1 到 480 分鐘"_s},
        {"481 minutes", [](MirtMeetingForm& f) { f.durationMin = 481; }, u"時長須介於 1 到 480 分鐘"_s},
        {"passcode before start",
         [](MirtMeetingForm& f) {
             // Five characters are one too few, and a scheduled form without startAt is wrong too;
             // the passcode's text comes first.
             f.passcode = u"12345"_s;
             f.scheduled = true;
         },
         u"密碼須為 6 到 20 個字元"_s},
        {"21-unit passcode", [](MirtMeetingForm& f) { f.passcode = QString(21, u'x'); }, u"密碼須為 6 到 20 個字元"_s},
        {"blank passcode", [](MirtMeetingForm& f) { f.passcode = u"   "_s; }, std::nullopt},
        {"no start", [](MirtMeetingForm& f) { f.scheduled = true; }, u"請選擇開始時間"_s},
        {"59 s ago",
         [](MirtMeetingForm& f) {
             f.scheduled = true;
             // A start slightly in the past is tolerated: against 09:00:00, 08:59:01 passes while
             // 08:58:59 in the next row is refused.
             f.startAt = kNow.addSecs(-59);
         },
         std::nullopt},
        {"61 s ago",
         [](MirtMeetingForm& f) {
             f.scheduled = true;
             f.startAt = kNow.addSecs(-61);
         },
         u"開始時間不可早於現在"_s},
        {"an unscheduled past start is not checked", [](MirtMeetingForm& f) { f.startAt = kNow.addDays(-1); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh form per row keeps one row's edits out of the next.
        MirtMeetingForm f = validForm();
        c.edit(f);
        EXPECT_EQ(buildError(f), c.error) << c.why;
    }
}

// The JSON is compared as bytes, so key order counts as well as the values. Title and passcode
// come out trimmed, and for this unscheduled form the room, start and length are written as
// explicit nulls rather than left out.
TEST(MeetingForm, TheBodyItBuilds) {
    MirtMeetingForm f = validForm();
    f.title = u"  週會 "_s;
    f.passcode = u" 123456 "_s;
    f.lobby = true;
    const auto built = mirtMeetingBuildBody(f, kNow);
    // Fatal, because the body is dereferenced below.
    ASSERT_TRUE(built.body);
    EXPECT_FALSE(built.error);
    EXPECT_EQ(built.body->toJsonText(),
              QByteArray(R"({"title":"週會","roomId":null,"scheduledAt":null,"durationMin":null,"allowGuest":false,)"
                         R"("lobby":true,"passcode":"123456"})"));

    // An empty passcode has two meanings, told apart by clearPasscode: with the flag the body
    // carries an empty string, without it no value at all.
    f.passcode.clear();
    f.clearPasscode = true;
    EXPECT_EQ(mirtMeetingBuildBody(f, kNow).body->passcode, QString(u""_s));
    f.clearPasscode = false;
    EXPECT_EQ(mirtMeetingBuildBody(f, kNow).body->passcode, std::nullopt);
}

// mirtMeetingUpdateBody compares the edited body with the stored meeting and leaves out a start,
// length or room that has not changed. The has flags mark a field as part of the edit, which lets
// an empty optional stand for an explicit null.
TEST(MeetingForm, EditBodiesKeepWhatChanged) {
    MirtMeetingView stored;
    stored.scheduledAt = u"2025-03-01T01:00:00.000Z"_s;
    stored.durationMin = 60;
    stored.roomId = 3;
    // The same instant as stored.scheduledAt, so the seconds added below are distances from the
    // stored start.
    const QDateTime nineUtc(QDate(2025, 3, 1), QTime(1, 0, 0), QTimeZone::utc());

    MirtMeetingBody body;
    body.title = u"t"_s;
    body.allowGuest = true;
    body.lobby = false;
    body.hasScheduledAt = true;
    body.scheduledAt = nineUtc.addSecs(40);  // same minute
    body.hasDurationMin = true;
    body.durationMin = 60;
    body.hasRoomId = true;
    body.roomId = 3;
    // 01:00:40 and the stored 01:00:00 share a minute, and the length of 60 and room 3 match too,
    // so all three keys disappear.
    EXPECT_EQ(mirtMeetingUpdateBody(stored, body).toJsonText(), QByteArray(R"({"title":"t","allowGuest":true,"lobby":false})"));

    // One full minute later is a real change, so the start is now sent, as 01:01 UTC.
    body.scheduledAt = nineUtc.addSecs(60);
    body.durationMin.reset();  // no limit now
    body.roomId.reset();       // room cleared
    // The has flags are still true, so the two emptied optionals go out as null instead of being
    // dropped.
    EXPECT_EQ(mirtMeetingUpdateBody(stored, body).toJsonText(),
              QByteArray(R"({"title":"t","roomId":null,"scheduledAt":"2025-03-01T01:01:00.000Z","durationMin":null,)"
                         R"("allowGuest":true,"lobby":false})"));

    // Without a stored start none is ever sent; without its flag a null length is not sent.
    MirtMeetingView unscheduled;
    unscheduled.durationMin = 30;
    MirtMeetingBody noFlags;
    noFlags.hasScheduledAt = true;
    noFlags.scheduledAt = nineUtc;
    EXPECT_EQ(mirtMeetingUpdateBody(unscheduled, noFlags).toJsonText(), QByteArray("{}"));
    // A length with a value needs no flag: 45 differs from the stored 30 and is sent.
    noFlags.durationMin = 45;
    EXPECT_EQ(mirtMeetingUpdateBody(unscheduled, noFlags).toJsonText(), QByteArray(R"({"durationMin":45})"));
    // Cancelling sends the status alone; no field of the stored meeting slips in.
    EXPECT_EQ(mirtMeetingUpdateBody(stored, MirtMeetingBody::cancelBody()).toJsonText(),
              QByteArray(R"({"status":"cancelled"})"));
}

// Times are cut down to the minute, not rounded: 09:00:59.999 gives 09:00.
TEST(MeetingForm, MinutesAndTheNextHour) {
    const QDateTime t(QDate(2025, 3, 1), QTime(9, 0, 59, 999), QTimeZone::utc());
    EXPECT_EQ(mirtMeetingMinute(t), QDateTime(QDate(2025, 3, 1), QTime(9, 0), QTimeZone::utc()));
    // QDateTime's == compares instants, so a result in another time spec could still be equal; the
    // spec is checked on its own.
    EXPECT_EQ(mirtMeetingMinute(t).timeSpec(), t.timeSpec());
    const QDateTime local(QDate(2025, 3, 1), QTime(9, 0, 30), Qt::LocalTime);
    EXPECT_EQ(mirtMeetingMinute(local).timeSpec(), Qt::LocalTime);
    // Going back 59,999 ms lands on 09:00:00.000, still in the minute, whereas 1 ms forward is
    // 09:01:00.000.
    EXPECT_TRUE(mirtMeetingSameMinute(t, t.addMSecs(-59'999)));
    EXPECT_FALSE(mirtMeetingSameMinute(t, t.addMSecs(1)));
    EXPECT_EQ(mirtMeetingNextHour(QDateTime(QDate(2025, 3, 1), QTime(9, 41), Qt::LocalTime)),
              QDateTime(QDate(2025, 3, 1), QTime(10, 0), Qt::LocalTime));
    // 23:05 on the last day of the year must carry into the next day, month and year.
    EXPECT_EQ(mirtMeetingNextHour(QDateTime(QDate(2025, 12, 31), QTime(23, 5), Qt::LocalTime)),
              QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::LocalTime));
}

// The defaults describe a joinable meeting without start or length, so a call names just what
// matters for its grouping.
MirtMeetingView meeting(const QString& code, MirtMeetingStatus status, std::optional<QString> at = {},
                        bool joinable = true, std::optional<qint64> duration = {}) {
    MirtMeetingView m;
    m.code = code;
    m.status = status;
    m.scheduledAt = std::move(at);
    m.joinable = joinable;
    m.durationMin = duration;
    return m;
}

// Reduces a group to its codes, so one comparison covers both membership and order.
QStringList codes(const QList<MirtMeetingView>& list) {
    QStringList out;
    for (const auto& m : list) out.append(m.code);
    return out;
}

// Cancelled and unknown meetings land in no group. Live and upcoming run from the earliest start,
// with an unreadable live start put first. The ended but joinable endedPlanned, with a start and a
// length of 60, counts as upcoming; endedOpen, which has no length, goes to the history.
TEST(MeetingList, Groups) {
    using S = MirtMeetingStatus;
    QList<MirtMeetingView> all = {
        meeting(u"cancel"_s, S::cancelled),
        meeting(u"unknown"_s, S::unknown),
        meeting(u"live2"_s, S::live, u"2025-03-01T02:00:00Z"_s),
        meeting(u"live1"_s, S::live, u"2025-03-01T01:00:00Z"_s),
        meeting(u"liveNoTime"_s, S::live, u"nonsense"_s),
        meeting(u"up2"_s, S::scheduled, u"2025-03-02T01:00:00Z"_s),
        meeting(u"endedPlanned"_s, S::ended, u"2025-03-01T00:00:00Z"_s, true, 60),
        meeting(u"endedOpen"_s, S::ended, u"2020-01-01T00:00:00Z"_s, true),
    };
    for (int i = 0; i < 15; ++i) {
        auto m = meeting(u"old%1"_s.arg(i), S::ended, std::nullopt, false);
        // With no start given, endedAt is what dates these: old0 ended on 1 January and old14 on
        // 15 January.
        m.endedAt = QDateTime(QDate(2025, 1, 1 + i), QTime(0, 0), QTimeZone::utc()).toString(Qt::ISODate);
        all.append(m);
    }
    const auto g = mirtMeetingGroups(all);
    EXPECT_EQ(codes(g.live), (QStringList{u"liveNoTime"_s, u"live1"_s, u"live2"_s}));
    EXPECT_EQ(codes(g.upcoming), (QStringList{u"endedPlanned"_s, u"up2"_s}));
    // Of the fifteen old meetings the ten that ended last remain, old14 down to old5. The joinable
    // endedOpen is kept beyond those ten, at the end, though its start lies in 2020.
    QStringList history{u"old14"_s, u"old13"_s, u"old12"_s, u"old11"_s, u"old10"_s, u"old9"_s,
                        u"old8"_s,  u"old7"_s,  u"old6"_s,  u"old5"_s,  u"endedOpen"_s};
    EXPECT_EQ(codes(g.history), history);
    EXPECT_FALSE(g.isEmpty());
    // A list that has meetings in it can still group to nothing.
    EXPECT_TRUE(mirtMeetingGroups({meeting(u"c"_s, S::cancelled)}).isEmpty());
}

// Letter case, a trailing slash and a doubled slash are forgiven, and the code comes back in lower
// case. After a /meet code, /recordings is accepted but /x is not, and abc is too short to be a
// code.
TEST(MeetingLinks, PathCodesAndRedirects) {
    const std::pair<QString, std::optional<QString>> cases[] = {
        {u"/meet/ABCDE12345"_s, u"abcde12345"_s},
        {u"/meet/abcde12345/"_s, u"abcde12345"_s},
        {u"/meet//abcde12345"_s, u"abcde12345"_s},
        {u"/meet/abcde12345/recordings"_s, u"abcde12345"_s},
        {u"/meeting-recordings/ABCDE12345"_s, u"abcde12345"_s},
        {u"/meeting-minutes/abcde12345/x"_s, std::nullopt},
        {u"/meet/abc"_s, std::nullopt},
        {u"/meet/abcde12345/x"_s, std::nullopt},
        {u"/other/abcde12345"_s, std::nullopt},
        {u"/meet"_s, std::nullopt},
    };
    for (const auto& [location, code] : cases) EXPECT_EQ(mirtMeetingPathCode(location), code) << location.toStdString();

    // While a meeting is active, another meeting's page leads back to it. There is no redirect
    // from the active meeting's own page, which would point to itself, nor from a recordings page,
    // nor without an active meeting.
    const QString a = u"aaaaa11111"_s;
    EXPECT_EQ(mirtActiveMeetingRedirect(a, u"/meet/bbbbb22222"_s), u"/meet/aaaaa11111"_s);
    EXPECT_EQ(mirtActiveMeetingRedirect(a, u"/meet/bbbbb22222/"_s), u"/meet/aaaaa11111"_s);
    EXPECT_EQ(mirtActiveMeetingRedirect(a, u"/meet/aaaaa11111"_s), std::nullopt);
    EXPECT_EQ(mirtActiveMeetingRedirect(a, u"/meet/bbbbb22222/recordings"_s), std::nullopt);
    EXPECT_EQ(mirtActiveMeetingRedirect(std::nullopt, u"/meet/bbbbb22222"_s), std::nullopt);
    // The query is appended once, though both the location and the second argument hold it, and
    // the code is put in lower case.
    EXPECT_EQ(mirtLegacyRecordingsRedirect(u"/meet/ABCDE12345/recordings?rec=7"_s, u"?rec=7"_s),
              u"/meeting-recordings/abcde12345?rec=7"_s);
    EXPECT_EQ(mirtLegacyRecordingsRedirect(u"/meet/abcde12345"_s, QString()), std::nullopt);
}

TEST(MeetingLinks, ShareLinkHasOneSlashBeforeMeet) {
    const QString url = mirtMeetingUrl(u"abcde12345"_s);
    EXPECT_TRUE(url.startsWith(u"http"_s)) << url.toStdString();
    EXPECT_TRUE(url.endsWith(u"/meet/abcde12345"_s));
    EXPECT_FALSE(url.contains(u"//meet"_s));
}

// A user identity is u: and a number, optionally followed by ~ and a suffix. The number may not
// start with 0 and may have ten digits but not eleven; the suffix abc123 passes while ABC123 and
// abc12 are refused. The row with a newline matters because $ in a regular expression also matches
// before a final newline.
TEST(MeetingIdentities, UserIdsPersonsAndHands) {
    const std::pair<QString, std::optional<qint64>> ids[] = {
        {u"u:42"_s, 42},          {u"u:42~abc123"_s, 42},       {u"u:042"_s, std::nullopt},
        {u"u:42~ABC123"_s, std::nullopt}, {u"u:42~abc12"_s, std::nullopt}, {u"g:42"_s, std::nullopt},
        {u"u:12345678901"_s, std::nullopt}, {u"u:1234567890"_s, 1234567890}, {u"u:42\n"_s, std::nullopt},
    };
    for (const auto& [identity, id] : ids) EXPECT_EQ(mirtMeetUserIdOf(identity), id) << identity.toStdString();

    // For u: identities the part after ~ is ignored, so 42 with different suffixes is one person.
    // The guest identities are compared whole, which keeps guest~a and guest~b apart, and two
    // empty ones do not count as the same person.
    EXPECT_TRUE(mirtMeetSamePerson(u"u:42~abc123"_s, u"u:42~zzz999"_s));
    EXPECT_TRUE(mirtMeetSamePerson(u"u:42"_s, u"u:42~zzz999"_s));
    EXPECT_FALSE(mirtMeetSamePerson(u""_s, u""_s));
    EXPECT_TRUE(mirtMeetSamePerson(u"guest-x"_s, u"guest-x"_s));
    EXPECT_FALSE(mirtMeetSamePerson(u"guest~a"_s, u"guest~b"_s));

    // The text is read as a floating-point number, must be finite and above zero, and is then cut
    // to a whole one. That order shows in 0.7, which passes the check and becomes 0, while 0
    // itself gives no value.
    const std::pair<std::optional<QString>, std::optional<qint64>> hands[] = {
        {std::nullopt, std::nullopt}, {u""_s, std::nullopt},     {u"0"_s, std::nullopt},
        {u"-5"_s, std::nullopt},      {u"abc"_s, std::nullopt},  {u"1.7e12"_s, 1'700'000'000'000},
        {u"12.9"_s, 12},              {u"0.7"_s, 0},             {u"inf"_s, std::nullopt},
        {u"1700000000000"_s, 1'700'000'000'000},
    };
    for (const auto& [text, at] : hands) EXPECT_EQ(mirtMeetHandAt(text), at) << text.value_or(u"<none>"_s).toStdString();

    // The string 1 under mirt.rec in a JSON object turns the flag on. The number 1, an array,
    // broken JSON, empty text and absent metadata all read as off.
    const std::pair<std::optional<QString>, bool> flags[] = {
        {u"{\"mirt.rec\":\"1\"}"_s, true}, {u"{\"mirt.rec\":1}"_s, false}, {u"[\"1\"]"_s, false},
        {u"not json"_s, false},           {u""_s, false},                 {std::nullopt, false},
    };
    for (const auto& [metadata, on] : flags) EXPECT_EQ(mirtMeetRoomRecFlag(metadata), on);
}

// The stage functions reach a participant's id, hand, local and sharing state through callables,
// so this small type is enough to drive them. A lower hand value sorts earlier; an unset one gives
// no priority.
struct StageP {
    QString id;
    std::optional<qint64> hand = {};
    bool local = false;
    bool sharing = false;
    bool operator==(const StageP&) const = default;
};

TEST(MeetingStage, OrderAndTiles) {
    // The rank is pinned, sharing, hand by rising value, local, then the rest in input order.
    const QList<StageP> ps = {
        {u"rest1"_s}, {u"me"_s, {}, true}, {u"hand2"_s, 200}, {u"share"_s, {}, false, true},
        {u"hand1"_s, 100}, {u"pinned"_s, 50}, {u"rest2"_s},
    };
    const std::function<std::optional<qint64>(const StageP&)> hand = [](const StageP& p) { return p.hand; };
    const std::function<QString(const StageP&)> id = [](const StageP& p) { return p.id; };
    const std::function<bool(const StageP&)> local = [](const StageP& p) { return p.local; };
    const std::function<bool(const StageP&)> sharing = [](const StageP& p) { return p.sharing; };
    const auto ordered = mirtMeetSortStage(ps, hand, id, local, std::optional<QString>(u"pinned"_s), sharing);
    QStringList order;
    for (const auto& p : ordered) order.append(p.id);
    EXPECT_EQ(order, (QStringList{u"pinned"_s, u"share"_s, u"hand1"_s, u"hand2"_s, u"me"_s, u"rest1"_s, u"rest2"_s}));
    EXPECT_EQ(ps.first().id, u"rest1"_s);  // the input is left as it was

    // The participant other appears twice yet gives one screen and one camera tile, so there are
    // four tiles and not six. Screens come before cameras.
    const QList<StageP> stage = {{u"me"_s, {}, true, true}, {u"other"_s, {}, false, true}, {u"other"_s, {}, false, true}};
    // The flag changes one tile: the local participant's screen is selfScreen when it is false and
    // a plain screen when it is true.
    for (const bool safe : {false, true}) {
        const auto tiles = mirtMeetStageTiles(stage, id, local, safe, sharing);
        // Fatal, as the indexes below need four entries.
        ASSERT_EQ(tiles.size(), 4);
        EXPECT_EQ(tiles[0].participant.id, u"me"_s);
        EXPECT_EQ(tiles[0].source, safe ? MirtMeetTileSource::screen : MirtMeetTileSource::selfScreen);
        EXPECT_EQ(tiles[1].source, MirtMeetTileSource::screen);
        EXPECT_EQ(tiles[2].source, MirtMeetTileSource::camera);
        EXPECT_EQ(tiles[2].participant.id, u"me"_s);
        EXPECT_EQ(tiles[3].participant.id, u"other"_s);
        EXPECT_EQ(tiles[3].source, MirtMeetTileSource::camera);
    }
}

TEST(MeetingChat, ClipsOnClusterBoundaries) {
    // The limit is 2000 UTF-16 units, so this text is one over.
    const QString plain = QString(2001, u'a');
    EXPECT_EQ(mirtMeetClipChat(plain).size(), 2000);
    // The emoji fills units 2000 and 2001, so a cut at 2000 would leave half a surrogate pair. The
    // whole emoji goes instead, which leaves 1999 units.
    const QString pair = QString(1999, u'a') + QString::fromUcs4(U"😀", 1);
    ASSERT_EQ(pair.size(), 2001);
    EXPECT_EQ(mirtMeetClipChat(pair), QString(1999, u'a'));
    // A cluster of a letter and a combining mark is never split either.
    const QString combined = QString(1999, u'a') + u"e\u0301"_s;
    EXPECT_EQ(mirtMeetClipChat(combined), QString(1999, u'a'));
    // Text exactly at the limit comes back unchanged.
    const QString fits = QString(2000, u'b');
    EXPECT_EQ(mirtMeetClipChat(fits), fits);
}

TEST(MeetingTexts, DurationsDaysAndEndings) {
    EXPECT_EQ(mirtMeetingDurationText(std::nullopt), u"不限時"_s);
    EXPECT_EQ(mirtMeetingDurationText(45), u"45 分鐘"_s);
    // Day names follow calendar days, not elapsed hours. From 23:30 on 6 March, 23:59 on the 7th
    // is 24 h 29 min away and still tomorrow; one minute later it is the 8th and the date is
    // shown.
    const QDateTime now(QDate(2025, 3, 6), QTime(23, 30), Qt::LocalTime);
    EXPECT_EQ(mirtMeetingDayName(QDateTime(QDate(2025, 3, 6), QTime(1, 0), Qt::LocalTime), now), u"今天"_s);
    EXPECT_EQ(mirtMeetingDayName(QDateTime(QDate(2025, 3, 7), QTime(23, 59), Qt::LocalTime), now), u"明天"_s);
    EXPECT_EQ(mirtMeetingDayName(QDateTime(QDate(2025, 3, 8), QTime(0, 0), Qt::LocalTime), now), u"3/8"_s);
    // The local 09:05 is turned into UTC text here, so the expected text does not depend on the
    // zone the test runs in.
    const QString local = QDateTime(QDate(2025, 3, 6), QTime(9, 5), Qt::LocalTime).toUTC().toString(Qt::ISODate);
    EXPECT_EQ(mirtMeetingTimeText(local, now), u"今天 09:05"_s);
    // Unreadable and absent times both give an empty text instead of an error.
    EXPECT_EQ(mirtMeetingTimeText(u"soon"_s, now), QString());
    EXPECT_EQ(mirtMeetingTimeText(std::nullopt, now), QString());
    EXPECT_EQ(mirtMeetingEndedText(u"週會"_s, std::nullopt, -3), u"會議「週會」已結束・時長 0:00・0 人參加"_s);
    EXPECT_EQ(mirtMeetingEndedText(u"週會"_s, 3723, 5), u"會議「週會」已結束・時長 1:02:03・5 人參加"_s);
}

// Wraps the error in an exception_ptr, the form in which the text functions take a failure.
std::exception_ptr apiFailure(int status, const QJsonObject& body, const QString& message = u"m"_s) {
    ApiResponse response;
    response.statusCode = status;
    response.data = body;
    return std::make_exception_ptr(ApiError(ApiErrorKind::badResponse, {}, response, message));
}

// A known code decides the text before the status does: 403 gives four different join texts
// depending on the code. An unknown code such as mirt-other falls back to the status, and 500
// without a code shows the error's own message.
TEST(MeetingTexts, JoinAndRecordingErrors) {
    const struct {
        int status;
        const char* code;
        const char* text;
    } joins[] = {
        {410, nullptr, "會議已取消或已超過可加入的期限"},
        {403, "mirt-meeting-guest-forbidden", "此會議只開放受邀成員加入"},
        {429, "mirt-meeting-passcode-locked", "密碼錯誤次數過多，請稍後再試"},
        {403, "mirt-meeting-passcode", "會議密碼錯誤，請重新輸入"},
        {410, "mirt-meeting-closed", "會議已取消或已超過可加入的期限"},
        {403, "mirt-call-disabled", "伺服器尚未啟用線上會議功能"},
        {403, nullptr, "無法加入此會議"},
        {404, "mirt-other", "找不到這場會議"},
        {429, nullptr, "嘗試次數過多，請稍後再試"},
        {500, nullptr, "伺服器錯誤"},
    };
    for (const auto& c : joins) {
        QJsonObject body;
        // Without a code the body stays empty, which leaves the status and the message to choose
        // from.
        if (c.code) body.insert(u"code"_s, QString::fromUtf8(c.code));
        EXPECT_EQ(mirtMeetJoinErrorText(apiFailure(c.status, body, u"伺服器錯誤"_s)), QString::fromUtf8(c.text))
            << c.status << (c.code ? c.code : "");
    }
    // For host-busy the message matters as well: the one naming the meeting is shown as it came,
    // while busy is replaced by a fixed text.
    const struct {
        int status;
        const char* code;
        const char* message;
        const char* text;
    } recs[] = {
        {409, "mirt-meeting-rec-disabled", "m", "伺服器尚未啟用會議錄音功能，請聯絡管理員"},
        {409, "mirt-meeting-rec-not-live", "m", "會議進行中才能錄音"},
        {409, "mirt-meeting-rec-stopping", "m", "上一段錄音正在結束，請稍候再試"},
        {409, "mirt-meeting-rec-host-busy", "你在「週會」的錄音還沒停止", "你在「週會」的錄音還沒停止"},
        {409, "mirt-meeting-rec-host-busy", "busy", "你已有另一場會議正在錄音，請先停止"},
        {403, nullptr, "m", "只有主持人可以開關錄音"},
        {500, nullptr, "伺服器錯誤", "伺服器錯誤"},
    };
    for (const auto& c : recs) {
        QJsonObject body;
        // Here the code travels under statusMessage, whereas the join rows put it under code.
        if (c.code) body.insert(u"statusMessage"_s, QString::fromUtf8(c.code));
        EXPECT_EQ(mirtMeetRecErrorText(apiFailure(c.status, body, QString::fromUtf8(c.message))),
                  QString::fromUtf8(c.text));
    }
}

}  // namespace
