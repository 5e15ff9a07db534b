/*
 * Turns Qt's asynchronous HTTP and web socket calls into blocking ones that tests can write in
 * sequence. Every HTTP request funnels through one send, which waits for the reply and parses its
 * body. The socket client collects frames as they arrive, and its waiting methods search that list
 * or watch the closed flag. A ready connection needs these in order: a ticket over HTTP, the
 * socket opened at the ticket's address, a hello, then the ready frame.
 */
#include "dev_client.h"

#include "support/await.h"

#include <QtCore/QJsonDocument>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

using namespace Qt::StringLiterals;

HttpReply DevHttp::send(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body,
                        const QString& token, const QByteArray& contentType,
                        const QList<std::pair<QByteArray, QByteArray>>& headers) {
    QNetworkRequest request(_base.resolved(QUrl(pathAndQuery)));
    // A request without a body, such as the one get makes, carries no content type.
    if (!contentType.isEmpty() && !body.isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    }
    if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    QNetworkReply* reply = _nam.sendCustomRequest(request, method, body);
    waitUntil([reply] { return reply->isFinished(); }, 15000);
    HttpReply out;
    // When no HTTP response came, the attribute is unset and the status reads 0.
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    out.json = QJsonDocument::fromJson(out.body).object();
    reply->deleteLater();
    return out;
}

HttpReply DevHttp::get(const QString& path, const QString& token) {
    return send("GET", path, {}, token);
}

HttpReply DevHttp::post(const QString& path, const QJsonObject& body, const QString& token) {
    return send("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
}

HttpReply DevHttp::control(const QByteArray& method, const QString& path, const QJsonObject& body,
                           const QString& controlToken) {
    // An empty object sends no body at all here, whereas post sends it as "{}".
    return send(method, path, body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact),
                {}, "application/json", {{"x-dev-token", controlToken.toLatin1()}});
}

QString DevHttp::tokenFor(const QString& user, const QString& controlToken) {
    return control("POST", u"/_dev/sessions"_s, {{u"user"_s, user}}, controlToken)
        .dataObject()
        .value(u"token"_s)
        .toString();
}

WsClient::WsClient() {
    QObject::connect(&_socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        // Text that isn't a JSON object is still kept, as an empty object, so it takes up an
        // index.
        _frames.append(QJsonDocument::fromJson(text.toUtf8()).object());
    });
    QObject::connect(&_socket, &QWebSocket::disconnected, this, [this] { _closed = true; });
}

bool WsClient::open(const QUrl& url) {
    _socket.open(url);
    // A refused connection ends the wait early through _closed, which is not reset, so a client
    // serves one connection.
    waitUntil([this] { return _socket.state() == QAbstractSocket::ConnectedState || _closed; }, 5000);
    return _socket.state() == QAbstractSocket::ConnectedState;
}

void WsClient::send(const QJsonObject& frame) {
    _socket.sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

void WsClient::hello(const std::optional<QString>& since) {
    send({{u"type"_s, u"hello"_s},
          {u"since"_s, since ? QJsonValue(*since) : QJsonValue(QJsonValue::Null)},
          {u"visible"_s, true},
          {u"platform"_s, u"macos"_s}});
}

std::optional<QJsonObject> WsClient::next(const QString& type, int timeoutMs) {
    const auto firstUntaken = [&]() -> qsizetype {
        for (qsizetype i = 0; i < _frames.size(); ++i) {
            // _taken may be shorter than _frames; value(i) gives false past its end, so frames
            // that arrived since count as untaken.
            if (!_taken.value(i) && _frames.at(i).value(u"type"_s).toString() == type) return i;
        }
        return -1;
    };
    waitUntil([&] { return firstUntaken() >= 0; }, timeoutMs);
    const qsizetype i = firstUntaken();
    if (i < 0) return std::nullopt;
    // Grows the marks to cover index i before writing there; the added ones start out false.
    _taken.resize(_frames.size());
    _taken[i] = true;
    return _frames.at(i);
}

std::optional<int> WsClient::waitClosed(int timeoutMs) {
    waitUntil([this] { return _closed; }, timeoutMs);
    if (!_closed) return std::nullopt;
    return static_cast<int>(_socket.closeCode());
}

std::unique_ptr<WsClient> connectReady(DevHttp& http, const QString& token,
                                       const std::optional<QString>& since) {
    const auto ticket = http.post(u"/api/mirt/ws-ticket"_s, {}, token);
    auto client = std::make_unique<WsClient>();
    // A failed ticket request skips the open, and either failure gives the caller null.
    if (ticket.status != 200 || !client->open(QUrl(ticket.dataObject().value(u"wsUrl"_s).toString()))) {
        return nullptr;
    }
    client->hello(since);
    if (!client->next(u"ready"_s)) return nullptr;
    return client;
}
