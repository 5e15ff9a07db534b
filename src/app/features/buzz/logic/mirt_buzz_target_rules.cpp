/*
 * Works out who a buzz is aimed at: narrows the member list by a search, proposes a first
 * selection from the message's mentions, toggles the shown members and turns the selection into
 * ids to send. An empty optional is a result of its own here, distinct from an empty set or list.
 */
#include "features/buzz/logic/mirt_buzz_target_rules.h"

QList<ChatMemberOption> mirtBuzzFilterTargets(const QList<ChatMemberOption>& options, const QString& query) {
    const QString q = query.trimmed().toLower();
    if (q.isEmpty()) return options;
    QList<ChatMemberOption> out;
    for (const auto& o : options) {
        if (o.name.toLower().contains(q)) out.append(o);
    }
    return out;
}

// Empty when a mention addresses all or when no mentioned user is another member on offer.
std::optional<QSet<qint64>> mirtBuzzDefaultSelection(const QList<MirtMention>& mentions,
                                                     const QList<ChatMemberOption>& options, qint64 myId) {
    for (const auto& m : mentions) {
        if (m.isAll()) return std::nullopt;
    }
    QSet<qint64> candidates;
    for (const auto& o : options) {
        if (o.id != myId) candidates.insert(o.id);
    }
    QSet<qint64> out;
    for (const auto& m : mentions) {
        if (const auto* user = m.user(); user && candidates.contains(user->userId)) out.insert(user->userId);
    }
    if (out.isEmpty()) return std::nullopt;
    return out;
}

// Hidden selections survive: with 1 and 5 selected and 1 and 2 shown, the first call gives 1, 2, 5
// and the next gives 5.
QSet<qint64> mirtBuzzToggleAll(const QSet<qint64>& selected, const QList<ChatMemberOption>& shown) {
    bool all = true;
    for (const auto& o : shown) all = all && selected.contains(o.id);
    QSet<qint64> out = selected;
    for (const auto& o : shown) {
        if (all) {
            out.remove(o.id);
        } else {
            out.insert(o.id);
        }
    }
    return out;
}

std::optional<QList<qint64>> mirtBuzzTargetUserIds(const QSet<qint64>& selected, const QList<ChatMemberOption>& options) {
    QList<qint64> ids;
    for (const auto& o : options) {
        if (selected.contains(o.id)) ids.append(o.id);
    }
    // Empty means every option is selected; with no options at all the result is an empty list
    // instead.
    if (!options.isEmpty() && ids.size() == options.size()) return std::nullopt;
    return ids;
}
