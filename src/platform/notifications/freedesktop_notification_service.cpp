/*
 * Talks to the desktop's notification server over the session bus. start() subscribes to the
 * server's signals and asks for its capabilities; notify() and close() refuse to work until it has
 * succeeded. The id returned by notify() links the rest: it can be passed back to replace or close
 * that notification, and it arrives with the server's signals, which are passed on through
 * actionInvoked and closed. The methods that wait hold their own pointer to the state, so it
 * outlasts a service destroyed in the meantime.
 */
#include "platform/notifications/freedesktop_notification_service.h"

#include "foundation/errors/mirt_error.h"
#include "platform/notifications/notification_signal_receiver.h"

#include <QCoro/QCoroDBusPendingReply>
#include <QtCore/QMetaType>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingReply>

namespace {
const QString kNotifyService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotifyPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kNotifyInterface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage notificationCall(const QString& method) {
    return QDBusMessage::createMethodCall(kNotifyService, kNotifyPath, kNotifyInterface, method);
}

// Gives the method, the D-Bus error name and its text, as in "Notify: " followed by
// org.freedesktop.DBus.Error.NoReply and the message.
MirtError notificationCallError(const QString& method, const QDBusError& error) {
    return MirtError(method + QStringLiteral(": ") + error.name() + QStringLiteral(" ") +
                     error.message());
}

// The two arguments of a server signal: an id and, as second, a value of the given type.
bool hasIdAnd(const QDBusMessage& message, QMetaType::Type second) {
    // The arguments come from another process, so count and types are checked before conversion;
    // toUInt() on an unsuitable value would quietly give 0.
    const auto args = message.arguments();
    return args.size() == 2 && args[0].metaType().id() == QMetaType::UInt &&
           args[1].metaType().id() == second;
}
}  // namespace

struct FreedesktopNotificationService::State {
    int callTimeoutMs = defaultCallTimeoutMs;
    bool started = false;
    QStringList capabilities;
    // Dies with the service, which takes its subscriptions with it.
    std::unique_ptr<NotificationSignalReceiver> receiver;
};

FreedesktopNotificationService::FreedesktopNotificationService(int callTimeoutMs)
    : _s(std::make_shared<State>()) {
    _s->callTimeoutMs = callTimeoutMs;
}

FreedesktopNotificationService::~FreedesktopNotificationService() {
    // A coroutine still waiting keeps the state; the receiver must not outlive this object.
    _s->receiver.reset();
}

QStringList FreedesktopNotificationService::capabilities() const { return _s->capabilities; }

QCoro::Task<bool> FreedesktopNotificationService::start() {
    auto s = _s;
    if (s->started) co_return true;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        throw MirtError(QStringLiteral("no session bus: ") + bus.lastError().message());
    }
    // A receiver left by an earlier start that failed further down is kept, so the signals are not
    // connected again.
    if (!s->receiver) {
        s->receiver = std::make_unique<NotificationSignalReceiver>();
        // Both handlers capture this, which holds because the destructor drops the receiver, and
        // the handlers with it, before the object is gone.
        s->receiver->onAction = [this](const QDBusMessage& message) {
            if (!hasIdAnd(message, QMetaType::QString)) return;
            const auto args = message.arguments();
            actionInvoked(args[0].toUInt(), args[1].toString());
        };
        s->receiver->onClosed = [this](const QDBusMessage& message) {
            if (!hasIdAnd(message, QMetaType::UInt)) return;
            closed(message.arguments()[0].toUInt());
        };
        // Subscribed before started is set, and so before notify() can send anything whose signals
        // might be missed. The slots take the whole QDBusMessage, which lets the handlers check
        // the arguments themselves.
        bus.connect(kNotifyService, kNotifyPath, kNotifyInterface,
                    QStringLiteral("ActionInvoked"), s->receiver.get(),
                    SLOT(actionInvoked(QDBusMessage)));
        bus.connect(kNotifyService, kNotifyPath, kNotifyInterface,
                    QStringLiteral("NotificationClosed"), s->receiver.get(),
                    SLOT(notificationClosed(QDBusMessage)));
    }

    // The four strings are not used; the call finds out whether a server answers at all. Their
    // types still matter, because a reply with another signature counts as an error.
    QDBusPendingReply<QString, QString, QString, QString> info =
        bus.asyncCall(notificationCall(QStringLiteral("GetServerInformation")), s->callTimeoutMs);
    co_await info;
    if (info.isError()) throw notificationCallError(QStringLiteral("GetServerInformation"), info.error());

    // Without the list the server is still usable: everything goes out as plain text.
    QDBusPendingReply<QStringList> caps =
        bus.asyncCall(notificationCall(QStringLiteral("GetCapabilities")), s->callTimeoutMs);
    co_await caps;
    if (!caps.isError()) s->capabilities = caps.value();
    // Set last, so a start that threw can be tried again, while one that succeeded makes later
    // calls return at once.
    s->started = true;
    co_return true;
}

QCoro::Task<quint32> FreedesktopNotificationService::notify(quint32 replacesId, QString title,
                                                            QString body) {
    auto s = _s;
    auto bus = QDBusConnection::sessionBus();
    if (!s->started || !bus.isConnected()) throw MirtError(QStringLiteral("Notify: not started"));
    auto call = notificationCall(QStringLiteral("Notify"));
    QVariantMap hints;
    // Names the application's desktop file without its suffix, so that the server can link the
    // notification to the application.
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("velkin"));
    // Order and types follow the signature of Notify, susssasa{sv}i: name, replaced id, icon,
    // title, body, actions, hints, timeout. QtDBus derives the wire type from the C++ type, hence
    // the explicit uint and int. A replacesId of 0 asks for a new notification, the icon is left
    // empty, and -1 leaves the expiry to the server. Actions are pairs of key and label; "default"
    // is the key usually sent when the notification itself is clicked.
    call << QStringLiteral("Velkin") << uint(replacesId) << QString() << title << body
         << QStringList{QStringLiteral("default"), QStringLiteral("開啟")} << hints << int(-1);
    QDBusPendingReply<uint> reply = bus.asyncCall(call, s->callTimeoutMs);
    co_await reply;
    if (reply.isError()) throw notificationCallError(QStringLiteral("Notify"), reply.error());
    const quint32 id = reply.value();
    co_return id;
}

QCoro::Task<void> FreedesktopNotificationService::close(quint32 id) {
    auto s = _s;
    auto bus = QDBusConnection::sessionBus();
    if (!s->started || !bus.isConnected()) {
        throw MirtError(QStringLiteral("CloseNotification: not started"));
    }
    auto call = notificationCall(QStringLiteral("CloseNotification"));
    call << uint(id);
    // The reply carries no value, only success or an error. That the notification has closed is
    // announced separately by the NotificationClosed signal.
    QDBusPendingReply<> reply = bus.asyncCall(call, s->callTimeoutMs);
    co_await reply;
    if (reply.isError()) {
        throw notificationCallError(QStringLiteral("CloseNotification"), reply.error());
    }
}
