#pragma once

#include <QtCore/QObject>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMessage>

// Hears the launcher count's "Update" signals, as a dock would.
class LauncherListener : public QObject {
    Q_OBJECT
public:
    QList<std::pair<QString, QVariantMap>> updates;

public Q_SLOTS:
    void onUpdate(const QDBusMessage& message) {
        const auto args = message.arguments();
        if (args.size() != 2) return;
        updates.append({args[0].toString(), qdbus_cast<QVariantMap>(args[1])});
    }
};
