/*
 * Runs a Janus server as a child process for tests, through a launcher program. start() claims a
 * range of RTP ports, then makes up to three attempts, each with a new configuration folder and
 * new ports, and succeeds once both WebSocket ports accept connections. The secrets are made once
 * per object and reach both the launcher and the dev server through the environment, so they match
 * across restarts. The URLs and dev server arguments are useful only after a successful start.
 */
#include "support/janus_process.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QThread>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// RTP ranges: 120 slots of 100 ports from 20000, below the kernel's ephemeral ports.
constexpr int kJanusRtpBase = 20000;
// Slot 119, the last, covers 31900 to 31999.
constexpr int kJanusRtpSlot = 100;
constexpr int kJanusRtpSlots = 120;

QByteArray janusSecret() {
    QByteArray raw(24, Qt::Uninitialized);
    // Fills whole 32-bit words, so the length must be a multiple of 4: 24 bytes are 6 words and
    // become 32 characters of text.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), raw.size() / 4);
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The probe closes on return, so the port is free but not reserved, and another process may take
// it before Janus binds. Returns 0 on failure.
quint16 janusFreePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

bool janusPortAccepts(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

}  // namespace

JanusProcess::JanusProcess(QString launcher, QString loopbackShim)
    : _launcher(std::move(launcher)), _shim(std::move(loopbackShim)) {
    _apiSecret = janusSecret();
    _adminSecret = janusSecret();
    _roomKey = janusSecret();
}

JanusProcess::~JanusProcess() {
    // Janus must be gone before the lock is released, or another run could claim ports still in
    // use.
    stop();
    if (_rtpLockFd >= 0) ::close(_rtpLockFd);  // releases the range
}

// A slot is held by an exclusive lock on its file for this object's life; a crashed owner's
// lock goes with its process.
bool JanusProcess::claimRtpRange() {
    if (_rtpLockFd >= 0) return true;
    // A random first slot keeps parallel runs from all contending for slot 0. The walk wraps
    // round, so from 118 it goes to 119, then 0.
    const int first = QRandomGenerator::global()->bounded(kJanusRtpSlots);
    const uid_t uid = ::getuid();
    for (int i = 0; i < kJanusRtpSlots; ++i) {
        const int slot = (first + i) % kJanusRtpSlots;
        // The user id keeps users apart, since a lock file made with mode 0600 cannot be opened by
        // another ordinary user.
        const QByteArray path = QDir::tempPath().toLocal8Bit() + "/velkin-janus-rtp-" +
                                QByteArray::number(uid) + '-' + QByteArray::number(slot) + ".lock";
        // O_CLOEXEC matters here: the lock belongs to the open file, so a child that inherited the
        // descriptor would hold the range after this process ended.
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            _rtpLockFd = fd;
            // Slot 3 gives 20300 to 20399, both ends included.
            _rtpMin = kJanusRtpBase + slot * kJanusRtpSlot;
            _rtpMax = _rtpMin + kJanusRtpSlot - 1;
            return true;
        }
        ::close(fd);
    }
    return false;
}

bool JanusProcess::start(int timeoutMs) {
    _error.clear();
    if (!claimRtpRange()) {
        _error = u"no free RTP port range"_s;
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt gets the time left but at least one second, so the whole call can outlast
        // timeoutMs: with 500 ms left, the next attempt still gets 1000.
        if (startOnce(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1000)))) return true;
        stop();
        if (deadline.hasExpired()) break;
    }
    return false;
}

bool JanusProcess::startOnce(int timeoutMs) {
    // Replacing the old folder deletes it along with its log, which is why start() calls stop()
    // between attempts.
    _configDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/velkin-janus-XXXXXX"_s);
    if (!_configDir->isValid()) {
        _error = u"cannot make a configuration folder"_s;
        return false;
    }
    _apiPort = janusFreePort();
    _adminPort = janusFreePort();
    // The first probe is already closed when the second runs, so both can return the same port.
    if (_apiPort == 0 || _adminPort == 0 || _apiPort == _adminPort) {
        _error = u"no free port"_s;
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"VELKIN_JANUS_API_SECRET"_s, QString::fromLatin1(_apiSecret));
    env.insert(u"VELKIN_JANUS_ADMIN_SECRET"_s, QString::fromLatin1(_adminSecret));
    env.insert(u"VELKIN_JANUS_ROOM_KEY"_s, QString::fromLatin1(_roomKey));
    _process.setProcessEnvironment(env);
    // To a file, not a pipe: a pipe nobody reads would fill and stop Janus in a long test.
    _logPath = _configDir->filePath(u"janus.log"_s);
    _process.setProcessChannelMode(QProcess::MergedChannels);
    _process.setStandardOutputFile(_logPath);
    _process.setProgram(_launcher);
    _process.setArguments({u"--config-dir"_s, _configDir->path() + u"/conf"_s, u"--api-port"_s,
                           QString::number(_apiPort), u"--admin-port"_s, QString::number(_adminPort),
                           u"--rtp-range"_s, u"%1-%2"_s.arg(_rtpMin).arg(_rtpMax), u"--loopback-shim"_s,
                           _shim});
    _process.start();
    if (!_process.waitForStarted(timeoutMs)) {
        _error = u"cannot start "_s + _launcher + u": "_s + _process.errorString();
        return false;
    }
    // Listening gets its own full allowance, on top of the time spent waiting for the process to
    // start.
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (_process.state() == QProcess::NotRunning) {
            _error = u"janus exited: "_s + output();
            return false;
        }
        if (janusPortAccepts(_apiPort) && janusPortAccepts(_adminPort)) return true;
        // A port taken between our probe and Janus's bind leaves Janus running without that
        // transport: give up on this attempt at once so the next one picks other ports.
        if (output().contains(u"Error creating vhost"_s)) {
            _error = u"janus could not bind its ports: "_s + output();
            return false;
        }
        QThread::msleep(50);
    }
    _error = u"janus did not listen in time: "_s + output();
    return false;
}

// Kills without a graceful shutdown and waits up to five seconds. With no process running it only
// refreshes the saved output, so calling it twice is harmless.
void JanusProcess::stop() {
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        _process.waitForFinished(5000);
    }
    output();  // kept: the folder goes with the next start
}

QUrl JanusProcess::apiUrl() const { return QUrl(u"ws://127.0.0.1:%1"_s.arg(_apiPort)); }

QUrl JanusProcess::adminUrl() const { return QUrl(u"ws://127.0.0.1:%1"_s.arg(_adminPort)); }

QStringList JanusProcess::devServerArgs() const {
    return {u"--janus"_s, apiUrl().toString(), u"--janus-admin"_s, adminUrl().toString()};
}

// Leaves out the API secret; the dev server is given only the admin secret and the room key.
QProcessEnvironment JanusProcess::devServerEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"VELKIN_JANUS_ADMIN_SECRET"_s, QString::fromLatin1(_adminSecret));
    env.insert(u"VELKIN_JANUS_ROOM_KEY"_s, QString::fromLatin1(_roomKey));
    return env;
}

QString JanusProcess::output() {
    QFile log(_logPath);
    // Rereads the whole log each time. If the file cannot be opened, the last text read is
    // returned, so messages outlive the folder.
    if (!_logPath.isEmpty() && log.open(QIODevice::ReadOnly)) _output = log.readAll();
    return QString::fromUtf8(_output);
}
