#pragma once

#include "features/call/models/mirt_call_ended_meta.h"
#include "features/call/models/mirt_call_view.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

// What the call screens, cards, overlay, media and controller all agree on: the call texts and
// whether an announced call rings here. Pure functions: no clock of their own, no state, no I/O.

// Whole seconds from startedAt to now; 0 when startedAt is missing, does not parse (a time
// without a zone is local) or lies in the future.
qint64 mirtCallElapsedSec(const std::optional<QString>& startedAt, const QDateTime& now);

// "m:ss" under an hour, else "h:mm:ss" (hours unbounded); a negative count is 0:00.
QString mirtCallDurationText(qint64 secs);

// "未接來電", "已拒接", or the kind's word followed by "已結束" (under a second) or the duration.
QString mirtCallEndedText(const MirtCallEndedMeta& meta);

struct MirtIncomingCallTexts {
    QString title;
    QString body;
    bool operator==(const MirtIncomingCallTexts&) const = default;
};
// Title "<caller> 來電" ("有人" for no name); body the kind's word, after "<label>・" when the
// room has a label (direct rooms pass none).
MirtIncomingCallTexts mirtIncomingCallText(const QString& callerName, const QString& roomLabel,
                                           MirtCallKind kind);

// The user id of a media identity "u:<decimal>"; none for any other form or an id past 64 bits.
std::optional<qint64> mirtCallUserIdOf(const QString& identity);

// The avatar address in a participant's metadata, which a peer may set: the non-empty text
// member "avatar" of a JSON object; none for empty text, anything not JSON or not an object.
std::optional<QString> mirtCallAvatarOfMetadata(const QString& metadata);

// The call id of a system-call identifier "00000000-0000-4000-8000-" + twelve lower-case hex
// digits; none for anything else.
std::optional<qint64> mirtCallIdOfCallkitId(const std::optional<QString>& text);

// Whether the direct-room snapshot (room id → "d|label" for a direct room, "label" otherwise)
// marks the room direct; none when the snapshot or a text entry for the room is missing.
std::optional<bool> mirtSnapshotRoomDirect(const std::optional<QJsonObject>& snapshot, qint64 roomId);

// Whether an announced call rings on this desk. Checks, first failure wins: signed in; a caller
// other than me is not blocked; ringing; not my own call; I have not joined it; not busy; not
// declined here before.
bool mirtCallShouldRing(const MirtCallView& call, const QSet<qint64>& blocked, bool busy,
                        const QSet<qint64>& declined, std::optional<qint64> me);
