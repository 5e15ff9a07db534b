#pragma once

#include "features/call/models/mirt_call_view.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>

class MirtSnackBarHost;
class QWidget;

// The call the sender sheet asked for. In the open direct room (direct): started only while
// calls are allowed and one may start there and none connects, else "目前無法與對方通話".
// In the direct room just opened from a group: once its detail says the pair may call, started
// unless a call connects ("通話連線中，請稍後再試"); the texts and failures show on the host
// taken before the conversation moved.
QCoro::Task<void> mirtSenderSheetStartCall(QPointer<QWidget> context, ProviderContainerHandle container,
                                           QPointer<MirtSnackBarHost> host, qint64 roomId, MirtCallKind kind,
                                           bool direct);
