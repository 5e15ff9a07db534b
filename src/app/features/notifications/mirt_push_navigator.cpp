#include "features/notifications/mirt_push_navigator.h"

using namespace Qt::StringLiterals;

const Provider<std::shared_ptr<MirtPushNavigator>> mirtPushNavigatorProvider(
    u"mirtPushNavigatorProvider"_s, [](Ref) { return std::make_shared<MirtPushNavigator>(); });
