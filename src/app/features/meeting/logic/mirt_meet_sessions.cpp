/*
 * Turns session data into the texts and rows shown for a meeting, and checks what a user enters: a
 * session name and a choice of sessions to merge. The labels all build on plainSessionLabel, so
 * the numbering reads the same in rows, lists and options. mirtMeetMergeCandidates makes the
 * options, and mirtMeetMergePicked filters the picks against them. Times are shown in local time,
 * and a missing or unreadable one becomes an empty text that the callers test for. Nothing is kept
 * between calls.
 */
#include "features/meeting/logic/mirt_meet_sessions.h"

#include "features/chat/logic/files/mirt_safe_fs_name.h"
#include "foundation/records/wire_values.h"
#include "foundation/text/text.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QString sessionsTwo(int v) { return u"%1"_s.arg(v, 2, 10, QChar(u'0')); }

QString plainSessionLabel(qint64 session) { return u"第 %1 場"_s.arg(session); }

MirtMeetSessionRow plainSessionRow(qint64 session) {
    MirtMeetSessionRow row;
    row.label = plainSessionLabel(session);
    row.session = session;
    return row;
}

MirtMeetSessionRow sessionRowOf(const MirtMeetSessionView& s) {
    MirtMeetSessionRow row;
    row.label = plainSessionLabel(s.session);
    row.live = s.live;
    row.mergedFrom = s.mergedFrom;
    // Sorts the row's own copy, so rows compare equal whatever order the view lists the merged
    // sessions in.
    std::sort(row.mergedFrom.begin(), row.mergedFrom.end());
    if (s.name) {
        const QString name = mirtTrimmed(*s.name).toString();
        // A blank name counts as none, so row.name never holds an empty text.
        if (!name.isEmpty()) row.name = name;
    }
    row.people = s.participantCount;
    row.session = s.session;
    row.time = mirtMeetSessionRangeText(s.startedAt, s.endedAt);
    return row;
}

}  // namespace

qsizetype mirtMeetSignPersonCount(const QList<MirtMeetSignRow>& rows) {
    QSet<QString> people;
    for (const auto& r : rows) people.insert(r.identity);
    return people.size();
}

QString mirtMeetSessionTime(const std::optional<QString>& iso) {
    if (!iso) return {};
    const auto parsed = mirtParseTime(*iso);
    if (!parsed) return {};
    const QDateTime t = parsed->toLocalTime();
    return sessionsTwo(t.date().month()) + u'/' + sessionsTwo(t.date().day()) + u' ' + sessionsTwo(t.time().hour()) +
           u':' + sessionsTwo(t.time().minute());
}

QString mirtMeetSessionRangeText(const std::optional<QString>& start, const std::optional<QString>& end) {
    const QString s = mirtMeetSessionTime(start);
    QString e = mirtMeetSessionTime(end);
    // An end that does not parse is treated like a missing one; an end without a start shows
    // nothing.
    if (s.isEmpty() || e.isEmpty()) return s.isEmpty() ? QString() : s + u" 開始"_s;
    // Characters 0 to 4 hold the month and day and 5 the space, so on equal dates only the end's
    // hour and minute remain. This relies on the two-digit padding of sessionsTwo.
    if (s.left(5) == e.left(5)) e = e.mid(6);
    return s + u" – "_s + e;
}

QString mirtMeetSessionLabel(qint64 session, const std::optional<QString>& name) {
    const QString trimmed = name ? mirtTrimmed(*name).toString() : QString();
    return trimmed.isEmpty() ? plainSessionLabel(session) : plainSessionLabel(session) + u"・"_s + trimmed;
}

// The list is taken by value, so sorting it leaves the caller's order alone.
QString mirtMeetSessionListText(QList<qint64> sessions) {
    std::sort(sessions.begin(), sessions.end());
    QStringList parts;
    for (const qint64 n : sessions) parts.append(plainSessionLabel(n));
    return parts.join(u"、"_s);
}

QString mirtMeetSessionOptionLabel(const MirtMeetSessionView& view) {
    const QString label = mirtMeetSessionLabel(view.session, view.name);
    QStringList notes;
    if (const QString time = mirtMeetSessionTime(view.startedAt); !time.isEmpty()) notes.append(time);
    if (view.live) notes.append(u"進行中"_s);
    return notes.isEmpty() ? label : label + u"（"_s + notes.join(u"・"_s) + u"）"_s;
}

QList<MirtMeetMergeOption> mirtMeetMergeCandidates(const std::optional<QList<MirtMeetSessionView>>& sessionList,
                                                   qint64 target) {
    QList<MirtMeetMergeOption> out;
    if (!sessionList) return out;
    for (const auto& s : *sessionList) {
        if (s.session == target) continue;
        // The values fill disabled, label and session by position and must follow the struct's
        // field order.
        out.append({s.live, mirtMeetSessionOptionLabel(s), s.session});
    }
    return out;
}

QList<qint64> mirtMeetMergePicked(const QList<qint64>& picked, const QList<MirtMeetMergeOption>& candidates) {
    QSet<qint64> allowed;
    // Picks are checked against enabled candidates only, so one that is live or no longer listed
    // is dropped. With candidates 1, 2 (live) and 3, the picks 3, 2, 3, 1 give 1, 3.
    for (const auto& c : candidates) {
        if (!c.disabled) allowed.insert(c.session);
    }
    QList<qint64> out;
    for (const qint64 n : picked) {
        if (allowed.contains(n) && !out.contains(n)) out.append(n);
    }
    std::sort(out.begin(), out.end());
    return out;
}

MirtMeetSessionNameCheck mirtMeetSessionNameInput(const QString& text) {
    const QString name = mirtTrimmed(text).toString();
    if (name.isEmpty()) return {{}, std::nullopt, true};
    // Counting in UCS-4 makes a character stored as a surrogate pair count once toward the 100,
    // not twice.
    if (name.toUcs4().size() > 100) return {u"場次名稱最多 100 字"_s, std::nullopt, false};
    return {{}, name, true};
}

QList<MirtMeetSessionRow> mirtMeetSessionRows(const MirtMeetMinutesView& view) {
    QList<MirtMeetSessionRow> rows;
    // With fewer than two detailed entries the rows come from the plain numbers and carry only
    // label and session; their other fields keep the defaults.
    if (!view.sessionList || view.sessionList->size() < 2) {
        for (const qint64 n : view.sessions) rows.append(plainSessionRow(n));
    } else {
        for (const auto& s : *view.sessionList) rows.append(sessionRowOf(s));
    }
    const bool present = std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.session == view.session; });
    // The viewed session gets a row even when the list lacks it, with details if sessionInfo has
    // them. A number below 1 adds none.
    if (view.session >= 1 && !present) {
        rows.append(view.sessionInfo ? sessionRowOf(*view.sessionInfo) : plainSessionRow(view.session));
    }
    // Sorting comes after the append so that the added row finds its place: 1, 3 and an added 2
    // become 3, 2, 1.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.session > b.session; });
    return rows;
}
