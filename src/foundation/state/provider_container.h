#pragma once

#include "foundation/async/cancel_token.h"
#include "foundation/state/container_handle.h"
#include "foundation/state/provider_element_base.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

class QObject;
class QThread;

// keepAlive: lives until the container is disposed. autoDispose: disposed on a later turn of
// the event loop once nothing listens to it or watches it.
enum class ProviderLifetime { keepAlive, autoDispose };

// A recipe for one value; each container builds its own element from it. Providers are usually
// `inline const` globals, and their identity is their address.
class ProviderBase {
public:
    virtual ~ProviderBase();
    ProviderBase(const ProviderBase&) = delete;
    ProviderBase& operator=(const ProviderBase&) = delete;

    // May be empty.
    const QString& name() const { return _name; }
    // The name, or "name(argument)" for a member of a family.
    const QString& debugName() const { return _debugName; }
    ProviderLifetime lifetime() const { return _lifetime; }
    // The family this provider was made by, or null.
    const void* family() const { return _family; }

protected:
    ProviderBase(QString name, ProviderLifetime lifetime);

private:
    friend class ProviderContainer;
    template <class K, class P>
    friend class ProviderFamily;

    virtual std::shared_ptr<mirt::detail::ProviderElementBase> createElement(
        ProviderContainer& container) const = 0;

    QString _name;
    QString _debugName;
    ProviderLifetime _lifetime;
    const void* _family = nullptr;
};

// Replaces how a provider (or every member of a family) is built inside one container.
// Made by the providers' overrideWith/overrideWithValue.
class ProviderOverride {
public:
    using Factory = std::function<std::shared_ptr<mirt::detail::ProviderElementBase>(
        const ProviderBase& provider, ProviderContainer& container)>;

    ProviderOverride(const void* target, Factory factory)
        : _target(target), _factory(std::move(factory)) {}

    const void* target() const { return _target; }
    const Factory& factory() const { return _factory; }

private:
    const void* _target;
    Factory _factory;
};

// Hears the life of every element of a container, e.g. to log or report failures.
class ProviderObserver {
public:
    virtual ~ProviderObserver() = default;
    virtual void didAddProvider(const ProviderBase&, ProviderContainer&) {}
    virtual void didUpdateProvider(const ProviderBase&, ProviderContainer&) {}
    virtual void didDisposeProvider(const ProviderBase&, ProviderContainer&) {}
    // A build threw, a future failed or a stream sent an error.
    virtual void providerDidFail(const ProviderBase&, std::exception_ptr, ProviderContainer&) {}
};

// The handle a provider's build gets to its own element. Cheap to copy and safe to keep in a
// coroutine: once the element is rebuilt or disposed the Ref is stale, mounted() turns false,
// and every other call throws MirtDisposedError (invalidateSelf() does nothing).
class Ref {
public:
    // The value, rebuilding this element whenever it changes.
    template <class P>
    typename P::Value watch(const P& provider) const;
    // selector(value), rebuilding this element only when that result changes.
    template <class P, class Selector>
    auto watch(const P& provider, Selector selector) const
        -> std::remove_cvref_t<std::invoke_result_t<Selector&, const typename P::Value&>>;
    // The value, without depending on it.
    template <class P>
    typename P::Value read(const P& provider) const;
    // Calls fn on each change of provider until this element rebuilds or is disposed.
    template <class P>
    void listen(const P& provider, ProviderListener<typename P::Value> fn,
                bool fireImmediately = false, ProviderErrorListener onError = {}) const;
    template <class P>
    std::shared_ptr<typename P::Notifier> notifier(const P& provider) const;
    // The result of the provider's current build; this element rebuilds when it starts another.
    template <class P>
    QCoro::Task<typename P::Data> future(const P& provider) const;

    // fn runs before the next rebuild or at dispose, in registration order.
    void onDispose(std::function<void()> fn) const;
    // A token cancelled before the next rebuild or at dispose: for the requests the build starts.
    CancelToken disposeToken() const;
    void invalidate(const ProviderBase& provider) const;
    void invalidateSelf() const;
    ProviderContainer& container() const;
    bool mounted() const;

private:
    friend class mirt::detail::ProviderElementBase;
    Ref(std::weak_ptr<mirt::detail::ProviderElementBase> element, quint64 generation)
        : _element(std::move(element)), _generation(generation) {}
    std::shared_ptr<mirt::detail::ProviderElementBase> self() const;

    std::weak_ptr<mirt::detail::ProviderElementBase> _element;
    quint64 _generation;
};


// Owns the elements of the providers used through it. Everything runs on the thread that
// created it. Changes propagate synchronously: listeners hear a change at once, and stale
// listened elements rebuild, in mount order, when the outermost change is complete.
class ProviderContainer {
public:
    explicit ProviderContainer(std::vector<ProviderOverride> overrides = {},
                               std::vector<std::shared_ptr<ProviderObserver>> observers = {});
    ~ProviderContainer();
    ProviderContainer(const ProviderContainer&) = delete;
    ProviderContainer& operator=(const ProviderContainer&) = delete;

    // The value; rethrows the error of a failed build. Throws MirtDisposedError after dispose().
    template <class P>
    typename P::Value read(const P& provider);
    // fn(previous, next) on each change; onError on each failure. Keeps the provider alive.
    template <class P>
    [[nodiscard]] Subscription listen(const P& provider, ProviderListener<typename P::Value> fn,
                                      bool fireImmediately = false,
                                      ProviderErrorListener onError = {});
    template <class P>
    std::shared_ptr<typename P::Notifier> notifier(const P& provider);
    // Completes with the result of the provider's latest build; throws MirtDisposedError when
    // the provider is disposed first.
    template <class P>
    QCoro::Task<typename P::Data> future(const P& provider);

    void invalidate(const ProviderBase& provider);
    bool exists(const ProviderBase& provider) const;
    // A handle that the container clears when it is disposed.
    ProviderContainerHandle handle() const { return _self.handle(); }
    // Disposes every element, dependents before their dependencies. Also done by the destructor.
    void dispose();
    bool isDisposed() const { return _disposed; }

private:
    friend class Ref;
    friend class mirt::detail::ProviderElementBase;
    friend class mirt::detail::ChangeBatch;
    using Element = mirt::detail::ProviderElementBase;

    std::shared_ptr<Element> elementOf(const ProviderBase& provider);
    template <class P>
    std::shared_ptr<typename P::Element> elementFor(const P& provider) {
        return std::static_pointer_cast<typename P::Element>(elementOf(provider));
    }

    void beginBatch() { ++_batchDepth; }
    void endBatch();
    void addRoot(Element& element);
    void flush();
    void scheduleDisposeCheck(Element& element);
    void runDisposeChecks();
    quint64 nextOrder() { return ++_lastOrder; }
    void notifyObservers(const std::function<void(ProviderObserver&)>& fn);
    std::vector<std::shared_ptr<Element>> disposalOrder() const;

    MirtHandleSlot<ProviderContainer> _self;  // what handles see; ended once disposal starts
    std::unordered_map<const void*, ProviderOverride::Factory> _overrides;
    std::vector<std::shared_ptr<ProviderObserver>> _observers;
    std::unordered_map<const ProviderBase*, std::shared_ptr<Element>> _elements;
    std::unique_ptr<QObject> _poster;  // target of the posted auto-dispose checks
    QThread* _thread;
    std::vector<std::weak_ptr<Element>> _roots;
    std::deque<std::weak_ptr<Element>> _disposeCandidates;
    quint64 _lastOrder = 0;
    int _batchDepth = 0;
    bool _flushing = false;
    bool _disposePosted = false;
    bool _disposed = false;
};

// ---- Ref ----

template <class P>
typename P::Value Ref::watch(const P& provider) const {
    auto me = self();
    auto element = me->container().elementFor(provider);
    element->ensureFresh();
    // Depend even on a failed provider, so that its recovery rebuilds this element.
    me->addDependency(*element, {});
    return element->valueOrThrow();
}

template <class P, class Selector>
auto Ref::watch(const P& provider, Selector selector) const
    -> std::remove_cvref_t<std::invoke_result_t<Selector&, const typename P::Value&>> {
    using R = std::remove_cvref_t<std::invoke_result_t<Selector&, const typename P::Value&>>;
    static_assert(std::equality_comparable<R>, "a selector must return a comparable value");
    auto me = self();
    auto element = me->container().elementFor(provider);
    element->ensureFresh();
    if (element->error()) {
        me->addDependency(*element, {});
        std::rethrow_exception(element->error());
    }
    R selected = selector(element->valueOrThrow());
    me->addDependency(*element, element->selectionFilter(std::move(selector), selected));
    return selected;
}

template <class P>
typename P::Value Ref::read(const P& provider) const {
    return self()->container().read(provider);
}

template <class P>
void Ref::listen(const P& provider, ProviderListener<typename P::Value> fn, bool fireImmediately,
                 ProviderErrorListener onError) const {
    auto me = self();
    me->addBuildSubscription(
        me->container().listen(provider, std::move(fn), fireImmediately, std::move(onError)));
}

template <class P>
std::shared_ptr<typename P::Notifier> Ref::notifier(const P& provider) const {
    return self()->container().notifier(provider);
}

template <class P>
QCoro::Task<typename P::Data> Ref::future(const P& provider) const {
    auto me = self();
    auto element = me->container().elementFor(provider);
    element->ensureFresh();
    me->addDependency(*element, element->restartFilter());
    return element->future();
}

// ---- ProviderContainer ----

template <class P>
typename P::Value ProviderContainer::read(const P& provider) {
    auto element = elementFor(provider);
    element->ensureFresh();
    return element->valueOrThrow();
}

template <class P>
Subscription ProviderContainer::listen(const P& provider, ProviderListener<typename P::Value> fn,
                                       bool fireImmediately, ProviderErrorListener onError) {
    auto element = elementFor(provider);
    element->ensureFresh();
    const auto id = element->addListener(std::move(fn), std::move(onError));
    if (fireImmediately) element->fireCurrent(id);
    std::weak_ptr<typename P::Element> weak = element;
    return Subscription([weak, id] {
        if (auto e = weak.lock()) e->removeListener(id);
    });
}

template <class P>
std::shared_ptr<typename P::Notifier> ProviderContainer::notifier(const P& provider) {
    auto element = elementFor(provider);
    element->ensureFresh();
    return element->notifier();
}

template <class P>
QCoro::Task<typename P::Data> ProviderContainer::future(const P& provider) {
    auto element = elementFor(provider);
    element->ensureFresh();
    return element->future();
}
