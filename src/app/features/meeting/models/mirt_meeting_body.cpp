/*
 * Writes the meeting body member by member through a JSON writer, so the order of the statements
 * is the order on the wire. The object form is parsed from that same text, which keeps the two in
 * step.
 */
#include "features/meeting/models/mirt_meeting_body.h"

#include "foundation/records/json_writer.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QTimeZone>

using namespace Qt::StringLiterals;

QString mirtMeetUtcIso(const QDateTime& t) {
    // The conversion comes first so that the appended Z is true: 10:00 at +08:00 is written as
    // 02:00:00.000Z.
    return t.toTimeZone(QTimeZone::utc()).toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s) + u'Z';
}

QByteArray MirtMeetingBody::toJsonText() const {
    MirtJsonWriter w;
    w.beginObject();
    if (title) {
        w.key(u"title");
        w.value(*title);
    }
    if (hasRoomId) {
        w.key(u"roomId");
        roomId ? w.value(*roomId) : w.null();
    }
    if (hasScheduledAt) {
        w.key(u"scheduledAt");
        scheduledAt ? w.value(mirtMeetUtcIso(*scheduledAt)) : w.null();
    }
    // A set duration is sent even without its flag, whereas roomId and scheduledAt are left out
    // unless theirs is set.
    if (hasDurationMin || durationMin) {
        w.key(u"durationMin");
        durationMin ? w.value(*durationMin) : w.null();
    }
    if (allowGuest) {
        w.key(u"allowGuest");
        w.value(*allowGuest);
    }
    if (lobby) {
        w.key(u"lobby");
        w.value(*lobby);
    }
    if (passcode) {
        w.key(u"passcode");
        w.value(*passcode);
    }
    if (cancel) {
        w.key(u"status");
        w.value(u"cancelled"_s);
    }
    w.endObject();
    return w.toUtf8();
}

QJsonObject MirtMeetingBody::toJson() const { return QJsonDocument::fromJson(toJsonText()).object(); }
