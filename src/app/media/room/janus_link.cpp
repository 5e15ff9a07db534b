/*
 * Runs a Janus session as JSON requests over one WebSocket. Opening the socket sends a create
 * request, whose answer supplies the session id that send() adds to later requests and starts the
 * keep-alive timer. send() files each reply callback in _pending under its transaction, and
 * received(), the request timer or failAll() takes it out again and calls it. Once _closed is set,
 * by close(), lost() or the destructor, incoming text is ignored and new requests fail.
 */
#include "media/room/janus_link.h"

#include "media/room/janus_message.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkRequest>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketHandshakeOptions>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcJanusLink, "velkin.media.janus")

namespace {
// A request Janus does not answer within this is failed, so that no wait is unbounded.
constexpr int kJanusRequestTimeoutMs = 10'000;
}  // namespace

JanusLink::JanusLink(QObject* parent) : QObject(parent) {
    _socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    _keepAlive = new QTimer(this);
    QObject::connect(_keepAlive, &QTimer::timeout, this, [this] { sendKeepAlive(); });
    QObject::connect(_socket, &QWebSocket::textMessageReceived, this,
                     [this](const QString& text) { received(text); });
    QObject::connect(_socket, &QWebSocket::disconnected, this,
                     [this] { lost(u"socket closed"_s); });
    QObject::connect(_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this](QAbstractSocket::SocketError) { lost(u"socket error"_s); });
}

JanusLink::~JanusLink() {
    // Set, and the signals cut, before the abort, so that the dying socket cannot reach lost() and
    // call back into the owner.
    _closed = true;
    _socket->disconnect(this);
    _socket->abort();
}

void JanusLink::open(const QUrl& url, const QString& apiSecret, const QString& token,
                     std::function<void(const QString& error)> done) {
    _apiSecret = apiSecret;
    _token = token;
    _openDone = std::move(done);
    // Connected before the socket is opened, since the create request can only go out once the
    // handshake is done.
    QObject::connect(_socket, &QWebSocket::connected, this, [this] {
        send(
            QJsonObject{{u"janus"_s, u"create"_s}},
            [this](const QJsonObject& m, const QString& error) {
                if (error.isEmpty()) {
                    _sessionId = m.value(u"data"_s).toObject().value(u"id"_s).toInteger();
                    _keepAlive->start(_keepAliveMs);
                }
                // Moved out before the call, so that a later lost() finds it empty and cannot call
                // it a second time.
                auto doneNow = std::move(_openDone);
                _openDone = nullptr;
                // A success without a usable id is a failure too, because 0 means "no session"
                // throughout this class.
                if (doneNow) doneNow(error.isEmpty() && _sessionId == 0 ? u"no session"_s : error);
            },
            false);
    });
    QWebSocketHandshakeOptions options;
    options.setSubprotocols({u"janus-protocol"_s});
    _socket->open(QNetworkRequest(url), options);
}

void JanusLink::attach(std::function<void(qint64, const QString&)> done) {
    send(
        QJsonObject{{u"janus"_s, u"attach"_s}, {u"plugin"_s, u"janus.plugin.videoroom"_s}},
        [done = std::move(done)](const QJsonObject& m, const QString& error) {
            done(m.value(u"data"_s).toObject().value(u"id"_s).toInteger(), error);
        },
        false);
}

void JanusLink::message(qint64 handle, const QJsonObject& body, const QJsonObject& jsep,
                        Reply done) {
    QJsonObject request{{u"janus"_s, u"message"_s}, {u"handle_id"_s, handle}, {u"body"_s, body}};
    if (!jsep.isEmpty()) request.insert(u"jsep"_s, jsep);
    send(std::move(request), std::move(done), false);
}

void JanusLink::trickle(qint64 handle, int mline, const QString& candidate) {
    // With no reply callback nothing enters _pending, so the ack, or an error, is dropped in
    // received().
    send(QJsonObject{{u"janus"_s, u"trickle"_s},
                     {u"handle_id"_s, handle},
                     {u"candidate"_s,
                      QJsonObject{{u"sdpMLineIndex"_s, mline}, {u"candidate"_s, candidate}}}},
         nullptr, true);
}

void JanusLink::trickleCompleted(qint64 handle) {
    send(QJsonObject{{u"janus"_s, u"trickle"_s},
                     {u"handle_id"_s, handle},
                     {u"candidate"_s, QJsonObject{{u"completed"_s, true}}}},
         nullptr, true);
}

void JanusLink::detach(qint64 handle) {
    send(QJsonObject{{u"janus"_s, u"detach"_s}, {u"handle_id"_s, handle}}, nullptr, false);
}

void JanusLink::close() {
    if (_closed) return;
    if (_sessionId != 0 && _socket->state() == QAbstractSocket::ConnectedState) {
        // Has to come before _closed is set, because send() refuses work after that; the flush
        // pushes the request out before the socket closes.
        send(QJsonObject{{u"janus"_s, u"destroy"_s}}, nullptr, false);
        _socket->flush();
    }
    _closed = true;
    _keepAlive->stop();
    failAll(u"closed"_s);
    _openDone = nullptr;
    _socket->disconnect(this);
    _socket->close();
}

void JanusLink::send(QJsonObject request, Reply reply, bool ackCompletes) {
    if (_closed) {
        // Deferred to the event loop, so the caller is not called back from inside its own
        // request.
        if (reply) QTimer::singleShot(0, this, [reply] { reply({}, u"closed"_s); });
        return;
    }
    const QString transaction = QString::number(_nextTransaction++);
    request.insert(u"transaction"_s, transaction);
    // Still 0 while the session is being created, so the create request goes out without an id.
    if (_sessionId != 0) request.insert(u"session_id"_s, _sessionId);
    if (!_apiSecret.isEmpty()) request.insert(u"apisecret"_s, _apiSecret);
    if (!_token.isEmpty()) request.insert(u"token"_s, _token);
    if (reply) {
        _pending.insert(transaction, Pending{std::move(reply), ackCompletes});
        // The timer is not cancelled when an answer comes; it then finds no entry. Transactions
        // count upwards and are not reused, so it cannot hit a newer request.
        QTimer::singleShot(kJanusRequestTimeoutMs, this, [this, transaction] {
            auto it = _pending.find(transaction);
            if (it == _pending.end()) return;
            Reply late = std::move(it->reply);
            _pending.erase(it);
            late({}, u"timeout"_s);
        });
    }
    _socket->sendTextMessage(
        QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
}

void JanusLink::received(const QString& text) {
    if (_closed) return;
    const JanusMessage m = janusReadMessage(text.toUtf8());
    if (!m.valid) return;
    auto it = m.transaction.isEmpty() ? _pending.end() : _pending.find(m.transaction);
    if (it != _pending.end()) {
        // A plugin request such as transaction "7" first gets an ack "7" and later an event "7".
        // The entry has to survive the ack, or the real answer would find nobody waiting.
        if (m.kind == u"ack" && !it->ackCompletes) return;  // the event with the answer follows
        // Moved out and erased before the call, because the reply may send another request and
        // change _pending, which would invalidate the iterator.
        Reply reply = std::move(it->reply);
        _pending.erase(it);
        reply(m.whole, m.error);
        return;
    }
    if (m.kind == u"ack" || m.kind == u"success" || m.kind == u"error")
        return;  // a reply nobody waits for
    if (m.kind == u"timeout") {
        lost(u"session timed out"_s);
        return;
    }
    if (onEvent && m.sender != 0) onEvent(m.sender, m.whole);
}

void JanusLink::lost(const QString& why) {
    // A failing socket can report both an error and a disconnect; only the first one counts.
    if (_closed) return;
    _closed = true;
    _keepAlive->stop();
    qCInfo(lcJanusLink) << "janus link lost:" << why;
    failAll(why);
    // Still set if the socket failed before the create request was sent; the opener then hears of
    // it here instead of through onLost.
    if (auto doneNow = std::move(_openDone)) {
        _openDone = nullptr;
        doneNow(why);
        return;
    }
    if (onLost) onLost(why);
}

void JanusLink::failAll(const QString& why) {
    // The replies run from a local copy of the table, so one that calls send() or close() does not
    // disturb the loop. They fail in no particular order.
    auto pending = std::move(_pending);
    _pending.clear();
    for (auto& p : pending) {
        if (p.reply) p.reply({}, why);
    }
}

void JanusLink::sendKeepAlive() {
    send(
        QJsonObject{{u"janus"_s, u"keepalive"_s}},
        [this](const QJsonObject&, const QString& error) {
            // An ack is enough of an answer here. Silence for the request timeout, or an error
            // from Janus, ends the link, but "closed" comes from our own close() and is no loss.
            if (!error.isEmpty() && error != u"closed") lost(u"keep-alive failed"_s);
        },
        true);
}
