#pragma once

#include "features/call/controller/mirt_call_controller.h"
#include "foundation/state/providers.h"
#include "foundation/stream/stream.h"

#include <QtCore/QDateTime>

#include <functional>
#include <optional>

class MirtServerMessage;

// The call controller; lives as long as the container and is rebuilt with the calls client, the
// call platform and the signed-in user's server events.
extern const NotifierProvider<MirtCallController> mirtCallControllerProvider;
// The local time the controller mutes rooms by; replaceable in tests.
extern const Provider<std::function<QDateTime()>> mirtCallClockProvider;
using MirtCallRoomLookup = std::function<QCoro::Task<std::optional<MirtRoomView>>(qint64)>;
// The stored room of the signed-in user's database; none while signed out and on any failure.
extern const Provider<MirtCallRoomLookup> mirtCallRoomLookupProvider;
// The room the chat repository has in focus, or none.
extern const Provider<std::function<std::optional<qint64>()>> mirtCallFocusedRoomProvider;
// The chat repository's server messages; none while signed out.
extern const Provider<std::optional<Stream<MirtServerMessage>>> mirtCallServerEventsProvider;
// The live call of one room, rebuilt only when that room's entry changes.
extern const ProviderFamily<qint64, Provider<std::optional<MirtCallView>>> mirtRoomActiveCallProvider;
