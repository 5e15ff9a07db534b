/*
 * Cancellation runs through one shared state: cancel() marks it, then passes the reason to the
 * callbacks that onCancel() stored. whenCancelled() and either() are built on onCancel(), so a
 * token that is already cancelled takes the same path at once. Subscriptions and links refer to
 * the state weakly and don't keep a token alive.
 */
#include "foundation/async/cancel_token.h"

#include "foundation/async/completer.h"
#include "foundation/async/spawn.h"
#include "foundation/errors/mirt_error.h"

#include <map>
#include <vector>

struct CancelToken::State {
    bool cancelled = false;
    QString reason;
    quint64 nextId = 0;
    std::map<quint64, std::function<void(const QString&)>> callbacks;
    std::vector<Subscription> links;  // of a token made by either()
};

CancelToken::CancelToken() : _s(std::make_shared<State>()) {}

void CancelToken::cancel(const QString& reason) {
    // A callback may destroy the token it was called through; this copy keeps the state until the
    // loop ends.
    auto s = _s;
    if (s->cancelled) return;
    s->cancelled = true;
    s->reason = reason;
    // Moved out first, because a callback may end a subscription, and erasing from the map being
    // walked would break the loop.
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
    // Must stay a named local: ending the subscription removes the callback, and the wait would
    // not finish.
    auto sub = onCancel([done](const QString&) mutable { done.complete(); });
    co_await done;
}

CancelToken CancelToken::either(const CancelToken& a, const CancelToken& b) {
    CancelToken out;
    std::weak_ptr<State> weak = out._s;
    for (const CancelToken* source : {&a, &b}) {
        auto link = source->onCancel([weak](const QString& reason) {
            if (auto s = weak.lock()) CancelToken(s).cancel(reason);
        });
        out._s->links.push_back(std::move(link));
    }
    return out;
}
