#pragma once

// One Janus session over its WebSocket transport: requests matched to their replies by
// transaction, events pushed by Janus handed on by handle, the session kept alive. UI thread only;
// every callback comes from the event loop. Secrets and SDP are never logged.

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>

class QTimer;
class QWebSocket;

class JanusLink final : public QObject {
public:
    // A request's answer: the whole message, or an error text (never empty on failure).
    using Reply = std::function<void(const QJsonObject& message, const QString& error)>;

    explicit JanusLink(QObject* parent = nullptr);
    ~JanusLink() override;

    // Opens the socket and creates the session. apiSecret and token go into every request
    // when set. done is called once.
    void open(const QUrl& url, const QString& apiSecret, const QString& token,
              std::function<void(const QString& error)> done);
    void attach(std::function<void(qint64 handle, const QString& error)> done);
    // A plugin message; the reply is the plugin's event (or success) with the transaction.
    void message(qint64 handle, const QJsonObject& body, const QJsonObject& jsep, Reply done);
    void trickle(qint64 handle, int mline, const QString& candidate);
    void trickleCompleted(qint64 handle);
    void detach(qint64 handle);
    // Destroys the session and closes the socket; pending replies fail with "closed". No
    // callback runs afterwards.
    void close();

    bool isOpen() const { return _sessionId != 0 && !_closed; }
    int keepAliveMs() const { return _keepAliveMs; }
    void setKeepAliveMs(int ms) { _keepAliveMs = ms; }

    // Events Janus pushes for a handle (no transaction of ours): the whole message.
    std::function<void(qint64 handle, const QJsonObject& message)> onEvent;
    // The socket dropped or the session expired; called once, then the link is dead.
    std::function<void(const QString& why)> onLost;

private:
    struct Pending {
        Reply reply;
        bool ackCompletes = false;
    };

    void send(QJsonObject request, Reply reply, bool ackCompletes);
    void received(const QString& text);
    void lost(const QString& why);
    void failAll(const QString& why);
    void sendKeepAlive();

    QWebSocket* _socket = nullptr;
    QTimer* _keepAlive = nullptr;
    QHash<QString, Pending> _pending;
    QString _apiSecret;
    QString _token;
    qint64 _sessionId = 0;
    quint64 _nextTransaction = 1;
    int _keepAliveMs = 25'000;
    bool _closed = false;
    std::function<void(const QString&)> _openDone;
};
