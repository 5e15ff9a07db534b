/*
 * Reads loosely typed JSON members by testing the type first and falling back to a default or to
 * no value. Both integer readers leave the parsing to mirtTruncatedInteger and differ in whether a
 * failure gives 0 or none.
 */
#include "features/meeting/models/mirt_meet_wire.h"

#include "foundation/records/wire_values.h"
#include "foundation/text/text.h"

#include <cmath>

qint64 mirtMeetInt(const QJsonValue& v) {
    if (v.isDouble()) return mirtTruncatedInteger(v).value_or(0);
    if (v.isString()) return mirtTruncatedInteger(v).value_or(0);
    // A flag, list or object has no decimal text form.
    return 0;
}

std::optional<qint64> mirtMeetOptInt(const QJsonValue& v) {
    if (!v.isDouble() && !v.isString()) return std::nullopt;
    return mirtTruncatedInteger(v);
}

QString mirtMeetText(const QJsonValue& v) { return v.isString() ? v.toString() : QString(); }

std::optional<QString> mirtMeetOptText(const QJsonValue& v) {
    if (!v.isString() || v.toString().isEmpty()) return std::nullopt;
    return v.toString();
}

bool mirtMeetFlag(const QJsonValue& v) { return v.isBool() && v.toBool(); }

// The text "false" and the number 0 are no JSON booleans, so they read as true.
bool mirtMeetFlagOrTrue(const QJsonValue& v) { return v.isBool() ? v.toBool() : true; }

double mirtMeetReal(const QJsonValue& v) {
    if (v.isDouble()) return v.toDouble();
    if (!v.isString()) return 0;
    bool ok = false;
    const double d = mirtTrimmed(v.toString()).toDouble(&ok);
    return ok && std::isfinite(d) ? d : 0;
}
