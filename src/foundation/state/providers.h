#pragma once

#include "foundation/state/provider_kind_elements.h"

#include <QtCore/QDebug>
#include <QtCore/QHashFunctions>

#include <concepts>
#include <unordered_map>

namespace mirt::detail {

// What every provider kind shares: its build function, the override that replaces it and the
// element it makes. Element is built from (container, provider, create).
template <class ElementT, class CreatedT>
class ProviderKind : public ProviderBase {
public:
    using Created = CreatedT;
    using Create = std::function<CreatedT(Ref)>;
    using Element = ElementT;

    ProviderKind(QString name, Create create,
                 ProviderLifetime lifetime = ProviderLifetime::keepAlive)
        : ProviderBase(std::move(name), lifetime), _create(std::move(create)) {}

    ProviderOverride overrideWith(Create create) const {
        return ProviderOverride(this, [create = std::move(create)](const ProviderBase& p,
                                                                   ProviderContainer& c) {
            return makeElement(p, c, create);
        });
    }

    static std::shared_ptr<ProviderElementBase> makeElement(const ProviderBase& provider,
                                                            ProviderContainer& container,
                                                            Create create) {
        return std::make_shared<Element>(container, provider, std::move(create));
    }

private:
    std::shared_ptr<ProviderElementBase> createElement(
        ProviderContainer& container) const override {
        return makeElement(*this, container, _create);
    }

    Create _create;
};

// The kinds whose value is an AsyncValue<T>: they can also be fixed to one such state.
template <class ElementT, class CreatedT, class T>
class AsyncProviderKind : public ProviderKind<ElementT, CreatedT> {
public:
    using ProviderKind<ElementT, CreatedT>::ProviderKind;

    // A fixed state; future() completes with its data or error (never while it is loading).
    ProviderOverride overrideWithValue(AsyncValue<T> value) const {
        return ProviderOverride(
            this, [value = std::move(value)](const ProviderBase& p, ProviderContainer& c) {
                return std::make_shared<ElementT>(c, p, value);
            });
    }
};

}  // namespace mirt::detail

// A value computed from other providers: T create(Ref).
template <class T>
class Provider final : public mirt::detail::ProviderKind<mirt::detail::ComputedElement<T>, T> {
public:
    using Value = T;
    using mirt::detail::ProviderKind<mirt::detail::ComputedElement<T>, T>::ProviderKind;

    ProviderOverride overrideWithValue(T value) const {
        return this->overrideWith([value = std::move(value)](Ref) { return value; });
    }
};

// The result of a task, as AsyncValue<T>: QCoro::Task<T> create(Ref).
template <class T>
class FutureProvider final
    : public mirt::detail::AsyncProviderKind<mirt::detail::FutureElement<T>, QCoro::Task<T>, T> {
public:
    using Data = T;
    using Value = AsyncValue<T>;
    using mirt::detail::AsyncProviderKind<mirt::detail::FutureElement<T>, QCoro::Task<T>,
                                          T>::AsyncProviderKind;
};

// The latest event of a stream, as AsyncValue<T>: Stream<T> create(Ref).
template <class T>
class StreamProvider final
    : public mirt::detail::AsyncProviderKind<mirt::detail::StreamElement<T>, Stream<T>, T> {
public:
    using Value = AsyncValue<T>;
    using mirt::detail::AsyncProviderKind<mirt::detail::StreamElement<T>, Stream<T>,
                                          T>::AsyncProviderKind;
};

// The state of a StateNotifier the build makes: std::shared_ptr<N> create(Ref). The element
// disposes the notifier when it rebuilds or is disposed.
template <class N>
class NotifierProvider final
    : public mirt::detail::ProviderKind<mirt::detail::NotifierElement<N>, std::shared_ptr<N>> {
public:
    using Notifier = N;
    using Value = mirt::detail::NotifierStateOf<N>;
    using mirt::detail::ProviderKind<mirt::detail::NotifierElement<N>,
                                     std::shared_ptr<N>>::ProviderKind;
    static_assert(std::derived_from<N, StateNotifier<Value>>,
                  "a NotifierProvider's notifier derives from StateNotifier");
};

// How a family prints its argument in a member's debug name. Overload it for your key types.
inline QString mirtDebugText(const QString& text) {
    return text;
}
template <std::integral I>
QString mirtDebugText(const I& number) {
    if constexpr (std::same_as<I, bool>) {
        return number ? QStringLiteral("true") : QStringLiteral("false");
    } else {
        return QString::number(number);
    }
}
template <class K>
QString mirtDebugText(const K& key) {
    if constexpr (std::is_enum_v<K>) {
        return QString::number(static_cast<std::underlying_type_t<K>>(key));
    } else if constexpr (requires(QDebug debug, const K& k) { debug << k; }) {
        QString text;
        QDebug(&text).noquote().nospace() << key;
        return text;
    } else {
        return QStringLiteral("?");
    }
}

// One provider per argument: family(key) returns the same provider object for equal keys, so
// every container shares its elements by key. Needs qHash(K) and ==.
template <class K, class P>
class ProviderFamily {
public:
    using Create = std::function<typename P::Created(Ref, K)>;

    ProviderFamily(QString name, Create create,
                   ProviderLifetime lifetime = ProviderLifetime::keepAlive)
        : _name(std::move(name)), _create(std::move(create)), _lifetime(lifetime) {}
    ProviderFamily(const ProviderFamily&) = delete;
    ProviderFamily& operator=(const ProviderFamily&) = delete;

    const P& operator()(const K& key) const {
        if (auto it = _members.find(key); it != _members.end()) return *it->second;
        auto member = std::make_unique<P>(
            _name, [create = _create, key](Ref ref) { return create(std::move(ref), key); },
            _lifetime);
        ProviderBase& base = *member;
        base._family = this;
        base._debugName = _name + u'(' + mirtDebugText(key) + u')';
        const P& result = *member;
        _keys.emplace(&base, key);
        _members.emplace(key, std::move(member));
        return result;
    }

    // Builds every member with create(ref, key) inside the container that gets this override.
    ProviderOverride overrideWith(Create create) const {
        return ProviderOverride(this, [this, create = std::move(create)](
                                          const ProviderBase& member, ProviderContainer& c) {
            const K key = _keys.at(&member);
            return P::makeElement(member, c, [create, key](Ref ref) {
                return create(std::move(ref), key);
            });
        });
    }

    const QString& name() const { return _name; }
    ProviderLifetime lifetime() const { return _lifetime; }

private:
    struct Hasher {
        size_t operator()(const K& key) const { return static_cast<size_t>(qHash(key)); }
    };

    QString _name;
    Create _create;
    ProviderLifetime _lifetime;
    // Members are made on first use by const globals, hence mutable; UI thread only.
    mutable std::unordered_map<K, std::unique_ptr<P>, Hasher> _members;
    mutable std::unordered_map<const ProviderBase*, K> _keys;
};
