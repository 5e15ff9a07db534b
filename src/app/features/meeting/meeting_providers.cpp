#include "features/meeting/meeting_providers.h"

using namespace Qt::StringLiterals;

const Provider<MirtMeetMediaFactory> mirtMeetMediaFactoryProvider(
    u"mirtMeetMediaFactoryProvider"_s, [](Ref) { return mirtUnsetMeetMediaFactory(); });

const Provider<std::shared_ptr<MirtMeetPlatform>> mirtMeetPlatformProvider(
    u"mirtMeetPlatformProvider"_s,
    [](Ref) -> std::shared_ptr<MirtMeetPlatform> { return std::make_shared<MirtMeetPlatformNoop>(); });
