#include "foundation/async/cancel_token.h"

#include "foundation/async/completer.h"
#include "foundation/async/spawn.h"
#include "foundation/errors/mirt_error.h"

#include <map>

struct CancelToken::State {
    bool cancelled = false;
    QString reason;
    quint64 nextId = 0;
    std::map<quint64, std::function<void(const QString&)>> callbacks;
};

CancelToken::CancelToken() : _s(std::make_shared<State>()) {}

void CancelToken::cancel(const QString& reason) {
    auto s = _s;
    if (s->cancelled) return;
    s->cancelled = true;
    s->reason = reason;
    auto callbacks = std::move(s->callbacks);
    s->callbacks.clear();
    for (auto& [id, fn] : callbacks) {
        mirtGuard([&] { fn(reason); }, QStringLiteral("CancelToken"));
    }
}

bool CancelToken::isCancelled() const { return _s->cancelled; }
QString CancelToken::reason() const { return _s->reason; }

void CancelToken::throwIfCancelled() const {
    if (_s->cancelled) throw MirtCancelledError(_s->reason);
}

Subscription CancelToken::onCancel(std::function<void(const QString&)> fn) const {
    if (_s->cancelled) {
        fn(_s->reason);
        return {};
    }
    const auto id = _s->nextId++;
    _s->callbacks.emplace(id, std::move(fn));
    std::weak_ptr<State> weak = _s;
    return Subscription([weak, id] {
        if (auto s = weak.lock()) s->callbacks.erase(id);
    });
}

QCoro::Task<void> CancelToken::whenCancelled() const {
    Completer<void> done;
    auto sub = onCancel([done](const QString&) mutable { done.complete(); });
    co_await done;
}
