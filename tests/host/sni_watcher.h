/*
 * Stands in for a desktop tray on the session bus so that a test can see which items an
 * application registers. start puts the object on the bus and claims the watcher's name; from then
 * on clients' registration calls append to one list, which the test reads directly and clients
 * read as a property. The destructor gives the name and the object back on the same shared
 * connection.
 */
#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

// A tray host as a desktop panel runs one: org.kde.StatusNotifierWatcher on the session bus,
// noting the items that register.
class FakeStatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    QStringList registered;

    // The object goes up before the name, so a client that reacts to the name appearing already
    // finds the object. False when either step fails; a failed object registration leaves the name
    // unclaimed.
    bool start() {
        auto bus = QDBusConnection::sessionBus();
        return bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                                      QDBusConnection::ExportAllSignals) &&
               bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
    // Reverse order of start: the name goes first, so no client is led to a path that has just
    // been emptied.
    ~FakeStatusNotifierWatcher() override {
        auto bus = QDBusConnection::sessionBus();
        bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    }

    // True from the start, without any host having registered.
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return registered; }

public Q_SLOTS:
    // The item names its service, or its object path on the caller's connection.
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        // A path such as /StatusNotifierItem from caller :1.42 is noted as
        // :1.42/StatusNotifierItem; a service name is noted as it came. Repeated registrations are
        // kept as repeated entries.
        registered.append(service.startsWith(QLatin1Char('/')) ? message.service() + service : service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();
};
