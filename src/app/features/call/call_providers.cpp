/*
 * Supplies defaults for both call providers, so that reading the platform yields a do-nothing
 * object and not a null pointer.
 */
#include "features/call/call_providers.h"

using namespace Qt::StringLiterals;

const Provider<MirtCallMediaFactory> mirtCallMediaFactoryProvider(
    u"mirtCallMediaFactoryProvider"_s, [](Ref) { return mirtUnsetCallMediaFactory(); });

const Provider<std::shared_ptr<MirtCallPlatform>> mirtCallPlatformProvider(
    u"mirtCallPlatformProvider"_s,
    [](Ref) -> std::shared_ptr<MirtCallPlatform> { return std::make_shared<MirtCallPlatformNoop>(); });
