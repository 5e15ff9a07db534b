#include "devserver/http/dev_tcp_guard.h"

#include "devserver/http/dev_http.h"
#include "devserver/http/dev_log.h"

#include <QtNetwork/QTcpSocket>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Enough for any request line and headers this server expects.
constexpr qint64 kHeaderAllowance = 64 * 1024;

struct GuardState {
    qint64 received = 0;  // bytes of the current request seen so far
    qint64 limit = kDevMaxUploadBytes + kHeaderAllowance;
    bool rejected = false;
    qint64 drainLeft = -1;  // body bytes still to discard after a refusal; -1: unknown
};

qint64 bodyLimitFor(const QByteArray& path) {
    return path.startsWith("/api/mirt/files") ? kDevMaxUploadBytes : kDevMaxJsonBytes;
}

// Request line and Content-Length of a request whose header section is complete in `head`.
bool readHead(const QByteArray& head, QByteArray* path, qint64* contentLength, qint64* headerSize) {
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) return false;
    *headerSize = end + 4;
    const QList<QByteArray> lines = head.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    *path = requestLine.value(1);
    *contentLength = -1;
    for (const auto& line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
            bool ok = false;
            const qint64 n = line.mid(colon + 1).trimmed().toLongLong(&ok);
            if (ok) *contentLength = n;
        }
    }
    return true;
}

void refuse(QTcpSocket* socket, GuardState& state, QObject* httpServer) {
    state.rejected = true;
    // The HTTP parser gives this connection up; what is left of the body is read and dropped.
    QObject::disconnect(socket, &QIODevice::readyRead, httpServer, nullptr);
    if (socket->isTransactionStarted()) socket->commitTransaction();
    const DevResponse r = DevResponse::error(DevHttpError(413, u"請求內容過大"_s, u"mirt-too-large"_s));
    QByteArray out = "HTTP/1.1 413 Payload Too Large\r\nContent-Type: " + r.contentType +
                     "\r\nContent-Length: " + QByteArray::number(r.body.size()) +
                     "\r\nConnection: close\r\n\r\n" + r.body;
    socket->write(out);
    qCInfo(lcDevServer, "refused an oversize request body (413)");
}

}  // namespace

void DevGuardedTcpServer::incomingConnection(qintptr handle) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    // Frames and answers are small and often written one by one: send them at once.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    auto state = std::make_shared<GuardState>();
    // Connected before the HTTP server connects its own handler, so this runs first.
    connect(socket, &QIODevice::readyRead, socket, [this, socket, state] {
        if (state->rejected) {
            const qint64 dropped = socket->readAll().size();
            if (state->drainLeft >= 0) {
                state->drainLeft -= dropped;
                if (state->drainLeft <= 0) socket->disconnectFromHost();
            }
            return;
        }
        // The parser holds a transaction open from a request's first byte to its end: no
        // transaction means these bytes begin a new request.
        const qint64 fresh = socket->bytesAvailable();
        if (!socket->isTransactionStarted()) {
            state->received = 0;
            state->limit = kDevMaxUploadBytes + kHeaderAllowance;
            QByteArray path;
            qint64 contentLength = -1;
            qint64 headerSize = 0;
            if (readHead(socket->peek(kHeaderAllowance), &path, &contentLength, &headerSize)) {
                const qint64 bodyLimit = bodyLimitFor(path);
                state->limit = bodyLimit + headerSize;
                if (contentLength > bodyLimit) {
                    state->drainLeft = contentLength + headerSize - fresh;
                    refuse(socket, *state, parent());
                    socket->readAll();
                    if (state->drainLeft <= 0) socket->disconnectFromHost();
                    return;
                }
            }
        }
        state->received += fresh;
        if (state->received > state->limit) {
            state->drainLeft = -1;
            refuse(socket, *state, parent());
            socket->readAll();
            socket->disconnectFromHost();
        }
    });
    addPendingConnection(socket);
}
