/*
 * Reads loosely typed JSON values and texts as times and 64-bit integers, giving nullopt when the
 * input does not fit. The loose reader passes texts to its own parser, which also knows
 * hexadecimal; the truncating one uses Qt's decimal conversion. No state is shared.
 */
#include "foundation/records/wire_values.h"

#include "foundation/text/text.h"

#include <cmath>
#include <limits>

std::optional<QDateTime> mirtParseTime(QStringView text) {
    if (text.isEmpty()) return std::nullopt;
    QDateTime t = QDateTime::fromString(text.toString(), Qt::ISODateWithMs);
    if (!t.isValid()) return std::nullopt;
    return t;
}

namespace {

int digitValue(char16_t c, int radix) {
    int d = -1;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (c >= u'a' && c <= u'z') d = c - u'a' + 10;
    else if (c >= u'A' && c <= u'Z') d = c - u'A' + 10;
    return d < radix ? d : -1;
}

std::optional<qint64> parseIntegerText(QStringView text) {
    text = mirtTrimmed(text);
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    int radix = 10;
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        radix = 16;
        text = text.sliced(2);
    }
    if (text.isEmpty()) return std::nullopt;
    // Accumulate as a negative number so that the smallest 64-bit value fits.
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (const QChar ch : text) {
        const int d = digitValue(ch.unicode(), radix);
        if (d < 0) return std::nullopt;
        // Division truncates toward zero, which makes this the exact limit before the next line
        // would overflow: at -922337203685477580 a decimal digit 8 still fits and 9 is refused.
        if (value < (kMin + d) / radix) return std::nullopt;
        value = value * radix - d;
    }
    if (!negative) {
        // The smallest value has no positive counterpart, so negating it would overflow.
        if (value == kMin) return std::nullopt;
        value = -value;
    }
    return value;
}

}  // namespace

std::optional<qint64> mirtTruncatedInteger(const QJsonValue& value) {
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Casting a double outside the 64-bit range is undefined, so the limits sit just inside
        // it.
        if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return std::nullopt;
        return static_cast<qint64>(d);
    }
    if (value.isString()) {
        bool ok = false;
        const qint64 n = value.toString().trimmed().toLongLong(&ok, 10);
        if (ok) return n;
    }
    return std::nullopt;
}

std::optional<qint64> mirtLooseInteger(const QJsonValue& value) {
    if (value.isString()) return parseIntegerText(value.toString());
    if (!value.isDouble()) return std::nullopt;
    // A value without an integer form returns the default it was given, so equal answers for 0 and
    // 1 prove a real integer.
    const qint64 exact = value.toInteger(0);
    if (exact == value.toInteger(1)) return exact;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
    return static_cast<qint64>(d);
}
