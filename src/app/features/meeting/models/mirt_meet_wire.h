#pragma once

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// The meeting service's readers of loosely typed members. None of them fails: a member of the
// wrong type reads as its default, so one odd value never loses a whole answer.

// A number cut toward zero; anything else read as a decimal text; 0 when that fails.
qint64 mirtMeetInt(const QJsonValue& v);
// A number cut toward zero or a text holding a decimal integer; none for anything else.
std::optional<qint64> mirtMeetOptInt(const QJsonValue& v);
// A text as sent (not trimmed); "" for anything else.
QString mirtMeetText(const QJsonValue& v);
// A non-empty text; none for "" and anything else.
std::optional<QString> mirtMeetOptText(const QJsonValue& v);
// True only for the JSON value true.
bool mirtMeetFlag(const QJsonValue& v);
// The JSON boolean when it is one, else true.
bool mirtMeetFlagOrTrue(const QJsonValue& v);
// A number as it is, or a text holding one; 0 otherwise.
double mirtMeetReal(const QJsonValue& v);

// One record per object entry of an array, other entries skipped; empty for anything else.
template <class T>
QList<T> mirtMeetList(const QJsonValue& v) {
    QList<T> out;
    if (!v.isArray()) return out;
    const QJsonArray array = v.toArray();
    for (const auto& entry : array) {
        if (entry.isObject()) out.append(T::fromJson(entry));
    }
    return out;
}
