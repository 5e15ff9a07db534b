/*
 * Turns a tapped notification into one navigation on the router. mirtOpenPush picks the target,
 * which waits in _pending and replaces an earlier one; flush hands it to go, which posts the
 * router call to the application's event loop. The provider ties flush to the sign-in state, so a
 * target set while signed out stays until authProvider reports an authenticated session. An
 * exception from the router is caught inside the posted call and reported.
 */
#include "features/notifications/mirt_push_navigator.h"

#include "core/utils/error_reporter.h"
#include "features/auth/providers/auth_provider.h"
#include "features/notifications/models/mirt_action_rules.h"
#include "foundation/async/spawn.h"
#include "foundation/state/container_handle.h"
#include "foundation/state/provider_container.h"

#include <QtCore/QCoreApplication>

using namespace Qt::StringLiterals;

// The opener sits in a fresh shared_ptr because go keeps only weak pointers to it: replacing it
// here expires those held by queued calls.
void MirtPushNavigator::setRouter(Go go, std::function<QString(qint64)> roomLocation,
                                  MessageLocation messageLocation) {
    // A navigation queued before a new router came goes nowhere.
    _go = std::make_shared<Go>(std::move(go));
    _roomLocation = std::move(roomLocation);
    _messageLocation = std::move(messageLocation);
}

void MirtPushNavigator::open(qint64 roomId) {
    _pending = roomId;
    flush();
}

void MirtPushNavigator::openLocation(const QString& location) {
    _pending = location;
    flush();
}

void MirtPushNavigator::flush() {
    // An unset _ready counts as signed out, so the target is kept for a later flush.
    if (!_ready || !_ready()) return;
    if (const auto* room = std::get_if<qint64>(&_pending)) {
        // Copied out first, since clear() destroys the variant's value that room points into.
        // Clearing before go keeps a second flush from opening the same target again.
        const qint64 roomId = *room;
        clear();
        go(_roomLocation ? _roomLocation(roomId) : u"/chats/"_s + QString::number(roomId), u"點通知導向聊天室失敗"_s);
    } else if (const auto* location = std::get_if<QString>(&_pending)) {
        const QString target = *location;
        clear();
        go(target, u"點通知導向好友頁失敗"_s);
    }
}

QString MirtPushNavigator::messageLocation(qint64 roomId, const QString& messageId) const {
    return _messageLocation ? _messageLocation(roomId, messageId) : QString();
}

void MirtPushNavigator::go(const QString& location, const QString& reason) {
    // After the frame being built: the router never changes its location inside a build.
    std::weak_ptr<Go> weak = _go;
    auto run = [weak, location, reason] {
        const auto go = weak.lock();
        if (!go || !*go) return;
        try {
            (*go)(location);
        } catch (...) {
            mirtSpawn(ErrorReporter::caught(std::current_exception(), QString(), reason), u"push navigation"_s);
        }
    };
    if (auto* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, std::move(run), Qt::QueuedConnection);
    } else {
        run();
    }
}

void mirtOpenPush(MirtPushNavigator& navigator, const MirtPushPayload& payload) {
    // The location wins over the room. A buzz with a message id opens at that message; while no
    // router has set a builder, it falls back to its room.
    if (const auto location = mirtPushLocation(payload, navigator.messageLocationBuilder())) {
        navigator.openLocation(*location);
    } else if (payload.roomId) {
        navigator.open(*payload.roomId);
    }
}

const Provider<std::shared_ptr<MirtPushNavigator>> mirtPushNavigatorProvider(
    u"mirtPushNavigatorProvider"_s, [](Ref ref) {
        auto navigator = std::make_shared<MirtPushNavigator>();
        const auto handle = ref.container().handle();
        navigator->setReady([handle] {
            // Looked up on each call, because the navigator may still be asked after the container
            // is gone; that reads as signed out.
            auto* container = handle.get();
            if (!container || container->isDisposed()) return false;
            const auto session = container->read(authProvider).valueOrNull();
            return session && session->isAuthenticated();
        });
        std::weak_ptr<MirtPushNavigator> weak = navigator;
        ref.listen(authProvider, [weak](const std::optional<AsyncValue<AuthState>>&, const AsyncValue<AuthState>& next) {
            const auto nav = weak.lock();
            const auto session = next.valueOrNull();
            // A state without a value decides nothing, so the pending target survives it.
            if (!nav || !session) return;
            if (session->isAuthenticated()) {
                nav->flush();
            } else {
                nav->clear();
            }
        });
        return navigator;
    });
