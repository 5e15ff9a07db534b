#pragma once

#include "features/notifications/models/mirt_push_payload.h"
#include "foundation/state/providers.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

// Where a tapped notification or an alert takes the user. It holds one target, a room or a
// location, until the session is signed in, and then opens it once on the router (after the
// frame being built); signing out or a forbidden account drops it. The router fills in its
// openers when it is made, since it sits above the features; without a router nothing opens.
class MirtPushNavigator {
public:
    using Go = std::function<void(const QString& location)>;
    using MessageLocation = std::function<QString(qint64 roomId, const QString& messageId)>;

    // The router's go, its room and message routes.
    void setRouter(Go go, std::function<QString(qint64)> roomLocation, MessageLocation messageLocation);
    // Whether the session is signed in; without one the target waits.
    void setReady(std::function<bool()> ready) { _ready = std::move(ready); }

    // The room becomes the target (a pending location is dropped), then flush.
    void open(qint64 roomId);
    // The location becomes the target (a pending room is dropped), then flush.
    void openLocation(const QString& location);
    // Opens the target when signed in; it stays pending otherwise.
    void flush();
    void clear() { _pending = std::monostate{}; }

    bool hasPending() const { return !std::holds_alternative<std::monostate>(_pending); }
    // The router's location of a room opened at a message; empty without a router.
    QString messageLocation(qint64 roomId, const QString& messageId) const;
    const MessageLocation& messageLocationBuilder() const { return _messageLocation; }

private:
    void go(const QString& location, const QString& reason);

    std::variant<std::monostate, qint64, QString> _pending;
    std::function<bool()> _ready;
    std::shared_ptr<Go> _go = std::make_shared<Go>();
    std::function<QString(qint64)> _roomLocation;
    MessageLocation _messageLocation;
};

// One navigator for the container's life, following the session: signed in flushes, signed out
// or forbidden clears.
extern const Provider<std::shared_ptr<MirtPushNavigator>> mirtPushNavigatorProvider;

// Opens the payload's location when it has one, else its room, else nothing.
void mirtOpenPush(MirtPushNavigator& navigator, const MirtPushPayload& payload);
