#pragma once

#include "foundation/records/enum_table.h"

// A room's notification mode, and the account-wide default for rooms that set none.
enum class MirtNotifyMode { all, mention };
inline constexpr MirtEnumEntry<MirtNotifyMode> kMirtNotifyModes[] = {
    {MirtNotifyMode::all, u"all"},
    {MirtNotifyMode::mention, u"mention"},
};
constexpr MirtEnumInfo<MirtNotifyMode> mirtEnumInfo(MirtNotifyMode) {
    return {u"MirtNotifyMode", kMirtNotifyModes};
}
