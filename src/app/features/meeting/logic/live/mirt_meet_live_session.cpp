/*
 * Publishes a meeting's live session number only when it rises: after 3, another 3 or a 2 is
 * refused without using up a _seq, while 5 is accepted.
 */
#include "features/meeting/logic/live/mirt_meet_live_session.h"

using namespace Qt::StringLiterals;

bool MirtMeetLiveSessionNotifier::apply(qint64 session, qint64 previous, bool local) {
    if (session < 1) return false;
    if (state() && session <= state()->session) return false;
    ++_seq;
    setState(MirtMeetLiveSession{local, previous, _seq, session});
    return true;
}

const ProviderFamily<QString, NotifierProvider<MirtMeetLiveSessionNotifier>> mirtMeetLiveSessionProvider(
    u"mirtMeetLiveSessionProvider"_s,
    [](Ref, QString) { return std::make_shared<MirtMeetLiveSessionNotifier>(); });
