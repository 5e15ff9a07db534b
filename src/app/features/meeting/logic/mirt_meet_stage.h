#pragma once

#include "features/meeting/models/mirt_meeting_enums.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

// Participants, identities, hands and the stage of a meeting.

// The user id of a member identity ("u:" + 1 to 10 digits without a leading zero, optionally
// "~" + six lower-case letters or digits); none for any other identity.
std::optional<qint64> mirtMeetUserIdOf(const QString& identity);
// A member's identity without its device suffix; any other identity unchanged.
QString mirtMeetPersonIdentity(const QString& identity);
// Same person behind two identities (another device of one member counts); never for "".
bool mirtMeetSamePerson(const QString& a, const QString& b);
// A hand's raise time in ms since the epoch from its decimal text; none for a missing or empty
// text, one that is no number, and a number that is not finite or not above 0.
std::optional<qint64> mirtMeetHandAt(const std::optional<QString>& text);
// Whether the media room's metadata (a JSON object) says recording is on: "mirt.rec" is "1".
bool mirtMeetRoomRecFlag(const std::optional<QString>& metadata);
// At most 2,000 UTF-16 units, cut before the first grapheme cluster that would not fit.
QString mirtMeetClipChat(const QString& text);

// The stage order: pinned, then sharing, then raised hands (earliest first), then me, then the
// rest; ties keep their input order. A new list.
template <class P>
QList<P> mirtMeetSortStage(const QList<P>& participants,
                           const std::function<std::optional<qint64>(const P&)>& handAt,
                           const std::function<QString(const P&)>& identity,
                           const std::function<bool(const P&)>& isLocal,
                           const std::optional<QString>& pinned,
                           const std::function<bool(const P&)>& isSharing) {
    struct Keyed {
        int rank;
        qint64 hand;
        qsizetype at;
    };
    QList<Keyed> keys;
    keys.reserve(participants.size());
    for (qsizetype i = 0; i < participants.size(); ++i) {
        const P& p = participants[i];
        const auto raised = handAt(p);
        int rank = 4;
        if (pinned && identity(p) == *pinned) {
            rank = 0;
        } else if (isSharing(p)) {
            rank = 1;
        } else if (raised) {
            rank = 2;
        } else if (isLocal(p)) {
            rank = 3;
        }
        keys.append({rank, raised.value_or(0), i});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
        return std::pair(a.rank, a.hand) < std::pair(b.rank, b.hand);
    });
    QList<P> out;
    out.reserve(participants.size());
    for (const auto& k : keys) out.append(participants[k.at]);
    return out;
}

template <class P>
struct MirtMeetStageTile {
    P participant;
    MirtMeetTileSource source = MirtMeetTileSource::camera;
    bool operator==(const MirtMeetStageTile&) const = default;
};

// Every share first (my own as selfScreen unless it may be previewed safely), then one camera
// tile per participant; each identity gets at most one tile of each kind.
template <class P>
QList<MirtMeetStageTile<P>> mirtMeetStageTiles(const QList<P>& ordered,
                                               const std::function<QString(const P&)>& identity,
                                               const std::function<bool(const P&)>& isLocal,
                                               bool screenPreviewSafe,
                                               const std::function<bool(const P&)>& isSharing) {
    QList<MirtMeetStageTile<P>> tiles;
    QSet<std::pair<QString, bool>> seen;
    const auto add = [&](const P& p, MirtMeetTileSource source) {
        const auto key = std::pair(identity(p), source != MirtMeetTileSource::camera);
        if (seen.contains(key)) return;
        seen.insert(key);
        tiles.append({p, source});
    };
    for (const P& p : ordered) {
        if (!isSharing(p)) continue;
        add(p, isLocal(p) && !screenPreviewSafe ? MirtMeetTileSource::selfScreen : MirtMeetTileSource::screen);
    }
    for (const P& p : ordered) add(p, MirtMeetTileSource::camera);
    return tiles;
}
