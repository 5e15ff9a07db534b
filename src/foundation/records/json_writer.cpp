/*
 * Appends JSON tokens to one string, with a stack of flags, one per open container, deciding where
 * commas go. Each value, key or container start passes through separate() first, so callers never
 * write punctuation themselves. The order of calls is not checked: begins and ends must pair up,
 * and inside an object each key must be followed by one value. The overloads for JSON and CBOR
 * values walk their trees recursively through the same calls.
 */
#include "foundation/records/json_writer.h"

#include "foundation/records/record.h"

#include <QtCore/QCborArray>
#include <QtCore/QCborMap>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include <charconv>
#include <cmath>

// For {"a":1,"b":2}, key a finds the flag true and clears it without a comma; the value 1 only
// consumes _afterKey; key b finds the flag false and writes the comma. With no container open,
// nothing is written between values.
void MirtJsonWriter::separate() {
    if (_afterKey) {
        _afterKey = false;
        return;
    }
    if (!_first.empty()) {
        if (!_first.back()) _out += u',';
        _first.back() = false;
    }
}

void MirtJsonWriter::beginObject() {
    separate();
    _out += u'{';
    _first.push_back(true);
}

void MirtJsonWriter::endObject() {
    // No separate() here, since a closing bracket takes no comma. The parent's flag was already
    // cleared when this container began.
    _out += u'}';
    _first.pop_back();
}

void MirtJsonWriter::beginArray() {
    separate();
    _out += u'[';
    _first.push_back(true);
}

void MirtJsonWriter::endArray() {
    _out += u']';
    _first.pop_back();
}

void MirtJsonWriter::key(QStringView name) {
    // Writing the name as a text value gives it the comma and the escaping. _afterKey is set only
    // afterwards, or this call would consume it.
    value(name);
    _out += u':';
    _afterKey = true;
}

void MirtJsonWriter::null() {
    separate();
    _out += QLatin1StringView("null");
}

void MirtJsonWriter::value(bool v) {
    separate();
    _out += v ? QLatin1StringView("true") : QLatin1StringView("false");
}

void MirtJsonWriter::clear() {
    // resize(0) keeps the string's capacity, whereas QString's clear() would give it up.
    _out.resize(0);
    _first.clear();
    _afterKey = false;
}

void MirtJsonWriter::value(qint64 v) {
    separate();
    // The longest qint64, the minimum, takes 20 characters with its sign. to_chars adds no
    // terminator, so the length is passed on explicitly.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    _out += QLatin1StringView(digits, end - digits);
}

void MirtJsonWriter::value(double v) {
    separate();
    // JSON has no form for NaN or infinity.
    if (!std::isfinite(v)) {
        _out += QLatin1StringView("null");
    } else {
        _out += mirt::detail::printDouble(v);
    }
}

// Copies plain stretches whole and breaks only at characters that need escaping. For a"b the quote
// at index 1 flushes a, writes the escape and moves runStart to 2; the last flush adds b.
void MirtJsonWriter::value(QStringView v) {
    separate();
    _out += u'"';
    const qsizetype n = v.size();
    qsizetype runStart = 0;
    auto flush = [&](qsizetype end) {
        if (end > runStart) _out += v.mid(runStart, end - runStart);
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = v[i].unicode();
        if (c >= 0x20 && c != u'"' && c != u'\\' && !QChar::isSurrogate(c)) continue;
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(v[i + 1].unicode())) {
            ++i;  // a valid pair stays in the run
            continue;
        }
        flush(i);
        switch (c) {
            case u'"': _out += QLatin1StringView("\\\""); break;
            case u'\\': _out += QLatin1StringView("\\\\"); break;
            case u'\n': _out += QLatin1StringView("\\n"); break;
            case u'\r': _out += QLatin1StringView("\\r"); break;
            case u'\t': _out += QLatin1StringView("\\t"); break;
            case u'\b': _out += QLatin1StringView("\\b"); break;
            case u'\f': _out += QLatin1StringView("\\f"); break;
            default:
                _out += QLatin1StringView("\\u");
                _out += QString::number(c, 16).rightJustified(4, u'0');
                break;
        }
        runStart = i + 1;
    }
    flush(n);
    _out += u'"';
}

void MirtJsonWriter::value(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::Bool:
            value(v.toBool());
            break;
        case QJsonValue::Double: {
            const qint64 exact = v.toInteger(0);
            if (exact == v.toInteger(1)) {
                // Integers stay integers unless the text had a fraction (Qt keeps that a double).
                value(QCborValue::fromJsonValue(v));
            } else {
                // Fractions and numbers outside 64 bits come here.
                value(v.toDouble());
            }
            break;
        }
        case QJsonValue::String:
            value(v.toString());
            break;
        case QJsonValue::Array:
            beginArray();
            for (const auto& e : v.toArray()) value(e);
            endArray();
            break;
        case QJsonValue::Object: {
            beginObject();
            const auto o = v.toObject();
            // QJsonObject iterates in sorted key order, so insertion order survives only through
            // the CBOR overload below.
            for (auto it = o.begin(); it != o.end(); ++it) {
                key(it.key());
                value(it.value());
            }
            endObject();
            break;
        }
        default:
            null();
            break;
    }
}

void MirtJsonWriter::value(const QCborValue& v) {
    switch (v.type()) {
        case QCborValue::Integer:
            value(v.toInteger());
            break;
        case QCborValue::Double:
            value(v.toDouble());
            break;
        case QCborValue::True:
            value(true);
            break;
        case QCborValue::False:
            value(false);
            break;
        case QCborValue::String:
            value(v.toString());
            break;
        case QCborValue::Array:
            beginArray();
            for (const auto& e : v.toArray()) value(e);
            endArray();
            break;
        case QCborValue::Map: {
            beginObject();
            const auto map = v.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                // CBOR allows keys that are not texts, but JSON does not, so an integer key 7 is
                // written as "7".
                key(it.key().isString() ? it.key().toString() : it.key().toVariant().toString());
                value(it.value());
            }
            endObject();
            break;
        }
        // Null, undefined and the CBOR types without a case above, such as byte arrays, are
        // written as null, which keeps a key already written paired with a value.
        default:
            null();
            break;
    }
}
