#pragma once

#include "features/chat/models/mirt_message.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

// Keeping to-do lists current: the memory of the newest to-do seen per message, applying one
// message's change to a list, the list order and the trimming of the user's own list.

// The newest to-do and to-do version seen per message id, so that an older copy of a message
// fetched later cannot bring an outdated to-do back. Entries are never removed; one memory lives
// as long as the user's chat repository.
class MirtTodoVerSeen {
public:
    // No version seen; below every real version, which starts at 0.
    static constexpr qint64 kNone = -2;

    // The version seen before this call (kNone when none); remembers the message's to-do (none
    // when recalled) when its version is newer.
    qint64 note(const MirtMessageView& message);
    // The message carrying a newer remembered to-do and version, unless it is recalled;
    // otherwise the message unchanged.
    MirtMessageView apply(const MirtMessageView& message) const;
    qint64 verOf(const QString& messageId) const;
    qsizetype length() const { return _seen.size(); }

private:
    struct Seen {
        std::optional<MirtTodoView> todo;
        qint64 ver = 0;
    };
    QHash<QString, Seen> _seen;
};

// Decides which messages a list keeps (the user's own list keeps those relevant to the user).
using MirtTodoKeep = std::function<bool(const MirtMessageView&)>;

// The list after one message changed; seenVer is what MirtTodoVerSeen::note returned for it.
// Comes back unchanged (sharing its data) when the message does not touch the list.
QList<MirtMessageView> mirtApplyTodo(const QList<MirtMessageView>& list,
                                     const MirtMessageView& message, qint64 seenVer,
                                     const MirtTodoKeep& keep = {}, qsizetype max = 100);

// Open before done, then the newest set first, then the larger id first. A new list.
QList<MirtMessageView> mirtSortTodos(const QList<MirtMessageView>& messages);

// The user's own list held to 200 open and the 30 most recently done entries; unchanged when
// already within both.
QList<MirtMessageView> mirtTrimMyTodos(const QList<MirtMessageView>& list);
