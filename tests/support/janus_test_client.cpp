/*
 * Drives one WebSocket connection to Janus and matches answers to requests. Each text frame is
 * parsed and appended to a list with a flag beside it; request() and next() search that list from
 * its start and flag what they use, so a message is handed out once and the others wait for a
 * later call. open() comes first, and as the closed flag is never reset, a client serves a single
 * connection.
 */
#include "support/janus_test_client.h"

#include "support/await.h"

#include <QtCore/QJsonDocument>
#include <QtNetwork/QNetworkRequest>

using namespace Qt::StringLiterals;

JanusTestClient::JanusTestClient() {
    QObject::connect(&_socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        _received.append(QJsonDocument::fromJson(text.toUtf8()).object());
        // Keeps both lists the same length: an index means the same message in each.
        _taken.append(false);
    });
    QObject::connect(&_socket, &QWebSocket::disconnected, this, [this] { _closed = true; });
}

bool JanusTestClient::open(const QUrl& url, const QByteArray& protocol) {
    QNetworkRequest request(url);
    request.setRawHeader("Sec-WebSocket-Protocol", protocol);
    _socket.open(request);
    waitUntil([this] { return _socket.state() == QAbstractSocket::ConnectedState || _closed; }, 5000);
    return _socket.state() == QAbstractSocket::ConnectedState;
}

QJsonObject JanusTestClient::request(QJsonObject body, int timeoutMs) {
    const QString transaction = u"t%1"_s.arg(++_lastTransaction);
    body.insert(u"transaction"_s, transaction);
    _socket.sendTextMessage(QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)));
    QJsonObject answer;
    waitUntil(
        [&] {
            for (qsizetype i = 0; i < _received.size(); ++i) {
                const QJsonObject& m = _received.at(i);
                if (_taken.at(i) || m.value(u"transaction"_s).toString() != transaction) continue;
                // The real answer follows the ack under the same transaction, so the ack is used
                // up and the search goes on.
                if (m.value(u"janus"_s).toString() == u"ack"_s) {
                    _taken[i] = true;
                    continue;
                }
                _taken[i] = true;
                answer = m;
                return true;
            }
            // Checked after the search, so an answer that came just before the connection closed
            // is still found.
            return _closed;
        },
        timeoutMs);
    return answer;
}

std::optional<QJsonObject> JanusTestClient::next(const QString& kind, int timeoutMs) {
    std::optional<QJsonObject> found;
    waitUntil(
        [&] {
            for (qsizetype i = 0; i < _received.size(); ++i) {
                if (_taken.at(i) || _received.at(i).value(u"janus"_s).toString() != kind) continue;
                _taken[i] = true;
                found = _received.at(i);
                return true;
            }
            return _closed;
        },
        timeoutMs);
    return found;
}
