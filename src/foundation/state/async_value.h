#pragma once

#include "foundation/errors/mirt_error.h"

#include <concepts>
#include <exception>
#include <optional>
#include <utility>

// The state of a value that arrives later: loading, data or error. A loading or error value may
// still carry the data of the previous result, so a reload can keep showing it.
template <class T>
class AsyncValue {
public:
    AsyncValue() = default;  // loading

    static AsyncValue loading() { return AsyncValue(); }
    static AsyncValue data(T value) {
        AsyncValue v;
        v._kind = Kind::data;
        v._value.emplace(std::move(value));
        return v;
    }
    static AsyncValue error(std::exception_ptr error) {
        AsyncValue v;
        v._kind = Kind::error;
        v._error = std::move(error);
        return v;
    }

    bool isLoading() const { return _kind == Kind::loading; }
    bool hasValue() const { return _value.has_value(); }
    bool hasError() const { return _kind == Kind::error; }
    // Loading again while the previous data is still shown.
    bool isRefreshing() const { return isLoading() && hasValue(); }

    // The data, also the previous data kept by a loading or error value.
    std::optional<T> valueOrNull() const { return _value; }

    // The data; throws the error when failed, or MirtError when still loading without data.
    const T& value() const& {
        throwUnlessValue();
        return *_value;
    }
    T value() && {
        throwUnlessValue();
        return std::move(*_value);
    }

    std::exception_ptr error() const { return _error; }

    // This value, keeping previous's data when this one is loading or failed and has none.
    AsyncValue withPrevious(const AsyncValue& previous) const {
        if (_kind == Kind::data || _value || !previous._value) return *this;
        AsyncValue v = *this;
        v._value = previous._value;
        return v;
    }

    // Without a way to compare T, two values holding data never count as equal, so a change is
    // never missed.
    bool operator==(const AsyncValue& other) const {
        if (_kind != other._kind || _error != other._error) return false;
        if (_value.has_value() != other._value.has_value()) return false;
        if (!_value) return true;
        if constexpr (std::equality_comparable<T>) {
            return *_value == *other._value;
        } else {
            return false;
        }
    }

private:
    enum class Kind { loading, data, error };

    void throwUnlessValue() const {
        if (_kind == Kind::error) std::rethrow_exception(_error);
        if (!_value) throw MirtError(QStringLiteral("the value is still loading"));
    }

    Kind _kind = Kind::loading;
    std::optional<T> _value;
    std::exception_ptr _error;
};
