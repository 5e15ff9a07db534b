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
    default:
        return false;
    }
}
}  // namespace

QCoro::Task<void> FreedesktopKeepAwake::setKeepAwake(bool on) {
    // Named, not a temporary inside co_await: GCC 12 destroys such a closure twice.
    std::function<QCoro::Task<void>()> action = [this, on]() { return apply(on); };
    auto queued = _serial.run<void>(std::move(action));
    co_await std::move(queued);
}

QCoro::Task<void> FreedesktopKeepAwake::apply(bool on) {
    auto bus = QDBusConnection::sessionBus();
    if (on) {
        if (_cookie || !bus.isConnected()) co_return;
        auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                   QStringLiteral("Inhibit"));
        call << QStringLiteral("Velkin") << QStringLiteral("通話或會議進行中");
        QDBusPendingReply<uint> reply = bus.asyncCall(call);
        co_await reply;
        if (reply.isError()) {
            if (isMissingService(reply.error())) co_return;
            throw MirtError(QStringLiteral("Inhibit: ") + reply.error().message());
        }
        _cookie = reply.value();
    } else {
        if (!_cookie) co_return;
        const auto cookie = *std::exchange(_cookie, std::nullopt);
        if (!bus.isConnected()) co_return;
        auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                   QStringLiteral("UnInhibit"));
        call << cookie;
        QDBusPendingReply<> reply = bus.asyncCall(call);
        co_await reply;
        if (reply.isError()) {
            throw MirtError(QStringLiteral("UnInhibit: ") + reply.error().message());
        }
    }
}
