#include "features/announce/mirt_announce_texts.h"

using namespace Qt::StringLiterals;

QString mirtAnnounceReadOnlyText(const MirtRoomView& room) {
    QString org = room.official ? room.official->org : QString();
    if (org.isEmpty()) org = room.name;
    if (org.isEmpty()) org = u"機構"_s;
    return u"此為 "_s + org + u" 的公告，無法回覆"_s;
}
