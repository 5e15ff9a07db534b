/*
 * Answers desktop notification calls over real D-Bus from inside the test process, so the client's
 * marshalling and signal handling are exercised too. Once registerOnBus has succeeded, incoming
 * Notify and CloseNotification calls change the shown table, which tests read directly. Signals go
 * the other way through emitSignal, either as the result of a close or because a test plays the
 * user. An instance holds a bus name and a named connection until it is destroyed, so a test keeps
 * one alive at a time.
 */
#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

// org.freedesktop.Notifications as a desktop would serve it, on its own connection to the test's
// session bus: it keeps what is shown, replaces by id and says so when a notification closes.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // What a Notify call carried, without the replaced id and the unnamed argument, which are not
    // kept.
    struct Shown {
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    explicit FakeNotificationServer(QStringList capabilities = {QStringLiteral("body"), QStringLiteral("actions")})
        : _capabilities(std::move(capabilities)),
          _bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications"))) {}
    // Gives up the service name before the object, so callers can't find the name with nothing
    // behind it. Dropping the connection's name lets the next instance open a new one under it.
    ~FakeNotificationServer() override {
        _bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        _bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    }

    // The object is exported before the name is claimed, so a client that sees the name can call
    // at once. It returns false when there is no bus or a step fails.
    bool registerOnBus() {
        return _bus.isConnected() &&
               _bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                   QDBusConnection::ExportAllSlots) &&
               _bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    // The user clicks (or picks an action).
    void invoke(uint id, const QString& key) { emitSignal(QStringLiteral("ActionInvoked"), {id, key}); }
    // A signal whose arguments are not what the server's interface says.
    void sendMalformedAction() { emitSignal(QStringLiteral("ActionInvoked"), {QStringLiteral("1"), 2}); }

    QHash<uint, Shown> shown;

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString&, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int expireTimeout) {
        // An id is reused only while it is still shown. Replacing 1 while it shows returns 1;
        // after it has closed, the same call gets a new id. Ids start at 1, since 0 means there is
        // nothing to replace.
        const uint id = replacesId != 0 && shown.contains(replacesId) ? replacesId : _nextId++;
        shown.insert(id, Shown{appName, summary, body, actions, hints, expireTimeout});
        return id;
    }
    void CloseNotification(uint id) {
        // An unknown id sends no signal. The cast keeps both arguments unsigned on the wire.
        if (shown.remove(id)) emitSignal(QStringLiteral("NotificationClosed"), {id, uint(3)});
    }
    QStringList GetCapabilities() { return _capabilities; }
    // QtDBus sends the return value first and then the non-const reference parameters as further
    // results.
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }

private:
    // Builds the message by hand rather than through a Qt signal, so a test can also send
    // arguments of the wrong types.
    void emitSignal(const QString& name, const QVariantList& args) {
        auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                 QStringLiteral("org.freedesktop.Notifications"), name);
        signal.setArguments(args);
        _bus.send(signal);
    }

    QStringList _capabilities;
    QDBusConnection _bus;
    uint _nextId = 1;
};
