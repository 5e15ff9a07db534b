/*
 * Accepts WebSocket connections on a local port and lets a test watch and steer them. Each
 * accepted socket is remembered with the URL it asked for, and its texts go to the record, then
 * the signal, then the handler, so both of the latter find the text already in received().
 */
#include "support/test_socket_server.h"

#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>

TestSocketServer::TestSocketServer(QObject* parent)
    : QObject(parent)
    , _server(new QWebSocketServer(QStringLiteral("test"), QWebSocketServer::NonSecureMode, this)) {
    _server->listen(QHostAddress::LocalHost, 0);
    connect(_server, &QWebSocketServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so all of them are taken.
        while (auto* socket = _server->nextPendingConnection()) {
            socket->setParent(this);
            _sockets.append(socket);
            _urls.append(socket->requestUrl());
            connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& t) {
                _received.append(t);
                Q_EMIT textReceived(t);
                if (_handler) _handler(socket, t);
            });
            Q_EMIT connected();
        }
    });
}

TestSocketServer::~TestSocketServer() = default;

QUrl TestSocketServer::url(const QString& path) const {
    return QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(_server->serverPort()).arg(path));
}

void TestSocketServer::sendToAll(const QString& text) {
    for (auto& s : _sockets) {
        // Closed sockets stay in the list, and deleted ones read as null; both are passed over.
        if (s && s->state() == QAbstractSocket::ConnectedState) s->sendTextMessage(text);
    }
}

void TestSocketServer::closeAll(int code, const QString& reason) {
    for (auto& s : _sockets) {
        // The cast lets a test send codes outside Qt's enum, such as 4000.
        if (s) s->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
    }
}

int TestSocketServer::connectionCount() const {
    int n = 0;
    for (auto& s : _sockets) n += (s && s->state() == QAbstractSocket::ConnectedState) ? 1 : 0;
    return n;
}
