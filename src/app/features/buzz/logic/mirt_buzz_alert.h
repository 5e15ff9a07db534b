#pragma once

// The receiving side's values: one alert as the buzz controller queues it, the controller's
// state and its notices, and the pure rules that turn a buzz into an alert.

#include "features/chat/models/mirt_buzz.h"
#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_room.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

// How long a buzz rings at most, from its creation or from its arrival, whichever is earlier.
inline constexpr qint64 kMirtBuzzRingMs = 30'000;

struct MirtBuzzAlert {
    qint64 buzzId = 0;
    qint64 roomId = 0;
    QString messageId;
    QDateTime createdAt;  // receivedAt when the buzz's own time is unknown
    QString starterName;
    QString roomName;  // a group room's name, else empty
    QString preview;   // at most 200 code points; empty for a recalled message
    std::optional<QString> imageUrl;
    std::optional<QString> avatar;  // a direct room's picture
    bool isGroup = false;
    bool silent = false;
    std::optional<qint64> startedBy;
    std::optional<qint64> senderId;
    QDateTime receivedAt;  // server-corrected time of arrival

    // The earlier of createdAt and receivedAt, plus 30 s: an old buzz never rings, and one from a
    // clock ahead of ours still ends 30 s after it came.
    QDateTime expiresAt() const;
};

struct MirtBuzzNotice {
    qint64 id = 0;  // rising per controller; shown once per id
    QString text;
};

// No equality: every published state is a change.
struct MirtBuzzState {
    QList<MirtBuzzAlert> queue;  // oldest first, but the alert on screen stays first
    bool busy = false;           // in a call or a meeting
    bool ringing = false;
    std::optional<MirtBuzzNotice> notice;

    // The alert shown and ringing: none while busy or with an empty queue.
    std::optional<MirtBuzzAlert> current() const;
    // Alerts behind the first one, busy or not.
    int waiting() const { return queue.isEmpty() ? 0 : int(queue.size()) - 1; }
};

// snapshotDirect: the stored muted-room snapshot's direct flag, looked up only for a room that is
// not stored.
MirtBuzzAlert mirtBuzzAlertOf(const MirtBuzzView& buzz, const MirtMessageView& message,
                              const std::optional<MirtRoomView>& room, const QDateTime& now,
                              std::optional<bool> snapshotDirect);
// A direct room never is; a stored group room when muted at now; a room not stored unless the
// snapshot knows it as direct.
bool mirtBuzzSilent(const std::optional<MirtRoomView>& room, const QDateTime& now, std::optional<bool> snapshotDirect);
// Over 200 code points: the first 199, not splitting a cluster, and "…".
QString mirtBuzzPreview(const QString& text);
bool mirtBuzzFromBlocked(const QSet<qint64>& blocked, std::optional<qint64> senderId, std::optional<qint64> startedBy);
// What is left of the 30 s (in ms) when a buzz's notification is shown again: 30 s for an unknown,
// past or future time, never below 15 s.
qint64 mirtBuzzRemaining(const QDateTime& now, const std::optional<QDateTime>& createdAt);
