/*
 * Checks the meeting form, reduces an edit to its changes, and arranges meetings in groups.
 * mirtMeetingBuildBody turns a valid form into a full body; mirtMeetingUpdateBody compares a body
 * with the stored meeting and flags start, duration and room only where they differ. A body's has
 * flags mark a field as given even when its value is none. Grouping relies on
 * mirtMeetingIsUpcoming and on sort keys that fall back through a meeting's times.
 */
#include "features/meeting/logic/mirt_meeting_rules.h"

#include "core/config/app_config.h"
#include "foundation/records/wire_values.h"
#include "foundation/text/text.h"

#include <algorithm>

using namespace Qt::StringLiterals;

MirtMeetingBuild mirtMeetingBuildBody(const MirtMeetingForm& form, const QDateTime& now) {
    const auto fail = [](const QString& text) { return MirtMeetingBuild{std::nullopt, text}; };
    const QString title = mirtTrimmed(form.title).toString();
    if (title.isEmpty()) return fail(u"請輸入會議標題"_s);
    if (mirtCodePointCount(title) > 100) return fail(u"標題最多 100 字"_s);
    if (form.durationMin && (*form.durationMin < 1 || *form.durationMin > 480)) {
        return fail(u"時長須介於 1 到 480 分鐘"_s);
    }
    const QString passcode = mirtTrimmed(form.passcode).toString();
    // An empty passcode skips the length check. The length is in UTF-16 units, while the title is
    // counted in code points.
    if (!passcode.isEmpty() && (passcode.size() < 6 || passcode.size() > 20)) {
        return fail(u"密碼須為 6 到 20 個字元"_s);
    }
    if (form.scheduled) {
        if (!form.startAt) return fail(u"請選擇開始時間"_s);
        // Allows for time spent on the form: at 10:00:30 a start of 10:00:00 still passes, being
        // less than 60 seconds old.
        if (*form.startAt < now.addSecs(-60)) return fail(u"開始時間不可早於現在"_s);
    }
    MirtMeetingBody body;
    body.title = title;
    body.roomId = form.roomId;
    body.hasRoomId = true;
    body.scheduledAt = form.scheduled ? form.startAt : std::nullopt;
    body.hasScheduledAt = true;
    body.durationMin = form.durationMin;
    body.hasDurationMin = true;
    body.allowGuest = form.allowGuest;
    body.lobby = form.lobby;
    // A typed passcode wins over clearPasscode; with neither, the field stays unset.
    if (!passcode.isEmpty()) {
        body.passcode = passcode;
    } else if (form.clearPasscode) {
        body.passcode = QString(u""_s);
    }
    return MirtMeetingBuild{body, std::nullopt};
}

MirtMeetingBody mirtMeetingUpdateBody(const MirtMeetingView& stored, const MirtMeetingBody& body) {
    MirtMeetingBody out;
    // These five are copied without comparison with the stored meeting.
    out.title = body.title;
    out.allowGuest = body.allowGuest;
    out.lobby = body.lobby;
    out.passcode = body.passcode;
    out.cancel = body.cancel;

    const auto storedStart = stored.scheduledAt ? mirtParseTime(*stored.scheduledAt) : std::nullopt;
    // Both starts must exist and differ by minute: a stored 09:00:30 against 09:00:00 is no
    // change.
    if (body.hasScheduledAt && storedStart && body.scheduledAt &&
        !mirtMeetingSameMinute(*storedStart, *body.scheduledAt)) {
        out.scheduledAt = body.scheduledAt;
        out.hasScheduledAt = true;
    }
    const bool durationChanged = body.durationMin != stored.durationMin;
    // With the flag set, none is a change too. For a stored 60, none with the flag is passed on,
    // while none without it is ignored.
    if (body.hasDurationMin ? durationChanged : (body.durationMin && durationChanged)) {
        out.durationMin = body.durationMin;
        out.hasDurationMin = true;
    }
    if (body.hasRoomId && body.roomId != stored.roomId) {
        out.roomId = body.roomId;
        out.hasRoomId = true;
    }
    return out;
}

QDateTime mirtMeetingMinute(const QDateTime& t) {
    const QTime time = t.time();
    // Subtracting keeps the zone of t; 09:05:42.300 goes back 42,300 ms to 09:05.
    return t.addMSecs(-(qint64(time.second()) * 1000 + time.msec()));
}

bool mirtMeetingSameMinute(const QDateTime& a, const QDateTime& b) {
    return mirtMeetingMinute(a) == mirtMeetingMinute(b);
}

QDateTime mirtMeetingNextHour(const QDateTime& t) {
    const int hour = t.time().hour();
    // Hour 24 is not a valid QTime, so 23 rolls over to midnight of the next day. Date and hour
    // are taken from t unconverted, so t should be in local time.
    if (hour == 23) return QDateTime(t.date().addDays(1), QTime(0, 0), Qt::LocalTime);
    return QDateTime(t.date(), QTime(hour + 1, 0), Qt::LocalTime);
}

bool mirtMeetingIsUpcoming(const MirtMeetingView& m) {
    return m.status == MirtMeetingStatus::scheduled ||
           (m.status == MirtMeetingStatus::ended && m.joinable && m.durationMin.has_value());
}

namespace {

qint64 meetSortMs(const std::optional<QString>& text) {
    // Missing and unreadable times count as 0, which puts them first in ascending order and last
    // in descending order.
    if (!text) return 0;
    const auto t = mirtParseTime(*text);
    return t ? t->toMSecsSinceEpoch() : 0;
}

// The first present of scheduledAt, startedAt and createdAt.
qint64 meetStartKey(const MirtMeetingView& m) {
    // The choice goes by presence alone: a scheduledAt that does not parse gives 0 and does not
    // fall back to startedAt.
    return meetSortMs(m.scheduledAt ? m.scheduledAt : m.startedAt ? m.startedAt : std::optional(m.createdAt));
}

// The first present of endedAt, scheduledAt, startedAt and createdAt.
qint64 meetEndKey(const MirtMeetingView& m) { return m.endedAt ? meetSortMs(m.endedAt) : meetStartKey(m); }

}  // namespace

// The upcoming test comes before the ended one, so an ended, joinable meeting with a duration goes
// to upcoming and not to history. A meeting that matches no branch is in no group.
MirtMeetingGroups mirtMeetingGroups(const QList<MirtMeetingView>& meetings) {
    MirtMeetingGroups g;
    QList<MirtMeetingView> ended;
    for (const auto& m : meetings) {
        if (m.status == MirtMeetingStatus::live) {
            g.live.append(m);
        } else if (mirtMeetingIsUpcoming(m)) {
            g.upcoming.append(m);
        } else if (m.status == MirtMeetingStatus::ended) {
            ended.append(m);
        }
    }
    const auto ascending = [](const MirtMeetingView& a, const MirtMeetingView& b) {
        return meetStartKey(a) < meetStartKey(b);
    };
    std::stable_sort(g.live.begin(), g.live.end(), ascending);
    std::stable_sort(g.upcoming.begin(), g.upcoming.end(), ascending);
    std::stable_sort(ended.begin(), ended.end(),
                     [](const MirtMeetingView& a, const MirtMeetingView& b) { return meetEndKey(a) > meetEndKey(b); });
    int kept = 0;
    // Joinable meetings do not use up the limit of 10: 3 of them and 12 others give 13 entries. As
    // the latest ends come first, the limit drops the oldest.
    for (const auto& m : ended) {
        if (m.joinable) {
            g.history.append(m);
        } else if (kept < 10) {
            ++kept;
            g.history.append(m);
        }
    }
    return g;
}

QString mirtMeetingUrl(const QString& code) {
    // Trailing slashes are removed, including the one of a bare root path, so that the join yields
    // a single slash before "meet".
    QString base = AppConfig::serviceWebUrl().toString(QUrl::StripTrailingSlash);
    while (base.endsWith(u'/')) base.chop(1);
    return base + u"/meet/"_s + code;
}
