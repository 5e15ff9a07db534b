#pragma once

#include "features/chat/logic/mirt_blocks.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/protocol/mirt_ws_messages.h"
#include "features/notifications/toaster/mirt_toast_counter.h"
#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>

#include <functional>
#include <memory>
#include <optional>

class MirtNotificationSink;

// What the toaster reads, anew for every message.
struct MirtDesktopToasterReaders {
    std::function<QCoro::Task<std::optional<MirtRoomView>>(qint64 roomId)> roomById;
    qint64 myId = 0;
    std::function<bool()> screenshotActive;
    std::function<std::optional<qint64>()> focusedRoom;
    std::function<bool()> pushEnabled;
    std::function<MirtBlockedIds()> blocked;
    std::function<std::optional<MirtNotifyMode>()> defaultMode;
    std::function<QDateTime()> now;
};

// Raises the desktop notification of a new chat message, one per room, replaced while messages
// of the room keep coming; removes a room's notification while the user looks at the room.
// Held by a shared pointer; after dispose it raises and removes nothing.
class MirtDesktopToaster : public std::enable_shared_from_this<MirtDesktopToaster> {
public:
    MirtDesktopToaster(MirtDesktopToasterReaders readers, std::shared_ptr<MirtNotificationSink> sink);

    // The app's lifecycle flag: in front (resumed).
    void setResumed(bool resumed) { _resumed = resumed; }
    bool resumed() const { return _resumed; }
    // In front and no screenshot session running.
    bool foreground() const;

    // One server message; completes when its notification, if any, went to the sink.
    QCoro::Task<void> handle(MirtServerMessage message);
    // The user looks at the room: its count is forgotten and its notification removed.
    QCoro::Task<void> viewing(qint64 roomId);
    void dispose() { _disposed = true; }
    bool isDisposed() const { return _disposed; }

private:
    MirtDesktopToasterReaders _readers;
    std::shared_ptr<MirtNotificationSink> _sink;
    MirtToastCounter _counter;
    bool _resumed = true;
    bool _disposed = false;
};

// The toaster of the signed-in user's repository; none while signed out (every notification is
// then removed). Kept alive by start-up for the life of the app.
extern const Provider<std::shared_ptr<MirtDesktopToaster>> mirtDesktopToasterProvider;
