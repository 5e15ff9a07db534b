#pragma once

#include "features/chat/models/mirt_message.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

// One user's reaction changes on a message's reaction list. A message holds at most 20 distinct
// emoji; emoji are compared as exact texts.

inline constexpr qsizetype kMirtReactionKindsMax = 20;

struct MirtReactionChange {
    bool changed = false;
    QList<MirtReactionView> reactions;  // the given list itself when nothing changed
};

// Adds (on) or removes the user's reaction. None when a 21st distinct emoji would be added.
std::optional<MirtReactionChange> mirtApplyReaction(const QList<MirtReactionView>& reactions,
                                                    qint64 userId, const QString& emoji, bool on);

// Some entry has exactly this emoji and lists the user.
bool mirtReactionHas(const QList<MirtReactionView>& reactions, const QString& emoji,
                     qint64 userId);

// The names behind a reaction, joined with "、"; an unknown or empty name reads "未知使用者".
QString mirtReactionTitle(const MirtReactionView& reaction,
                          const std::function<std::optional<QString>(qint64)>& nameOf);

// Where a reaction's users get their names: the member list first; then "我" for the user, the
// message's sender name for the sender and, in a direct room, the room's name for the peer.
// An empty name at any step counts as none.
struct MirtReactionNameSources {
    std::function<std::optional<QString>(qint64)> memberName;
    std::optional<qint64> myUserId;
    std::optional<qint64> senderId;
    QString senderName;
    bool directRoom = false;
    QString roomName;
};
std::optional<QString> mirtReactionUserName(const MirtReactionNameSources& sources, qint64 userId);
