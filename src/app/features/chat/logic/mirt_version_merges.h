#pragma once

#include "features/chat/models/mirt_message.h"

#include <QtCore/QSet>
#include <QtCore/QString>

// Copies of one message arrive from several sources in no fixed order. Each merge takes the copy
// already held and the one just received and returns the received copy with at most one versioned
// sub-state (to-do, poll, reactions, file rotations, buzz) taken from the held copy. When nothing
// is taken the received copy comes back untouched: its lists still share data with the argument,
// which is how callers tell that nothing changed without comparing whole messages.

MirtMessageView mirtKeepNewerTodo(const MirtMessageView& held, const MirtMessageView& incoming);
MirtMessageView mirtKeepNewerPoll(const MirtMessageView& held, const MirtMessageView& incoming);
MirtMessageView mirtKeepNewerReactions(const MirtMessageView& held,
                                       const MirtMessageView& incoming);
MirtMessageView mirtKeepNewerRotation(const MirtMessageView& held,
                                      const MirtMessageView& incoming);
MirtMessageView mirtKeepNewerBuzz(const MirtMessageView& held, const MirtMessageView& incoming);

// The five above, in the order to-do, poll, reactions, rotation, buzz.
MirtMessageView mirtKeepNewerVersions(const MirtMessageView& held,
                                      const MirtMessageView& incoming);

// A recalled held copy wins over a live incoming one; otherwise mirtKeepNewerVersions.
MirtMessageView mirtMergeCached(const MirtMessageView& held, const MirtMessageView& incoming);

// The recalled form of a message whose id is in recalledIds; any other message, and one already
// recalled, comes back unchanged. recalledAt is the recall time as ISO-8601 text.
MirtMessageView mirtApplyRecalledId(const MirtMessageView& message,
                                    const QSet<QString>& recalledIds, const QString& recalledAt);
