#include "features/share/share_providers.h"

using namespace Qt::StringLiterals;

const NotifierProvider<MirtPendingShareNotifier> mirtPendingShareProvider(
    u"mirtPendingShareProvider"_s, [](Ref) { return std::make_shared<MirtPendingShareNotifier>(); });
