#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QStringView>

#include <optional>

// Small readers for values that travel loosely typed (shared by the chat and meeting records).

// An ISO-8601 time text as a time: "Z" or an offset gives an absolute instant, no offset gives
// local time. None when the text does not parse.
std::optional<QDateTime> mirtParseTime(QStringView text);

// An integer given in any of the forms older clients and servers send: a JSON integer, a number
// without fractional part, or a text holding a decimal integer (optional sign, surrounding white
// space) or a "0x" hexadecimal one. None for anything else, and for values beyond 64 bits.
std::optional<qint64> mirtLooseInteger(const QJsonValue& value);

// A number truncated toward zero, or a text holding a decimal integer (surrounding white space
// allowed), as system-message metadata carries counts and ids. None for anything else and for
// numbers beyond 64 bits.
std::optional<qint64> mirtTruncatedInteger(const QJsonValue& value);

// The tolerant list reader: a non-list reads empty, entries that tryParse refuses are dropped and
// the order stays.
template <class T>
QList<T> mirtTolerantList(const QJsonValue& json, std::optional<T> (*tryParse)(const QJsonValue&)) {
    QList<T> out;
    if (!json.isArray()) return out;
    const QJsonArray array = json.toArray();
    for (const auto& entry : array) {
        if (auto value = tryParse(entry)) out.append(*std::move(value));
    }
    return out;
}
