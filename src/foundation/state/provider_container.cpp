/*
 * Keeps a graph of cached provider values up to date inside one container. The first use of a
 * provider creates and mounts its element, and the watches made during the build become edges to
 * the elements it used. A change first pushes staleness down those edges: dirty for direct
 * dependents it concerns, check further on. ensureFresh() then works upstream and rebuilds only
 * where a value really changed. Listened or awaited elements are queued as roots and refreshed
 * when the outermost ChangeBatch ends; others wait for the next read. This shared state has no
 * locks, so it belongs to one thread.
 */
#include "foundation/state/provider_container.h"

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QThread>

#include <algorithm>
#include <unordered_set>

using mirt::detail::ChangeBatch;
using mirt::detail::ProviderElementBase;

// ---- ProviderBase ----

ProviderBase::ProviderBase(QString name, ProviderLifetime lifetime)
    : _name(std::move(name)), _debugName(_name), _lifetime(lifetime) {}

ProviderBase::~ProviderBase() = default;

// ---- Ref ----

std::shared_ptr<ProviderElementBase> Ref::self() const {
    auto element = _element.lock();
    // The generation ties a Ref to a single build. The first build's Ref carries 1; the first
    // rebuild raises the element to 2, so that old Ref throws here although the element itself
    // lives on.
    if (!element || element->isDisposed() || element->generation() != _generation) {
        throw MirtDisposedError(QStringLiteral("a provider's ref was used after its build ended"));
    }
    return element;
}

bool Ref::mounted() const {
    // Stays true while the element is merely stale: the generation moves when the rebuild starts,
    // not when the element is invalidated.
    auto element = _element.lock();
    return element && !element->isDisposed() && element->generation() == _generation;
}

void Ref::onDispose(std::function<void()> fn) const {
    self()->addDisposeCallback(std::move(fn));
}

CancelToken Ref::disposeToken() const {
    CancelToken token;
    onDispose([token]() mutable { token.cancel(QStringLiteral("disposed")); });
    return token;
}

void Ref::invalidate(const ProviderBase& provider) const {
    self()->container().invalidate(provider);
}

void Ref::invalidateSelf() const {
    // A stale ref belongs to a build that is already gone: nothing left to invalidate.
    if (!mounted()) return;
    self()->invalidate();
}

ProviderContainer& Ref::container() const {
    return self()->container();
}

// ---- ChangeBatch ----

ChangeBatch::ChangeBatch(ProviderContainer& container) : _container(container) {
    _container.beginBatch();
}

// Ending the outermost batch runs the queued rebuilds inside this destructor, where an escaping
// exception would terminate the program.
ChangeBatch::~ChangeBatch() {
    _container.endBatch();
}

// ---- ProviderElementBase ----

ProviderElementBase::ProviderElementBase(ProviderContainer& container,
                                         const ProviderBase& provider)
    : _container(container), _provider(provider) {}

ProviderElementBase::~ProviderElementBase() = default;

QString ProviderElementBase::describe() const {
    const auto& name = _provider.debugName();
    return name.isEmpty() ? QStringLiteral("an unnamed provider") : name;
}

// Builds directly because a new element starts out clean, so ensureFresh() would find nothing to
// do.
void ProviderElementBase::mount() {
    performBuild();
}

void ProviderElementBase::ensureFresh() {
    if (_disposed) throw MirtDisposedError(QStringLiteral("%1 was disposed").arg(describe()));
    // Reached when a build leads back to itself: A's build watches B, whose build watches A, and A
    // is still building.
    if (_building) {
        throw MirtError(QStringLiteral("%1 depends on itself").arg(describe()));
    }
    if (_staleness == Staleness::check) {
        // Only some dependency upstream changed: refresh the direct ones, in the order they were
        // watched, and rebuild only if one of them really changed for this element.
        std::vector<std::shared_ptr<ProviderElementBase>> targets;
        targets.reserve(_dependencies.size());
        for (const auto& edge : _dependencies) targets.push_back(edge.target->shared_from_this());
        for (const auto& target : targets) {
            try {
                // The answer comes back through _staleness, not a return value. If the target's
                // rebuild publishes a change that concerns this element, didChange() marks it
                // dirty during this call. If the new value equals the old one nothing is
                // published, so this element stays at check and becomes clean below without a
                // build.
                target->ensureFresh();
            } catch (...) {
                _staleness = Staleness::dirty;  // the rebuild reports what went wrong
            }
            if (_staleness == Staleness::dirty) break;
        }
        if (_staleness == Staleness::check) _staleness = Staleness::clean;
    }
    if (_staleness == Staleness::dirty) performBuild();
}

void ProviderElementBase::invalidate() {
    if (_disposed) return;
    // Without a batch the element could be queued as a root with nothing to start the flush; here
    // the flush runs as the batch leaves scope, unless an outer one is still open.
    ChangeBatch batch(_container);
    markStale(Staleness::dirty);
}

void ProviderElementBase::performBuild() {
    // User code run by the build may dispose the container and drop its pointer to this element,
    // so a local one keeps it alive until the method returns.
    auto keep = shared_from_this();
    ChangeBatch batch(_container);
    const bool first = !_mounted;
    std::vector<Edge> previous;
    // The old scope ends before the new build starts: its dispose callbacks have run and its Refs
    // are stale by the time build() gets a Ref with the new generation.
    if (!first) previous = endBuildScope();
    // Reset before the build, not after, so that an invalidation arriving while it runs is kept
    // and leads to another rebuild.
    _staleness = Staleness::clean;
    _building = true;
    build(Ref(weak_from_this(), _generation));
    _building = false;
    if (_disposed) return;  // the container went away during the build
    // Detached only now, so a dependency the new build watched again never looks unused.
    detach(std::move(previous));
    if (first) {
        _mounted = true;
        // Numbered after the build, so elements mounted by it come first: if A's first build
        // mounts B, B takes 1 and A takes 2, and flush() refreshes B before A.
        _order = _container.nextOrder();
    }
    commitBuild(first);
    if (first) {
        _container.notifyObservers(
            [this](ProviderObserver& o) { o.didAddProvider(_provider, _container); });
    }
    // Held back until now so that observers hear of a new provider before they hear that it
    // failed.
    auto failures = std::exchange(_failuresDuringBuild, {});
    for (auto& error : failures) {
        _container.notifyObservers(
            [&](ProviderObserver& o) { o.providerDidFail(_provider, error, _container); });
    }
    afterBuild();
    // A plain read mounts an element without a listener or dependent, so no later removal would
    // trigger the check. It runs on a later event loop turn, which leaves the caller time to
    // attach.
    if (first && isUnused()) scheduleDisposeCheck();
}

// Ends the current build's resources but hands its edges back, because the callers need different
// timing: performBuild() detaches them after the new build, dispose() at once.
std::vector<ProviderElementBase::Edge> ProviderElementBase::endBuildScope() {
    ++_generation;
    // The list is moved out first, since a callback is user code and may reach this element again
    // while the loop runs.
    auto callbacks = std::exchange(_disposeCallbacks, {});
    for (auto& fn : callbacks) mirtGuard(fn, QStringLiteral("provider onDispose"));
    auto subscriptions = std::exchange(_buildSubscriptions, {});
    subscriptions.clear();
    mirtGuard([this] { endBuildResources(); }, QStringLiteral("provider dispose"));
    return std::exchange(_dependencies, {});
}

void ProviderElementBase::detach(std::vector<Edge> edges) {
    for (const auto& edge : edges) {
        auto* target = edge.target;
        auto it = target->_dependents.find(this);
        if (it == target->_dependents.end()) continue;
        // Counts edges, not dependents: a build that watches the same target twice has a count of
        // 2, and the entry goes only when the second edge is detached.
        if (--it->second == 0) target->_dependents.erase(it);
        if (target->isUnused()) target->scheduleDisposeCheck();
    }
}

void ProviderElementBase::dispose() {
    if (_disposed) return;
    auto keep = shared_from_this();
    // Set before any callback runs, so a nested dispose() returns at once and Refs already count
    // as unmounted.
    _disposed = true;
    detach(endBuildScope());
    clearListeners();
    _dependents.clear();
    mirtGuard([this] { didDispose(); }, QStringLiteral("provider dispose"));
    _container.notifyObservers(
        [this](ProviderObserver& o) { o.didDisposeProvider(_provider, _container); });
}

void ProviderElementBase::addDependency(ProviderElementBase& target,
                                        std::function<bool()> changed) {
    // The edge and the target's count must change together, as detach() takes one off the count
    // for each edge.
    _dependencies.push_back(Edge{&target, std::move(changed)});
    ++target._dependents[this];
}

void ProviderElementBase::addDisposeCallback(std::function<void()> fn) {
    _disposeCallbacks.push_back(std::move(fn));
}

void ProviderElementBase::addBuildSubscription(Subscription subscription) {
    _buildSubscriptions.push_back(std::move(subscription));
}

void ProviderElementBase::scheduleDisposeCheck() {
    _container.scheduleDisposeCheck(*this);
}

void ProviderElementBase::didChange() {
    // Copied first: the selectors asked below are user code.
    std::vector<ProviderElementBase*> dependents;
    dependents.reserve(_dependents.size());
    for (const auto& [dependent, edges] : _dependents) dependents.push_back(dependent);
    std::vector<ProviderElementBase*> concerned;
    for (auto* dependent : dependents) {
        // The new value is already stored at this point, so selectors compare it with what they
        // selected last. With a selector testing value > 10, a change from 12 to 15 gives true
        // both times and the dependent is not marked.
        if (dependent->edgeReportsChange(this)) concerned.push_back(dependent);
    }
    for (auto* dependent : concerned) dependent->markStale(Staleness::dirty);
    _container.notifyObservers(
        [this](ProviderObserver& o) { o.didUpdateProvider(_provider, _container); });
}

void ProviderElementBase::reportFailure(std::exception_ptr error) {
    if (_building) {
        _failuresDuringBuild.push_back(std::move(error));
        return;
    }
    _container.notifyObservers(
        [&](ProviderObserver& o) { o.providerDidFail(_provider, error, _container); });
}

bool ProviderElementBase::edgeReportsChange(const ProviderElementBase* target) const {
    // One target may have several edges, so a selector that sees no change does not settle it; a
    // single edge that reports one is enough.
    for (const auto& edge : _dependencies) {
        if (edge.target != target) continue;
        if (!edge.changed || edge.changed()) return true;
    }
    return false;
}

void ProviderElementBase::markStale(Staleness level) {
    // Relies on the enum order clean, check, dirty: a level can only rise here. In a diamond, the
    // element reached by a second path is already at check and returns at once.
    if (_disposed || _staleness >= level) return;
    const bool wasClean = _staleness == Staleness::clean;
    _staleness = level;
    if (isObserved()) _container.addRoot(*this);
    // Going from check to dirty stops here, since the dependents were marked when this element
    // left clean.
    if (!wasClean) return;
    std::vector<ProviderElementBase*> dependents;
    dependents.reserve(_dependents.size());
    for (const auto& [dependent, edges] : _dependents) dependents.push_back(dependent);
    for (auto* dependent : dependents) dependent->markStale(Staleness::check);
}

// ---- ProviderContainer ----

ProviderContainer::ProviderContainer(std::vector<ProviderOverride> overrides,
                                     std::vector<std::shared_ptr<ProviderObserver>> observers)
    : _self(this)
    , _observers(std::move(observers))
    , _poster(std::make_unique<QObject>())
    , _thread(QThread::currentThread()) {
    // When two overrides name the same target, the later one in the list wins.
    for (auto& o : overrides) _overrides.insert_or_assign(o.target(), o.factory());
    // notifyObservers() dereferences each entry without a null test.
    std::erase(_observers, nullptr);
}

ProviderContainer::~ProviderContainer() {
    dispose();
}

std::shared_ptr<ProviderElementBase> ProviderContainer::elementOf(const ProviderBase& provider) {
    Q_ASSERT_X(QThread::currentThread() == _thread, "ProviderContainer",
               "used from a thread other than its own");
    if (_disposed) throw MirtDisposedError(QStringLiteral("the provider container was disposed"));
    if (auto it = _elements.find(&provider); it != _elements.end()) return it->second;

    std::shared_ptr<ProviderElementBase> element;
    // An override for this very provider goes before one for its family, and the provider's own
    // recipe comes last.
    if (auto it = _overrides.find(&provider); it != _overrides.end()) {
        element = it->second(provider, *this);
    } else if (auto fit = provider.family() ? _overrides.find(provider.family()) : _overrides.end();
               fit != _overrides.end()) {
        element = fit->second(provider, *this);
    } else {
        element = provider.createElement(*this);
    }
    // Registered before the first build, so a build that reaches back to it meets the
    // cycle check instead of creating a second element.
    _elements.emplace(&provider, element);
    element->mount();
    return element;
}

void ProviderContainer::invalidate(const ProviderBase& provider) {
    // Looks the element up directly instead of through elementOf(), so invalidating a provider
    // that was never used does not build it.
    if (auto it = _elements.find(&provider); it != _elements.end()) it->second->invalidate();
}

bool ProviderContainer::exists(const ProviderBase& provider) const {
    return _elements.contains(&provider);
}

void ProviderContainer::endBatch() {
    if (--_batchDepth == 0) flush();
}

void ProviderContainer::addRoot(Element& element) {
    if (element._queuedAsRoot) return;
    element._queuedAsRoot = true;
    // Held weakly, so waiting in the queue does not keep an element alive.
    _roots.push_back(element.weak_from_this());
}

void ProviderContainer::flush() {
    if (_flushing || _disposed) return;
    _flushing = true;
    // Holding the depth at 1 or more means a batch inside a rebuild goes from 1 to 2 and back,
    // never to 0. The roots it adds are picked up by this loop.
    ++_batchDepth;  // changes made by the rebuilds below join this flush
    while (!_roots.empty()) {
        // Searched anew each round because rebuilds can add roots. With orders 5 and 2 queued, 2
        // goes first, so 5 sees its result and need not build twice. Expired entries sort before
        // live ones and are dropped.
        auto next = std::min_element(_roots.begin(), _roots.end(), [](const auto& a, const auto& b) {
            auto ea = a.lock();
            auto eb = b.lock();
            if (!ea || !eb) return !ea && eb;
            return ea->order() < eb->order();
        });
        auto element = next->lock();
        _roots.erase(next);
        if (!element) continue;
        // Cleared before the refresh, so a change during the element's own rebuild can queue it
        // again.
        element->_queuedAsRoot = false;
        // An element that lost its last listener while queued stays stale and is rebuilt by the
        // next read.
        if (element->isDisposed() || !element->isObserved()) continue;
        // No caller waits for this result; catching here lets the remaining roots refresh and the
        // two flags below be restored.
        try {
            element->ensureFresh();
        } catch (...) {
            mirtReportUncaught(std::current_exception(), QStringLiteral("provider rebuild"));
        }
    }
    --_batchDepth;
    _flushing = false;
}

void ProviderContainer::scheduleDisposeCheck(Element& element) {
    if (_disposed || element.isDisposed()) return;
    if (element.provider().lifetime() != ProviderLifetime::autoDispose) return;
    if (element._queuedForDisposeCheck) return;
    element._queuedForDisposeCheck = true;
    _disposeCandidates.push_back(element.weak_from_this());
    if (_disposePosted) return;
    _disposePosted = true;
    // One posted call serves all candidates queued before it runs. With _poster as its context, Qt
    // drops the call if the container is destroyed first, so the captured this is not used
    // afterwards.
    QMetaObject::invokeMethod(_poster.get(), [this] { runDisposeChecks(); }, Qt::QueuedConnection);
}

void ProviderContainer::runDisposeChecks() {
    // Checked now rather than when scheduled: a rebuild may have watched the element again.
    while (!_disposeCandidates.empty() && !_disposed) {
        auto element = _disposeCandidates.front().lock();
        _disposeCandidates.pop_front();
        if (!element) continue;
        element->_queuedForDisposeCheck = false;
        if (element->isDisposed() || element->isBuilding() || !element->isUnused()) continue;
        // Disposing may leave its own dependencies unused; they join this loop.
        element->dispose();
        // dispose() runs user code that may have emptied or changed the map, so the entry is
        // looked up again and erased only if it still holds this element.
        if (auto it = _elements.find(&element->provider());
            it != _elements.end() && it->second == element) {
            _elements.erase(it);
        }
    }
    // Cleared after the loop, so candidates added while it runs do not post a second call.
    _disposePosted = false;
}

void ProviderContainer::notifyObservers(const std::function<void(ProviderObserver&)>& fn) {
    for (const auto& observer : _observers) {
        mirtGuard([&] { fn(*observer); }, QStringLiteral("provider observer"));
    }
}

std::vector<std::shared_ptr<ProviderElementBase>> ProviderContainer::disposalOrder() const {
    std::vector<std::shared_ptr<Element>> byOrder;
    byOrder.reserve(_elements.size());
    for (const auto& [provider, element] : _elements) byOrder.push_back(element);
    // Mount order alone is not enough. Say A mounted as 1, B as 2, and a rebuild of A then watched
    // B: visiting A puts B first, giving B, A, and the reversal disposes A before B.
    std::sort(byOrder.begin(), byOrder.end(),
              [](const auto& a, const auto& b) { return a->order() < b->order(); });
    // Dependencies before dependents (a rebuild can watch an element mounted later), then
    // reversed: whoever uses an element is disposed before it.
    std::vector<std::shared_ptr<Element>> result;
    result.reserve(byOrder.size());
    std::unordered_set<const Element*> visited;
    std::function<void(const std::shared_ptr<Element>&)> visit =
        [&](const std::shared_ptr<Element>& element) {
            // An element reachable by several paths is placed once, at its first visit.
            if (!visited.insert(element.get()).second) return;
            for (const auto& edge : element->_dependencies) {
                visit(edge.target->shared_from_this());
            }
            result.push_back(element);
        };
    for (const auto& element : byOrder) visit(element);
    std::reverse(result.begin(), result.end());
    return result;
}

void ProviderContainer::dispose() {
    if (_disposed) return;
    // Set first, so callbacks run by the disposal below cannot create elements, start a flush or
    // queue dispose checks.
    _disposed = true;
    _self.end();
    _roots.clear();
    _disposeCandidates.clear();
    for (const auto& element : disposalOrder()) element->dispose();
    // Elements are released only after each one is disposed, because detach() follows plain
    // pointers to their dependencies.
    _elements.clear();
}
