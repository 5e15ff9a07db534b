#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>

#include <functional>

class QWebSocket;
class QWebSocketServer;

// A WebSocket server on 127.0.0.1 for client tests: records texts, answers through a handler,
// pushes frames and closes connections with a chosen code.
class TestSocketServer : public QObject {
    Q_OBJECT
public:
    using TextHandler = std::function<void(QWebSocket* socket, const QString& text)>;

    explicit TestSocketServer(QObject* parent = nullptr);
    ~TestSocketServer() override;

    QUrl url(const QString& path = {}) const;
    void onText(TextHandler handler) { _handler = std::move(handler); }

    void sendToAll(const QString& text);
    void closeAll(int code, const QString& reason = {});
    int connectionCount() const;
    const QStringList& received() const { return _received; }
    QList<QUrl> connectedUrls() const { return _urls; }

Q_SIGNALS:
    void connected();
    void textReceived(const QString& text);

private:
    QWebSocketServer* _server;
    QList<QPointer<QWebSocket>> _sockets;
    QStringList _received;
    QList<QUrl> _urls;
    TextHandler _handler;
};
