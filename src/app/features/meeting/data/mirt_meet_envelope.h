#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <exception>
#include <optional>

// The meeting and meet-room clients' envelope helpers (the "data" reader itself is the shared
// client's mirtApiData).

// A JSON object as it is; anything else an empty object.
QJsonObject mirtApiMap(const QJsonValue& value);

// The service's "mirt-" code of a failed request: of an HTTP client error whose answer body is
// an object, the first of "statusMessage", "code" and "message" that is a text beginning with
// "mirt-", whole. None for any other error or body.
std::optional<QString> mirtMeetErrorCode(const std::exception_ptr& error);
std::optional<QString> mirtMeetErrorCode(const std::exception& error);
