/*
 * Calls the desktop channel from the app's side against host services in the same process, and
 * checks the badge label, the login flag, the error for an unanswered method and the launcher
 * signals. A rig joins both ends through one registry, and each call waits for its reply or
 * throws. The launcher test also needs a running session bus, where it listens over a connection
 * of its own.
 */
#include "foundation/channel/method_channel.h"
#include "host/host_services.h"
#include "launcher_listener.h"
#include "support/await.h"

#include <QtDBus/QDBusConnection>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The app's end of "velkinapp/desktop" over host services in this process.
struct DesktopChannelRig {
    // Declared first and so destroyed last: the services and the app's channel are both built on
    // this registry and must go before it.
    MethodChannelRegistry registry;
    std::unique_ptr<HostServices> services;
    MethodChannel app{u"velkinapp/desktop"_s, registry};

    explicit DesktopChannelRig(QStringList arguments = {u"velkin"_s}) {
        services = std::make_unique<HostServices>(registry, HostServicesOptions{arguments, {}, {}});
    }
    QVariant call(const QString& method, const QVariant& arguments = {}) {
        return await(app.invokeMethod(method, arguments));
    }
};

TEST(DesktopChannel, DockBadgeLabelFollowsTheCount) {
    DesktopChannelRig rig;
    EXPECT_EQ(rig.services->dockBadgeLabel(), std::nullopt);
    // The label is shortened from 100 on: 99 still reads "99", while 100 and 12345 both read
    // "99+". Zero, negative and non-numeric values clear it.
    const QList<std::pair<QVariant, std::optional<QString>>> cases = {
        {0, std::nullopt},
        {-3, std::nullopt},
        {1, u"1"_s},
        {99, u"99"_s},
        {100, u"99+"_s},
        {12345, u"99+"_s},
        {qlonglong(5), u"5"_s},
        {u"7"_s, std::nullopt},  // a text is not a count
        {QVariant(), std::nullopt},
    };
    for (const auto& [argument, label] : cases) {
        SCOPED_TRACE(argument.toString().toStdString());
        rig.call(u"setDockBadge"_s, 42);  // a label before, so that each case must set its own
        EXPECT_TRUE(rig.call(u"setDockBadge"_s, argument).isNull());
        EXPECT_EQ(rig.services->dockBadgeLabel(), label);
    }
}

TEST(DesktopChannel, LaunchedAtLoginIsTheMinimizedArgument) {
    EXPECT_EQ(DesktopChannelRig({u"velkin"_s, u"--minimized"_s}).call(u"launchedAtLogin"_s), QVariant(true));
    EXPECT_EQ(DesktopChannelRig({u"velkin"_s}).call(u"launchedAtLogin"_s), QVariant(false));
    // The argument has to match as a whole; one that merely begins with "--minimized" does not
    // count.
    EXPECT_EQ(DesktopChannelRig({u"velkin"_s, u"--minimized=no"_s}).call(u"launchedAtLogin"_s), QVariant(false));
}

TEST(DesktopChannel, AnUnknownMethodIsNotImplemented) {
    DesktopChannelRig rig;
    EXPECT_THROW(rig.call(u"requestsApproval"_s), MethodNotImplemented);
    // Gone with the services: the channel has no host end any more.
    rig.services.reset();
    EXPECT_THROW(rig.call(u"launchedAtLogin"_s), MethodNotImplemented);
}

TEST(DesktopChannel, TheCountReachesTheLauncherOnTheSessionBus) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    auto listenerBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"launcher-listener"_s);
    ASSERT_TRUE(listenerBus.isConnected());
    LauncherListener listener;
    // Empty service and path match any sender and object, so only the interface and signal name
    // select.
    ASSERT_TRUE(listenerBus.connect({}, {}, u"com.canonical.Unity.LauncherEntry"_s, u"Update"_s,
                                    &listener, SLOT(onUpdate(QDBusMessage))));
    DesktopChannelRig rig;
    rig.call(u"setDockBadge"_s, 5);
    rig.call(u"setDockBadge"_s, 0);
    ASSERT_TRUE(waitUntil([&] { return listener.updates.size() == 2; }));
    for (const auto& update : listener.updates) {
        EXPECT_EQ(update.first, u"application://velkin.desktop"_s);
    }
    EXPECT_EQ(listener.updates[0].second.value(u"count"_s).toLongLong(), 5);
    EXPECT_EQ(listener.updates[0].second.value(u"count-visible"_s), QVariant(true));
    // A cleared badge is still announced: the count goes out as 0 with its visibility off, or a
    // dock would keep showing 5.
    EXPECT_EQ(listener.updates[1].second.value(u"count"_s).toLongLong(), 0);
    EXPECT_EQ(listener.updates[1].second.value(u"count-visible"_s), QVariant(false));
    QDBusConnection::disconnectFromBus(u"launcher-listener"_s);
}

}  // namespace
