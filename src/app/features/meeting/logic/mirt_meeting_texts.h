#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <exception>
#include <optional>

// The user texts of meetings.

// "不限時" for none, else "<n> 分鐘".
QString mirtMeetingDurationText(const std::optional<qint64>& minutes);
// "今天", "明天", or month and day without leading zeros ("3/7").
QString mirtMeetingDayName(const QDateTime& t, const QDateTime& now);
// The day name and "hh:mm" in local time ("今天 09:05"); "" for none or a text that does not parse.
QString mirtMeetingTimeText(const std::optional<QString>& iso, const QDateTime& now);
// 會議「<title>」已結束・時長 <duration>・<n> 人參加 (none and negatives count as 0).
QString mirtMeetingEndedText(const QString& title, const std::optional<qint64>& durationSec,
                             const std::optional<qint64>& participants);

// A failure to load or join a meeting: by the service's code, then the status, then the
// general error text.
QString mirtMeetJoinErrorText(const std::exception_ptr& error);
// A failure to switch recording on or off.
QString mirtMeetRecErrorText(const std::exception_ptr& error);
