/*
 * Builds the sentence in two halves, person then room, trimming both texts first so that one made
 * only of spaces gets the fallback word like an empty one.
 */
#include "features/meeting/models/mirt_meet_room_enter_text.h"

#include "foundation/text/text.h"

using namespace Qt::StringLiterals;

QString mirtMeetRoomEnterText(bool guest, const QString& name, const QString& roomName) {
    const QString who = mirtTrimmed(name).toString();
    const QString room = mirtTrimmed(roomName).toString();
    const QString person = guest ? u"訪客「"_s + (who.isEmpty() ? u"未具名"_s : who) + u"」"_s
                                 : (who.isEmpty() ? u"有人"_s : who) + u" "_s;
    return person + u"進入了「"_s + (room.isEmpty() ? u"會議室"_s : room) + u"」"_s;
}
