/*
 * Keeps the display awake by taking an inhibition from the screen-saver service over D-Bus and
 * giving it back later. setKeepAwake queues each switch on a serial executor, which runs
 * State::apply. The cookie from a successful Inhibit is kept for the matching UnInhibit and also
 * records whether an inhibition is held, so repeating a switch sends nothing.
 */
#include "platform/keep_awake/keep_awake.h"

#include "foundation/errors/mirt_error.h"

#include <QCoro/QCoroDBusPendingReply>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingReply>

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

// The bus has no screen-saver service (a bare X session, a container): nothing to inhibit.
bool isMissingService(const QDBusError& error) {
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
        return true;
    // Timeouts and denied access land here, so they are reported to the caller.
    default:
        return false;
    }
}
}  // namespace

struct FreedesktopKeepAwake::State {
    int callTimeoutMs = defaultCallTimeoutMs;
    SerialExecutor serial;
    // Empty while no inhibition is held.
    std::optional<uint> cookie;

    // Takes the pointer by value, so the coroutine frame itself keeps the state alive while a bus
    // call is pending.
    static QCoro::Task<void> apply(std::shared_ptr<State> s, bool on) {
        auto bus = QDBusConnection::sessionBus();
        if (on) {
            if (s->cookie || !bus.isConnected()) co_return;
            auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("Inhibit"));
            call << QStringLiteral("Velkin") << QStringLiteral("通話或會議進行中");
            QDBusPendingReply<uint> reply = bus.asyncCall(call, s->callTimeoutMs);
            co_await reply;
            if (reply.isError()) {
                if (isMissingService(reply.error())) co_return;
                // The cookie is still empty here, so a later on tries again.
                throw MirtError(QStringLiteral("Inhibit: ") + reply.error().message());
            }
            s->cookie = reply.value();
        } else {
            if (!s->cookie) co_return;
            // Taken out before the call: if UnInhibit fails, the next off does nothing and the
            // next on asks for a new cookie.
            const auto cookie = *std::exchange(s->cookie, std::nullopt);
            if (!bus.isConnected()) co_return;
            auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("UnInhibit"));
            call << cookie;
            QDBusPendingReply<> reply = bus.asyncCall(call, s->callTimeoutMs);
            co_await reply;
            if (reply.isError()) {
                throw MirtError(QStringLiteral("UnInhibit: ") + reply.error().message());
            }
        }
    }
};

FreedesktopKeepAwake::FreedesktopKeepAwake(int callTimeoutMs) : _s(std::make_shared<State>()) {
    _s->callTimeoutMs = callTimeoutMs;
}

FreedesktopKeepAwake::~FreedesktopKeepAwake() = default;

QCoro::Task<void> FreedesktopKeepAwake::setKeepAwake(bool on) {
    // A local copy, since the object and its _s may be gone while this coroutine is suspended.
    auto s = _s;
    // Named, not a temporary inside co_await: GCC 12 destroys such a closure twice. The action
    // holds the state, not the object.
    std::function<QCoro::Task<void>()> action = [s, on]() { return State::apply(s, on); };
    auto queued = s->serial.run<void>(std::move(action));
    co_await std::move(queued);
}
