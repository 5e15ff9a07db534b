#pragma once

#include "foundation/clock/mirt_clock.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DevSessions;
class DevStore;
class QWebSocket;

// Close codes of the realtime socket and their causes here.
namespace devclose {
inline constexpr int kTicket = 4401;     // unknown, used or expired ticket; session ended
inline constexpr int kForbidden = 4403;  // the account may not use the product
inline constexpr int kTimeout = 4408;    // no hello in time, or the client went silent
inline constexpr int kReplaced = 4409;   // the same session opened a newer connection
}  // namespace devclose

// The realtime socket connections: ticket check on connect, hello → ready and catch-up, ping,
// the client's read, typing, visible and focus frames, and fan-out of server frames to every
// ready connection of a user.
class DevSocketHub : public QObject {
    Q_OBJECT
public:
    struct Options {
        qint64 helloTimeoutMs = 10000;
        qint64 idleTimeoutMs = 75000;  // the client pings every 25 s
    };
    // What the hub asks of the chat service.
    struct Hooks {
        // Frames that follow "ready": a backlog, a resync, or nothing for a hello without since.
        std::function<QList<QByteArray>(qint64 userId, const std::optional<QString>& since)> catchUp;
        std::function<void(qint64 userId, qint64 roomId, const QString& lastReadId)> read;
        std::function<void(qint64 userId, qint64 roomId)> typing;
    };

    DevSocketHub(DevStore& store, DevSessions& sessions, MirtClock& clock, Options options,
                 QObject* parent = nullptr);
    ~DevSocketHub() override;

    void setHooks(Hooks hooks) { _hooks = std::move(hooks); }

    // Takes over a socket the HTTP server upgraded.
    void accept(std::unique_ptr<QWebSocket> socket);

    // Sends a frame to every ready connection of the given users (except one user, if named).
    void sendToUsers(const QList<qint64>& userIds, const QByteArray& frame,
                     std::optional<qint64> exceptUser = std::nullopt);
    void sendToUser(qint64 userId, const QByteArray& frame);

    void closeSession(const QByteArray& sessionHash, int code, const QString& reason);
    void closeUser(qint64 userId, int code, const QString& reason);
    int closeAll(int code, const QString& reason);

    bool isOnline(qint64 userId) const;
    int readyCount() const;

Q_SIGNALS:
    // A connection finished its hello (tests and logs follow this).
    void connectionReady(qint64 userId);

private:
    struct Connection;
    Connection* find(QWebSocket* socket) const;
    void onText(QWebSocket* socket, const QString& text);
    void onHello(Connection& c, const std::optional<QString>& since);
    void onIdleCheck(QWebSocket* socket);
    void close(Connection& c, int code, const QString& reason);
    template <class Pred>
    int closeWhere(Pred pred, int code, const QString& reason);
    void drop(QWebSocket* socket);

    DevStore& _store;
    DevSessions& _sessions;
    MirtClock& _clock;
    Options _options;
    Hooks _hooks;
    std::vector<std::unique_ptr<Connection>> _connections;
};
