/*
 * Reads the buzz a message carries and judges by its targets and age whether it rings or its push
 * is stale. The caller passes in the current time. A missing creation time stops the ringing but
 * does not make a push expire.
 */
#include "features/chat/models/mirt_buzz.h"

#include "foundation/records/wire_values.h"

#include <algorithm>

namespace {
constexpr qint64 kRingMs = 30'000;
constexpr qint64 kPushStaleMs = 90'000;
}  // namespace

std::optional<QDateTime> MirtBuzzView::createdAtTime() const { return mirtParseTime(createdAt); }

std::optional<MirtBuzzTarget> MirtBuzzView::targetOf(qint64 userId) const {
    for (const auto& t : targets) {
        if (t.id == userId) return t;
    }
    return std::nullopt;
}

std::optional<MirtBuzzView> mirtBuzzFromJson(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    try {
        return MirtBuzzView::fromJson(json);
    } catch (const MirtJsonError&) {
        return std::nullopt;  // a broken buzz must not cost the message that carries it
    }
}

int mirtBuzzAckCount(const MirtBuzzView& buzz) {
    // Only ackedAt decides, not the action, and a user listed twice counts twice.
    return static_cast<int>(std::count_if(buzz.targets.cbegin(), buzz.targets.cend(),
                                          [](const MirtBuzzTarget& t) { return t.ackedAt.has_value(); }));
}

bool mirtBuzzShouldRing(const MirtBuzzView& buzz, qint64 userId, const QDateTime& now) {
    if (userId == buzz.startedBy) return false;
    const auto target = buzz.targetOf(userId);
    if (!target || target->ackedAt) return false;
    const auto created = buzz.createdAtTime();
    if (!created) return false;
    // At exactly 30,000 ms the ringing has stopped.
    return created->msecsTo(now) < kRingMs;
}

bool mirtBuzzPushExpired(const QDateTime& now, const std::optional<QDateTime>& created) {
    if (!created) return false;
    // At exactly 90,000 ms the push still counts as current.
    return created->msecsTo(now) > kPushStaleMs;
}
