#include "core/notifications/push_registrar.h"

using namespace Qt::StringLiterals;

QCoro::Task<void> MirtPushRegistrarHolder::requestUnregister(std::optional<QString>) {
    // The registrar's queue of removals arrives with push registration; this build starts none.
    _unregisterRequested = true;
    co_return;
}

const Provider<std::shared_ptr<MirtPushRegistrarHolder>> mirtPushRegistrarHolderProvider(
    u"mirtPushRegistrarHolderProvider"_s,
    [](Ref) { return std::make_shared<MirtPushRegistrarHolder>(); });
