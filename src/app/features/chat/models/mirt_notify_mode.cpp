/*
 * Maps a report reason to its Chinese label; the switch has no default, so other and any value
 * outside the enumerators reach the final return.
 */
#include "features/chat/models/mirt_notify_mode.h"

using namespace Qt::StringLiterals;

QString mirtReportReasonLabel(MirtReportReason reason) {
    switch (reason) {
        case MirtReportReason::spam:
            return u"垃圾訊息"_s;
        case MirtReportReason::harassment:
            return u"騷擾或霸凌"_s;
        case MirtReportReason::inappropriate:
            return u"不當內容"_s;
        case MirtReportReason::other:
            break;
    }
    return u"其他"_s;
}
