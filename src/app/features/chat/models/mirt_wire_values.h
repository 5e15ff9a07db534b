#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QJsonValue>
#include <QtCore/QStringView>

#include <optional>

// Small readers shared by the chat records for values that travel loosely typed.

// An ISO-8601 time text as a time: "Z" or an offset gives an absolute instant, no offset gives
// local time. None when the text does not parse.
std::optional<QDateTime> mirtParseTime(QStringView text);

// An integer given in any of the forms older clients and servers send: a JSON integer, a number
// without fractional part, or a text holding a decimal integer (optional sign, surrounding white
// space) or a "0x" hexadecimal one. None for anything else, and for values beyond 64 bits.
std::optional<qint64> mirtLooseInteger(const QJsonValue& value);
