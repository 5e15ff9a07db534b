#include "host_process.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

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

// The media stack (Qt Multimedia, PulseAudio, a dozen codecs; GStreamer, libnice and the WebRTC
// elements of the media room) is loaded when media is first used, not by start-up.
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
    for (const char* library : {"libgstreamer", "libgstwebrtc", "libnice", "libwebrtc", "libgstsdp", "velkin_media"}) {
        EXPECT_FALSE(mapped.contains(library)) << library;
    }
}

}  // namespace
