#pragma once

// The server end of the client's socket inside the benchmark's process: answers the hello with
// the frames its maker gives (made when the hello comes, so their times are current), a turn of
// the event loop later as a real server would, then carries whatever it is handed.

#include "features/chat/data/socket/mirt_socket_channel.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>

#include <functional>
#include <memory>

class BenchLoopbackChannel final : public MirtSocketChannel,
                                   public std::enable_shared_from_this<BenchLoopbackChannel> {
public:
    explicit BenchLoopbackChannel(std::function<QStringList()> helloAnswers)
        : _helloAnswers(std::move(helloAnswers)) {}

    void setHandlers(Handlers handlers) override { _h = std::move(handlers); }
    QCoro::Task<void> established() override { co_return; }
    void sendText(const QByteArray& utf8) override {
        if (!utf8.contains("\"hello\"")) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak = weak_from_this(), answers = _helloAnswers()] {
                const auto self = weak.lock();
                if (!self) return;
                for (const QString& text : answers) self->deliver(text);
            },
            Qt::QueuedConnection);
    }
    void close(int code) override {
        if (_closed) return;
        _closed = true;
        if (auto done = _h.onDone) done(code, {});
    }
    bool isClosed() const override { return _closed; }
    void deliver(const QString& text) {
        if (!_closed && _h.onText) _h.onText(text);
    }

private:
    std::function<QStringList()> _helloAnswers;
    Handlers _h;
    bool _closed = false;
};
