#pragma once

#include "features/meeting/models/mirt_meeting_body.h"
#include "features/meeting/models/mirt_meeting_view.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// The meeting edit form's raw values, as the edit screen collects them.
struct MirtMeetingForm {
    QString title;                      // as typed
    bool scheduled = false;             // a start time is to be sent
    std::optional<QDateTime> startAt;   // local; none unless scheduled
    std::optional<qint64> durationMin;  // none: no limit; an unreadable custom value arrives as 0
    std::optional<qint64> roomId;       // the chat room to bind
    bool allowGuest = false;
    bool lobby = false;
    QString passcode;  // as typed
    bool clearPasscode = false;
};

// Either the body or the first failing check's message.
struct MirtMeetingBuild {
    std::optional<MirtMeetingBody> body;
    std::optional<QString> error;
};

// The checks in order: "請輸入會議標題", "標題最多 100 字" (code points), "時長須介於 1 到 480
// 分鐘", "密碼須為 6 到 20 個字元" (UTF-16 units, after trimming), then for a scheduled start
// "請選擇開始時間" and "開始時間不可早於現在" (60 s of grace before now).
MirtMeetingBuild mirtMeetingBuildBody(const MirtMeetingForm& form, const QDateTime& now);

// The body to send when editing stored: only a start in another minute, a changed length or
// room; title, switches, passcode and cancel as they are.
MirtMeetingBody mirtMeetingUpdateBody(const MirtMeetingView& stored, const MirtMeetingBody& body);

// t without seconds and below, in t's own zone kind.
QDateTime mirtMeetingMinute(const QDateTime& t);
bool mirtMeetingSameMinute(const QDateTime& a, const QDateTime& b);
// Local time: t's day at t's hour plus one, minute 0 (23 rolls over to the next day's 00:00).
QDateTime mirtMeetingNextHour(const QDateTime& t);

// Scheduled, or ended but still joinable with a planned length.
bool mirtMeetingIsUpcoming(const MirtMeetingView& m);

struct MirtMeetingGroups {
    QList<MirtMeetingView> live;
    QList<MirtMeetingView> upcoming;
    QList<MirtMeetingView> history;
    bool isEmpty() const { return live.isEmpty() && upcoming.isEmpty() && history.isEmpty(); }
};

// The list's sections: live and upcoming oldest first, history newest first where every
// joinable meeting stays and of the others only the first ten. Cancelled and unknown in none.
MirtMeetingGroups mirtMeetingGroups(const QList<MirtMeetingView>& meetings);

// The share link: the service's web address, "/meet/" and the code.
QString mirtMeetingUrl(const QString& code);
