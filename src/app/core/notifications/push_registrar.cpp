/*
 * Passes a request to withdraw this device's push registration to the registrar, if one is set.
 * The provider's holder starts without one.
 */
#include "core/notifications/push_registrar.h"

using namespace Qt::StringLiterals;

// The default withdraws nothing and completes at once.
QCoro::Task<void> MirtPushRegistrar::unregisterDevice(std::optional<QString>,
                                                       std::function<QCoro::Task<std::optional<QString>>()>) {
    co_return;
}

QCoro::Task<void> MirtPushRegistrarHolder::requestUnregister(std::optional<QString> jwt) {
    // The local copy keeps the registrar alive during the await, even if setRegistrar replaces it.
    if (const auto registrar = _registrar) {
        auto withdrawing = registrar->unregisterDevice(std::move(jwt));
        co_await std::move(withdrawing);
        co_return;
    }
    // The desktop creates no registrar: the request is only noted.
    _unregisterRequested = true;
}

const Provider<std::shared_ptr<MirtPushRegistrarHolder>> mirtPushRegistrarHolderProvider(
    u"mirtPushRegistrarHolderProvider"_s,
    [](Ref) { return std::make_shared<MirtPushRegistrarHolder>(); });
