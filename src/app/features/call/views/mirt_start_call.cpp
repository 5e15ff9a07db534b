/*
 * Decides whether a room may start a call and runs call actions so that their failure reaches the
 * view that asked. mirtStartCall() gets the task from the controller and hands it to
 * mirtRunCallAction(), which awaits it and keeps any exception until it knows whether the view is
 * still visible.
 */
#include "features/call/views/mirt_start_call.h"

#include "features/call/call_enabled.h"
#include "features/call/controller/mirt_call_controller_providers.h"
#include "features/chat/views/mirt_error_text.h"
#include "foundation/state/provider_container.h"

using namespace Qt::StringLiterals;

const ProviderFamily<qint64, Provider<bool>> mirtCanStartCallProvider(
    u"mirtCanStartCallProvider"_s,
    [](Ref ref, qint64 roomId) {
        if (!ref.watch(mirtCallEnabledProvider)) return false;
        // Narrows the controller's state to one yes or no for this room; a call in another room
        // does not count.
        const bool mine = ref.watch(mirtCallControllerProvider, [roomId](const MirtCallState& s) {
            return s.current && s.current->roomId == roomId;
        });
        if (mine) return false;
        return !ref.watch(mirtRoomActiveCallProvider(roomId)).has_value();
    },
    ProviderLifetime::autoDispose);

QCoro::Task<void> mirtRunCallAction(QPointer<QWidget> context, QString title, QCoro::Task<void> action) {
    std::exception_ptr failure;
    try {
        co_await std::move(action);
    } catch (...) {
        failure = std::current_exception();
    }
    // A view that went or hides no longer speaks for the action; the controller reported it.
    if (failure && context && context->isVisible()) showMirtError(context, title, failure);
}

QCoro::Task<void> mirtStartCall(QPointer<QWidget> context, ProviderContainerHandle container, qint64 roomId,
                                MirtCallKind kind) {
    auto* c = container.get();
    // With the container gone nothing starts and no error is shown.
    if (!c) co_return;
    auto ctl = c->notifier(mirtCallControllerProvider);
    auto run = mirtRunCallAction(context, u"撥打通話"_s, ctl->start(roomId, kind));
    co_await std::move(run);
}

bool mirtCallConnecting(ProviderContainer& container) {
    return container.notifier(mirtCallControllerProvider)->state().connState == MirtCallConnState::connecting;
}
