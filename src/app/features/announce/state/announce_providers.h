#pragma once

#include "features/announce/models/mirt_announce.h"
#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"

#include <QtCore/QList>
#include <QtCore/QSet>

#include <optional>

// The announcement holders of the signed-in user, keyed on the user's id alone (a profile
// refresh of the same user rebuilds nothing) and kept when nobody watches them. The lists load
// on first use and again on the socket's announce, resync and ready.

// The signed-in user's id (none signed out), the one thing of the session the lists key on.
extern const Provider<std::optional<qint64>> mirtAnnounceUserIdProvider;
// The profile's announcement-admin flag; none signed out or when the profile does not say.
extern const Provider<std::optional<bool>> mirtAnnounceAdminFlagProvider;
// The review list; none when the user reviews nothing. Flag false: never asked. Flag unknown:
// staff only, probed with the session's handlers off; a 403 or 404 means no reviewer (and no
// reloads); any other request failure is the holder's failure, with reloads on.
extern const FutureProvider<std::optional<MirtAnnounceListRes>> mirtAnnounceReviewProvider;
// The user's own announcements; empty signed out.
extern const FutureProvider<QList<MirtAnnounceView>> mirtMyAnnouncementsProvider;
// The flag when known, else whether the review list holds a value.
extern const Provider<bool> mirtAnnounceIsAdminProvider;
// pendingCount of the review list's current value; 0 without one.
extern const Provider<int> mirtAnnouncePendingCountProvider;

// Ids of the announcements with an action under way. Every change publishes a new set.
class MirtAnnounceBusy final : public StateNotifier<QSet<qint64>> {
public:
    MirtAnnounceBusy() : StateNotifier(QSet<qint64>{}) {}
    // False when the id is already busy.
    bool start(qint64 id);
    void finish(qint64 id);
};
extern const NotifierProvider<MirtAnnounceBusy> mirtAnnounceBusyProvider;
