/*
 * Reads meet rooms and their bookings from JSON and writes the request body for a new booking. A
 * room reaches its next booking through the reader and writer pair named in its table. Booking
 * times stay as text and are parsed on each start() or end() call.
 */
#include "features/meeting/models/rooms/mirt_meet_room.h"

#include "foundation/records/wire_values.h"
#include "foundation/text/text.h"

#include <QtCore/QJsonArray>
#include <QtCore/QTimeZone>

using namespace Qt::StringLiterals;

namespace {

template <class R>
R meetRoomReadLenient(const QJsonValue& json) {
    return mirtReadRecord<R>(json.isObject() ? json : QJsonValue(QJsonObject()));
}

std::optional<QDateTime> meetBookingLocal(const QString& iso) {
    const auto parsed = mirtParseTime(iso);
    if (!parsed) return std::nullopt;
    return parsed->toLocalTime();
}

}  // namespace

std::optional<QString> mirtMeetRoomOptText(const QJsonValue& v) {
    if (!v.isString() || mirtTrimmed(v.toString()).isEmpty()) return std::nullopt;
    // Trimming only decides blankness; " A " is returned with its spaces.
    return v.toString();
}

// Order and repeats are kept: [" Ann ", 3, "", "Ann"] gives "Ann" twice.
QList<QString> mirtMeetRoomNames(const QJsonValue& v) {
    QList<QString> out;
    if (!v.isArray()) return out;
    const QJsonArray array = v.toArray();
    for (const auto& entry : array) {
        if (!entry.isString()) continue;
        const QString name = mirtTrimmed(entry.toString()).toString();
        if (!name.isEmpty()) out.append(name);
    }
    return out;
}

std::optional<QDateTime> MirtMeetBooking::start() const { return meetBookingLocal(startAt); }
std::optional<QDateTime> MirtMeetBooking::end() const { return meetBookingLocal(endAt); }

std::optional<MirtMeetBooking> MirtMeetBooking::tryParse(const QJsonValue& json) {
    // Without this test the lenient reader would turn null into a booking with id 0, and a room
    // without a next booking would seem to have one.
    if (!json.isObject()) return std::nullopt;
    return meetRoomReadLenient<MirtMeetBooking>(json);
}

MirtMeetBooking MirtMeetBooking::fromJson(const QJsonValue& json) { return meetRoomReadLenient<MirtMeetBooking>(json); }

std::optional<MirtMeetBooking> mirtReadMeetBooking(const QJsonValue& v) { return MirtMeetBooking::tryParse(v); }

QCborValue mirtWriteMeetBooking(const std::optional<MirtMeetBooking>& booking) {
    return booking ? QCborValue(booking->toJson()) : QCborValue(QCborValue::Null);
}

MirtMeetRoom MirtMeetRoom::fromJson(const QJsonValue& json) { return meetRoomReadLenient<MirtMeetRoom>(json); }

QByteArray MirtCreateBookingBody::toJsonText() const {
    // For example 10:00 at UTC+8 becomes a text ending in T02:00:00.000Z. An invalid time gives an
    // empty text.
    const auto iso = [](const QDateTime& t) { return t.toUTC().toString(Qt::ISODateWithMs); };
    MirtJsonWriter w;
    w.beginObject();
    w.key(u"title");
    w.value(title);
    w.key(u"startAt");
    w.value(iso(startAt));
    w.key(u"endAt");
    w.value(iso(endAt));
    w.endObject();
    return w.toUtf8();
}
