/*
 * Turns incoming socket text into a MirtServerMessage and outgoing MirtClientMessage values into
 * JSON. For reading, the frame's "type" selects an entry of kTypes, whose reader pulls out the
 * fields with small strict helpers; those signal failure by exception, and parseObject turns that
 * into MirtWsUnknown. For writing, std::visit hands the stored message to one of two visitors:
 * Writer streams text, MapBuilder builds a QCborMap. The two spell out the same members
 * separately, so a change to one frame has to be made in both.
 */
#include "features/chat/models/mirt_ws_messages.h"

#include "foundation/records/json_writer.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <limits>

using namespace Qt::StringLiterals;

// ---- reading ----

namespace {

// Any failure while reading a frame: the frame becomes unknown.
struct Unreadable {};

// A missing key arrives as undefined, because that is what QJsonObject::value returns for it, so
// absent and null are refused alike.
QJsonValue present(QJsonValue v) {
    if (v.isUndefined() || v.isNull()) throw Unreadable{};
    return v;
}

// The limits are those of qint64 itself, so they exclude no zero or negative number. A reader that
// needs a positive id has to check for it.
qint64 number(const QJsonObject& o, QStringView key) {
    const auto n = mirt::detail::readInteger(o.value(key), std::numeric_limits<qint64>::min(),
                                             std::numeric_limits<qint64>::max());
    if (!n) throw Unreadable{};
    return *n;
}

// An empty string is accepted; a missing key is not, since undefined is not a string.
QString text(const QJsonObject& o, QStringView key) {
    const QJsonValue v = o.value(key);
    if (!v.isString()) throw Unreadable{};
    return v.toString();
}

// Absent or null reads the empty text; another type is unreadable.
QString optionalText(const QJsonObject& o, QStringView key) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return {};
    if (!v.isString()) throw Unreadable{};
    return v.toString();
}

// Besides Unreadable, R::fromJson may throw its own MirtError. It passes through here and is
// caught in parseObject.
template <class R>
R nested(const QJsonValue& v) {
    if (!present(v).isObject()) throw Unreadable{};
    return R::fromJson(v);
}

// An empty array gives an empty list, but a missing key or null throws, so "nothing to list" has
// to be sent as []. The first entry that fails ends the whole read and the entries already
// gathered are dropped.
template <class R>
QList<R> nestedList(const QJsonObject& o, QStringView key) {
    const QJsonValue v = o.value(key);
    if (!v.isArray()) throw Unreadable{};
    const QJsonArray array = v.toArray();
    QList<R> out;
    out.reserve(array.size());
    for (const auto& entry : array) out.append(nested<R>(entry));
    return out;
}

using Reader = MirtServerMessage (*)(const QJsonObject&);

// The view points at a string literal, which lives as long as the program, so the table owns no
// text.
struct TypeEntry {
    QStringView type;
    Reader read;
};

// Compared exactly and in this order.
const TypeEntry kTypes[] = {
    {u"ready",
     [](const QJsonObject& o) -> MirtServerMessage {
         QString serverNow = text(o, u"serverNow");
         // The result is dropped on purpose, but the call still checks: without a readable "me"
         // the frame becomes unknown.
         number(o, u"me");
         return MirtWsReady{std::move(serverNow)};
     }},
    {u"backlog",
     [](const QJsonObject& o) -> MirtServerMessage {
         return MirtWsBacklog{nestedList<MirtMessageView>(o, u"messages")};
     }},
    {u"resync", [](const QJsonObject&) -> MirtServerMessage { return MirtWsResync{}; }},
    {u"msg",
     [](const QJsonObject& o) -> MirtServerMessage {
         return MirtWsMsg{nested<MirtMessageView>(o.value(u"message"))};
     }},
    {u"update",
     [](const QJsonObject& o) -> MirtServerMessage {
         return MirtWsUpdate{nested<MirtMessageView>(o.value(u"message"))};
     }},
    {u"read",
     [](const QJsonObject& o) -> MirtServerMessage {
         return MirtWsReadEvent{number(o, u"roomId"), number(o, u"userId"), text(o, u"lastReadId")};
     }},
    {u"room",
     [](const QJsonObject& o) -> MirtServerMessage {
         const QJsonValue room = o.value(u"room");
         std::optional<MirtRoomView> view;
         // A "room" that is absent, null or not an object leaves the view empty and the frame
         // valid. An object that MirtRoomView::fromJson refuses makes the whole frame unknown
         // instead.
         if (room.isObject()) view = MirtRoomView::fromJson(room);
         // Comparing with a JSON true means that 1, "true" or a missing key all count as not
         // removed.
         return MirtWsRoom{std::move(view), number(o, u"roomId"), o.value(u"removed") == QJsonValue(true)};
     }},
    {u"room_categories",
     [](const QJsonObject& o) -> MirtServerMessage {
         return MirtWsRoomCategories{nestedList<MirtRoomCategoryView>(o, u"categories"),
                                     mirtSafeUncategorizedAfter(o.value(u"uncategorizedAfter"))};
     }},
    {u"notify_pref",
     [](const QJsonObject& o) -> MirtServerMessage {
         const QJsonValue mode = o.value(u"notifyMode");
         const auto value = mode.isString() ? mirtEnumFromWire<MirtNotifyMode>(mode.toString()) : std::nullopt;
         // Has no fallback, unlike "presence" below: a mode without a match discards the frame, so
         // no preference is reported that the server did not name.
         if (!value) throw Unreadable{};
         return MirtWsNotifyPref{*value};
     }},
    {u"pin",
     [](const QJsonObject& o) -> MirtServerMessage {
         const qint64 roomId = number(o, u"roomId");
         return MirtWsPin{roomId, nestedList<MirtMessageView>(o, u"pins")};
     }},
    {u"typing",
     [](const QJsonObject& o) -> MirtServerMessage {
         return MirtWsTypingEvent{number(o, u"roomId"), number(o, u"userId"), optionalText(o, u"name")};
     }},
    {u"presence",
     [](const QJsonObject& o) -> MirtServerMessage {
         const QJsonValue state = o.value(u"state");
         // A state that is missing, not a text or not recognised becomes online through value_or
         // below, so it does not cost the rest of the frame. The online flag is read on its own
         // and may be false at the same time.
         auto value = state.isString() ? mirtEnumFromWire<MirtUserState>(state.toString()) : std::nullopt;
         return MirtWsPresence{number(o, u"userId"), o.value(u"online") == QJsonValue(true),
                               value.value_or(MirtUserState::online), optionalText(o, u"statusText")};
     }},
    {u"pong",
     [](const QJsonObject& o) -> MirtServerMessage { return MirtWsPong{optionalText(o, u"serverNow")}; }},
    {u"call",
     [](const QJsonObject& o) -> MirtServerMessage {
         return MirtWsCall{nested<MirtCallView>(o.value(u"call"))};
     }},
    {u"buzz",
     [](const QJsonObject& o) -> MirtServerMessage {
         auto buzz = nested<MirtBuzzView>(o.value(u"buzz"));
         // Both halves must be readable; if either fails, neither is delivered.
         return MirtWsBuzz{std::move(buzz), nested<MirtMessageView>(o.value(u"message"))};
     }},
    {u"friend_request", [](const QJsonObject&) -> MirtServerMessage { return MirtWsFriendRequest{}; }},
    {u"friend_update", [](const QJsonObject&) -> MirtServerMessage { return MirtWsFriendUpdate{}; }},
    {u"announce", [](const QJsonObject&) -> MirtServerMessage { return MirtWsAnnounce{}; }},
    {u"meet_room_enter",
     [](const QJsonObject& o) -> MirtServerMessage {
         auto event = MirtMeetRoomEnterEvent::tryParse(o);
         // tryParse reports failure by an empty result, which is turned into the exception that
         // parseObject expects.
         if (!event) throw Unreadable{};
         return MirtWsMeetRoomEnter{*std::move(event)};
     }},
};

// The result tells two failures apart. A "type" that is missing or not a string gives an unknown
// without a type; a text that is unlisted, or whose reader failed, gives an unknown that carries
// that text.
MirtServerMessage parseObject(const QJsonObject& frame) {
    const QJsonValue typeValue = frame.value(u"type"_s);
    if (!typeValue.isString()) return MirtWsUnknown{};
    const QString type = typeValue.toString();
    for (const auto& entry : kTypes) {
        if (entry.type != type) continue;
        try {
            return entry.read(frame);
        } catch (const Unreadable&) {
        } catch (const MirtError&) {
            // a nested reader refused (MirtJsonError and its kin)
        }
        // Reached only when the matching reader failed; later entries are not tried, and control
        // falls to the unknown below.
        break;
    }
    return MirtWsUnknown{type};
}

}  // namespace

// Broken text, empty input and a top-level array all end as an unknown without a type, before any
// reader runs.
MirtServerMessage MirtServerMessage::parseUtf8(const QByteArray& text) {
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return MirtWsUnknown{};
    return parseObject(doc.object());
}

// Converts to UTF-8 and joins the other entry point, so both follow the same rules.
MirtServerMessage MirtServerMessage::parse(QStringView text) { return parseUtf8(text.toUtf8()); }

// ---- writing ----

namespace {

// Each overload calls begin() first and leaves the object open; encode() closes it once after the
// visit. An overload that closed it itself would unbalance the writer.
struct Writer {
    MirtJsonWriter& w;

    void begin(QStringView type) {
        w.beginObject();
        w.key(u"type");
        w.value(type);
    }
    void operator()(const MirtWsHello& m) {
        begin(u"hello");
        w.key(u"since");
        if (m.since) {
            w.value(*m.since);
        } else {
            // The key is already written at this point, so a value must follow. An empty "since"
            // is sent as null rather than left out.
            w.null();
        }
        w.key(u"visible");
        w.value(m.visible);
        w.key(u"platform");
        w.value(mirtWireText(m.platform));
    }
    void operator()(const MirtWsVisible& m) {
        begin(u"visible");
        w.key(u"visible");
        w.value(m.visible);
    }
    void operator()(const MirtWsFocus& m) {
        begin(u"focus");
        w.key(u"roomId");
        if (m.roomId) {
            w.value(*m.roomId);
        } else {
            // Null is the message here: it says that no conversation is in view, so it has to be
            // sent too.
            w.null();
        }
    }
    void operator()(const MirtWsRead& m) {
        begin(u"read");
        w.key(u"roomId");
        w.value(m.roomId);
        w.key(u"lastReadId");
        w.value(m.lastReadId);
    }
    void operator()(const MirtWsTyping& m) {
        begin(u"typing");
        w.key(u"roomId");
        w.value(m.roomId);
    }
    void operator()(const MirtWsPing&) { begin(u"ping"); }
};

// The nullptr matters, since a default-built QCborValue would be undefined rather than null. With
// it, the map matches the nulls that Writer emits.
QCborValue orNull(const std::optional<QString>& v) { return v ? QCborValue(*v) : QCborValue(nullptr); }
QCborValue orNull(const std::optional<qint64>& v) { return v ? QCborValue(*v) : QCborValue(nullptr); }

// std::visit needs an overload for every alternative, so a new message type fails to compile until
// it is added here and in Writer. A forgotten member gives no such error. QCborMap keeps insertion
// order, so the order of the pairs is the order of the members.
struct MapBuilder {
    QCborMap operator()(const MirtWsHello& m) const {
        return {{u"type"_s, u"hello"_s},
                {u"since"_s, orNull(m.since)},
                {u"visible"_s, m.visible},
                {u"platform"_s, mirtWireText(m.platform)}};
    }
    QCborMap operator()(const MirtWsVisible& m) const {
        return {{u"type"_s, u"visible"_s}, {u"visible"_s, m.visible}};
    }
    QCborMap operator()(const MirtWsFocus& m) const {
        return {{u"type"_s, u"focus"_s}, {u"roomId"_s, orNull(m.roomId)}};
    }
    QCborMap operator()(const MirtWsRead& m) const {
        return {{u"type"_s, u"read"_s}, {u"roomId"_s, m.roomId}, {u"lastReadId"_s, m.lastReadId}};
    }
    QCborMap operator()(const MirtWsTyping& m) const {
        return {{u"type"_s, u"typing"_s}, {u"roomId"_s, m.roomId}};
    }
    QCborMap operator()(const MirtWsPing&) const { return {{u"type"_s, u"ping"_s}}; }
};

}  // namespace

// The visitor opens the object and this method closes it. MirtWsTyping with room 7 gives
// {"type":"typing","roomId":7}.
QByteArray MirtClientMessage::encode() const {
    MirtJsonWriter w;
    std::visit(Writer{w}, _value);
    w.endObject();
    return w.toUtf8();
}

QCborMap MirtClientMessage::toJson() const { return std::visit(MapBuilder{}, _value); }
