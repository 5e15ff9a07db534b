/*
 * Answers mute, quiet and companion-service questions from a room's own fields. The caller passes
 * in the time, so nothing here reads the clock.
 */
#include "features/chat/models/mirt_room.h"

#include "foundation/records/wire_values.h"

using namespace Qt::StringLiterals;

bool mirtMutedAt(const std::optional<QString>& mutedUntil, const QDateTime& now) {
    if (!mutedUntil) return false;
    const auto until = mirtParseTime(*mutedUntil);
    return until && *until > now;
}

bool MirtRoomView::isMuted(const QDateTime& now) const { return mirtMutedAt(mutedUntil, now); }

bool MirtRoomView::isQuiet(const QDateTime& now, std::optional<MirtNotifyMode> defaultMode) const {
    if (isMuted(now)) return true;
    // A direct room ignores both modes. Elsewhere, with neither set, effective stays none,
    // compares unequal to mention, and the room is not quiet.
    const std::optional<MirtNotifyMode> effective =
        type == MirtRoomType::direct ? MirtNotifyMode::all
                                     : (notifyMode ? notifyMode : defaultMode);
    return effective == MirtNotifyMode::mention;
}

bool MirtRoomView::isQuillow() const {
    return type == MirtRoomType::quillow || (bridge && bridge->kind == u"quillow"_s);
}
