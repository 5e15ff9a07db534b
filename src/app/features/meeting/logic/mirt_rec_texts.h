#pragma once

#include "features/meeting/logic/mirt_rec_search.h"
#include "features/meeting/models/mirt_meeting_rec.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <exception>
#include <optional>

// The texts around a meeting's recordings: time stamps, retry waits, a summary to-do as a chat
// text, and the errors of loads and retries (the search's highlighting and hit count in
// mirt_rec_search.h).

// "mm:ss" under an hour, "h:mm:ss" from an hour on; not finite, zero or below counts as 0.
QString mirtRecTimestamp(double seconds);
// What is left before a retry is allowed: none when retryAfter is absent, does not parse, or is
// not after now.
std::optional<std::chrono::milliseconds> mirtRecRetryWait(const std::optional<QString>& retryAfter,
                                                          const QDateTime& now);
// "n 分鐘後可重試" (whole minutes rounded up) or "1 分鐘內可重試".
QString mirtRecRetryWaitText(std::chrono::milliseconds wait);
// "【會議待辦】<item>（<title>・建議負責人：<assignee>）", at most 500 code points, the item cut
// with "…" so that the suffix stays whole.
QString mirtSummaryTodoText(const MirtMeetingSummaryTodo& item, const QString& meetingTitle);

QString mirtRecLoadErrorText(const std::exception_ptr& error);
QString mirtRecRetryErrorText(const std::exception_ptr& error);
