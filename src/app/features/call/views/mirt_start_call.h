#pragma once

// The shared way a conversation starts, joins or calls back: the run that shows a failure only
// while its view is still shown, the start itself, and whether a call may be started in a room.

#include "features/call/models/mirt_call_view.h"
#include "foundation/state/container_handle.h"
#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

// False while calls are off, while the user's own call is in the room, and while the room has a
// live call; true otherwise. Dropped when nothing watches it.
extern const ProviderFamily<qint64, Provider<bool>> mirtCanStartCallProvider;

// Awaits the action; a failure shows as title + "失敗：" + its text while context is still shown,
// and is dropped otherwise (the controller has reported it already). Never fails.
QCoro::Task<void> mirtRunCallAction(QPointer<QWidget> context, QString title, QCoro::Task<void> action);

// Starts a call of the kind in the room through the call controller, as a run titled "撥打通話".
QCoro::Task<void> mirtStartCall(QPointer<QWidget> context, ProviderContainerHandle container, qint64 roomId,
                                MirtCallKind kind);

// Whether some call is connecting (every start and join control waits meanwhile).
bool mirtCallConnecting(ProviderContainer& container);
