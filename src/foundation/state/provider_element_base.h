#pragma once

#include "foundation/async/spawn.h"
#include "foundation/async/subscription.h"
#include "foundation/errors/mirt_error.h"

#include <QtCore/QString>

#include <concepts>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class ProviderBase;
class ProviderContainer;
class Ref;

template <class V>
using ProviderListener = std::function<void(const std::optional<V>& previous, const V& next)>;
using ProviderErrorListener = std::function<void(std::exception_ptr error)>;

namespace mirt::detail {

// Defers the rebuild of stale listened elements until the outermost change is complete, so
// that one change reaches each dependent once and in a consistent state.
class ChangeBatch {
public:
    explicit ChangeBatch(ProviderContainer& container);
    ~ChangeBatch();
    ChangeBatch(const ChangeBatch&) = delete;
    ChangeBatch& operator=(const ChangeBatch&) = delete;

private:
    ProviderContainer& _container;
};

// The state of one provider inside one container: its place in the dependency graph and the
// resources of its current build. The typed value lives in ValueElement<V>.
class ProviderElementBase : public std::enable_shared_from_this<ProviderElementBase> {
public:
    ProviderElementBase(ProviderContainer& container, const ProviderBase& provider);
    virtual ~ProviderElementBase();
    ProviderElementBase(const ProviderElementBase&) = delete;
    ProviderElementBase& operator=(const ProviderElementBase&) = delete;

    const ProviderBase& provider() const { return _provider; }
    ProviderContainer& container() const { return _container; }
    // Changes at every rebuild and at dispose; a Ref of an older generation is stale.
    quint64 generation() const { return _generation; }
    // Position in mount order: dependencies mount before the element that first watched them.
    quint64 order() const { return _order; }
    bool isDisposed() const { return _disposed; }
    bool isBuilding() const { return _building; }

    // Runs the first build; the container calls it once, right after creating the element.
    void mount();
    // Brings the value up to date, rebuilding first when a dependency changed. Throws on a
    // dependency cycle and after dispose.
    void ensureFresh();
    // Rebuilds at the end of the current change when someone listens, else at the next read.
    void invalidate();
    void dispose();

    // Records that this element's current build watches target; changed() decides whether a
    // change of target's value concerns this element (null: every change does).
    void addDependency(ProviderElementBase& target, std::function<bool()> changed);
    void addDisposeCallback(std::function<void()> fn);
    void addBuildSubscription(Subscription subscription);

    virtual bool hasListeners() const = 0;
    bool isObserved() const { return hasListeners() || isAwaited(); }
    bool isUnused() const { return !isObserved() && _dependents.empty(); }
    QString describe() const;

protected:
    // Computes the value through the typed setters of ValueElement; must not throw.
    virtual void build(Ref ref) = 0;
    // Publishes the value computed by build(); first is true for the mount.
    virtual void commitBuild(bool first) = 0;
    // Ends what the current build started (stream subscriptions, notifiers).
    virtual void endBuildResources() {}
    // Runs once the build is committed and observers heard of it.
    virtual void afterBuild() {}
    virtual void didDispose() {}
    virtual void clearListeners() = 0;
    // Someone awaits the element's result (a pending future()): it stays alive and is rebuilt
    // eagerly, as if listened.
    virtual bool isAwaited() const { return false; }

    // The value changed: mark dependents and tell observers. Called by ValueElement.
    void didChange();
    // Reports a failure to observers (after the build when it happens inside one).
    void reportFailure(std::exception_ptr error);
    void scheduleDisposeCheck();

private:
    friend class ::ProviderContainer;
    enum class Staleness { clean, check, dirty };
    struct Edge {
        ProviderElementBase* target;
        std::function<bool()> changed;
    };

    void performBuild();
    std::vector<Edge> endBuildScope();
    void detach(std::vector<Edge> edges);
    void markStale(Staleness level);
    bool edgeReportsChange(const ProviderElementBase* target) const;

    ProviderContainer& _container;
    const ProviderBase& _provider;
    quint64 _generation = 1;
    quint64 _order = 0;
    bool _mounted = false;
    bool _building = false;
    bool _disposed = false;
    bool _queuedAsRoot = false;
    bool _queuedForDisposeCheck = false;
    Staleness _staleness = Staleness::clean;
    std::vector<Edge> _dependencies;
    std::unordered_map<ProviderElementBase*, int> _dependents;  // edges per dependent
    std::vector<std::function<void()>> _disposeCallbacks;
    std::vector<Subscription> _buildSubscriptions;
    std::vector<std::exception_ptr> _failuresDuringBuild;
};

// Holds the element's value or build error, and the listeners of its changes.
template <class V>
class ValueElement : public ProviderElementBase {
public:
    using ProviderElementBase::ProviderElementBase;

    bool hasListeners() const override { return !_listeners.empty(); }
    std::exception_ptr error() const { return _current.error; }

    const V& valueOrThrow() const {
        if (_current.error) std::rethrow_exception(_current.error);
        if (!_current.value) throw MirtError(QStringLiteral("%1 has no value").arg(describe()));
        return *_current.value;
    }

    quint64 addListener(ProviderListener<V> onChange, ProviderErrorListener onError) {
        const auto id = _nextListener++;
        _listeners.emplace(id, Listener{std::move(onChange), std::move(onError)});
        return id;
    }
    void removeListener(quint64 id) {
        if (_listeners.erase(id) == 0) return;
        if (isUnused()) scheduleDisposeCheck();
    }
    // Hands the current value (or error) to one listener, as a first change from nothing.
    void fireCurrent(quint64 id) {
        auto it = _listeners.find(id);
        if (it == _listeners.end()) return;
        const Outcome now = _current;
        deliver(it->second, std::nullopt, now);
    }

    // A selector watch: a change concerns the dependent only when the selected part differs.
    template <class Selector, class R>
    std::function<bool()> selectionFilter(Selector selector, R last) const {
        return [this, selector = std::move(selector), last = std::move(last)]() -> bool {
            if (_current.error || !_current.value) return true;
            try {
                return !(selector(*_current.value) == last);
            } catch (...) {
                return true;  // let the dependent's rebuild surface the failure
            }
        };
    }

protected:
    void setValue(V value) { set(Outcome{std::move(value), {}}); }
    void setError(std::exception_ptr error) {
        set(Outcome{std::nullopt, error});
        reportFailure(std::move(error));
    }
    // The newest value, including one set earlier in the running build.
    const std::optional<V>& latestValue() const {
        return _pending ? _pending->value : _current.value;
    }

    void commitBuild(bool first) override {
        if (!_pending) return;
        auto next = std::move(*_pending);
        _pending.reset();
        if (first) {
            _current = std::move(next);
        } else {
            publish(std::move(next));
        }
    }
    void clearListeners() override { _listeners.clear(); }

private:
    struct Outcome {
        std::optional<V> value;
        std::exception_ptr error;
    };
    struct Listener {
        ProviderListener<V> onChange;
        ProviderErrorListener onError;
    };

    static bool same(const Outcome& a, const Outcome& b) {
        if (a.error || b.error) return a.error == b.error;
        if (a.value.has_value() != b.value.has_value()) return false;
        if (!a.value) return true;
        if constexpr (std::equality_comparable<V>) {
            return *a.value == *b.value;
        } else {
            return false;
        }
    }

    void set(Outcome next) {
        if (isBuilding()) {
            _pending = std::move(next);  // committed when the build ends
        } else {
            publish(std::move(next));
        }
    }

    void publish(Outcome next) {
        if (same(_current, next)) return;
        ChangeBatch batch(container());
        std::optional<V> previous = std::move(_current.value);
        _current = std::move(next);
        const auto publication = ++_publications;
        didChange();
        if (_listeners.empty()) return;
        const Outcome now = _current;  // a listener may replace the stored one
        std::vector<quint64> ids;
        ids.reserve(_listeners.size());
        for (const auto& [id, listener] : _listeners) ids.push_back(id);
        for (auto id : ids) {
            // A listener that changed the value again already had the newer one delivered.
            if (publication != _publications) break;
            auto it = _listeners.find(id);
            if (it != _listeners.end()) deliver(it->second, previous, now);
        }
    }

    static void deliver(Listener listener, const std::optional<V>& previous, const Outcome& now) {
        if (now.error) {
            if (listener.onError) {
                mirtGuard([&] { listener.onError(now.error); }, QStringLiteral("provider listener"));
            }
        } else if (now.value && listener.onChange) {
            mirtGuard([&] { listener.onChange(previous, *now.value); },
                      QStringLiteral("provider listener"));
        }
    }

    Outcome _current;
    std::optional<Outcome> _pending;
    std::map<quint64, Listener> _listeners;
    quint64 _nextListener = 0;
    quint64 _publications = 0;
};

}  // namespace mirt::detail
