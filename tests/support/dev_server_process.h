#pragma once

#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

// Runs the velkin-devserver program on a free 127.0.0.1 port for integration tests: starts it,
// reads the port and the control token from its first output lines, and stops it on
// destruction. Each test gets its own server (and its own in-memory store unless --db is given).
class DevServerProcess {
public:
    explicit DevServerProcess(QString program);
    ~DevServerProcess();
    DevServerProcess(const DevServerProcess&) = delete;
    DevServerProcess& operator=(const DevServerProcess&) = delete;

    // Starts the server with extra arguments (--port 0 is added); false with the reason in
    // error() when it did not come up within timeoutMs.
    bool start(const QStringList& args = {}, int timeoutMs = 15000);
    // The environment of the next start (the system's when never set); the Janus secrets of a
    // JanusProcess travel this way.
    void setEnvironment(const QProcessEnvironment& env) { _process.setProcessEnvironment(env); }
    // Ends the server and waits for it (a killed process, as a crash would leave it).
    void stop();

    quint16 port() const { return _port; }
    const QString& controlToken() const { return _controlToken; }
    QUrl url(const QString& pathAndQuery = {}) const;
    const QString& error() const { return _error; }
    // What the server wrote to standard error so far.
    QString errorOutput();

private:
    QString _program;
    QProcess _process;
    quint16 _port = 0;
    QString _controlToken;
    QString _error;
    QByteArray _stderr;
};
