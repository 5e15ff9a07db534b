#pragma once

#include "features/buzz/logic/mirt_buzz_controller.h"
#include "foundation/state/providers.h"

#include <QtCore/QSet>

#include <functional>

// The buzz controller; lives as long as the container and is rebuilt with the backend (a new
// chat repository) and the platform.
extern const NotifierProvider<MirtBuzzController> mirtBuzzControllerProvider;
// The blocked users, as the controller drops their alerts.
extern const Provider<QSet<qint64>> mirtBuzzBlockedProvider;
// In a call (current, connecting or offered) or in a meeting: alerts stay queued, hidden and silent.
extern const Provider<bool> mirtBuzzBusyProvider;
// Opens the chat list; replaceable in tests.
extern const Provider<std::function<void()>> mirtBuzzOpenHomeProvider;
// Opens a room at a message; replaceable in tests.
extern const Provider<std::function<void(qint64 roomId, QString messageId)>> mirtBuzzOpenMessageProvider;
