/*
 * Makes the texts shown around recordings: positions, retry waits, a to-do as a chat message, and
 * load or retry failures. A retry time passes through mirtRecRetryWait, which yields a wait only
 * if it lies ahead, and that wait then goes to mirtRecRetryWaitText. The error functions map a few
 * known codes and statuses and leave the others to mirtErrorText.
 */
#include "features/meeting/logic/mirt_rec_texts.h"

#include "core/network/api_error.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/meeting/data/mirt_meet_envelope.h"
#include "foundation/records/wire_values.h"

#include <QtCore/QStringList>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

std::optional<int> recStatusOf(const std::exception_ptr& error) {
    if (const ApiError* api = mirtAsApiError(error)) return api->statusCode();
    return std::nullopt;
}

}  // namespace

QString mirtRecTimestamp(double seconds) {
    // Far beyond any recording; keeps the conversion to an integer defined.
    constexpr double kMax = 1e15;
    // NaN and infinities are sorted out before the cast, which would be undefined for them.
    // Fractions are dropped: 3725.9 becomes 3725, shown as 1:02:05.
    const qint64 s = (!std::isfinite(seconds) || seconds <= 0) ? 0 : qint64(std::floor(std::min(seconds, kMax)));
    const qint64 h = s / 3600;
    const qint64 m = (s % 3600) / 60;
    const qint64 r = s % 60;
    const auto two = [](qint64 v) { return u"%1"_s.arg(v, 2, 10, QChar(u'0')); };
    if (h == 0) return two(m) + u':' + two(r);
    return QString::number(h) + u':' + two(m) + u':' + two(r);
}

std::optional<std::chrono::milliseconds> mirtRecRetryWait(const std::optional<QString>& retryAfter,
                                                          const QDateTime& now) {
    if (!retryAfter) return std::nullopt;
    const auto at = mirtParseTime(*retryAfter);
    if (!at) return std::nullopt;
    const qint64 left = now.msecsTo(*at);
    if (left <= 0) return std::nullopt;
    return std::chrono::milliseconds(left);
}

QString mirtRecRetryWaitText(std::chrono::milliseconds wait) {
    const qint64 secs = wait.count() / 1000;
    // Adding 59 before dividing rounds up: 61 s gives 2 minutes, 60 s gives 1, which takes the
    // "within a minute" text.
    const qint64 minutes = (secs + 59) / 60;
    if (minutes > 1) return QString::number(minutes) + u" 分鐘後可重試"_s;
    return u"1 分鐘內可重試"_s;
}

QString mirtSummaryTodoText(const MirtMeetingSummaryTodo& item, const QString& meetingTitle) {
    constexpr qsizetype kLimit = 500;
    const QString prefix = u"【會議待辦】"_s;
    QStringList notes;
    if (const QString title = meetingTitle.trimmed(); !title.isEmpty()) notes.append(title);
    if (item.assignee && !item.assignee->isEmpty()) notes.append(u"建議負責人："_s + *item.assignee);
    const QString suffix = notes.isEmpty() ? QString() : u"（"_s + notes.join(u"・"_s) + u"）"_s;
    // Counted in code points, so a surrogate pair is one and is never split by the cut. With no
    // notes the 6 of the prefix leave 494 for the item. A very long title can make this negative,
    // hence the signed type.
    const qsizetype room = kLimit - qsizetype(prefix.toUcs4().size()) - qsizetype(suffix.toUcs4().size());
    auto points = item.text.trimmed().toUcs4();
    if (points.size() > room) {
        // One place is kept for the ellipsis: with room for 494, an item of 600 keeps 493 points
        // and gains "…".
        points.resize(std::max<qsizetype>(room - 1, 0));
        points.append(U'…');
    }
    auto whole = (prefix + QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), points.size()) + suffix).toUcs4();
    // Takes effect only when prefix and suffix leave no room for the item; then the end of the
    // suffix is lost to hold the limit.
    if (whole.size() > kLimit) whole.resize(kLimit);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(whole.constData()), whole.size());
}

QString mirtRecLoadErrorText(const std::exception_ptr& error) {
    switch (recStatusOf(error).value_or(0)) {
        case 403: return u"你不是這場會議的主持人或聊天室成員，無法查看錄音"_s;
        case 404: return u"找不到這場會議"_s;
        default: return mirtErrorText(error);
    }
}

QString mirtRecRetryErrorText(const std::exception_ptr& error) {
    if (mirtMeetErrorCode(error) == u"mirt-meeting-rec-retry-cooldown"_s) return u"重試太頻繁，請稍後再試"_s;
    switch (recStatusOf(error).value_or(0)) {
        case 409: return u"這筆錄音目前無法重試"_s;
        case 403: return u"只有主持人可以重試"_s;
        default: return mirtErrorText(error);
    }
}
