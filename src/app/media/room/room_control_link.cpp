/*
 * Runs one WebSocket connection from the join to its end and reports the outcome through
 * callbacks. open() starts the socket and the join deadline; once connected, the token is sent,
 * and the "joined" answer starts the pings and the silence time-out. Later frames go to onFrame.
 * Socket errors, closing and time-outs all meet in lost(), which ends in the join callback or in
 * onLost, depending on whether the join had finished. Once _closed is set it stays set, so a new
 * connection needs a new object.
 */
#include "media/room/room_control_link.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkRequest>
#include <QtWebSockets/QWebSocket>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcRoomControl, "velkin.media.control")

namespace {
// The whole join (socket, handshake, answer) must finish within this.
constexpr int kControlJoinTimeoutMs = 10'000;
// The control never sends more than this in one frame; a larger one is not read.
constexpr qint64 kControlMaxFrame = 256 * 1024;
}  // namespace

RoomControlLink::RoomControlLink(QObject* parent) : QObject(parent) {
    _socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    _socket->setMaxAllowedIncomingMessageSize(kControlMaxFrame);
    _ping = new QTimer(this);
    // One timer serves twice: first as the deadline for the join, then as the limit on silence
    // from the control.
    _silence = new QTimer(this);
    _silence->setSingleShot(true);
    QObject::connect(_ping, &QTimer::timeout, this, [this] { send(roomControlPingFrame()); });
    QObject::connect(_silence, &QTimer::timeout, this, [this] {
        lost(_joined ? u"room control silent"_s : u"room control join timed out"_s,
             MediaRoomErrorKind::timeout);
    });
    QObject::connect(_socket, &QWebSocket::textMessageReceived, this,
                     [this](const QString& t) { received(t); });
    QObject::connect(_socket, &QWebSocket::connected, this, [this] {
        // The token goes in the first frame, never in the address.
        _socket->sendTextMessage(QString::fromUtf8(roomControlJoinFrame(_pendingToken)));
        // The token is needed once, so it is not kept after sending.
        _pendingToken.clear();
    });
    // One failure can raise both this signal and the error signal. The first to reach lost() sets
    // _closed, and the second is ignored.
    QObject::connect(_socket, &QWebSocket::disconnected, this,
                     [this] { lost(u"room control closed"_s, MediaRoomErrorKind::webSocket); });
    QObject::connect(_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this](QAbstractSocket::SocketError e) {
                         const bool socketLevel = e == QAbstractSocket::ConnectionRefusedError ||
                                                  e == QAbstractSocket::RemoteHostClosedError ||
                                                  e == QAbstractSocket::HostNotFoundError ||
                                                  e == QAbstractSocket::NetworkError ||
                                                  e == QAbstractSocket::SocketTimeoutError;
                         lost(u"room control socket error"_s, socketLevel
                                                                  ? MediaRoomErrorKind::socket
                                                                  : MediaRoomErrorKind::webSocket);
                     });
}

// Signals are cut before the abort, because aborting can emit disconnected and would call lost()
// on an object being destroyed.
RoomControlLink::~RoomControlLink() {
    _closed = true;
    _socket->disconnect(this);
    _socket->abort();
}

void RoomControlLink::open(
    const QUrl& url, const QString& token,
    std::function<void(const RoomControlFrame&, const MediaRoomError&)> done) {
    _joinDone = std::move(done);
    _pendingToken = token;
    // Started before the socket opens, so that the deadline also covers the connection itself.
    _silence->start(kControlJoinTimeoutMs);
    _socket->open(QNetworkRequest(url));
}

void RoomControlLink::send(const QByteArray& frame) {
    if (_closed) return;
    _socket->sendTextMessage(QString::fromUtf8(frame));
}

void RoomControlLink::close() {
    if (_closed) return;
    if (_joined && _socket->state() == QAbstractSocket::ConnectedState) {
        _socket->sendTextMessage(QString::fromUtf8(roomControlLeaveFrame()));
        // Pushes the leave frame out before the socket starts to close.
        _socket->flush();
    }
    _closed = true;
    _ping->stop();
    _silence->stop();
    _joinDone = nullptr;
    // Closing the socket emits disconnected; unhooked first, it cannot come back as a lost
    // connection.
    _socket->disconnect(this);
    _socket->close();
}

void RoomControlLink::received(const QString& text) {
    if (_closed) return;
    const auto frame = roomControlReadFrame(text.toUtf8());
    if (!frame) return;  // frames that fail their checks are dropped
    // Any readable frame proves the control is alive, not just a pong. The timer restarts with the
    // time-out the join gave it.
    if (_joined) _silence->start();
    if (!_joined) {
        if (frame->type == RoomControlFrame::Type::refused) {
            const bool notAllowed = frame->reason == u"not_allowed";
            lost(u"room control refused the join"_s, notAllowed
                                                         ? MediaRoomErrorKind::connectNotAllowed
                                                         : MediaRoomErrorKind::connectRefused);
            return;
        }
        // Before the join is answered, other frames are ignored.
        if (frame->type != RoomControlFrame::Type::joined) return;
        _joined = true;
        _ping->start(frame->pingIntervalMs);
        // Replaces the join deadline with the time-out from the frame.
        _silence->start(frame->pingTimeoutMs);
        // Moved out before the call, so the callback runs once and may itself call close().
        // Nothing here touches the link after it returns.
        auto done = std::move(_joinDone);
        _joinDone = nullptr;
        if (done) done(*frame, {});
        return;
    }
    if (onFrame) onFrame(*frame);
}

// The order matters: close() clears _joinDone and sends a leave frame while _joined is true, so
// both are saved and reset first. A failure before the join goes to the join callback with an
// empty frame, and one after it goes to onLost.
void RoomControlLink::lost(const QString& why, MediaRoomErrorKind kind) {
    if (_closed) return;
    const bool wasJoined = _joined;
    auto done = std::move(_joinDone);
    _joined = false;  // a dropped connection says no goodbye: the control keeps our place
    close();
    qCInfo(lcRoomControl) << why;
    if (!wasJoined) {
        if (done) done({}, {kind, why});
        return;
    }
    if (onLost) onLost(why);
}
