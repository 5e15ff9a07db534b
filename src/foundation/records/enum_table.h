#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>

#include <concepts>
#include <optional>
#include <span>
#include <string_view>

// One value of an enum with its wire text and (when different) its name in diagnostics.
template <class E>
struct MirtEnumEntry {
    E value;
    std::u16string_view wire;
    std::u16string_view name = {};  // empty: same as wire

    constexpr std::u16string_view displayName() const { return name.empty() ? wire : name; }
};

template <class E>
struct MirtEnumInfo {
    std::u16string_view typeName;
    std::span<const MirtEnumEntry<E>> entries;
};

// An enum takes part by declaring, next to itself, a function found by argument lookup:
//   constexpr MirtEnumInfo<MirtRoomType> mirtEnumInfo(MirtRoomType) { return {u"MirtRoomType", kTable}; }
template <class E>
concept MirtEnum = std::is_enum_v<E> && requires(E e) {
    { mirtEnumInfo(e) } -> std::same_as<MirtEnumInfo<E>>;
};

template <MirtEnum E>
QString mirtWireText(E value) {
    for (const auto& entry : mirtEnumInfo(E{}).entries) {
        if (entry.value == value) {
            return QString::fromUtf16(entry.wire.data(), static_cast<qsizetype>(entry.wire.size()));
        }
    }
    return {};
}

// Exact, case-sensitive match in declaration order; none for anything else.
template <MirtEnum E>
std::optional<E> mirtEnumFromWire(QStringView text) {
    for (const auto& entry : mirtEnumInfo(E{}).entries) {
        if (QStringView(entry.wire.data(), static_cast<qsizetype>(entry.wire.size())) == text) {
            return entry.value;
        }
    }
    return std::nullopt;
}

// The value's own name, e.g. "taskCard".
template <MirtEnum E>
QString mirtEnumName(E value) {
    for (const auto& entry : mirtEnumInfo(E{}).entries) {
        if (entry.value == value) {
            const auto n = entry.displayName();
            return QString::fromUtf16(n.data(), static_cast<qsizetype>(n.size()));
        }
    }
    return QStringLiteral("?");
}

// The diagnostic form "Enum.value".
template <MirtEnum E>
QString mirtEnumPrint(E value) {
    const auto type = mirtEnumInfo(E{}).typeName;
    return QString::fromUtf16(type.data(), static_cast<qsizetype>(type.size())) + u'.' +
           mirtEnumName(value);
}
