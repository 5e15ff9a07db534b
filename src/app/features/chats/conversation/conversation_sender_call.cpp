/*
 * Starts a call in a room once the checks allow it, along one of two paths. In the open direct
 * room the providers answer at once and mirtStartCall does the rest; otherwise the room's detail
 * is awaited, the checks run on it, and the call controller is started here. The container is
 * fetched again from its handle after that wait, as it may have been disposed meanwhile.
 */
#include "features/chats/conversation/conversation_sender_call.h"

#include "core/widgets/overlays/snack_bar.h"
#include "features/call/controller/mirt_call_controller_providers.h"
#include "features/call/views/mirt_start_call.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chats/conversation/conversation_providers.h"
#include "foundation/state/provider_container.h"

using namespace Qt::StringLiterals;

namespace {
// A host that is already gone drops the notice silently.
void senderCallNotice(const QPointer<MirtSnackBarHost>& host, const QString& text) {
    if (host) host->show(MirtSnackBarSpec(text).withDuration(4000), MirtSnackBarMode::replace);
}
}  // namespace

QCoro::Task<void> mirtSenderSheetStartCall(QPointer<QWidget> context, ProviderContainerHandle container,
                                           QPointer<MirtSnackBarHost> host, qint64 roomId, MirtCallKind kind,
                                           bool direct) {
    auto* c = container.get();
    if (!c) co_return;
    if (direct) {
        const bool may = c->read(mirtRoomCanCallProvider(roomId)) && c->read(mirtCanStartCallProvider(roomId)) &&
                         !mirtCallConnecting(*c);
        if (!may) {
            senderCallNotice(host, u"目前無法與對方通話"_s);
            co_return;
        }
        auto starting = mirtStartCall(context, container, roomId, kind);
        co_await std::move(starting);
        co_return;
    }
    // The room was just made or found: its detail tells whether the two may call.
    auto keep = c->listen(mirtRoomDetailProvider(roomId), [](const auto&, const auto&) {}, false,
                          [](std::exception_ptr) {});
    // The subscription in keep lasts until the coroutine ends, so the detail stays listened to
    // during the wait.
    std::optional<MirtRoomDetailRes> detail;
    std::exception_ptr failure;
    try {
        auto loading = c->future(mirtRoomDetailProvider(roomId));
        detail = co_await std::move(loading);
    } catch (...) {
        // Held back until the container has been checked, so a failure that arrives after disposal
        // shows nothing.
        failure = std::current_exception();
    }
    c = container.get();
    if (!c) co_return;
    if (failure) {
        showMirtErrorOn(host, u"撥打通話"_s, failure);
        co_return;
    }
    // Either source can lock the room; a detail that leaves directLocked out counts as unlocked.
    // The detail is set here, since a failed load has returned above.
    const bool locked = c->read(mirtLocalLockedRoomsProvider).contains(roomId) || detail->directLocked.value_or(false);
    if (!mirtRoomCanCall(detail->room, locked)) {
        senderCallNotice(host, u"目前無法與對方通話"_s);
        co_return;
    }
    // Asked after the wait, because another call may have begun connecting during it.
    if (mirtCallConnecting(*c)) {
        senderCallNotice(host, u"通話連線中，請稍後再試"_s);
        co_return;
    }
    auto ctl = c->notifier(mirtCallControllerProvider);
    try {
        auto starting = ctl->start(roomId, kind);
        co_await std::move(starting);
    } catch (...) {
        // The controller reported it; the user hears of it where the sheet was opened.
        showMirtErrorOn(host, u"撥打通話"_s, std::current_exception());
    }
}
