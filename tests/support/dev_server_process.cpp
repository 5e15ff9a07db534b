/*
 * Launches the server as a child process and blocks until its standard output has given both the
 * port and the control token. Only then can url build usable addresses. Every failed start leaves
 * its reason in _error, and stop, which the destructor also calls, kills the process and keeps
 * what it wrote to standard error.
 */
#include "support/dev_server_process.h"

#include <QtCore/QDeadlineTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

DevServerProcess::DevServerProcess(QString program) : _program(std::move(program)) {}

DevServerProcess::~DevServerProcess() { stop(); }

bool DevServerProcess::start(const QStringList& args, int timeoutMs) {
    // Cleared first, because the read loop ends as soon as both are set: values from an earlier
    // run would pass for this one's.
    _port = 0;
    _controlToken.clear();
    _error.clear();
    _process.setProgram(_program);
    _process.setArguments(QStringList{u"--port"_s, u"0"_s} + args);
    _process.start();
    if (!_process.waitForStarted(timeoutMs)) {
        _error = u"cannot start "_s + _program + u": "_s + _process.errorString();
        return false;
    }
    QByteArray pending;
    const QDeadlineTimer deadline(timeoutMs);
    while (_port == 0 || _controlToken.isEmpty()) {
        // Lines already buffered are taken before waiting, since waitForReadyRead reports only new
        // data.
        if (!_process.canReadLine() &&
            !_process.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) {
            _error = u"the server did not report its port: "_s + errorOutput();
            stop();
            return false;
        }
        while (_process.canReadLine()) {
            const QString line = QString::fromUtf8(_process.readLine()).trimmed();
            const QStringList parts = line.split(u' ');
            // Lines of any other shape are skipped. "velkin-devserver port 4000" has three parts
            // and sets _port to 4000.
            if (parts.size() != 3 || parts.at(0) != u"velkin-devserver"_s) continue;
            if (parts.at(1) == u"port"_s) _port = parts.at(2).toUShort();
            if (parts.at(1) == u"control-token"_s) _controlToken = parts.at(2);
        }
        if (deadline.hasExpired() && (_port == 0 || _controlToken.isEmpty())) {
            _error = u"the server did not report its port in time: "_s + errorOutput();
            stop();
            return false;
        }
    }
    return true;
}

void DevServerProcess::stop() {
    if (_process.state() == QProcess::NotRunning) return;
    _process.kill();
    _process.waitForFinished(5000);
    _stderr += _process.readAllStandardError();
}

QUrl DevServerProcess::url(const QString& pathAndQuery) const {
    return QUrl(u"http://127.0.0.1:%1%2"_s.arg(_port).arg(pathAndQuery));
}

QString DevServerProcess::errorOutput() {
    // Reading drains the process's buffer, so new bytes are added to _stderr and repeated calls
    // return the whole text.
    _stderr += _process.readAllStandardError();
    return QString::fromUtf8(_stderr);
}
