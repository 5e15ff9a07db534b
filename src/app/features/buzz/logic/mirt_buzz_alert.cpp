/*
 * Turns a received buzz into the alert that is queued, and works out how long it may ring.
 * mirtBuzzAlertOf gathers the fields and calls mirtBuzzSilent and mirtBuzzPreview for theirs. The
 * functions read no clock and keep no state: the caller passes in the time.
 */
#include "features/buzz/logic/mirt_buzz_alert.h"

#include "features/chat/models/mirt_file_url.h"
#include "features/chat/models/protocol/mirt_request_bodies.h"
#include "features/notifications/models/mirt_push_payload.h"

using namespace Qt::StringLiterals;

// Created at 12:00:00 and received at 12:00:20, a buzz ends at 12:00:30, so only 10 s are left.
QDateTime MirtBuzzAlert::expiresAt() const {
    const QDateTime from = createdAt < receivedAt ? createdAt : receivedAt;
    return from.addMSecs(kMirtBuzzRingMs);
}

std::optional<MirtBuzzAlert> MirtBuzzState::current() const {
    if (busy || queue.isEmpty()) return std::nullopt;
    return queue.first();
}

MirtBuzzAlert mirtBuzzAlertOf(const MirtBuzzView& buzz, const MirtMessageView& message,
                              const std::optional<MirtRoomView>& room, const QDateTime& now,
                              std::optional<bool> snapshotDirect) {
    MirtBuzzAlert a;
    a.buzzId = buzz.id;
    a.roomId = buzz.roomId;
    a.messageId = buzz.messageId;
    // True only when the room is stored, which is what allows room to be dereferenced for its name
    // below.
    a.isGroup = room && room->type != MirtRoomType::direct;
    std::optional<QString> image;
    for (const auto& file : message.files) {
        if (file.kind != MirtFileKind::image) continue;
        image = mirtFullThumbUrl(file);
        // The full image stands in for a missing thumbnail. An empty address counts as no image,
        // and later images are not tried.
        if (!image) image = mirtFullUrl(file);
        if (image && image->isEmpty()) image.reset();
        break;  // only the first image counts
    }
    a.createdAt = buzz.createdAtTime().value_or(now);
    a.starterName = buzz.startedByName;
    a.roomName = a.isGroup ? room->name : QString();
    if (message.isRecalled()) {
        a.preview = QString();
    } else {
        a.preview = mirtBuzzPreview(mirtPushText(message));
        a.imageUrl = image;
    }
    if (room && room->type == MirtRoomType::direct) a.avatar = room->avatar;
    a.silent = mirtBuzzSilent(room, now, snapshotDirect);
    a.startedBy = buzz.startedBy;
    a.senderId = message.senderId;
    a.receivedAt = now;
    return a;
}

bool mirtBuzzSilent(const std::optional<MirtRoomView>& room, const QDateTime& now, std::optional<bool> snapshotDirect) {
    // An unknown flag is treated like false, so such a room stays silent.
    if (!room) return snapshotDirect != true;
    if (room->type == MirtRoomType::direct) return false;
    return room->isMuted(now);
}

QString mirtBuzzPreview(const QString& text) {
    qsizetype points = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Counts code points: the second half of a surrogate pair is skipped, and a stray half
        // counts as one.
        if (!text.at(i).isLowSurrogate() || i == 0 || !text.at(i - 1).isHighSurrogate()) ++points;
    }
    if (points <= 200) return text;
    // 199 plus the ellipsis keeps the result within 200.
    return mirtTakeRunes(text, 199) + u"…"_s;
}

bool mirtBuzzFromBlocked(const QSet<qint64>& blocked, std::optional<qint64> senderId, std::optional<qint64> startedBy) {
    if (startedBy && blocked.contains(*startedBy)) return true;
    return senderId && blocked.contains(*senderId);
}

qint64 mirtBuzzRemaining(const QDateTime& now, const std::optional<QDateTime>& createdAt) {
    if (!createdAt || !createdAt->isValid()) return kMirtBuzzRingMs;
    const qint64 elapsed = createdAt->msecsTo(now);
    // After 10 s, 20 s remain; after 20 s, the 10 s left are raised to 15 s. From 30 s on, or with
    // a creation time ahead of now, the full 30 s apply again.
    if (elapsed < 0 || elapsed >= kMirtBuzzRingMs) return kMirtBuzzRingMs;
    return std::max<qint64>(kMirtBuzzRingMs - elapsed, 15'000);
}
