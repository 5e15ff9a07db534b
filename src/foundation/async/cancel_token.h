#pragma once

#include "foundation/async/subscription.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <functional>
#include <memory>

// A cancellation handle with a reason. Copies share one state; cancelling is final.
class CancelToken {
public:
    CancelToken();

    // Cancels once; later calls keep the first reason. Callbacks run synchronously.
    void cancel(const QString& reason = QStringLiteral("cancelled"));
    bool isCancelled() const;
    QString reason() const;

    // Throws MirtCancelledError carrying the reason when cancelled.
    void throwIfCancelled() const;

    // Runs fn at cancellation (at once when already cancelled) unless the subscription ended.
    [[nodiscard]] Subscription onCancel(std::function<void(const QString& reason)> fn) const;

    // Completes (without error) when cancelled.
    QCoro::Task<void> whenCancelled() const;

    bool operator==(const CancelToken& other) const { return _s == other._s; }

    // A token cancelled as soon as a or b is, with that one's reason (at once when one already
    // is). Its links to a and b end when the last copy of it goes.
    static CancelToken either(const CancelToken& a, const CancelToken& b);

private:
    struct State;
    explicit CancelToken(std::shared_ptr<State> s) : _s(std::move(s)) {}
    std::shared_ptr<State> _s;
};
