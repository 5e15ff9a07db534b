#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QtWebSockets/QWebSocket>

#include <optional>

// A bare client of Janus's WebSocket APIs for tests: sends one request at a time and waits for
// its answer (acks skipped); events are kept for next().
class JanusTestClient : public QObject {
public:
    JanusTestClient();

    // protocol: "janus-protocol" (the API) or "janus-admin-protocol" (the admin API).
    bool open(const QUrl& url, const QByteArray& protocol = "janus-protocol");
    // Adds a fresh transaction, sends, and returns the answer with that transaction (an empty
    // object when none came within timeoutMs).
    QJsonObject request(QJsonObject body, int timeoutMs = 15000);
    // The next received message whose "janus" is `kind` ("event", "hangup", …), not handed out before.
    std::optional<QJsonObject> next(const QString& kind, int timeoutMs = 15000);
    bool closed() const { return _closed; }

private:
    QWebSocket _socket;
    QList<QJsonObject> _received;
    QList<bool> _taken;
    bool _closed = false;
    int _lastTransaction = 0;
};
