#include "dock_badge.h"

#include "desktop_entry_text.h"

#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include <algorithm>

using namespace Qt::StringLiterals;

std::optional<QString> mirtDockBadgeLabel(qint64 count) {
    if (count < 1) return std::nullopt;
    if (count > 99) return u"99+"_s;
    return QString::number(count);
}

void LauncherCount::set(qint64 count) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    auto update = QDBusMessage::createSignal(u"/com/canonical/unity/launcherentry/velkin"_s,
                                             u"com.canonical.Unity.LauncherEntry"_s, u"Update"_s);
    const qint64 shown = std::max<qint64>(count, 0);
    update << u"application://"_s + kVelkinDesktopEntryId
           << QVariantMap{{u"count"_s, shown}, {u"count-visible"_s, shown >= 1}};
    bus.send(update);
}
