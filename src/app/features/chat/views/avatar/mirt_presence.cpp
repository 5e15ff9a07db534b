/*
 * Turns a user's presence and status into the short Chinese texts shown beside a name, preferring
 * the live map over the user record.
 */
#include "features/chat/views/avatar/mirt_presence.h"

using namespace Qt::StringLiterals;

MirtUserStatus mirtStatusOf(const MirtUserView& user, const MirtUserStatuses& statuses) {
    const auto it = statuses.constFind(user.id);
    return it != statuses.cend() ? *it : MirtUserStatus::fromUser(user);
}

QString mirtPresenceLabel(MirtPresence presence) {
    switch (presence) {
    case MirtPresence::online: return u"上線中"_s;
    case MirtPresence::busy: return u"忙碌"_s;
    case MirtPresence::away: return u"離開"_s;
    case MirtPresence::work: return u"上班"_s;
    case MirtPresence::field: return u"外勤"_s;
    case MirtPresence::leave: return u"休假"_s;
    case MirtPresence::offline: return u"離線"_s;
    case MirtPresence::workOffline: return u"上班・離線"_s;
    case MirtPresence::fieldOffline: return u"外勤・離線"_s;
    case MirtPresence::leaveOffline: return u"休假・離線"_s;
    }
    // Reached only by a value outside the listed enumerators, which then reads as offline.
    return u"離線"_s;
}

// An empty status text leaves just the presence label. State work with the text "A" gives "上班・A".
QString mirtStatusLine(const MirtUserStatus& status) {
    if (status.statusText.isEmpty()) return mirtPresenceLabel(status.presence());
    switch (status.state) {
    case MirtUserState::work: return u"上班・"_s + status.statusText;
    case MirtUserState::field: return u"外勤・"_s + status.statusText;
    case MirtUserState::leave: return u"休假・"_s + status.statusText;
    // The remaining states add no prefix, so the text stands alone.
    default: return status.statusText;
    }
}
