#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>

#include <optional>
#include <utility>

// The call controller's private sets and counters. They outlive a rebuild of the controller:
// a declined call must not ring again after a reconnect, and an attempt of the old build must
// stay stale for the new one.
struct MirtCallMemory {
    // Calls declined here. Kept to the newest declinedCap ids: a call declined that long ago is
    // over, and the set would otherwise grow for the whole run.
    static constexpr int declinedCap = 1000;
    static constexpr int endedCap = 200;

    QSet<qint64> declinedIds;
    QList<qint64> declinedOrder;
    QList<qint64> endedIds;  // oldest first; only real server records of calls over
    qint64 attempt = 0;
    QHash<qint64, qint64> roomActions;
    qint64 globalActions = 0;
    QHash<qint64, qint64> roomEvents;
    QHash<qint64, qint64> roomRefreshes;
    qint64 noticeSeq = 0;
    qint64 lostGen = 0;

    bool hadRemote = false;
    bool isDirect = false;
    bool audioOnly = false;
    bool expectVideo = false;
    bool lostAudioOnly = false;
    bool engineHeld = false;
    bool ringbackOn = false;
    bool ringbackUsed = false;
    bool proximityOn = false;
    bool speakerBusy = false;
    std::optional<std::pair<bool, bool>> lockApplied;
    std::optional<std::pair<bool, bool>> lockPending;

    void addDeclined(qint64 id) {
        if (declinedIds.contains(id)) return;
        declinedIds.insert(id);
        declinedOrder.append(id);
        while (declinedOrder.size() > declinedCap) declinedIds.remove(declinedOrder.takeFirst());
    }
    void addEnded(qint64 id) {
        if (endedIds.contains(id)) return;
        endedIds.append(id);
        while (endedIds.size() > endedCap) endedIds.removeFirst();
    }
};
