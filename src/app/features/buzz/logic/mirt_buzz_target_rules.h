#pragma once

// Whom a buzz rings, as the target picker chooses: the room's other members as options,
// selections as sets of user ids.

#include "features/chat/logic/chat_mentions.h"
#include "features/chat/models/mirt_mention.h"

#include <QtCore/QList>
#include <QtCore/QSet>

#include <optional>

// The options whose name holds the trimmed query, case ignored (names only); all for a blank one.
QList<ChatMemberOption> mirtBuzzFilterTargets(const QList<ChatMemberOption>& options, const QString& query);
// The mentioned members among the options (not me); none with an @everyone or without any.
std::optional<QSet<qint64>> mirtBuzzDefaultSelection(const QList<MirtMention>& mentions,
                                                     const QList<ChatMemberOption>& options, qint64 myId);
// Every shown option selected already: they are taken out; otherwise all of them are added.
QSet<qint64> mirtBuzzToggleAll(const QSet<qint64>& selected, const QList<ChatMemberOption>& shown);
// The selected options in their order; none when that is every option (the server's default
// targets apply then).
std::optional<QList<qint64>> mirtBuzzTargetUserIds(const QSet<qint64>& selected, const QList<ChatMemberOption>& options);
