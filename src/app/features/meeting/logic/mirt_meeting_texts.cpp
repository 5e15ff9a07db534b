/*
 * Builds the texts a user sees about meetings: planned lengths, start times, the closing line and
 * failures. The time texts take now from the caller and read no clock themselves. Both error
 * functions ask for the service's own code first, because it tells apart causes that share one
 * status; the status comes next, and mirtErrorText covers what is left.
 */
#include "features/meeting/logic/mirt_meeting_texts.h"

#include "core/network/api_error.h"
#include "features/call/logic/mirt_call_rules.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/meeting/data/mirt_meet_envelope.h"
#include "foundation/records/wire_values.h"

using namespace Qt::StringLiterals;

QString mirtMeetingDurationText(const std::optional<qint64>& minutes) {
    return minutes ? QString::number(*minutes) + u" 分鐘"_s : u"不限時"_s;
}

// Each date is read in its value's own zone, so t and now must be in the same one, which for
// mirtMeetingTimeText is local time.
QString mirtMeetingDayName(const QDateTime& t, const QDateTime& now) {
    if (t.date() == now.date()) return u"今天"_s;
    if (t.date() == now.addSecs(24 * 60 * 60).date()) return u"明天"_s;
    return u"%1/%2"_s.arg(t.date().month()).arg(t.date().day());
}

QString mirtMeetingTimeText(const std::optional<QString>& iso, const QDateTime& now) {
    if (!iso) return {};
    const auto parsed = mirtParseTime(*iso);
    if (!parsed) return {};
    // Converted before the day is named, because the date can differ: 17:00 UTC on 3/7 is 01:00 on
    // 3/8 at UTC+8.
    const QDateTime local = parsed->toLocalTime();
    return mirtMeetingDayName(local, now) + u' ' + local.toString(u"HH:mm"_s);
}

QString mirtMeetingEndedText(const QString& title, const std::optional<qint64>& durationSec,
                             const std::optional<qint64>& participants) {
    const qint64 count = std::max<qint64>(0, participants.value_or(0));
    return u"會議「"_s + title + u"」已結束・時長 "_s + mirtCallDurationText(durationSec.value_or(0)) + u"・"_s +
           QString::number(count) + u" 人參加"_s;
}

namespace {

std::optional<int> meetStatusOf(const std::exception_ptr& error) {
    if (const ApiError* api = mirtAsApiError(error)) return api->statusCode();
    return std::nullopt;
}

}  // namespace

QString mirtMeetJoinErrorText(const std::exception_ptr& error) {
    const auto code = mirtMeetErrorCode(error);
    if (code == u"mirt-meeting-closed"_s) return u"會議已取消或已超過可加入的期限"_s;
    if (code == u"mirt-meeting-passcode-locked"_s) return u"密碼錯誤次數過多，請稍後再試"_s;
    if (code == u"mirt-meeting-passcode"_s) return u"會議密碼錯誤，請重新輸入"_s;
    if (code == u"mirt-meeting-guest-forbidden"_s) return u"此會議只開放受邀成員加入"_s;
    if (code == u"mirt-call-disabled"_s) return u"伺服器尚未啟用線上會議功能"_s;
    // An error that is no ApiError has no status; the 0 standing in for it matches no case and
    // falls to the general text.
    switch (meetStatusOf(error).value_or(0)) {
        case 403: return u"無法加入此會議"_s;
        case 404: return u"找不到這場會議"_s;
        case 410: return u"會議已取消或已超過可加入的期限"_s;
        case 429: return u"嘗試次數過多，請稍後再試"_s;
        default: return mirtErrorText(error);
    }
}

QString mirtMeetRecErrorText(const std::exception_ptr& error) {
    const auto code = mirtMeetErrorCode(error);
    if (code == u"mirt-meeting-rec-disabled"_s) return u"伺服器尚未啟用會議錄音功能，請聯絡管理員"_s;
    if (code == u"mirt-meeting-rec-not-live"_s) return u"會議進行中才能錄音"_s;
    if (code == u"mirt-meeting-rec-stopping"_s) return u"上一段錄音正在結束，請稍候再試"_s;
    if (code == u"mirt-meeting-rec-host-busy"_s) {
        const ApiError* api = mirtAsApiError(error);
        // The service's message is shown only when it speaks of recording itself; otherwise the
        // fixed text below explains the conflict.
        if (api && api->message().contains(u"錄音"_s)) return api->message();
        return u"你已有另一場會議正在錄音，請先停止"_s;
    }
    if (meetStatusOf(error) == 403) return u"只有主持人可以開關錄音"_s;
    return mirtErrorText(error);
}
