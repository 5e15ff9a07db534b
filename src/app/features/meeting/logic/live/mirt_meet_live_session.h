#pragma once

// The minutes session now live in a meeting, shared by the meeting and minutes controllers;
// it only ever moves forward.

#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"

#include <QtCore/QString>

#include <optional>

struct MirtMeetLiveSession {
    bool local = false;  // this client made the change
    qint64 previous = 0;
    qint64 seq = 0;      // the notifier's running number of changes, from 1
    qint64 session = 0;
    bool operator==(const MirtMeetLiveSession&) const = default;
};

class MirtMeetLiveSessionNotifier : public StateNotifier<std::optional<MirtMeetLiveSession>> {
public:
    MirtMeetLiveSessionNotifier() : StateNotifier(std::nullopt) {}
    // True when the value moved: sessions below 1, and any not above the current one, are
    // refused.
    bool apply(qint64 session, qint64 previous, bool local = false);

private:
    qint64 _seq = 0;
};

// Per meeting code.
extern const ProviderFamily<QString, NotifierProvider<MirtMeetLiveSessionNotifier>> mirtMeetLiveSessionProvider;
