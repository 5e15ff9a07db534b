#include "host_process.h"
#include "sni_watcher.h"
#include "support/await.h"

#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

// A private X server on a display number it picks itself.
struct XvfbServer {
    QProcess process;
    QString display;

    XvfbServer() {
        process.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s,
                                  u"-screen"_s, u"0"_s, u"1280x800x24"_s});
        QByteArray out;
        while (!out.contains('\n') && process.waitForReadyRead(20'000)) out += process.readAllStandardOutput();
        if (out.trimmed().isEmpty()) return;
        display = u":"_s + QString::fromLatin1(out.trimmed());
    }
    ~XvfbServer() {
        process.terminate();
        process.waitForFinished(10'000);
    }

    QString xwininfo(const QStringList& arguments) const {
        QProcess tool;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, display);
        tool.setProcessEnvironment(env);
        tool.start(u"xwininfo"_s, arguments);
        tool.waitForFinished(10'000);
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    // How many of the program's windows ("Velkin") are mapped on the screen.
    int mappedVelkinWindows() const {
        static const QRegularExpression child(uR"(^\s*(0x[0-9a-f]+) "Velkin":)"_s,
                                              QRegularExpression::MultilineOption);
        int mapped = 0;
        auto it = child.globalMatch(xwininfo({u"-root"_s, u"-children"_s}));
        while (it.hasNext()) {
            const QString id = it.next().captured(1);
            if (xwininfo({u"-id"_s, id}).contains(u"Map State: IsViewable"_s)) ++mapped;
        }
        return mapped;
    }
};

// At a login launch the window stays hidden in the tray; a second start hands over and ends, and
// the first one shows its window; SIGTERM leaves through the app's exit hook. (Without a tray the
// window would come forward: there would be no other way in.)
TEST(HostProgram, LoginLaunchStaysHiddenUntilASecondStartActivatesIt) {
    XvfbServer x;
    ASSERT_FALSE(x.display.isEmpty()) << "Xvfb did not start";
    FakeStatusNotifierWatcher tray;
    ASSERT_TRUE(tray.start());

    HostProcess first;
    first.onSessionBus = true;
    first.start({u"--minimized"_s}, x.display);
    // The sign-in page asking for its QR code means the root view is up, so the window would be
    // shown by now.
    ASSERT_TRUE(first.waitForLineServing("/api/mirt/qr-login")) << first.errors.toStdString();
    EXPECT_EQ(x.mappedVelkinWindows(), 0);

    QProcess second;
    second.setProcessEnvironment(first.environment(x.display));
    second.start(QString::fromUtf8(VELKIN_HOST_BIN), {});
    ASSERT_TRUE(second.waitForFinished(30'000)) << "the second start kept running";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return x.mappedVelkinWindows() == 1; }, 20'000));

    ASSERT_EQ(::kill(static_cast<pid_t>(first.process.processId()), SIGTERM), 0);
    ASSERT_TRUE(first.process.waitForFinished(30'000));
    first.errors += first.process.readAllStandardError();
    EXPECT_EQ(first.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.process.exitCode(), 0);
    EXPECT_TRUE(first.errors.contains("velkin: shutting down on signal 15\n")) << first.errors.toStdString();
}

// A socket left by a program that is gone does not answer: the next start takes its place.
TEST(HostProgram, AStaleInstanceSocketIsReplaced) {
    HostProcess host;
    {
        QFile stale(host.home.path() + u"/velkin-instance"_s);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));  // not a socket: nobody answers on it
    }
    host.start();
    ASSERT_TRUE(host.waitForStartUp()) << host.errors.toStdString();
    EXPECT_EQ(host.process.state(), QProcess::Running);

    QProcess second;
    second.setProcessEnvironment(host.environment());
    second.start(QString::fromUtf8(VELKIN_HOST_BIN), {});
    ASSERT_TRUE(second.waitForFinished(30'000)) << "the second start did not find the first";
    EXPECT_EQ(second.exitCode(), 0);
}

}  // namespace
