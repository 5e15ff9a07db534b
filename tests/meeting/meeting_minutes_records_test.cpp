// The minutes records as the server sends them, and the session rules: ranges, labels, merge
// picks, names, the session list and the exported file's name.
#include "features/meeting/logic/mirt_meet_sessions.h"
#include "features/meeting/models/mirt_meet_minutes.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Feeds JSON literals and hand-built records to the minutes models and the session helpers, with
// no server involved. The reading tests show which odd values are converted, dropped or replaced
// by defaults; the others check the labels, ranges, merge picks, name limits, rows and file names
// made from such records. The helpers keep the cases short: this one turns a literal into a JSON
// object, and a malformed literal would give an empty object and so show up as defaults.
QJsonValue minutesJson(const char* text) { return QJsonDocument::fromJson(text).object(); }

// An ISO time whose local "MM/dd HH:mm" is the given one, whatever the test machine's zone.
QString minutesLocalIso(int month, int day, int hour, int minute) {
    // QDateTime without a zone means local time, and toUTC makes the text an instant. On a machine
    // at +08:00, 03/07 09:05 travels as 01:05Z and is shown as 09:05 again.
    return QDateTime(QDate(2026, month, day), QTime(hour, minute)).toUTC().toString(Qt::ISODate);
}

MirtMeetSessionView minutesSession(qint64 n, bool live = false, std::optional<QString> name = {}) {
    MirtMeetSessionView s;
    s.session = n;
    s.live = live;
    s.name = std::move(name);
    return s;
}

}  // namespace

TEST(MirtMeetMinutesView, ReadsLooseMembersWithoutFailing) {
    const auto m = MirtMeetMinutesView::fromJson(minutesJson(R"({
        "meetingId": "12", "code": "abcdefghij", "title": 5, "session": 2.7,
        "sessions": [3, "2", "x", 0, -1, 2.9], "startedAt": "  ", "liveOn": 1,
        "segments": [{"speakerName": "Ana", "startedAt": "t", "text": "嗨", "id": 9}, 3],
        "liveSummary": {"highlights": [" 重點 "]}, "shots": {"a": 1}, "recordings": [{}, {}],
        "signRows": [{"identity": "u:1", "name": "Ana", "isGuest": true, "minutes": "15", "userId": 1}],
        "sessionInfo": {"session": 0}, "canManageSessions": true, "canNextSession": "true"})"));
    EXPECT_EQ(m.meetingId, 12);
    EXPECT_EQ(m.title, u""_s);
    EXPECT_EQ(m.session, 2);
    // From [3, "2", "x", 0, -1, 2.9]: a number in a string is read, a fraction is cut, and entries
    // that are no number or below 1 are dropped. Order and duplicates stay, hence 3, 2, 2.
    EXPECT_EQ(m.sessions, (QList<qint64>{3, 2, 2}));
    EXPECT_EQ(m.startedAt, std::nullopt);  // blank
    // Flags are strict where numbers are lenient: 1 here and "true" in canNextSession both read as
    // false.
    EXPECT_FALSE(m.liveOn);
    // The bare 3 is no object and is dropped; the unknown id member does no harm.
    EXPECT_EQ(m.segments, (QList<MirtLiveSegment>{{u"Ana"_s, u"t"_s, u"嗨"_s}}));
    ASSERT_TRUE(m.liveSummary);
    EXPECT_EQ(m.liveSummary->highlights, QStringList{u"重點"_s});
    EXPECT_EQ(m.shotCount, 0);  // an object, not an array
    // Entries are counted without being read, so two empty objects make 2.
    EXPECT_EQ(m.recordingCount, 2);
    ASSERT_EQ(m.signRows.size(), 1);
    EXPECT_TRUE(m.signRows[0].isGuest);
    EXPECT_EQ(m.signRows[0].minutes, 15);
    // Session 0 is below 1, which rejects the whole record.
    EXPECT_EQ(m.sessionInfo, std::nullopt);
    EXPECT_EQ(m.sessionList, std::nullopt);  // absent
    EXPECT_TRUE(m.canManageSessions);
    EXPECT_FALSE(m.canNextSession);

    // An empty list stays present and so differs from the absent one above. The summary given as
    // an array is no object and counts as absent.
    const auto empty = MirtMeetMinutesView::fromJson(minutesJson(R"({"sessionList": [], "liveSummary": []})"));
    ASSERT_TRUE(empty.sessionList);
    EXPECT_TRUE(empty.sessionList->isEmpty());
    EXPECT_EQ(empty.liveSummary, std::nullopt);
    EXPECT_EQ(MirtMeetMinutesView::fromJson(QJsonValue(u"not an object"_s)), MirtMeetMinutesView());
}

TEST(MirtMeetSessionView, TrimsNamesSortsMergesAndDropsSessionsBelowOne) {
    const auto s = MirtMeetSessionView::tryParse(minutesJson(
        R"({"session": "3", "name": "  第一季檢討 ", "customName": "   ", "mergedFrom": ["4", 2, 3, "x"], "live": true,
            "participantCount": 4})"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, u"第一季檢討"_s);
    EXPECT_EQ(s->customName, std::nullopt);
    // From ["4", 2, 3, "x"]: "x" is dropped and the rest sorted. The session's own number, 3, is
    // not filtered out.
    EXPECT_EQ(s->mergedFrom, (QList<qint64>{2, 3, 4}));
    EXPECT_TRUE(s->live);
    EXPECT_EQ(s->participantCount, 4);
    EXPECT_EQ(MirtMeetSessionView::tryParse(minutesJson(R"({"name": "x"})")), std::nullopt);
    EXPECT_EQ(MirtMeetSessionView::tryParse(QJsonValue(3)), std::nullopt);
    // Of five entries the 0, the -2 and the bare 7 are dropped, which leaves sessions 1 and 2.
    const auto list = MirtMeetSessionView::listOf(QJsonDocument::fromJson(R"([{"session": 1}, {"session": 0}, 7, {"session": -2}, {"session": 2}])").array());
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].session, 2);
}

TEST(MirtMeetSessionTexts, RangesLabelsAndLists) {
    const QString start = minutesLocalIso(3, 7, 9, 5);
    EXPECT_EQ(mirtMeetSessionTime(start), u"03/07 09:05"_s);
    EXPECT_EQ(mirtMeetSessionTime(u"昨天"_s), u""_s);
    // The end shows its date only when its day differs from the start's. An unreadable end counts
    // as none, and without a readable start there is no text, even with a good end.
    const struct {
        std::optional<QString> start, end;
        QString text;
    } ranges[] = {
        {start, minutesLocalIso(3, 7, 10, 30), u"03/07 09:05 – 10:30"_s},
        {minutesLocalIso(3, 7, 23, 50), minutesLocalIso(3, 8, 0, 20), u"03/07 23:50 – 03/08 00:20"_s},
        {start, std::nullopt, u"03/07 09:05 開始"_s},
        {start, u"x"_s, u"03/07 09:05 開始"_s},
        {std::nullopt, start, u""_s},
        {u"x"_s, start, u""_s},
    };
    for (const auto& r : ranges) EXPECT_EQ(mirtMeetSessionRangeText(r.start, r.end), r.text) << r.text.toStdString();

    EXPECT_EQ(mirtMeetSessionLabel(2, u"   "_s), u"第 2 場"_s);
    EXPECT_EQ(mirtMeetSessionLabel(2, std::nullopt), u"第 2 場"_s);
    EXPECT_EQ(mirtMeetSessionLabel(2, u" 檢討 "_s), u"第 2 場・檢討"_s);
    EXPECT_EQ(mirtMeetSessionListText({3, 1}), u"第 1 場、第 3 場"_s);

    auto live = minutesSession(4, true, u"收尾"_s);
    live.startedAt = start;
    // A live session shows its start and 進行中 where a range would show its end.
    EXPECT_EQ(mirtMeetSessionOptionLabel(live), u"第 4 場・收尾（03/07 09:05・進行中）"_s);
    EXPECT_EQ(mirtMeetSessionOptionLabel(minutesSession(1)), u"第 1 場"_s);

    // Four rows, three persons: the repeated u:1 counts once, and the row with an empty identity
    // still counts.
    QList<MirtMeetSignRow> rows;
    for (const auto& id : {u"u:1"_s, u"u:1"_s, u""_s, u"g:x"_s}) {
        MirtMeetSignRow row;
        row.identity = id;
        rows.append(row);
    }
    EXPECT_EQ(mirtMeetSignPersonCount(rows), 3);
}

TEST(MirtMeetMerge, OffersEveryOtherSessionAndKeepsOnlyEnabledPicks) {
    const QList<MirtMeetSessionView> list{minutesSession(5), minutesSession(3), minutesSession(9, true),
                                          minutesSession(7)};
    // The target, 7, is left out and the others are sorted to 3, 5, 9, so the live session is at
    // index 2. It is offered, but its leading flag marks it as not to be picked.
    const auto candidates = mirtMeetMergeCandidates(list, 7);
    ASSERT_EQ(candidates.size(), 3);
    EXPECT_EQ(candidates[2], (MirtMeetMergeOption{true, u"第 9 場（進行中）"_s, 9}));
    // The second 5 collapses, the live 9 is refused and the rest is sorted. Below, 9 is live, 7 is
    // the target and 11 is unknown, so nothing remains.
    EXPECT_EQ(mirtMeetMergePicked({5, 3, 5, 9}, candidates), (QList<qint64>{3, 5}));
    EXPECT_EQ(mirtMeetMergePicked({9, 7, 11}, candidates), QList<qint64>{});
    EXPECT_TRUE(mirtMeetMergeCandidates(std::nullopt, 1).isEmpty());
}

TEST(MirtMeetSessionNameInput, AcceptsUpTo100CodePointsAndClearsOnBlank) {
    const QString wide = QString::fromUcs4(U"𠀋");
    QString hundred;
    for (int i = 0; i < 100; ++i) hundred += wide;  // 200 UTF-16 units
    // The limit counts code points after trimming: 100 of these characters pass although they take
    // 200 UTF-16 units and have blanks around them. One more letter makes 101 and fails.
    EXPECT_EQ(mirtMeetSessionNameInput(u" "_s + hundred + u" "_s), (MirtMeetSessionNameCheck{{}, hundred, true}));
    EXPECT_EQ(mirtMeetSessionNameInput(hundred + u"a"_s), (MirtMeetSessionNameCheck{u"場次名稱最多 100 字"_s, std::nullopt, false}));
    // A blank input is valid and carries no name, which is how a name is cleared.
    EXPECT_EQ(mirtMeetSessionNameInput(u"   "_s), (MirtMeetSessionNameCheck{{}, std::nullopt, true}));
}

TEST(MirtMeetSessionRows, ComeFromTheListOrTheNumbersNewestFirst) {
    MirtMeetMinutesView view;
    view.session = 2;
    view.sessions = {1, 2};
    view.sessionList = QList<MirtMeetSessionView>{minutesSession(2, false, u"檢討"_s)};
    auto rows = mirtMeetSessionRows(view);
    ASSERT_EQ(rows.size(), 2);
    // The one-entry list is not used here: the row has neither the name 檢討 nor a count, which that
    // record would supply. The rows come from the numbers 1 and 2, newest first.
    EXPECT_EQ(rows[0], (MirtMeetSessionRow{u"第 2 場"_s, false, {}, std::nullopt, std::nullopt, 2, u""_s}));
    EXPECT_EQ(rows[1].session, 1);

    auto one = minutesSession(1);
    one.mergedFrom = {4, 3};
    one.participantCount = 3;
    one.startedAt = minutesLocalIso(3, 7, 9, 5);
    view.sessionList = QList<MirtMeetSessionView>{one, minutesSession(3, true, u"  "_s)};
    view.session = 5;
    view.sessionInfo = minutesSession(5, false, u" 加場 "_s);
    // Now the list supplies 1 and 3, and the current session 5, missing from it, is added from
    // sessionInfo. The numbers are ignored, so there is no row for 2.
    rows = mirtMeetSessionRows(view);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], (MirtMeetSessionRow{u"第 5 場"_s, false, {}, u"加場"_s, 0, 5, u""_s}));
    EXPECT_EQ(rows[1], (MirtMeetSessionRow{u"第 3 場"_s, true, {}, std::nullopt, 0, 3, u""_s}));
    // mergedFrom was set as {4, 3} and comes out sorted.
    EXPECT_EQ(rows[2], (MirtMeetSessionRow{u"第 1 場"_s, false, {3, 4}, std::nullopt, 3, 1, u"03/07 09:05 開始"_s}));

    // With neither info, list nor numbers, the current session's number alone still gives one row.
    view.sessionInfo.reset();
    view.sessionList.reset();
    view.sessions = {};
    rows = mirtMeetSessionRows(view);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].label, u"第 5 場"_s);
}

TEST(MirtMeetExportFileName, PrefersTheEncodedNameAndKeepsOnlyASafeLastPart) {
    const QString fallback = mirtMeetExportFallbackName(u"  "_s, 2);
    EXPECT_EQ(fallback, u"會議-第2場會議記錄.md"_s);
    EXPECT_EQ(mirtMeetExportFallbackName(u" 週會 "_s, 3), u"週會-第3場會議記錄.md"_s);
    // An encoded name that decodes wins over the plain one, and the fallback comes last. Escapes
    // are decoded before the path is cut, so ..%2F..%2Fx.md ends as x.md. A tab, colon or question
    // mark becomes an underscore, trailing dots and blanks go, and .md is added unless it is there
    // in either case: "tab\there...  " gives tab_here.md.
    const struct {
        std::optional<QString> disposition;
        QString name;
    } cases[] = {
        {u"attachment; filename=\"plain.md\"; filename*=UTF-8''%E9%80%B1%E6%9C%83.md"_s, u"週會.md"_s},
        {u"attachment; FILENAME*=utf-8''%E9%80%B1%E6%9C%83"_s, u"週會.md"_s},
        {u"attachment; filename*=''notes.md"_s, u"notes.md"_s},
        {u"attachment; filename=\"a/b\\\\c.md\""_s, u"c.md"_s},
        {u"attachment; filename=../../x.md"_s, u"x.md"_s},
        {u"attachment; filename*=UTF-8''..%2F..%2Fx.md"_s, u"x.md"_s},
        {u"attachment; filename=\"Notes.MD\""_s, u"Notes.MD"_s},
        {u"attachment; filename=\"minutes\""_s, u"minutes.md"_s},
        {u"attachment; filename=\"tab\there...  \""_s, u"tab_here.md"_s},
        {u"attachment; filename=\"x:y?.md\""_s, u"x_y_.md"_s},
        // A broken escape: the plain form, or the fallback.
        {u"attachment; filename*=UTF-8''%zz.md; filename=\"ok.md\""_s, u"ok.md"_s},
        {u"attachment; filename*=UTF-8''%FF.md"_s, fallback},
        {u"attachment; filename=\"/\""_s, fallback},
        {std::nullopt, fallback},
        {u""_s, fallback},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mirtMeetExportFileName(c.disposition, fallback), c.name) << c.disposition.value_or(u"(none)"_s).toStdString();
    }
    // Even a blank fallback yields a usable fixed name.
    EXPECT_EQ(mirtMeetExportFileName(std::nullopt, u"  "_s), u"會議記錄.md"_s);
}
