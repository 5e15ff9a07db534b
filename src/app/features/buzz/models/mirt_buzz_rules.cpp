/*
 * Decides whether a message may be buzzed, from its state and kind.
 */
#include "features/buzz/models/mirt_buzz_rules.h"

bool mirtCanBuzzMessage(const MirtMessageView& message, bool unsent) {
    return !unsent && !message.isRecalled() && message.kind != MirtMessageKind::system;
}
