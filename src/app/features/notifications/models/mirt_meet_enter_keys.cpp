/*
 * Builds the text keys by which a meeting entry is recognised, from the meeting code, a marker and
 * either the user id or a normalised name.
 */
#include "features/notifications/models/mirt_meet_enter_keys.h"

using namespace Qt::StringLiterals;

namespace {
constexpr qsizetype kNameKeyUnits = 50;
}  // namespace

QString mirtMeetEnterNameKey(const QString& name) {
    QString key = name.trimmed();
    for (;;) {
        if (key.endsWith(u"…"_s)) {
            key.chop(1);
        } else if (key.endsWith(u"..."_s)) {
            key.chop(3);
        } else {
            break;
        }
    }
    key = key.trimmed();
    if (key.size() <= kNameKeyUnits) return key;
    // The 50th unit is at index 49; a high surrogate there would be cut from its low half at index
    // 50, so 49 units are kept.
    const qsizetype keep = key.at(kNameKeyUnits - 1).isHighSurrogate() ? kNameKeyUnits - 1 : kNameKeyUnits;
    return key.left(keep);
}

QStringList mirtMeetEnterKeys(const MirtMeetRoomEnterEvent& event) {
    QStringList keys;
    if (event.userId && !event.guest) keys.append(event.code + u"|id|"_s + QString::number(*event.userId));
    keys.append(event.code + (event.guest ? u"|g|"_s : u"|u|"_s) + mirtMeetEnterNameKey(event.name));
    return keys;
}
