/*
 * Queued actions run through one pump() coroutine, which enqueue() starts when none is running, so
 * a second action waits for the first to end.
 */
#include "foundation/async/serial_executor.h"

SerialExecutor::SerialExecutor(QString disposedMessage) : _s(std::make_shared<State>()) {
    _s->disposedMessage = std::move(disposedMessage);
}

SerialExecutor::~SerialExecutor() { close(); }

void SerialExecutor::enqueue(Entry entry) {
    _s->queue.push_back(std::move(entry));
    if (!_s->running) pump(_s);
}

// Holds the state itself, so the executor may be destroyed while an action is suspended.
QCoro::Task<void> SerialExecutor::pump(std::shared_ptr<State> s) {
    s->running = true;
    while (!s->queue.empty()) {
        auto entry = std::move(s->queue.front());
        s->queue.pop_front();
        // forwardTo never throws: the outcome lands in the caller's completer.
        co_await entry.start();
    }
    s->running = false;
}

void SerialExecutor::close() {
    if (_s->closed) return;
    _s->closed = true;
    // Emptied before the fail calls, since these may resume callers that use the queue again.
    auto queued = std::move(_s->queue);
    _s->queue.clear();
    for (auto& entry : queued) {
        entry.fail(std::make_exception_ptr(MirtDisposedError(_s->disposedMessage)));
    }
}

int SerialExecutor::pending() const {
    return static_cast<int>(_s->queue.size()) + (_s->running ? 1 : 0);
}
