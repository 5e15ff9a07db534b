#include "foundation/records/json_text.h"

#include "foundation/records/json_error.h"
#include "foundation/records/record.h"

#include <QtCore/QCborArray>
#include <QtCore/QCborMap>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QLocale>

#include <cmath>

MirtJsonError::MirtJsonError(QString record, QString field, QString detail)
    : MirtError(record + (field.isEmpty() ? QString() : u'.' + field) + QStringLiteral(": ") + detail)
    , _record(std::move(record))
    , _field(std::move(field))
    , _detail(std::move(detail)) {}

namespace {

void appendHexEscape(QByteArray& out, char16_t c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
    out += buf;
}

// Encodes straight into the output (no temporary UTF-8 copy per text: writing is allocation-bound).
void appendEscaped(QByteArray& out, const QString& text) {
    out += '"';
    const auto* data = text.utf16();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = data[i];
        if (c < 0x80) {
            switch (c) {
                case u'"': out += "\\\""; break;
                case u'\\': out += "\\\\"; break;
                case u'\n': out += "\\n"; break;
                case u'\r': out += "\\r"; break;
                case u'\t': out += "\\t"; break;
                case u'\b': out += "\\b"; break;
                case u'\f': out += "\\f"; break;
                default:
                    if (c < 0x20) appendHexEscape(out, c);
                    else out += static_cast<char>(c);
            }
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(data[i + 1])) {
            const char32_t cp = QChar::surrogateToUcs4(c, data[++i]);
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (QChar::isSurrogate(c)) {
            appendHexEscape(out, c);  // unpaired: not encodable as UTF-8
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out += '"';
}

void appendValue(QByteArray& out, const QCborValue& v) {
    switch (v.type()) {
        case QCborValue::Integer:
            out += QByteArray::number(v.toInteger());
            break;
        case QCborValue::Double: {
            const double d = v.toDouble();
            if (!std::isfinite(d)) {
                out += "null";
            } else {
                out += mirt::detail::printDouble(d).toLatin1();
            }
            break;
        }
        case QCborValue::True:
            out += "true";
            break;
        case QCborValue::False:
            out += "false";
            break;
        case QCborValue::String:
            appendEscaped(out, v.toString());
            break;
        case QCborValue::Array: {
            out += '[';
            bool first = true;
            for (const auto& entry : v.toArray()) {
                if (!first) out += ',';
                first = false;
                appendValue(out, entry);
            }
            out += ']';
            break;
        }
        case QCborValue::Map: {
            out += '{';
            bool first = true;
            const auto map = v.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                if (!first) out += ',';
                first = false;
                appendEscaped(out, it.key().isString() ? it.key().toString()
                                                       : it.key().toVariant().toString());
                out += ':';
                appendValue(out, it.value());
            }
            out += '}';
            break;
        }
        default:
            out += "null";
            break;
    }
}

}  // namespace

QByteArray mirtJsonText(const QCborValue& value) {
    QByteArray out;
    out.reserve(256);
    appendValue(out, value);
    return out;
}

QJsonValue mirtToJsonValue(const QCborValue& value) { return value.toJsonValue(); }

QJsonObject mirtToJsonObject(const QCborValue& value) { return value.toJsonValue().toObject(); }

QJsonValue mirtParseJson(const QByteArray& text, const QString& what) {
    QJsonParseError error{};
    // Wrap so that scalars parse too: Qt's parser accepts only objects and arrays.
    const auto doc = QJsonDocument::fromJson(QByteArray("[") + text + QByteArray("]"), &error);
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

void failRead(QStringView record, QStringView field, const QString& detail) {
    throw MirtJsonError(record.toString(), field.toString(), detail);
}

std::optional<qint64> readInteger(const QJsonValue& v, qint64 min, qint64 max) {
    if (!v.isDouble()) return std::nullopt;
    // Whole numbers that fit in 64 bits come back exact (two different defaults agree);
    // for the rest, cut the double toward zero and check the range.
    qint64 n = v.toInteger(0);
    if (n != v.toInteger(1)) {
        const double d = std::trunc(v.toDouble());
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
            return std::nullopt;
        }
        n = static_cast<qint64>(d);
    }
    if (n < min || n > max) return std::nullopt;
    return n;
}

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
            return exact == v.toInteger(1) ? QString::number(exact) : printDouble(v.toDouble());
        }
        case QJsonValue::String:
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
