#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// The real program, its settings, data, keychain and instance socket kept away from the user's,
// and its back end on a port where nothing listens. Offscreen unless given an X display.
struct HostProcess {
    QTemporaryDir home;  // mode 0700: also the private runtime folder
    QProcess process;
    QByteArray errors;
    // On the test's own session bus (a private one under dbus-run-session) instead of none.
    bool onSessionBus = false;

    QProcessEnvironment environment(const QString& display = {}) const {
        auto env = QProcessEnvironment::systemEnvironment();
        if (display.isEmpty()) {
            env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        } else {
            env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
            env.insert(u"DISPLAY"_s, display);
        }
        env.insert(u"HOME"_s, home.path());
        env.insert(u"XDG_RUNTIME_DIR"_s, home.path());
        env.insert(u"XDG_CONFIG_HOME"_s, home.path() + u"/config"_s);
        env.insert(u"XDG_DATA_HOME"_s, home.path() + u"/data"_s);
        env.insert(u"XDG_CACHE_HOME"_s, home.path() + u"/cache"_s);
        if (!onSessionBus) env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + home.path() + u"/no-bus"_s);
        env.insert(u"VELKIN_API_BASE_URL"_s, u"http://127.0.0.1:9"_s);
        return env;
    }

    void start(const QStringList& arguments = {}, const QString& display = {}) {
        process.setProcessEnvironment(environment(display));
        process.setReadChannel(QProcess::StandardError);
        process.start(QString::fromUtf8(VELKIN_HOST_BIN), arguments);
        ASSERT_TRUE(process.waitForStarted(10'000));
    }

    bool waitForLine(const QByteArray& marker) {
        while (!errors.contains(marker)) {
            if (!process.waitForReadyRead(30'000)) return false;
            errors += process.readAllStandardError();
        }
        return true;
    }

    // The same while this process answers on its own connections (a D-Bus service of the test).
    bool waitForLineServing(const QByteArray& marker) {
        QElapsedTimer timer;
        timer.start();
        while (!errors.contains(marker)) {
            if (timer.elapsed() > 30'000 || process.state() == QProcess::NotRunning) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            process.waitForReadyRead(20);
            errors += process.readAllStandardError();
        }
        return true;
    }

    // Start-up prints its cloud line once the app runs (the handlers are in place before it).
    bool waitForStartUp() { return waitForLine("[main] "); }

    ~HostProcess() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10'000);
        }
    }
};
