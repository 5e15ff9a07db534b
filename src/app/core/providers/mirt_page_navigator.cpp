/*
 * Provides one MirtPageNavigator made with empty members, for others to fill in.
 */
#include "core/providers/mirt_page_navigator.h"

using namespace Qt::StringLiterals;

const Provider<std::shared_ptr<MirtPageNavigator>> mirtPageNavigatorProvider(
    u"mirtPageNavigatorProvider"_s, [](Ref) { return std::make_shared<MirtPageNavigator>(); });
