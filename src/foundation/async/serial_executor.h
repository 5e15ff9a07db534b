#pragma once

#include "foundation/async/async_utils.h"

#include <QCoro/QCoroTask>

#include <deque>
#include <functional>
#include <memory>

// Runs async actions one at a time in call order. A failing action fails only its own caller.
// After close(), queued and new actions fail with MirtDisposedError; the running one finishes.
class SerialExecutor {
public:
    explicit SerialExecutor(QString disposedMessage = QStringLiteral("executor closed"));
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    template <class T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> action) {
        Completer<T> result;
        if (_s->closed) {
            result.completeError(std::make_exception_ptr(MirtDisposedError(_s->disposedMessage)));
        } else {
            enqueue(Entry{
                [action = std::move(action), result]() {
                    return mirt::detail::forwardTo(action(), result);
                },
                [result](std::exception_ptr e) mutable { result.completeError(std::move(e)); }});
        }
        co_return co_await result;
    }

    void close();
    bool isClosed() const { return _s->closed; }
    // Actions queued or running.
    int pending() const;

private:
    struct Entry {
        std::function<QCoro::Task<void>()> start;
        std::function<void(std::exception_ptr)> fail;
    };
    struct State {
        QString disposedMessage;
        std::deque<Entry> queue;
        bool running = false;
        bool closed = false;
    };
    void enqueue(Entry entry);
    static QCoro::Task<void> pump(std::shared_ptr<State> s);

    std::shared_ptr<State> _s;
};
