#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <memory>
#include <optional>

// One WebSocket connection as the realtime socket uses it: reports when it is established,
// hands over incoming frames, ends with a close code and reason, and can be closed.
class MirtSocketChannel {
public:
    struct Handlers {
        std::function<void(const QString& text)> onText;
        std::function<void()> onBinary;
        std::function<void(const QString& error)> onError;
        // The end of the connection; the code is none when no close frame came.
        std::function<void(std::optional<int> code, const QString& reason)> onDone;
    };

    virtual ~MirtSocketChannel() = default;

    // Replaces the handlers; empty handlers detach the listener.
    virtual void setHandlers(Handlers handlers) = 0;
    // Completes once the connection is established; fails when it ends before.
    virtual QCoro::Task<void> established() = 0;
    // Throws when the frame cannot be handed over.
    virtual void sendText(const QByteArray& utf8) = 0;
    virtual void close(int code) = 0;
    // The connection has ended (or never started); the channel may be destroyed.
    virtual bool isClosed() const = 0;
};

// Opens a channel to the address; may throw when it cannot even start.
using MirtChannelConnector = std::function<std::shared_ptr<MirtSocketChannel>(const QUrl& url)>;

// The plain connect over QWebSocket.
std::shared_ptr<MirtSocketChannel> mirtWebSocketConnect(const QUrl& url);
