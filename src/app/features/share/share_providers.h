#pragma once

#include "features/chat/models/chat_message.h"
#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"

// Shared items that arrived from the host and wait for a room.
struct MirtPendingShare {
    QList<ChatLocalAttachment> attachments;
    int skipped = 0;  // files that could not be taken
};

// Holds the pending shared items. Empty until the share subsystem fills it.
class MirtPendingShareNotifier : public StateNotifier<MirtPendingShare> {
public:
    MirtPendingShareNotifier() : StateNotifier<MirtPendingShare>({}) {}
    void set(MirtPendingShare share) { setState(std::move(share)); }
};

extern const NotifierProvider<MirtPendingShareNotifier> mirtPendingShareProvider;
