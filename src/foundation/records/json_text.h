#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QCborValue>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

// Compact JSON text of a written value, keys in insertion order (records write theirs in
// declaration order). Non-ASCII text stays UTF-8; quotes, backslashes, control characters and
// unpaired surrogates are escaped.
QByteArray mirtJsonText(const QCborValue& value);

// The same value for APIs that take Qt's JSON types (key order is lost there).
QJsonValue mirtToJsonValue(const QCborValue& value);
QJsonObject mirtToJsonObject(const QCborValue& value);

// Parses text that must hold a JSON object; throws MirtJsonError naming `what` otherwise.
QJsonObject mirtParseJsonObject(const QByteArray& text, const QString& what);
// Parses any JSON text; throws MirtJsonError naming `what` when it does not parse.
QJsonValue mirtParseJson(const QByteArray& text, const QString& what);
