/*
 * Turns a loosely typed JSON object into a room-entry event, or into nothing when its code does
 * not pass as a meeting code. The code alone can reject the event; the other members fall back to
 * an empty text, no id or a non-guest.
 */
#include "features/meeting/models/mirt_meet_room_enter_event.h"

#include "features/meeting/models/mirt_meeting_code.h"
#include "foundation/records/wire_values.h"
#include "foundation/text/text.h"

#include <QtCore/QJsonValue>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

QString trimmedText(const QJsonValue& v) {
    return v.isString() ? mirtTrimmed(v.toString()).toString() : QString();
}

// A number cut to a whole number, or a text holding one.
std::optional<qint64> wholeNumber(const QJsonValue& v) {
    if (v.isString()) return mirtLooseInteger(v);
    if (!v.isDouble()) return std::nullopt;
    const qint64 exact = v.toInteger(0);
    // toInteger returns its default for a number that is no exact integer, so equal answers to two
    // defaults prove a real one: 7 gives 7 twice, 7.5 gives 0 and 1 and is cut to 7 below.
    if (exact == v.toInteger(1)) return exact;
    const double d = std::trunc(v.toDouble());
    // Casting a double outside the range is undefined; the upper bound is excluded because 2^63
    // itself no longer fits.
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
    return static_cast<qint64>(d);
}

// The code as a text: a text as it is, a whole number in decimal.
QString codeText(const QJsonValue& v) {
    if (v.isString()) return v.toString();
    if (v.isDouble()) {
        const qint64 exact = v.toInteger(0);
        if (exact == v.toInteger(1)) return QString::number(exact);
    }
    return {};
}

}  // namespace

std::optional<MirtMeetRoomEnterEvent> MirtMeetRoomEnterEvent::tryParse(const QJsonObject& json) {
    const QString code = mirtTrimmed(codeText(json.value(u"code"_s))).toString().toLower();
    if (!mirtIsMeetingCode(code)) return std::nullopt;
    const QJsonValue guest = json.value(u"guest"_s);
    const QJsonValue at = json.value(u"at"_s);
    return MirtMeetRoomEnterEvent{code,
                                  trimmedText(json.value(u"roomName"_s)),
                                  trimmedText(json.value(u"name"_s)),
                                  wholeNumber(json.value(u"userId"_s)),
                                  guest == QJsonValue(true) || guest == QJsonValue(u"1"_s),
                                  at.isString() ? at.toString() : QString()};
}
