#pragma once

#include <QtNetwork/QTcpServer>

// The largest request body accepted: the largest upload (a 200 MB video). Other requests carry
// JSON and are held to a much smaller size.
inline constexpr qint64 kDevMaxUploadBytes = 209715200;
inline constexpr qint64 kDevMaxJsonBytes = 1024 * 1024;

// A TCP server whose connections are watched before the HTTP parser reads them: a request whose
// declared or received body is larger than its path allows is answered 413 at once and its
// remaining bytes are discarded, instead of being buffered in memory first.
class DevGuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr handle) override;
};
