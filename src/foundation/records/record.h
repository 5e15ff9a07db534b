#pragma once

// Records: plain structs whose fields are declared once, from which JSON reading and writing,
// the diagnostic print and the hash follow. Reading is strict by default:
//   - a required field that is absent, null or of the wrong JSON type fails the read;
//   - any other field keeps its construction default when absent or null, but a present value
//     of the wrong JSON type still fails;
//   - integers accept any JSON number and cut a fraction toward zero (out of range fails);
//   - texts only strings, flags only booleans, lists only arrays, nested records only objects;
//   - enums match their wire texts exactly; unknown texts fail unless the field says otherwise.
// Hand-written readers and writers plug into a field for the tolerant cases.
//
// Declaring a record:
//   struct MirtRoomOfficial {
//       QString org;
//       static auto mirtRecord() {
//           return mirt::record(u"MirtRoomOfficial", mirt::field(u"org", &MirtRoomOfficial::org));
//       }
//       MIRT_RECORD(MirtRoomOfficial)
//   };

#include "foundation/records/enum_table.h"
#include "foundation/records/json_error.h"
#include "foundation/records/json_text.h"
#include "foundation/records/json_writer.h"

#include <QtCore/QCborArray>
#include <QtCore/QCborMap>
#include <QtCore/QCborValue>
#include <QtCore/QHashFunctions>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace mirt {

template <class R, class M>
struct FieldSpec {
    using Record = R;
    using Member = M;

    std::u16string_view key;
    M R::*member;
    bool required = false;
    // What an enum text that names no value (or a value that is no text) reads as.
    M (*fallback)() = nullptr;
    bool unknownReadsNone = false;
    // Hand-written reader: receives the raw value (Undefined when the key is absent).
    M (*reader)(const QJsonValue&) = nullptr;
    // Hand-written writer: an Undefined result leaves the key out.
    QCborValue (*writer)(const M&) = nullptr;

    constexpr FieldSpec asRequired() const {
        auto f = *this;
        f.required = true;
        return f;
    }
    template <auto V>
    constexpr FieldSpec orElse() const {
        auto f = *this;
        f.fallback = []() -> M { return M(V); };
        return f;
    }
    constexpr FieldSpec orNone() const {
        auto f = *this;
        f.unknownReadsNone = true;
        return f;
    }
    constexpr FieldSpec readWith(M (*fn)(const QJsonValue&)) const {
        auto f = *this;
        f.reader = fn;
        return f;
    }
    constexpr FieldSpec writeWith(QCborValue (*fn)(const M&)) const {
        auto f = *this;
        f.writer = fn;
        return f;
    }

    QStringView keyView() const { return QStringView(key.data(), static_cast<qsizetype>(key.size())); }
};

template <class... F>
struct RecordSpec {
    std::u16string_view name;
    std::tuple<F...> fields;

    QString nameText() const {
        return QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size()));
    }
};

template <class R, class M>
constexpr FieldSpec<R, M> field(std::u16string_view key, M R::*member) {
    return FieldSpec<R, M>{key, member};
}
template <class R, class M>
constexpr FieldSpec<R, M> required(std::u16string_view key, M R::*member) {
    return FieldSpec<R, M>{key, member}.asRequired();
}
template <class... F>
constexpr RecordSpec<F...> record(std::u16string_view name, F... fields) {
    return RecordSpec<F...>{name, std::tuple<F...>(fields...)};
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<QList<T>> : std::true_type {};

}  // namespace mirt

template <class R>
concept MirtRecord = requires { R::mirtRecord(); };

// A hand-written value type (a closed family, a record with its own print form) takes part in
// records as a field or list entry when it offers the same three members a record does.
template <class T>
concept MirtValueType = !MirtRecord<T> && requires(const T& t, const QJsonValue& json) {
    { T::fromJson(json) } -> std::same_as<T>;
    { t.toJson() } -> std::convertible_to<QCborValue>;
    { t.toString() } -> std::same_as<QString>;
};

template <MirtRecord R>
size_t mirtHashRecord(const R& r, size_t seed = 0);

// ---- reading ----

namespace mirt::detail {

[[noreturn]] void failRead(QStringView record, QStringView field, const QString& detail);

// Reads a JSON number as an integer of the given range, cutting any fraction toward zero.
std::optional<qint64> readInteger(const QJsonValue& v, qint64 min, qint64 max);

struct ReadContext {
    QStringView record;
    QStringView field;
};

template <class T>
T readValue(const QJsonValue& v, const ReadContext& ctx);

template <class T>
T readPresent(const QJsonValue& v, const ReadContext& ctx) {
    if constexpr (std::same_as<T, bool>) {
        if (!v.isBool()) failRead(ctx.record, ctx.field, QStringLiteral("expected a flag"));
        return v.toBool();
    } else if constexpr (std::integral<T>) {
        auto n = readInteger(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
        if (!n) failRead(ctx.record, ctx.field, QStringLiteral("expected an integer in range"));
        return static_cast<T>(*n);
    } else if constexpr (std::floating_point<T>) {
        if (!v.isDouble()) failRead(ctx.record, ctx.field, QStringLiteral("expected a number"));
        return static_cast<T>(v.toDouble());
    } else if constexpr (std::same_as<T, QString>) {
        if (!v.isString()) failRead(ctx.record, ctx.field, QStringLiteral("expected a text"));
        return v.toString();
    } else if constexpr (std::same_as<T, QJsonObject>) {
        if (!v.isObject()) failRead(ctx.record, ctx.field, QStringLiteral("expected an object"));
        return v.toObject();
    } else if constexpr (std::same_as<T, QJsonArray>) {
        if (!v.isArray()) failRead(ctx.record, ctx.field, QStringLiteral("expected a list"));
        return v.toArray();
    } else if constexpr (std::same_as<T, QJsonValue>) {
        return v;
    } else if constexpr (MirtEnum<T>) {
        if (!v.isString()) failRead(ctx.record, ctx.field, QStringLiteral("expected a wire text"));
        auto e = mirtEnumFromWire<T>(v.toString());
        if (!e) failRead(ctx.record, ctx.field, QStringLiteral("unknown value \"") + v.toString() + u'"');
        return *e;
    } else if constexpr (MirtRecord<T> || MirtValueType<T>) {
        return T::fromJson(v);
    } else if constexpr (IsList<T>::value) {
        using E = typename T::value_type;
        if (!v.isArray()) failRead(ctx.record, ctx.field, QStringLiteral("expected a list"));
        const auto array = v.toArray();
        T out;
        out.reserve(array.size());
        for (const auto& entry : array) out.append(readValue<E>(entry, ctx));
        return out;
    } else if constexpr (IsOptional<T>::value) {
        return readPresent<typename T::value_type>(v, ctx);
    } else {
        static_assert(sizeof(T) == 0, "no JSON reading for this field type");
    }
}

// A value that must be present (list entries, required fields).
template <class T>
T readValue(const QJsonValue& v, const ReadContext& ctx) {
    if (v.isUndefined() || v.isNull()) {
        if constexpr (IsOptional<T>::value) return std::nullopt;
        failRead(ctx.record, ctx.field, QStringLiteral("missing"));
    }
    return readPresent<T>(v, ctx);
}

template <class M>
struct Unwrap {
    using type = M;
};
template <class T>
struct Unwrap<std::optional<T>> {
    using type = T;
};

template <class R, class M>
void readField(R& out, const QJsonObject& o, const FieldSpec<R, M>& f, QStringView record) {
    const ReadContext ctx{record, f.keyView()};
    const QJsonValue v = o.value(f.keyView());
    if (f.reader) {
        out.*(f.member) = f.reader(v);
        return;
    }
    if (v.isUndefined() || v.isNull()) {
        if (f.required) failRead(record, ctx.field, QStringLiteral("missing"));
        return;  // keeps the construction default
    }
    using Base = typename Unwrap<M>::type;
    if constexpr (MirtEnum<Base>) {
        std::optional<Base> e;
        if (v.isString()) e = mirtEnumFromWire<Base>(v.toString());
        if (e) {
            out.*(f.member) = *e;
        } else if (f.fallback) {
            out.*(f.member) = f.fallback();
        } else if (IsOptional<M>::value && f.unknownReadsNone) {
            out.*(f.member) = M{};
        } else {
            failRead(record, ctx.field,
                     v.isString() ? QStringLiteral("unknown value \"") + v.toString() + u'"'
                                  : QStringLiteral("expected a wire text"));
        }
    } else {
        out.*(f.member) = readPresent<M>(v, ctx);
    }
}

// ---- writing ----

template <class T>
QCborValue writeValue(const T& value) {
    if constexpr (std::same_as<T, bool>) {
        return QCborValue(value);
    } else if constexpr (std::integral<T>) {
        return QCborValue(static_cast<qint64>(value));
    } else if constexpr (std::floating_point<T>) {
        return QCborValue(static_cast<double>(value));
    } else if constexpr (std::same_as<T, QString>) {
        return QCborValue(value);
    } else if constexpr (std::same_as<T, QJsonObject>) {
        return QCborMap::fromJsonObject(value);
    } else if constexpr (std::same_as<T, QJsonArray>) {
        return QCborArray::fromJsonArray(value);
    } else if constexpr (std::same_as<T, QJsonValue>) {
        return QCborValue::fromJsonValue(value);
    } else if constexpr (MirtEnum<T>) {
        return QCborValue(mirtWireText(value));
    } else if constexpr (MirtRecord<T> || MirtValueType<T>) {
        return QCborValue(value.toJson());
    } else if constexpr (IsList<T>::value) {
        QCborArray out;
        for (const auto& entry : value) out.append(writeValue(entry));
        return out;
    } else if constexpr (IsOptional<T>::value) {
        return value ? writeValue(*value) : QCborValue(nullptr);
    } else {
        static_assert(sizeof(T) == 0, "no JSON writing for this field type");
    }
}

// Streams the same JSON as writeValue without building a tree (the fast path to text).
template <class T>
void streamValue(MirtJsonWriter& w, const T& value);

template <class R>
void streamMembers(MirtJsonWriter& w, const R& r) {
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    const auto& value = r.*(f.member);
                    const QStringView key(f.key.data(), static_cast<qsizetype>(f.key.size()));
                    if (f.writer) {
                        const QCborValue v = f.writer(value);
                        if (v.isUndefined()) return;
                        w.key(key);
                        w.value(v);
                    } else {
                        w.key(key);
                        streamValue(w, value);
                    }
                }(),
                ...);
        },
        R::mirtRecord().fields);
}

template <class R>
void streamRecord(MirtJsonWriter& w, const R& r) {
    w.beginObject();
    streamMembers(w, r);
    w.endObject();
}

template <class T>
void streamValue(MirtJsonWriter& w, const T& value) {
    if constexpr (std::same_as<T, bool>) {
        w.value(value);
    } else if constexpr (std::integral<T>) {
        w.value(static_cast<qint64>(value));
    } else if constexpr (std::floating_point<T>) {
        w.value(static_cast<double>(value));
    } else if constexpr (std::same_as<T, QString>) {
        w.value(QStringView(value));
    } else if constexpr (std::same_as<T, QJsonObject> || std::same_as<T, QJsonArray>) {
        w.value(QJsonValue(value));
    } else if constexpr (std::same_as<T, QJsonValue>) {
        w.value(value);
    } else if constexpr (MirtEnum<T>) {
        w.value(mirtWireText(value));
    } else if constexpr (MirtRecord<T>) {
        streamRecord(w, value);
    } else if constexpr (MirtValueType<T>) {
        w.value(QCborValue(value.toJson()));
    } else if constexpr (IsList<T>::value) {
        w.beginArray();
        for (const auto& entry : value) streamValue(w, entry);
        w.endArray();
    } else if constexpr (IsOptional<T>::value) {
        if (value) {
            streamValue(w, *value);
        } else {
            w.null();
        }
    } else {
        static_assert(sizeof(T) == 0, "no JSON writing for this field type");
    }
}

// ---- printing (diagnostics only) ----

QString printDouble(double d);
QString printJson(const QJsonValue& v);

template <class T>
QString printValue(const T& value) {
    if constexpr (std::same_as<T, bool>) {
        return value ? QStringLiteral("true") : QStringLiteral("false");
    } else if constexpr (std::integral<T>) {
        return QString::number(value);
    } else if constexpr (std::floating_point<T>) {
        return printDouble(value);
    } else if constexpr (std::same_as<T, QString>) {
        return value;
    } else if constexpr (std::same_as<T, QJsonObject> || std::same_as<T, QJsonArray>) {
        return printJson(QJsonValue(value));
    } else if constexpr (std::same_as<T, QJsonValue>) {
        return printJson(value);
    } else if constexpr (MirtEnum<T>) {
        return mirtEnumPrint(value);
    } else if constexpr (MirtRecord<T> || MirtValueType<T>) {
        return value.toString();
    } else if constexpr (IsList<T>::value) {
        QString out = QStringLiteral("[");
        bool first = true;
        for (const auto& entry : value) {
            if (!first) out += QStringLiteral(", ");
            first = false;
            out += printValue(entry);
        }
        return out + u']';
    } else if constexpr (IsOptional<T>::value) {
        return value ? printValue(*value) : QStringLiteral("null");
    } else {
        static_assert(sizeof(T) == 0, "no print form for this field type");
    }
}

// ---- hashing ----

template <class T>
size_t hashValue(const T& value, size_t seed) {
    if constexpr (MirtEnum<T>) {
        return qHash(static_cast<std::underlying_type_t<T>>(value), seed);
    } else if constexpr (MirtRecord<T>) {
        return mirtHashRecord(value, seed);
    } else if constexpr (IsList<T>::value) {
        size_t h = qHash(value.size(), seed);
        for (const auto& entry : value) h = hashValue(entry, h);
        return h;
    } else if constexpr (IsOptional<T>::value) {
        return value ? hashValue(*value, seed ^ 0x9e3779b9u) : qHash(-1, seed);
    } else {
        return qHash(value, seed);
    }
}

}  // namespace mirt::detail

template <MirtRecord R>
R mirtReadRecord(const QJsonValue& json) {
    const auto spec = R::mirtRecord();
    const auto name = QStringView(spec.name.data(), static_cast<qsizetype>(spec.name.size()));
    if (!json.isObject()) mirt::detail::failRead(name, {}, QStringLiteral("expected an object"));
    const QJsonObject o = json.toObject();
    R out{};
    std::apply([&](const auto&... f) { (mirt::detail::readField(out, o, f, name), ...); },
               spec.fields);
    return out;
}

template <MirtRecord R>
QCborMap mirtWriteRecord(const R& r) {
    QCborMap out;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    const auto& value = r.*(f.member);
                    QCborValue v = f.writer ? f.writer(value) : mirt::detail::writeValue(value);
                    if (!v.isUndefined()) {
                        // The map copies the key, so a view of the static literal will do.
                        out.insert(QString::fromRawData(reinterpret_cast<const QChar*>(f.key.data()),
                                                        static_cast<qsizetype>(f.key.size())),
                                   v);
                    }
                }(),
                ...);
        },
        R::mirtRecord().fields);
    return out;
}

// "Type(field: value, …)"
template <MirtRecord R>
QString mirtPrintRecord(const R& r) {
    const auto spec = R::mirtRecord();
    QString out = spec.nameText() + u'(';
    bool first = true;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    if (!first) out += QStringLiteral(", ");
                    first = false;
                    out += QString::fromUtf16(f.key.data(), static_cast<qsizetype>(f.key.size()));
                    out += QStringLiteral(": ");
                    out += mirt::detail::printValue(r.*(f.member));
                }(),
                ...);
        },
        spec.fields);
    return out + u')';
}

template <MirtRecord R>
size_t mirtHashRecord(const R& r, size_t seed) {
    const auto spec = R::mirtRecord();
    size_t h = qHash(QStringView(spec.name.data(), static_cast<qsizetype>(spec.name.size())), seed);
    std::apply([&](const auto&... f) { ((h = mirt::detail::hashValue(r.*(f.member), h)), ...); },
               spec.fields);
    return h;
}

// Compact JSON text of a record, keys in declaration order, written without building a tree.
template <MirtRecord R>
QByteArray mirtJsonText(const R& r) {
    MirtJsonWriter w;
    mirt::detail::streamRecord(w, r);
    return w.toUtf8();
}

// Streams a record into a larger document being written.
template <MirtRecord R>
void mirtWriteJson(MirtJsonWriter& w, const R& r) {
    mirt::detail::streamRecord(w, r);
}

// Streams a record's members into an object already begun (after members of the caller's own,
// such as a message's "type"), without beginning or ending it.
template <MirtRecord R>
void mirtWriteJsonMembers(MirtJsonWriter& w, const R& r) {
    mirt::detail::streamMembers(w, r);
}

template <MirtRecord R>
size_t qHash(const R& r, size_t seed = 0) {
    return mirtHashRecord(r, seed);
}

// The members every record carries: fromJson, toJson, toString and structural equality.
#define MIRT_RECORD(Type)                                                              \
    static Type fromJson(const QJsonValue& json) { return mirtReadRecord<Type>(json); } \
    QCborMap toJson() const { return mirtWriteRecord(*this); }                          \
    QString toString() const { return mirtPrintRecord(*this); }                         \
    bool operator==(const Type&) const = default;

// A record that is only ever read (an answer the client never sends or stores): no toJson.
#define MIRT_READ_ONLY_RECORD(Type)                                                    \
    static Type fromJson(const QJsonValue& json) { return mirtReadRecord<Type>(json); } \
    QString toString() const { return mirtPrintRecord(*this); }                         \
    bool operator==(const Type&) const = default;
