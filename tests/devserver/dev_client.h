#pragma once

// Small clients for driving the development back end from tests: HTTP through
// QNetworkAccessManager and the realtime socket through QWebSocket.

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtWebSockets/QWebSocket>

#include <optional>

struct HttpReply {
    int status = 0;
    QByteArray body;
    QJsonObject json;  // the body, when it is a JSON object

    QJsonValue data() const { return json.value(QStringLiteral("data")); }
    QJsonObject dataObject() const { return data().toObject(); }
    QString message() const { return json.value(QStringLiteral("message")).toString(); }
    QString code() const { return json.value(QStringLiteral("code")).toString(); }
};

class DevHttp {
public:
    explicit DevHttp(QUrl base) : _base(std::move(base)) {}

    // Sends a request and waits for its answer; token (when given) goes as the bearer.
    HttpReply send(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {},
                   const QString& token = {}, const QByteArray& contentType = "application/json",
                   const QList<std::pair<QByteArray, QByteArray>>& headers = {});
    HttpReply get(const QString& path, const QString& token = {});
    HttpReply post(const QString& path, const QJsonObject& body, const QString& token = {});
    // A control request, with the server's control token.
    HttpReply control(const QByteArray& method, const QString& path, const QJsonObject& body,
                      const QString& controlToken);
    // A session token for a user of the team, made through the control interface.
    QString tokenFor(const QString& user, const QString& controlToken);

    const QUrl& base() const { return _base; }

private:
    QUrl _base;
    QNetworkAccessManager _nam;
};

// One realtime socket connection with everything it received.
class WsClient : public QObject {
public:
    WsClient();

    // Opens the address and waits until the connection is established (or closed at once).
    bool open(const QUrl& url);
    void send(const QJsonObject& frame);
    void hello(const std::optional<QString>& since);
    // The next received frame of this type (earlier frames of other types are kept); none when
    // none arrives within timeoutMs.
    std::optional<QJsonObject> next(const QString& type, int timeoutMs = 5000);
    // Every frame received so far, in order.
    const QList<QJsonObject>& frames() const { return _frames; }
    // The close code once the server closed the connection; none while it is open.
    std::optional<int> waitClosed(int timeoutMs = 5000);

private:
    QWebSocket _socket;
    QList<QJsonObject> _frames;
    QList<bool> _taken;  // frames already handed out by next()
    bool _closed = false;
};

// A ticket and a connection for a signed-in user, greeted and waited until "ready".
std::unique_ptr<WsClient> connectReady(DevHttp& http, const QString& token,
                                       const std::optional<QString>& since = std::nullopt);
