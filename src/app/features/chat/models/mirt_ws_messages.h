#pragma once

#include "features/auth/models/mirt_profile.h"
#include "features/call/models/mirt_call_view.h"
#include "features/chat/models/mirt_buzz.h"
#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_notify_mode.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_room_category.h"
#include "features/meeting/models/mirt_meet_room_enter_event.h"

#include <QtCore/QByteArray>
#include <QtCore/QCborMap>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>
#include <variant>

// The realtime socket's frames: one JSON object per text frame, its "type" naming the kind.

// ---- what the server sends ----

struct MirtWsReady {
    QString serverNow{};  // the frame also carries the user id "me", which is not kept
};
struct MirtWsBacklog {
    QList<MirtMessageView> messages{};
};
struct MirtWsResync {};
struct MirtWsMsg {
    MirtMessageView message{};  // a new message
};
struct MirtWsUpdate {
    MirtMessageView message{};  // a changed message, whole in its new state
};
struct MirtWsReadEvent {
    qint64 roomId = 0;
    qint64 userId = 0;
    QString lastReadId{};
};
struct MirtWsRoom {
    std::optional<MirtRoomView> room{};
    qint64 roomId = 0;
    bool removed = false;  // the room no longer belongs to the user
};
struct MirtWsRoomCategories {
    QList<MirtRoomCategoryView> categories{};
    qint64 uncategorizedAfter = 0;
};
struct MirtWsNotifyPref {
    MirtNotifyMode notifyMode = MirtNotifyMode::all;
};
struct MirtWsPin {
    qint64 roomId = 0;
    QList<MirtMessageView> pins{};  // the room's pinned messages
};
struct MirtWsTypingEvent {
    qint64 roomId = 0;
    qint64 userId = 0;
    QString name{};
};
struct MirtWsPresence {
    qint64 userId = 0;
    bool online = false;
    MirtUserState state = MirtUserState::online;
    QString statusText{};
};
struct MirtWsPong {
    QString serverNow{};
};
struct MirtWsCall {
    MirtCallView call{};
};
struct MirtWsBuzz {
    MirtBuzzView buzz{};
    MirtMessageView message{};  // the message the buzz belongs to
};
struct MirtWsFriendRequest {};
struct MirtWsFriendUpdate {};
struct MirtWsAnnounce {};
struct MirtWsMeetRoomEnter {
    MirtMeetRoomEnterEvent event{};
};
// Anything unreadable: the socket drops it.
struct MirtWsUnknown {
    std::optional<QString> type{};  // the frame's "type" when it was a text
};

class MirtServerMessage {
public:
    using Variant = std::variant<MirtWsReady, MirtWsBacklog, MirtWsResync, MirtWsMsg, MirtWsUpdate,
                                 MirtWsReadEvent, MirtWsRoom, MirtWsRoomCategories, MirtWsNotifyPref,
                                 MirtWsPin, MirtWsTypingEvent, MirtWsPresence, MirtWsPong, MirtWsCall,
                                 MirtWsBuzz, MirtWsFriendRequest, MirtWsFriendUpdate, MirtWsAnnounce,
                                 MirtWsMeetRoomEnter, MirtWsUnknown>;

    template <class T>
        requires std::constructible_from<Variant, T&&>
    MirtServerMessage(T&& value) : _value(std::forward<T>(value)) {}

    // Reads one incoming text frame. Never throws: anything that is not a JSON object, names no
    // known type or fails to read (one bad entry in a list included) gives MirtWsUnknown.
    static MirtServerMessage parse(QStringView text);
    static MirtServerMessage parseUtf8(const QByteArray& text);

    const Variant& value() const { return _value; }
    template <class T>
    const T* as() const { return std::get_if<T>(&_value); }
    template <class T>
    bool is() const { return std::holds_alternative<T>(_value); }

private:
    Variant _value;
};

// ---- what the client sends ----

// Sent first on every connection.
struct MirtWsHello {
    std::optional<QString> since{};  // the catch-up high-water mark (a message id)
    bool visible = false;          // the app window is visible
    MirtPlatform platform = MirtPlatform::macos;
};
struct MirtWsVisible {
    bool visible = false;
};
struct MirtWsFocus {
    std::optional<qint64> roomId{};  // the room in view; none when no conversation is in view
};
struct MirtWsRead {
    qint64 roomId = 0;
    QString lastReadId{};
};
struct MirtWsTyping {
    qint64 roomId = 0;
};
struct MirtWsPing {};

class MirtClientMessage {
public:
    using Variant = std::variant<MirtWsHello, MirtWsVisible, MirtWsFocus, MirtWsRead, MirtWsTyping, MirtWsPing>;

    template <class T>
        requires std::constructible_from<Variant, T&&>
    MirtClientMessage(T&& value) : _value(std::forward<T>(value)) {}

    // The frame's compact JSON text (UTF-8), members in their fixed order.
    QByteArray encode() const;
    // The same object before encoding.
    QCborMap toJson() const;

    const Variant& value() const { return _value; }

private:
    Variant _value;
};
