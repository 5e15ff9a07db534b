#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>

#include <memory>

// Runs Janus for a test through scripts/janus: a configuration folder of its own (0700, removed
// with the owner), free ports for the API and the admin API on 127.0.0.1, an RTP port range no
// other JanusProcess on this machine holds meanwhile, random API, admin and room-creation secrets,
// VideoRoom over WebSockets only, loggers and event handlers off, and the loopback shim so that
// ICE offers 127.0.0.1. Stopped (killed and waited for) on destruction.
class JanusProcess {
public:
    // launcher: scripts/janus; loopbackShim: the built loopback_ifaddrs library.
    JanusProcess(QString launcher, QString loopbackShim);
    ~JanusProcess();
    JanusProcess(const JanusProcess&) = delete;
    JanusProcess& operator=(const JanusProcess&) = delete;

    // Starts Janus and waits until both APIs accept connections; false with the reason in
    // error() otherwise. A port taken meanwhile by someone else is retried with new ones.
    bool start(int timeoutMs = 20000);
    // Kills Janus and waits for it. start() may be called again (new ports, same secrets).
    void stop();
    bool running() const { return _process.state() != QProcess::NotRunning; }

    QUrl apiUrl() const;    // the Janus API (WebSocket, subprotocol "janus-protocol")
    QUrl adminUrl() const;  // the admin API (WebSocket, subprotocol "janus-admin-protocol")
    const QByteArray& apiSecret() const { return _apiSecret; }
    const QByteArray& adminSecret() const { return _adminSecret; }
    const QByteArray& roomKey() const { return _roomKey; }  // VideoRoom's admin_key
    int rtpMin() const { return _rtpMin; }
    int rtpMax() const { return _rtpMax; }

    // What a velkin-devserver needs to manage rooms in this Janus: its arguments and the
    // environment carrying the secrets (merged over this process's environment).
    QStringList devServerArgs() const;
    QProcessEnvironment devServerEnvironment() const;

    const QString& error() const { return _error; }
    QString output();  // what this run of Janus printed so far (errors and warnings only)

private:
    bool startOnce(int timeoutMs);
    bool claimRtpRange();

    QString _launcher;
    QString _shim;
    QProcess _process;
    std::unique_ptr<QTemporaryDir> _configDir;
    QByteArray _apiSecret;
    QByteArray _adminSecret;
    QByteArray _roomKey;
    quint16 _apiPort = 0;
    quint16 _adminPort = 0;
    int _rtpMin = 0;
    int _rtpMax = 0;
    int _rtpLockFd = -1;
    QString _error;
    QString _logPath;
    QByteArray _output;
};
