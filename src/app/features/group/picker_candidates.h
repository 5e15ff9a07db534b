#pragma once

#include "features/chat/models/mirt_user.h"
#include "features/friends/models/mirt_friend_models.h"
#include "foundation/state/providers.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// One person the member picker offers; isStaff false marks an outside person.
struct PickerCandidate {
    MirtUserView user;
    bool isStaff = false;

    bool operator==(const PickerCandidate&) const = default;
};

// The candidates for a search text: the staff directory first (staff callers only, filtered by
// the server), then the friends whose name holds the text, each person once (the first wins).
QList<PickerCandidate> mirtMergePickerCandidates(const QList<MirtUserView>& contacts,
                                                 const QList<MirtFriendView>& friends,
                                                 const std::optional<QString>& query);

// The candidates of the signed-in user for a search text (none: everyone). A guest never asks
// for the directory. It fails when a guest's friends fail, or when a staff caller's directory and
// friends both fail (with the directory's error); one failed side of a staff caller leaves the
// other alone. Rebuilt when the session, the repository or the friend list changes.
extern const ProviderFamily<std::optional<QString>, FutureProvider<QList<PickerCandidate>>>
    mirtPickerCandidatesProvider;
