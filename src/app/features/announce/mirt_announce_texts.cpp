/*
 * Builds the notice of a read-only room, naming the organisation by its listed name, else the
 * room's name, else 機構.
 */
#include "features/announce/mirt_announce_texts.h"

#include "features/announce/models/mirt_announce_meta.h"

using namespace Qt::StringLiterals;

QString mirtAnnounceReadOnlyText(const MirtRoomView& room) {
    QString org;
    if (room.official) org = mirtAnnounceOrgName(room.official->org).value_or(QString());
    if (org.isEmpty()) org = room.name;
    if (org.isEmpty()) org = u"機構"_s;
    return u"此為 "_s + org + u" 的公告，無法回覆"_s;
}
