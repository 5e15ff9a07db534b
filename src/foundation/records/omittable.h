#pragma once

#include <optional>
#include <utility>

// The "leave unchanged" wish of a request body field: the key is not sent at all.
struct MirtOmitMarker {
    constexpr bool operator==(const MirtOmitMarker&) const = default;
};
inline constexpr MirtOmitMarker mirtOmit{};

// A request body field with three states: omitted (key not sent), null (clear) or a value.
template <class T>
class MirtOmittable {
public:
    constexpr MirtOmittable() = default;  // omitted
    constexpr MirtOmittable(MirtOmitMarker) {}
    constexpr MirtOmittable(std::nullopt_t) : _omitted(false) {}
    constexpr MirtOmittable(std::nullptr_t) : _omitted(false) {}
    template <class U>
        requires std::constructible_from<T, U&&> &&
                 (!std::same_as<std::remove_cvref_t<U>, MirtOmittable>) &&
                 (!std::same_as<std::remove_cvref_t<U>, MirtOmitMarker>) &&
                 (!std::same_as<std::remove_cvref_t<U>, std::nullopt_t>) &&
                 (!std::same_as<std::remove_cvref_t<U>, std::nullptr_t>)
    MirtOmittable(U&& value) : _omitted(false), _value(std::forward<U>(value)) {}
    MirtOmittable(std::optional<T> value) : _omitted(false), _value(std::move(value)) {}

    bool isOmitted() const { return _omitted; }
    bool isNull() const { return !_omitted && !_value; }
    bool hasValue() const { return _value.has_value(); }
    const T& value() const { return *_value; }
    const std::optional<T>& optional() const { return _value; }

private:
    bool _omitted = true;
    std::optional<T> _value;
};
