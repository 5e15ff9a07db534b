#pragma once

#include "foundation/records/enum_table.h"

#include <QtCore/QString>

// A room's notification mode, and the account-wide default for rooms that set none.
enum class MirtNotifyMode { all, mention };
inline constexpr MirtEnumEntry<MirtNotifyMode> kMirtNotifyModes[] = {
    {MirtNotifyMode::all, u"all"},
    {MirtNotifyMode::mention, u"mention"},
};
constexpr MirtEnumInfo<MirtNotifyMode> mirtEnumInfo(MirtNotifyMode) {
    return {u"MirtNotifyMode", kMirtNotifyModes};
}

// Why a message is reported; the report dialog lists them in this order with their labels.
enum class MirtReportReason { spam, harassment, inappropriate, other };
inline constexpr MirtEnumEntry<MirtReportReason> kMirtReportReasons[] = {
    {MirtReportReason::spam, u"spam"},
    {MirtReportReason::harassment, u"harassment"},
    {MirtReportReason::inappropriate, u"inappropriate"},
    {MirtReportReason::other, u"other"},
};
constexpr MirtEnumInfo<MirtReportReason> mirtEnumInfo(MirtReportReason) {
    return {u"MirtReportReason", kMirtReportReasons};
}

// "垃圾訊息", "騷擾或霸凌", "不當內容", "其他".
QString mirtReportReasonLabel(MirtReportReason reason);
