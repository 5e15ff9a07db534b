/*
 * Each provider here yields a function that does nothing, so a reader can call it without checking
 * for an empty std::function.
 */
#include "core/desktop/desktop_functions.h"

using namespace Qt::StringLiterals;

namespace {
// Already finished when returned, so a caller can co_await it like the shell's real task.
QCoro::Task<void> desktopFunctionsNothing() { co_return; }
}  // namespace

const Provider<MirtWindowActivator> mirtWindowActivatorProvider(
    u"mirtWindowActivatorProvider"_s,
    [](Ref) -> MirtWindowActivator { return [] { return desktopFunctionsNothing(); }; });

const Provider<MirtDesktopRelease> mirtDesktopReleaseProvider(
    u"mirtDesktopReleaseProvider"_s,
    [](Ref) -> MirtDesktopRelease { return [] { return desktopFunctionsNothing(); }; });

const Provider<MirtDesktopTerminate> mirtDesktopTerminateProvider(
    u"mirtDesktopTerminateProvider"_s, [](Ref) -> MirtDesktopTerminate { return [] {}; });
