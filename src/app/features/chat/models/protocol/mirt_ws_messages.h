#pragma once

#include "features/call/models/mirt_call_view.h"
#include "features/chat/models/mirt_buzz.h"
#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_notify_mode.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_room_category.h"
#include "features/chat/models/mirt_user.h"
#include "features/meeting/models/mirt_meet_room_enter_event.h"
#include "foundation/records/record.h"

#include <QtCore/QByteArray>
#include <QtCore/QCborMap>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>
#include <string_view>
#include <variant>

// The realtime socket's frames: one JSON object per text frame, its "type" naming the kind.
// Each kind is declared once: its wire type and its members, in wire order, as a record. Reading
// and both writers (the text the client sends, the devserver's frames) follow from that; the
// few tolerant members read with their own readers.

// ---- what the server sends ----

namespace mirt::ws {
// A member that reads true only when it is the JSON value true; anything else is false.
bool readIsTrue(const QJsonValue& value);
// A room when the member is an object; none for anything else (a room that went away).
std::optional<MirtRoomView> readRoomIfObject(const QJsonValue& value);
}  // namespace mirt::ws

struct MirtWsReady {
    static constexpr std::u16string_view wireType = u"ready";
    qint64 me = 0;  // the signed-in user's id
    QString serverNow{};

    static auto mirtRecord() {
        using F = MirtWsReady;
        return mirt::record(u"MirtWsReady", mirt::required(u"me", &F::me),
                            mirt::required(u"serverNow", &F::serverNow));
    }
};
struct MirtWsBacklog {
    static constexpr std::u16string_view wireType = u"backlog";
    QList<MirtMessageView> messages{};

    static auto mirtRecord() {
        return mirt::record(u"MirtWsBacklog",
                            mirt::required(u"messages", &MirtWsBacklog::messages));
    }
};
struct MirtWsResync {
    static constexpr std::u16string_view wireType = u"resync";
    static auto mirtRecord() { return mirt::record(u"MirtWsResync"); }
};
struct MirtWsMsg {
    static constexpr std::u16string_view wireType = u"msg";
    MirtMessageView message{};  // a new message

    static auto mirtRecord() {
        return mirt::record(u"MirtWsMsg", mirt::required(u"message", &MirtWsMsg::message));
    }
};
struct MirtWsUpdate {
    static constexpr std::u16string_view wireType = u"update";
    MirtMessageView message{};  // a changed message, whole in its new state

    static auto mirtRecord() {
        return mirt::record(u"MirtWsUpdate", mirt::required(u"message", &MirtWsUpdate::message));
    }
};
struct MirtWsReadEvent {
    static constexpr std::u16string_view wireType = u"read";
    qint64 roomId = 0;
    qint64 userId = 0;
    QString lastReadId{};

    static auto mirtRecord() {
        using F = MirtWsReadEvent;
        return mirt::record(u"MirtWsReadEvent", mirt::required(u"roomId", &F::roomId),
                            mirt::required(u"userId", &F::userId),
                            mirt::required(u"lastReadId", &F::lastReadId));
    }
};
struct MirtWsRoom {
    static constexpr std::u16string_view wireType = u"room";
    std::optional<MirtRoomView> room{};
    qint64 roomId = 0;
    bool removed = false;  // the room no longer belongs to the user

    static auto mirtRecord() {
        using F = MirtWsRoom;
        return mirt::record(u"MirtWsRoom",
                            mirt::field(u"room", &F::room).readWith(&mirt::ws::readRoomIfObject),
                            mirt::required(u"roomId", &F::roomId),
                            mirt::field(u"removed", &F::removed).readWith(&mirt::ws::readIsTrue));
    }
};
struct MirtWsRoomCategories {
    static constexpr std::u16string_view wireType = u"room_categories";
    QList<MirtRoomCategoryView> categories{};
    qint64 uncategorizedAfter = 0;

    static auto mirtRecord() {
        using F = MirtWsRoomCategories;
        return mirt::record(u"MirtWsRoomCategories", mirt::required(u"categories", &F::categories),
                            mirt::field(u"uncategorizedAfter", &F::uncategorizedAfter)
                                .readWith(&mirtSafeUncategorizedAfter));
    }
};
struct MirtWsNotifyPref {
    static constexpr std::u16string_view wireType = u"notify_pref";
    MirtNotifyMode notifyMode = MirtNotifyMode::all;

    static auto mirtRecord() {
        return mirt::record(u"MirtWsNotifyPref",
                            mirt::required(u"notifyMode", &MirtWsNotifyPref::notifyMode));
    }
};
struct MirtWsPin {
    static constexpr std::u16string_view wireType = u"pin";
    qint64 roomId = 0;
    QList<MirtMessageView> pins{};  // the room's pinned messages

    static auto mirtRecord() {
        return mirt::record(u"MirtWsPin", mirt::required(u"roomId", &MirtWsPin::roomId),
                            mirt::required(u"pins", &MirtWsPin::pins));
    }
};
struct MirtWsTypingEvent {
    static constexpr std::u16string_view wireType = u"typing";
    qint64 roomId = 0;
    qint64 userId = 0;
    QString name{};

    static auto mirtRecord() {
        using F = MirtWsTypingEvent;
        return mirt::record(u"MirtWsTypingEvent", mirt::required(u"roomId", &F::roomId),
                            mirt::required(u"userId", &F::userId), mirt::field(u"name", &F::name));
    }
};
struct MirtWsPresence {
    static constexpr std::u16string_view wireType = u"presence";
    qint64 userId = 0;
    bool online = false;
    MirtUserState state = MirtUserState::online;
    QString statusText{};

    static auto mirtRecord() {
        using F = MirtWsPresence;
        return mirt::record(u"MirtWsPresence", mirt::required(u"userId", &F::userId),
                            mirt::field(u"online", &F::online).readWith(&mirt::ws::readIsTrue),
                            mirt::field(u"state", &F::state).orElse<MirtUserState::online>(),
                            mirt::field(u"statusText", &F::statusText));
    }
};
struct MirtWsPong {
    static constexpr std::u16string_view wireType = u"pong";
    QString serverNow{};

    static auto mirtRecord() {
        return mirt::record(u"MirtWsPong", mirt::field(u"serverNow", &MirtWsPong::serverNow));
    }
};
struct MirtWsCall {
    static constexpr std::u16string_view wireType = u"call";
    MirtCallView call{};

    static auto mirtRecord() {
        return mirt::record(u"MirtWsCall", mirt::required(u"call", &MirtWsCall::call));
    }
};
struct MirtWsBuzz {
    static constexpr std::u16string_view wireType = u"buzz";
    MirtBuzzView buzz{};
    MirtMessageView message{};  // the message the buzz belongs to

    static auto mirtRecord() {
        return mirt::record(u"MirtWsBuzz", mirt::required(u"buzz", &MirtWsBuzz::buzz),
                            mirt::required(u"message", &MirtWsBuzz::message));
    }
};
struct MirtWsFriendRequest {
    static constexpr std::u16string_view wireType = u"friend_request";
    static auto mirtRecord() { return mirt::record(u"MirtWsFriendRequest"); }
};
struct MirtWsFriendUpdate {
    static constexpr std::u16string_view wireType = u"friend_update";
    static auto mirtRecord() { return mirt::record(u"MirtWsFriendUpdate"); }
};
struct MirtWsAnnounce {
    static constexpr std::u16string_view wireType = u"announce";
    static auto mirtRecord() { return mirt::record(u"MirtWsAnnounce"); }
};
// The event's members stand in the frame itself.
struct MirtWsMeetRoomEnter {
    static constexpr std::u16string_view wireType = u"meet_room_enter";
    MirtMeetRoomEnterEvent event{};

    // Reads the whole frame with the event's tolerant reader; fails when it refuses.
    static MirtWsMeetRoomEnter readFrame(const QJsonObject& frame);
    void writeMembers(MirtJsonWriter& w) const { mirtWriteJsonMembers(w, event); }
    QCborMap members() const { return mirtWriteRecord(event); }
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

    // The frame's compact JSON text (UTF-8): "type" first, then the members in their declared
    // order. An unknown frame is written as {"type": its type} (or {} without one).
    QByteArray encode() const;
    // The same object before encoding.
    QCborMap toJson() const;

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
    static constexpr std::u16string_view wireType = u"hello";
    std::optional<QString> since{};  // the catch-up high-water mark (a message id)
    bool visible = false;            // the app window is visible
    MirtPlatform platform = MirtPlatform::macos;

    static auto mirtRecord() {
        using F = MirtWsHello;
        return mirt::record(u"MirtWsHello", mirt::field(u"since", &F::since),
                            mirt::required(u"visible", &F::visible),
                            mirt::required(u"platform", &F::platform));
    }
};
struct MirtWsVisible {
    static constexpr std::u16string_view wireType = u"visible";
    bool visible = false;

    static auto mirtRecord() {
        return mirt::record(u"MirtWsVisible", mirt::required(u"visible", &MirtWsVisible::visible));
    }
};
struct MirtWsFocus {
    static constexpr std::u16string_view wireType = u"focus";
    std::optional<qint64> roomId{};  // the room in view; none when no conversation is in view

    static auto mirtRecord() {
        return mirt::record(u"MirtWsFocus", mirt::field(u"roomId", &MirtWsFocus::roomId));
    }
};
struct MirtWsRead {
    static constexpr std::u16string_view wireType = u"read";
    qint64 roomId = 0;
    QString lastReadId{};

    static auto mirtRecord() {
        return mirt::record(u"MirtWsRead", mirt::required(u"roomId", &MirtWsRead::roomId),
                            mirt::required(u"lastReadId", &MirtWsRead::lastReadId));
    }
};
struct MirtWsTyping {
    static constexpr std::u16string_view wireType = u"typing";
    qint64 roomId = 0;

    static auto mirtRecord() {
        return mirt::record(u"MirtWsTyping", mirt::required(u"roomId", &MirtWsTyping::roomId));
    }
};
struct MirtWsPing {
    static constexpr std::u16string_view wireType = u"ping";
    static auto mirtRecord() { return mirt::record(u"MirtWsPing"); }
};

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
