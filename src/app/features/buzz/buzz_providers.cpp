#include "features/buzz/buzz_providers.h"

using namespace Qt::StringLiterals;

const Provider<std::shared_ptr<MirtBuzzPlatform>> mirtBuzzPlatformProvider(
    u"mirtBuzzPlatformProvider"_s,
    [](Ref) -> std::shared_ptr<MirtBuzzPlatform> { return std::make_shared<MirtBuzzPlatformNoop>(); });
