/*
 * Registers a per-room auto-dispose provider whose builder ignores both arguments and yields
 * false.
 */
#include "features/chat/views/conversation_providers.h"

using namespace Qt::StringLiterals;

const ProviderFamily<qint64, Provider<bool>> mirtRoomCanSendProvider(
    u"mirtRoomCanSendProvider"_s, [](Ref, qint64) { return false; }, ProviderLifetime::autoDispose);
