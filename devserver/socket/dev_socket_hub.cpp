/*
 * Tracks realtime sockets from the upgrade to their removal. accept checks path, ticket and
 * account and starts the hello deadline; onText sorts incoming frames, and the first hello leads
 * to onHello, which marks the connection ready and starts the idle check. Outgoing frames reach
 * ready connections through sendToUsers. Ending takes two steps: close starts the handshake and a
 * grace timer, and drop removes the entry once the socket reports that it disconnected. Since
 * closing can remove entries, callbacks keep the socket pointer and look the Connection up again
 * with find.
 */
#include "devserver/socket/dev_socket_hub.h"

#include "devserver/auth/dev_sessions.h"
#include "devserver/http/dev_http.h"
#include "devserver/http/dev_log.h"
#include "devserver/socket/frames.h"
#include "devserver/store/dev_store.h"

#include <QtCore/QSet>
#include <QtCore/QUrlQuery>
#include <QtWebSockets/QWebSocket>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
// A connection that does not finish its closing handshake is cut after this long.
constexpr qint64 kCloseGraceMs = 5000;
const QString kSocketPath = u"/api/mirt/ws"_s;
}  // namespace

struct DevSocketHub::Connection {
    QWebSocket* socket = nullptr;  // a child of the hub, deleted when it disconnects
    qint64 userId = 0;
    QByteArray sessionHash;
    // True from hello until close. Together with closing it decides whether the connection
    // receives fan-out and counts as online.
    bool ready = false;
    bool closing = false;
    bool visible = true;
    std::optional<qint64> focus;
    qint64 lastFrameMs = 0;
    MirtTimer timer;  // hello deadline, then the idle check, then the closing grace
};

DevSocketHub::DevSocketHub(DevStore& store, DevSessions& sessions, MirtClock& clock,
                           Options options, QObject* parent)
    : QObject(parent), _store(store), _sessions(sessions), _clock(clock), _options(options) {}

// The sockets are children and die in the QObject base destructor, after _connections is gone.
// Disconnecting them here keeps a late signal from reaching drop or onText on a half-destroyed
// hub.
DevSocketHub::~DevSocketHub() {
    for (auto& c : _connections) {
        c->timer.cancel();
        QObject::disconnect(c->socket, nullptr, this, nullptr);
    }
}

// Compares addresses without touching the socket, so a callback may pass a pointer whose
// connection was already dropped and gets nullptr.
DevSocketHub::Connection* DevSocketHub::find(QWebSocket* socket) const {
    for (const auto& c : _connections) {
        if (c->socket == socket) return c.get();
    }
    return nullptr;
}

void DevSocketHub::accept(std::unique_ptr<QWebSocket> owned) {
    QWebSocket* socket = owned.release();
    socket->setParent(this);
    auto connection = std::make_unique<Connection>();
    connection->socket = socket;
    connection->lastFrameMs = _clock.nowMs();
    // The reference survives growth of the vector, which moves the unique_ptr and not the
    // Connection it owns.
    Connection& c = *connection;
    _connections.push_back(std::move(connection));
    // Connected before the checks below, so that a refused socket is also removed through drop.
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { drop(socket); });
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& text) { onText(socket, text); });

    const QUrl url = socket->requestUrl();
    if (url.path() != kSocketPath) {
        close(c, devclose::kTicket, u"unknown path"_s);
        return;
    }
    const auto ticket =
        _sessions.redeemTicket(QUrlQuery(url).queryItemValue(u"ticket"_s, QUrl::FullyDecoded));
    // A ticket can outlive its session, so the session must still resolve to the ticket's user.
    if (!ticket || _sessions.userForHash(ticket->sessionHash) != ticket->userId) {
        qCInfo(lcDevServer, "socket refused: unknown, used or expired ticket");
        close(c, devclose::kTicket, u"invalid ticket"_s);
        return;
    }
    c.userId = ticket->userId;
    c.sessionHash = ticket->sessionHash;
    const auto user = _store.user(c.userId);
    // An account that no longer exists is turned away with the same code as a forbidden one.
    if (!user || user->forbidden) {
        close(c, devclose::kForbidden, u"forbidden"_s);
        return;
    }
    const QByteArray session = c.sessionHash;
    // One session keeps one connection: the newcomer wins and the older ones close. Other sessions
    // of the same user stay connected.
    closeWhere([&](const Connection& other) { return other.socket != socket && other.sessionHash == session; },
               devclose::kReplaced, u"replaced by a newer connection"_s);
    // Closing the others may run handlers that change _connections, so the entry is looked up
    // again instead of reusing c.
    Connection* fresh = find(socket);
    if (!fresh) return;
    fresh->timer = _clock.timer(_options.helloTimeoutMs, [this, socket] {
        if (auto* late = find(socket); late && !late->ready && !late->closing) {
            close(*late, devclose::kTimeout, u"no hello"_s);
        }
    });
}

void DevSocketHub::onText(QWebSocket* socket, const QString& text) {
    Connection* c = find(socket);
    if (!c || c->closing) return;
    // Any text frame counts as a sign of life, even one that is ignored further down.
    c->lastFrameMs = _clock.nowMs();
    const DevClientFrame frame = devParseClientFrame(text);

    if (const auto* hello = std::get_if<DevClientHello>(&frame)) {
        // Running onHello again would repeat the catch-up and announce the connection twice.
        if (c->ready) {
            qCInfo(lcDevServer, "socket: a second hello on one connection was ignored");
            return;
        }
        c->visible = hello->visible;
        onHello(*c, hello->since);
        return;
    }
    // Pings are answered before hello too, but they do not stop the hello deadline.
    if (std::holds_alternative<DevClientPing>(frame)) {
        socket->sendTextMessage(QString::fromUtf8(devframes::pong(devIsoTime(_clock.nowMs()))));
        return;
    }
    if (const auto* bad = std::get_if<DevClientUnknown>(&frame)) {
        qCInfo(lcDevServer, "socket: ignored a client frame (%s)", qUtf8Printable(bad->why));
        return;
    }
    if (!c->ready) {
        qCInfo(lcDevServer, "socket: ignored a frame sent before hello");
        return;
    }
    try {
        if (const auto* read = std::get_if<DevClientRead>(&frame)) {
            if (_hooks.read) _hooks.read(c->userId, read->roomId, read->lastReadId);
        } else if (const auto* typing = std::get_if<DevClientTyping>(&frame)) {
            if (_hooks.typing) _hooks.typing(c->userId, typing->roomId);
        } else if (const auto* visible = std::get_if<DevClientVisible>(&frame)) {
            c->visible = visible->visible;
        } else if (const auto* focus = std::get_if<DevClientFocus>(&frame)) {
            c->focus = focus->roomId;
        }
    } catch (const DevHttpError& e) {
        // The socket has no error frame: a refused read or typing is dropped, as a peer would.
        qCInfo(lcDevServer, "socket: refused a client frame (%d %s)", e.status(),
               qUtf8Printable(e.code()));
    }
}

void DevSocketHub::onHello(Connection& c, const std::optional<QString>& since) {
    // Stops the hello deadline first, since the same timer field serves the idle check below. The
    // ready frame goes out ahead of the catch-up frames.
    c.timer.cancel();
    c.ready = true;
    QWebSocket* socket = c.socket;
    socket->sendTextMessage(QString::fromUtf8(devframes::ready(c.userId, devIsoTime(_clock.nowMs()))));
    if (_hooks.catchUp) {
        for (const auto& frame : _hooks.catchUp(c.userId, since)) {
            socket->sendTextMessage(QString::fromUtf8(frame));
        }
    }
    // Checking at a third of the limit bounds the delay. With 75000 ms the check runs every 25000
    // ms: a last frame 10 s after hello passes at 75 s (65 s silent) and is cut at 100 s (90 s
    // silent). The floor of 1000 ms keeps short limits from making a busy timer.
    const qint64 every = std::max<qint64>(_options.idleTimeoutMs / 3, 1000);
    c.timer = _clock.periodic(every, [this, socket] { onIdleCheck(socket); });
    Q_EMIT connectionReady(c.userId);
}

void DevSocketHub::onIdleCheck(QWebSocket* socket) {
    Connection* c = find(socket);
    if (!c || c->closing) return;
    if (_clock.nowMs() - c->lastFrameMs >= _options.idleTimeoutMs) {
        close(*c, devclose::kTimeout, u"idle"_s);
    }
}

// Only the first call has an effect, so its code and reason are the ones the peer gets. Flags and
// grace timer are set before the socket is closed, because that may drop the connection and leave
// c dangling; nothing may use c afterwards.
void DevSocketHub::close(Connection& c, int code, const QString& reason) {
    if (c.closing) return;
    c.closing = true;
    c.ready = false;
    QWebSocket* socket = c.socket;
    c.timer = _clock.timer(kCloseGraceMs, [this, socket] {
        if (find(socket)) socket->abort();
    });
    socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
}

// Runs from the socket's own disconnected signal, so the socket is freed with deleteLater and not
// deleted on the spot. A second call for the same socket finds no entry and returns.
void DevSocketHub::drop(QWebSocket* socket) {
    const auto it = std::find_if(_connections.begin(), _connections.end(),
                                 [socket](const auto& c) { return c->socket == socket; });
    if (it == _connections.end()) return;
    (*it)->timer.cancel();
    _connections.erase(it);
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->deleteLater();
}

void DevSocketHub::sendToUsers(const QList<qint64>& userIds, const QByteArray& frame,
                               std::optional<qint64> exceptUser) {
    // The set makes a repeated id harmless: {5, 5, 8} sends one copy to each connection of users 5
    // and 8. exceptUser leaves out every connection of that user.
    const QSet<qint64> targets(userIds.cbegin(), userIds.cend());
    const QString text = QString::fromUtf8(frame);
    for (const auto& c : _connections) {
        if (!c->ready || c->closing || !targets.contains(c->userId)) continue;
        if (exceptUser && c->userId == *exceptUser) continue;
        c->socket->sendTextMessage(text);
    }
}

void DevSocketHub::sendToUser(qint64 userId, const QByteArray& frame) {
    sendToUsers({userId}, frame);
}

// Closing may drop connections underneath a loop: every loop that closes works on a snapshot.
template <class Pred>
int DevSocketHub::closeWhere(Pred pred, int code, const QString& reason) {
    // pred runs while the snapshot is gathered, before the first close. The result counts the
    // connections picked, including one that vanished before its turn.
    QList<QWebSocket*> targets;
    for (const auto& c : _connections) {
        if (!c->closing && pred(*c)) targets.append(c->socket);
    }
    for (QWebSocket* socket : targets) {
        if (Connection* c = find(socket)) close(*c, code, reason);
    }
    return static_cast<int>(targets.size());
}

void DevSocketHub::closeSession(const QByteArray& sessionHash, int code, const QString& reason) {
    closeWhere([&](const Connection& c) { return c.sessionHash == sessionHash; }, code, reason);
}

void DevSocketHub::closeUser(qint64 userId, int code, const QString& reason) {
    closeWhere([&](const Connection& c) { return c.userId == userId; }, code, reason);
}

int DevSocketHub::closeAll(int code, const QString& reason) {
    return closeWhere([](const Connection&) { return true; }, code, reason);
}

// A connection still waiting for its hello, or already closing, does not make the user online.
bool DevSocketHub::isOnline(qint64 userId) const {
    return std::any_of(_connections.cbegin(), _connections.cend(),
                       [userId](const auto& c) { return c->ready && !c->closing && c->userId == userId; });
}

int DevSocketHub::readyCount() const {
    return static_cast<int>(std::count_if(_connections.cbegin(), _connections.cend(),
                                          [](const auto& c) { return c->ready && !c->closing; }));
}
