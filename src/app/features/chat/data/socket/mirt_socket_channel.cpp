/*
 * Adapts a QWebSocket to the channel interface by translating its signals into the current
 * handlers and one completer for established(). Opening starts in the constructor, so the owner
 * sets handlers and awaits established() afterwards. An error or disconnect before the connection
 * stands fails that wait, and the handlers are told as well.
 */
#include "features/chat/data/socket/mirt_socket_channel.h"

#include "foundation/async/completer.h"
#include "foundation/errors/mirt_error.h"

#include <QtWebSockets/QWebSocket>

using namespace Qt::StringLiterals;

namespace {

class WebSocketChannel final : public QObject, public MirtSocketChannel {
public:
    explicit WebSocketChannel(const QUrl& url) {
        connect(&_socket, &QWebSocket::connected, this, [this] { _established.complete(); });
        connect(&_socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
            // Called through a copy, because the handler may replace the handlers and would
            // otherwise destroy the function that is running.
            if (auto fn = _handlers.onText) fn(text);
        });
        connect(&_socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray&) {
            // Only the arrival is passed on; the bytes are dropped.
            if (auto fn = _handlers.onBinary) fn();
        });
        connect(&_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                [this](QAbstractSocket::SocketError) {
                    if (!_established.isCompleted()) {
                        _established.completeError(
                            std::make_exception_ptr(MirtError(_socket.errorString())));
                    }
                    if (auto fn = _handlers.onError) fn(_socket.errorString());
                });
        connect(&_socket, &QWebSocket::disconnected, this, [this] {
            // Set before the handler runs, so a close() made from within it returns at once.
            _closed = true;
            if (!_established.isCompleted()) {
                _established.completeError(std::make_exception_ptr(MirtError(
                    _socket.errorString().isEmpty() ? u"連線中斷"_s : _socket.errorString())));
            }
            // A close frame sets a code; a dropped connection leaves the normal default.
            const auto code = static_cast<int>(_socket.closeCode());
            if (auto fn = _handlers.onDone) fn(code, _socket.closeReason());
        });
        // Opened last, when all signals are connected, so none can be missed.
        _socket.open(url);
    }

    ~WebSocketChannel() override {
        // Handlers and signals are detached before abort(), which could otherwise call back into
        // an object being destroyed.
        _handlers = {};
        _socket.disconnect(this);
        // Nobody waits forever on a connection that is gone.
        _established.completeError(std::make_exception_ptr(MirtError(u"連線已關閉"_s)));
        _socket.abort();
    }

    void setHandlers(Handlers handlers) override { _handlers = std::move(handlers); }

    QCoro::Task<void> established() override { return _established.future(); }

    void sendText(const QByteArray& utf8) override {
        // Throws during the handshake and after the end, so callers must be ready to catch.
        if (_socket.state() != QAbstractSocket::ConnectedState) {
            throw MirtError(u"連線尚未建立"_s);
        }
        if (_socket.sendTextMessage(QString::fromUtf8(utf8)) < 0) {
            throw MirtError(_socket.errorString());
        }
    }

    void close(int code) override {
        if (_closed) return;
        _socket.close(static_cast<QWebSocketProtocol::CloseCode>(code));
    }

    bool isClosed() const override {
        // The socket state also covers an attempt that failed before connecting, where
        // disconnected may never have set _closed.
        return _closed || _socket.state() == QAbstractSocket::UnconnectedState;
    }

private:
    QWebSocket _socket;
    Completer<void> _established;
    Handlers _handlers;
    bool _closed = false;
};

}  // namespace

std::shared_ptr<MirtSocketChannel> mirtWebSocketConnect(const QUrl& url) {
    return std::make_shared<WebSocketChannel>(url);
}
