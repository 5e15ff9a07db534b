#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

using namespace Qt::StringLiterals;

namespace {

// Starts the real program offscreen, with its settings, data and keychain kept away from the
// user's, and its back end on a port where nothing listens.
struct HostProcess {
    QTemporaryDir home;
    QProcess process;
    QByteArray errors;

    void start() {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"HOME"_s, home.path());
        env.insert(u"XDG_CONFIG_HOME"_s, home.path() + u"/config"_s);
        env.insert(u"XDG_DATA_HOME"_s, home.path() + u"/data"_s);
        env.insert(u"XDG_CACHE_HOME"_s, home.path() + u"/cache"_s);
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + home.path() + u"/no-bus"_s);
        env.insert(u"VELKIN_API_BASE_URL"_s, u"http://127.0.0.1:9"_s);
        process.setProcessEnvironment(env);
        process.setReadChannel(QProcess::StandardError);
        process.start(QString::fromUtf8(VELKIN_HOST_BIN), {});
        ASSERT_TRUE(process.waitForStarted(10'000));
    }

    // Start-up prints its cloud line once the app runs (the handlers are in place before it).
    bool waitForStartUp() {
        while (!errors.contains("[main] ")) {
            if (!process.waitForReadyRead(30'000)) return false;
            errors += process.readAllStandardError();
        }
        return true;
    }

    ~HostProcess() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10'000);
        }
    }
};

TEST(HostSignals, TermAndIntLeaveThroughTheNormalShutdown) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        HostProcess host;
        host.start();
        ASSERT_TRUE(host.waitForStartUp()) << host.errors.toStdString();

        ASSERT_EQ(::kill(static_cast<pid_t>(host.process.processId()), signal), 0);
        ASSERT_TRUE(host.process.waitForFinished(30'000));
        host.errors += host.process.readAllStandardError();

        EXPECT_EQ(host.process.exitStatus(), QProcess::NormalExit);  // not ended by the signal
        EXPECT_EQ(host.process.exitCode(), 0);
        EXPECT_TRUE(host.errors.contains("velkin: shutting down on signal " + QByteArray::number(signal)))
            << host.errors.toStdString();
    }
}

// The media stack (Qt Multimedia, PulseAudio, a dozen codecs) is loaded when media is first used,
// not by start-up.
TEST(HostStartUp, LoadsNoMediaLibraries) {
    HostProcess host;
    host.start();
    ASSERT_TRUE(host.waitForStartUp()) << host.errors.toStdString();
    QFile maps(u"/proc/%1/maps"_s.arg(host.process.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_TRUE(mapped.contains("libQt6Widgets"));
    EXPECT_FALSE(mapped.contains("libQt6Multimedia"));
    EXPECT_FALSE(mapped.contains("libpulse"));
}

}  // namespace
