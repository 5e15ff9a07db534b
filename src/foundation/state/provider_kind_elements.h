/*
 * Runs a provider's create function and publishes what it yields as the element's value. build()
 * hands create a Ref; a plain value or notifier state goes out through setValue() and a failure
 * through setError(), while the future and stream kinds publish both as AsyncValue states. Work
 * that finishes later reaches its element through a weak pointer, and futures and streams also
 * compare the build's generation, so a late result cannot overwrite a newer build. Elements must
 * therefore be owned by a shared_ptr.
 */
#pragma once

// The elements behind each provider kind; use them through providers.h.

#include "foundation/async/completer.h"
#include "foundation/state/async_value.h"
#include "foundation/state/provider_container.h"
#include "foundation/state/state_notifier.h"
#include "foundation/stream/stream.h"

#include <QCoro/QCoroTask>

#include <type_traits>

namespace mirt::detail {

// Provider<T>: the value of a plain function of other providers.
template <class T>
class ComputedElement final : public ValueElement<T> {
public:
    using Create = std::function<T(Ref)>;

    ComputedElement(ProviderContainer& container, const ProviderBase& provider, Create create)
        : ValueElement<T>(container, provider), _create(std::move(create)) {}

private:
    void build(Ref ref) override {
        try {
            this->setValue(_create(std::move(ref)));
        } catch (...) {
            // A throwing create becomes the element's error rather than an exception leaving
            // build().
            this->setError(std::current_exception());
        }
    }

    // Copied from nowhere and never moved out, because every rebuild calls it again.
    Create _create;
};

// FutureProvider<T>: loading until the current build's task ends. Each build owns a generation;
// a result of an older one is dropped.
template <class T>
class FutureElement final : public ValueElement<AsyncValue<T>> {
public:
    using Create = std::function<QCoro::Task<T>(Ref)>;

    FutureElement(ProviderContainer& container, const ProviderBase& provider, Create create)
        : ValueElement<AsyncValue<T>>(container, provider), _create(std::move(create)) {}
    FutureElement(ProviderContainer& container, const ProviderBase& provider, AsyncValue<T> fixed)
        : ValueElement<AsyncValue<T>>(container, provider), _fixed(std::move(fixed)) {}

    // Completes with the result of the latest build: a rebuild before the result hands the
    // waiter the new build's result instead of a stale one.
    QCoro::Task<T> future() {
        // The coroutine gets its own copy of the completer, so a later build that replaces
        // _completer does not affect a waiter already holding this one.
        return waitFor(_completer, std::static_pointer_cast<FutureElement>(this->shared_from_this()));
    }

    // For a dependent awaiting future(): only a new build concerns it, not the result arriving.
    std::function<bool()> restartFilter() const {
        // Captures the build count at the time of the call: taken at 3, the filter stays false
        // when loading turns into data and becomes true once build() makes it 4. It holds a plain
        // this, so it is valid only while the element lives.
        return [this, builds = _builds] { return _builds != builds; };
    }

private:
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };

    void build(Ref ref) override {
        ++_builds;
        // A pending completer is kept so that its waiters get this build's result; a completed one
        // still holds the old result and has to be replaced.
        if (_completer.isCompleted()) _completer = Completer<T>();
        this->setValue(AsyncValue<T>::loading().withPrevious(latest()));
        if (_fixed) {
            applyFixed();
            return;
        }
        try {
            // The coroutine runs at once up to its first suspension, so a task that is already
            // finished reaches resolve() while build() is still running.
            drive(_create(std::move(ref)), this->weak_from_this(), this->generation());
        } catch (...) {
            // Only a create that throws before returning a task lands here; a failure inside the
            // task is caught by drive().
            resolve(Outcome{std::nullopt, std::current_exception()});
        }
    }

    // Static and given a weak pointer, so a long task does not keep its element alive.
    static QCoro::Task<void> drive(QCoro::Task<T> task,
                                   std::weak_ptr<ProviderElementBase> weak, quint64 generation) {
        Outcome outcome;
        try {
            outcome.value.emplace(co_await std::move(task));
        } catch (...) {
            outcome.error = std::current_exception();
        }
        // The element may have gone, been disposed or been rebuilt during the wait: a task started
        // at generation 4 is dropped if the element is now at 5. The locked pointer keeps it alive
        // through resolve().
        auto element = std::static_pointer_cast<FutureElement>(weak.lock());
        if (!element || element->isDisposed() || element->generation() != generation) co_return;
        element->resolve(std::move(outcome));
    }

    static QCoro::Task<T> waitFor(Completer<T> completer, std::shared_ptr<FutureElement> element) {
        // Counts as a user of the element until the result is in, so an auto-dispose provider
        // that is only awaited is not disposed under its waiter.
        struct Waiting {
            std::weak_ptr<FutureElement> element;
            explicit Waiting(const std::shared_ptr<FutureElement>& e) : element(e) { ++e->_waiting; }
            ~Waiting() {
                auto e = element.lock();
                if (!e) return;
                --e->_waiting;
                if (e->isUnused()) e->scheduleDisposeCheck();
            }
        };
        Waiting waiting(element);
        // From here the waiter holds the element only through the _waiting count; a strong pointer
        // would keep it alive for as long as the result is pending.
        element.reset();
        co_return co_await completer;
    }

    void applyFixed() {
        this->setValue(*_fixed);
        if (_fixed->hasError()) {
            this->reportFailure(_fixed->error());
            // A fixed loading state sets no settlement, so settle() has nothing to deliver and
            // future() stays pending.
            _settlement = Outcome{std::nullopt, _fixed->error()};
        } else if (!_fixed->isLoading()) {
            _settlement = Outcome{_fixed->valueOrNull(), {}};
        }
    }

    // Publishes the state before completing the future, so a resumed waiter that reads the
    // provider already sees the result. The value is copied into the state because the outcome
    // itself is still needed for the waiters.
    void resolve(Outcome outcome) {
        if (outcome.error) {
            this->setValue(AsyncValue<T>::error(outcome.error).withPrevious(latest()));
            this->reportFailure(outcome.error);
        } else {
            this->setValue(AsyncValue<T>::data(*outcome.value));
        }
        _settlement = std::move(outcome);
        if (!this->isBuilding()) settle();  // else once the build is committed
    }

    void settle() {
        if (!_settlement) return;
        // Taken and cleared before anyone resumes, so a nested settle() finds nothing and cannot
        // deliver the same outcome twice. Moving from the optional's content does not empty it,
        // hence the reset.
        auto outcome = std::move(*_settlement);
        _settlement.reset();
        auto completer = _completer;  // resuming waiters may start another build
        if (outcome.error) {
            completer.completeError(outcome.error);
        } else {
            completer.complete(std::move(*outcome.value));
        }
    }

    void afterBuild() override { settle(); }

    void didDispose() override {
        // Without this, code awaiting a disposed element's result would never resume.
        _completer.completeError(std::make_exception_ptr(
            MirtDisposedError(QStringLiteral("%1 was disposed").arg(this->describe()))));
    }

    bool isAwaited() const override { return _waiting > 0; }

    AsyncValue<T> latest() const {
        const auto& value = this->latestValue();
        // Before the first published value there is nothing to carry over, so loading stands in.
        return value ? *value : AsyncValue<T>::loading();
    }

    Create _create;
    std::optional<AsyncValue<T>> _fixed;
    Completer<T> _completer;
    // An outcome already published as state but not yet passed to the waiters; empty otherwise.
    std::optional<Outcome> _settlement;
    quint64 _builds = 0;
    int _waiting = 0;
};

// StreamProvider<T>: loading until the first event, then the latest event or error.
template <class T>
class StreamElement final : public ValueElement<AsyncValue<T>> {
public:
    using Create = std::function<Stream<T>(Ref)>;

    StreamElement(ProviderContainer& container, const ProviderBase& provider, Create create)
        : ValueElement<AsyncValue<T>>(container, provider), _create(std::move(create)) {}
    StreamElement(ProviderContainer& container, const ProviderBase& provider, AsyncValue<T> fixed)
        : ValueElement<AsyncValue<T>>(container, provider), _fixed(std::move(fixed)) {}

private:
    void build(Ref ref) override {
        this->setValue(AsyncValue<T>::loading().withPrevious(latest()));
        if (_fixed) {
            this->setValue(*_fixed);
            if (_fixed->hasError()) this->reportFailure(_fixed->error());
            return;
        }
        Stream<T> stream;
        try {
            stream = _create(std::move(ref));
        } catch (...) {
            // There is no stream to listen to, so the error state stands until the next build.
            fail(std::current_exception());
            return;
        }
        std::weak_ptr<ProviderElementBase> weak = this->weak_from_this();
        // Gives the element only while the build that subscribed is still the current one,
        // otherwise null, so late events are ignored.
        auto current = [weak, generation = this->generation()]() {
            auto element = std::static_pointer_cast<StreamElement>(weak.lock());
            if (element && (element->isDisposed() || element->generation() != generation)) {
                element.reset();
            }
            return element;
        };
        _subscription = stream.listen(
            [current](const T& value) {
                if (auto e = current()) e->setValue(AsyncValue<T>::data(value));
            },
            [current](std::exception_ptr error) {
                // An error does not cancel the subscription here, so a later event can replace it
                // with data.
                if (auto e = current()) e->fail(std::move(error));
            });
    }

    void fail(std::exception_ptr error) {
        this->setValue(AsyncValue<T>::error(error).withPrevious(latest()));
        this->reportFailure(std::move(error));
    }

    void endBuildResources() override { _subscription.cancel(); }

    AsyncValue<T> latest() const {
        const auto& value = this->latestValue();
        return value ? *value : AsyncValue<T>::loading();
    }

    Create _create;
    std::optional<AsyncValue<T>> _fixed;
    Subscription _subscription;
};

// The bare type that state() returns: const int& gives int.
template <class N>
using NotifierStateOf = std::remove_cvref_t<decltype(std::declval<const N&>().state())>;

// NotifierProvider<N>: the state of a notifier made by the build, which the element owns.
template <class N>
class NotifierElement final : public ValueElement<NotifierStateOf<N>> {
public:
    using State = NotifierStateOf<N>;
    using Create = std::function<std::shared_ptr<N>(Ref)>;

    NotifierElement(ProviderContainer& container, const ProviderBase& provider, Create create)
        : ValueElement<State>(container, provider), _create(std::move(create)) {}

    std::shared_ptr<N> notifier() const {
        // A failed build has no notifier, so callers get its original exception instead of a null
        // pointer.
        if (auto error = this->error()) std::rethrow_exception(error);
        return _notifier;
    }

private:
    void build(Ref ref) override {
        std::shared_ptr<N> created;
        try {
            created = _create(std::move(ref));
            if (!created) {
                throw MirtError(QStringLiteral("%1 made no notifier").arg(this->describe()));
            }
        } catch (...) {
            this->setError(std::current_exception());
            return;
        }
        _notifier = created;
        std::weak_ptr<ProviderElementBase> weak = this->weak_from_this();
        // Listening starts before the state is read below. Changes that create made earlier were
        // not heard here, but state() includes them.
        _changes = created->changes().listen([weak](const State& state) {
            if (auto e = std::static_pointer_cast<NotifierElement>(weak.lock())) {
                e->setValue(state);
            }
        });
        this->setValue(created->state());
    }

    void endBuildResources() override {
        _changes.cancel();
        // The member is emptied before dispose() runs, so a nested call finds null. It is also
        // null when create failed. Others who hold the notifier keep the object, but it no longer
        // publishes.
        if (auto notifier = std::exchange(_notifier, nullptr)) notifier->dispose();
    }

    Create _create;
    std::shared_ptr<N> _notifier;
    Subscription _changes;
};

}  // namespace mirt::detail
