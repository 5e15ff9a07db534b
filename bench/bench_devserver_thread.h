#pragma once
// The development back end on a thread of its own, so that the measured client's event loop
// carries none of the server's work.

#include "devserver/dev_server.h"

#include <QtCore/QByteArray>
#include <QtCore/QSemaphore>
#include <QtCore/QString>
#include <QtCore/QThread>

#include <atomic>

class BenchDevServerThread : public QThread {
public:
    explicit BenchDevServerThread(QByteArray seedJson) : _seedJson(std::move(seedJson)) {}
    void run() override {
        DevServerOptions options;
        options.seedJson = _seedJson;
        DevServer server(options);
        server.start();
        port = server.port();
        controlToken = server.controlToken();
        started.release();
        exec();
    }
    QSemaphore started;
    std::atomic<quint16> port = 0;
    QString controlToken;

private:
    QByteArray _seedJson;
};
