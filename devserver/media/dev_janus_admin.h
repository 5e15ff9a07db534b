#pragma once

#include "foundation/clock/mirt_clock.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QtWebSockets/QWebSocket>

#include <functional>
#include <map>
#include <optional>

// The room service's side of Janus: its admin API over one WebSocket, opened when first needed
// and again after a drop. Plugin requests go through the admin API's message_plugin, so the room
// service holds no Janus session to keep alive. Secrets go only into the requests, never a log.
class DevJanusAdmin : public QObject {
public:
    struct Options {
        QUrl apiUrl;    // handed to admitted clients
        QUrl adminUrl;
        QByteArray adminSecret;
        QByteArray roomKey;  // VideoRoom's admin_key
    };
    using Done = std::function<void(bool ok)>;

    DevJanusAdmin(Options options, MirtClock& clock);
    ~DevJanusAdmin() override;  // pending answers are dropped uncalled

    const QUrl& apiUrl() const { return _options.apiUrl; }

    // A private VideoRoom with this number and secret whose joins need an allowed token.
    void createRoom(qint64 room, const QByteArray& secret, Done done);
    void destroyRoom(qint64 room, const QByteArray& secret);
    // A Janus token for VideoRoom, allowed into this room only.
    void admit(qint64 room, const QByteArray& secret, const QByteArray& token, Done done);
    // Out of the room's allowed list and out of Janus, and the feed kicked when it is in.
    void revoke(qint64 room, const QByteArray& secret, const QByteArray& token, std::optional<qint64> feed);

private:
    using Answer = std::function<void(const std::optional<QJsonObject>& answer)>;  // none: failed
    struct Pending {
        QJsonObject message;
        Answer answer;
        MirtTimer timeout;
        bool sent = false;
    };

    void plugin(QJsonObject request, Answer answer);
    void send(QJsonObject message, Answer answer);
    void flush();
    void onText(const QString& text);
    void onClosed();

    Options _options;
    MirtClock& _clock;
    QWebSocket _socket;
    qint64 _lastTransaction = 0;
    std::map<QString, Pending> _pending;  // by transaction
};
