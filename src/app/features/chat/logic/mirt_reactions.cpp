/*
 * Applies one user's reaction to a list of emoji entries and finds display names for those who
 * reacted. Changes are made on a copy, so the caller's list stays as it was and the result says
 * whether anything differs. Names come from a chain of sources, and whatever stays unnamed gets a
 * placeholder in the title.
 */
#include "features/chat/logic/mirt_reactions.h"

#include <QtCore/QStringList>

using namespace Qt::StringLiterals;

namespace {

qsizetype indexOfEmoji(const QList<MirtReactionView>& reactions, const QString& emoji) {
    for (qsizetype i = 0; i < reactions.size(); ++i) {
        if (reactions[i].emoji == emoji) return i;
    }
    return -1;
}

}  // namespace

std::optional<MirtReactionChange> mirtApplyReaction(const QList<MirtReactionView>& reactions,
                                                    qint64 userId, const QString& emoji, bool on) {
    const qsizetype i = indexOfEmoji(reactions, emoji);
    const bool reacted = i >= 0 && reactions[i].userIds.contains(userId);
    // Adding a reaction that exists or removing one that doesn't ends here, before the limit is
    // checked, so neither can fail on a full list.
    if (on == reacted) return MirtReactionChange{false, reactions};

    QList<MirtReactionView> out = reactions;
    if (on) {
        if (i < 0) {
            // Only a new emoji meets the limit: with 20 entries, a user can still join any of
            // them.
            if (reactions.size() >= kMirtReactionKindsMax) return std::nullopt;
            out.append(MirtReactionView{emoji, {userId}});
        } else {
            out[i].userIds.append(userId);
        }
    } else {
        // Here on is false and differs from reacted, so the user is in entry i and the index is
        // valid.
        out[i].userIds.removeAll(userId);
        // An entry without users would still count towards the limit, so it goes with its last
        // user.
        if (out[i].userIds.isEmpty()) out.removeAt(i);
    }
    return MirtReactionChange{true, std::move(out)};
}

bool mirtReactionHas(const QList<MirtReactionView>& reactions, const QString& emoji,
                     qint64 userId) {
    for (const auto& reaction : reactions) {
        if (reaction.emoji == emoji && reaction.userIds.contains(userId)) return true;
    }
    return false;
}

QString mirtReactionTitle(const MirtReactionView& reaction,
                          const std::function<std::optional<QString>(qint64)>& nameOf) {
    QStringList names;
    for (const qint64 id : reaction.userIds) {
        const auto name = nameOf ? nameOf(id) : std::nullopt;
        names.append(name && !name->isEmpty() ? *name : u"未知使用者"_s);
    }
    return names.join(u"、"_s);
}

std::optional<QString> mirtReactionUserName(const MirtReactionNameSources& sources, qint64 userId) {
    if (sources.memberName) {
        if (auto name = sources.memberName(userId); name && !name->isEmpty()) return name;
    }
    if (sources.myUserId && userId == *sources.myUserId) return u"我"_s;
    // A sender with an empty name falls through, so in a direct room the room name can still
    // serve.
    if (sources.senderId && userId == *sources.senderId && !sources.senderName.isEmpty()) return sources.senderName;
    // A direct room has two users: whoever is not the user is the peer the room is named after.
    if (sources.directRoom && sources.myUserId && !sources.roomName.isEmpty()) return sources.roomName;
    return std::nullopt;
}
