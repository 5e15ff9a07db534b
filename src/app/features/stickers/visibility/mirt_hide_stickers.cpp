#include "features/stickers/visibility/mirt_hide_stickers.h"

using namespace Qt::StringLiterals;

const Provider<bool> mirtHideStickersProvider(u"mirtHideStickersProvider"_s, [](Ref) { return true; });
