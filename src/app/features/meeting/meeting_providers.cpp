#include "features/meeting/meeting_providers.h"

#include "features/meeting/logic/mirt_meeting_controller.h"

using namespace Qt::StringLiterals;

const Provider<MirtMeetMediaFactory> mirtMeetMediaFactoryProvider(
    u"mirtMeetMediaFactoryProvider"_s, [](Ref) { return mirtUnsetMeetMediaFactory(); });

const Provider<std::shared_ptr<MirtMeetPlatform>> mirtMeetPlatformProvider(
    u"mirtMeetPlatformProvider"_s,
    [](Ref) -> std::shared_ptr<MirtMeetPlatform> { return std::make_shared<MirtMeetPlatformNoop>(); });

const Provider<std::optional<QString>> mirtMeetingActiveProvider(
    u"mirtMeetingActiveProvider"_s, [](Ref) -> std::optional<QString> { return std::nullopt; });

const ProviderFamily<QString, Provider<std::shared_ptr<MirtMeetingController>>>
    mirtMeetingControllerProvider(
        u"mirtMeetingControllerProvider"_s,
        [](Ref, QString code) { return std::make_shared<MirtMeetingController>(std::move(code)); },
        ProviderLifetime::autoDispose);
