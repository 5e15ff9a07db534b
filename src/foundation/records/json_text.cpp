/*
 * Converts between JSON text, Qt's JSON types and CBOR values, and holds the number and print
 * helpers that the record templates call. Parsing and reading failures leave as MirtJsonError,
 * whose message begins with the record or source name. Writing is handed to MirtJsonWriter, while
 * the print functions give a looser form for diagnostics.
 */
#include "foundation/records/json_text.h"

#include "foundation/records/json_error.h"
#include "foundation/records/json_writer.h"
#include "foundation/records/record.h"

#include <QtCore/QCborArray>
#include <QtCore/QCborMap>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QLocale>

#include <cmath>

// The base is built before the members, so the message is joined from the arguments before they
// are moved. Record MirtRoomView, field name and detail missing give "MirtRoomView.name: missing";
// an empty field drops the dot.
MirtJsonError::MirtJsonError(QString record, QString field, QString detail)
    : MirtError(record + (field.isEmpty() ? QString() : u'.' + field) + QStringLiteral(": ") + detail)
    , _record(std::move(record))
    , _field(std::move(field))
    , _detail(std::move(detail)) {}

QByteArray mirtJsonText(const QCborValue& value) {
    MirtJsonWriter w;
    w.value(value);
    return w.toUtf8();
}

QJsonValue mirtToJsonValue(const QCborValue& value) { return value.toJsonValue(); }

// A value that is not a map gives an empty object, not an error.
QJsonObject mirtToJsonObject(const QCborValue& value) { return value.toJsonValue().toObject(); }

QJsonValue mirtParseJson(const QByteArray& text, const QString& what) {
    QJsonParseError error{};
    // Wrap so that scalars parse too: Qt's parser accepts only objects and arrays.
    const auto doc = QJsonDocument::fromJson(QByteArray("[") + text + QByteArray("]"), &error);
    // The brackets let some bad text parse, so exactly one entry is required: empty text becomes
    // [] with none, and "1,2" becomes two.
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) {
        throw MirtJsonError(what, {}, QStringLiteral("not JSON: ") + error.errorString());
    }
    return doc.array().at(0);
}

QJsonObject mirtParseJsonObject(const QByteArray& text, const QString& what) {
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        throw MirtJsonError(what, {}, QStringLiteral("not JSON: ") + error.errorString());
    }
    if (!doc.isObject()) throw MirtJsonError(what, {}, QStringLiteral("expected an object"));
    return doc.object();
}

namespace mirt::detail {

// Must always throw: readers use their result right after calling this on failure, without another
// check. The views are copied because the error may outlive them.
void failRead(QStringView record, QStringView field, const QString& detail) {
    throw MirtJsonError(record.toString(), field.toString(), detail);
}

std::optional<qint64> readInteger(const QJsonValue& v, qint64 min, qint64 max) {
    if (!v.isDouble()) return std::nullopt;
    // Whole numbers that fit in 64 bits come back exact (two different defaults agree);
    // for the rest, cut the double toward zero and check the range.
    qint64 n = v.toInteger(0);
    if (n != v.toInteger(1)) {
        // 2.7 arrives here because the two defaults come back as 0 and 1; it is cut to 2, and -2.7
        // to -2.
        const double d = std::trunc(v.toDouble());
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
            return std::nullopt;
        }
        n = static_cast<qint64>(d);
    }
    // The range applies after cutting, so with a maximum of 255 the number 255.9 is accepted as
    // 255.
    if (n < min || n > max) return std::nullopt;
    return n;
}

// Whole doubles keep a ".0" so they stay distinguishable from integers: 3 prints as "3.0".
// Fractions, magnitudes from 1e21 up and non-finite values take the shortest form at the end.
QString printDouble(double d) {
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e21) {
        // Whole numbers beyond 64 bits are still exact in fixed notation; a cast would overflow.
        if (std::fabs(d) < 9223372036854775808.0) {
            return QString::number(static_cast<qint64>(d)) + QStringLiteral(".0");
        }
        return QString::number(d, 'f', 0) + QStringLiteral(".0");
    }
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

QString printJson(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            return QStringLiteral("null");
        case QJsonValue::Bool:
            return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Double: {
            const qint64 exact = v.toInteger(0);
            // Whole numbers that fit in 64 bits print without a fraction; 2.5 or 1e20 goes to
            // printDouble.
            return exact == v.toInteger(1) ? QString::number(exact) : printDouble(v.toDouble());
        }
        case QJsonValue::String:
            // Texts are printed bare, without quotes or escapes, so the result cannot be parsed
            // back as JSON.
            return v.toString();
        case QJsonValue::Array: {
            QString out = QStringLiteral("[");
            bool first = true;
            for (const auto& entry : v.toArray()) {
                if (!first) out += QStringLiteral(", ");
                first = false;
                out += printJson(entry);
            }
            return out + u']';
        }
        case QJsonValue::Object: {
            QString out = QStringLiteral("{");
            bool first = true;
            const auto o = v.toObject();
            for (auto it = o.begin(); it != o.end(); ++it) {
                if (!first) out += QStringLiteral(", ");
                first = false;
                out += it.key() + QStringLiteral(": ") + printJson(it.value());
            }
            return out + u'}';
        }
    }
    return {};
}

}  // namespace mirt::detail
