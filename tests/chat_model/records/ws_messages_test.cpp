/*
 * Pins the socket protocol in both directions: text from the server becomes one alternative of a
 * variant, and messages to the server become JSON with fixed key order. A frame that cannot be
 * read does not throw but turns into MirtWsUnknown, which keeps the type text if there was one.
 * The tests go from choosing the alternative, to the field values it holds, to writing frames and
 * reading them back. Nested calls, buzzes, messages and rooms are read by their own records, and
 * where such a record is present but unreadable the whole frame becomes unknown.
 */
#include "features/chat/models/protocol/mirt_ws_messages.h"

#include "fixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Builds an empty T inside the variant just to ask for its position, so the tables name types and
// keep working when the alternatives are reordered. T must be default constructible and occur once
// in the variant.
template <class T>
size_t variantIndex() {
    return MirtServerMessage::Variant(std::in_place_type<T>).index();
}

// One frame with the variant position it should reach; why becomes the trace text, so a failing
// row can be told from the others.
struct FrameCase {
    const char* why;
    const char* frame;
    size_t expected;
    // Compared only when the frame ends as MirtWsUnknown. Null then means that no type text could
    // be read at all, as with {"type":5}.
    std::optional<QString> unknownType = std::nullopt;
};

// These are macros because neighbouring string literals are joined at compile time, which lets a
// row put a whole record into its frame.
#define MSG R"({"id":"11","roomId":9,"kind":"text","createdAt":"2024-05-01T08:00:00Z"})"
#define CALL R"({"id":3,"roomId":9,"kind":"video","status":"ringing","startedBy":4})"
#define BUZZ R"({"id":5,"roomId":9,"messageId":"11","startedBy":4,"createdAt":"t"})"

TEST(ServerMessage, FramesReadAsTheirVariantOrUnknown) {
    const std::optional<QString> none;
    // An unknown result arises in three ways: no usable type, which leaves the type null; a type
    // that is not recognised, such as "Msg" with a capital; or a known type whose body does not
    // read, which keeps its name, so "ready" without me gives unknown with "ready". Lists are all
    // or nothing: a backlog of one good message and a 5 is refused whole. Numbers may have a
    // fraction, yet a text in place of a number fails the frame.
    const FrameCase cases[] = {
        {"not JSON", "{nope", variantIndex<MirtWsUnknown>(), none},
        {"a JSON array", R"([{"type":"resync"}])", variantIndex<MirtWsUnknown>(), none},
        {"a bare JSON text", R"("resync")", variantIndex<MirtWsUnknown>(), none},
        {"empty frame", "", variantIndex<MirtWsUnknown>(), none},
        {"type is a number", R"({"type":5})", variantIndex<MirtWsUnknown>(), none},
        {"no type", R"({"message":)" MSG "}", variantIndex<MirtWsUnknown>(), none},
        {"types are case-sensitive", R"({"type":"Msg","message":)" MSG "}", variantIndex<MirtWsUnknown>(), u"Msg"_s},
        {"unknown type", R"({"type":"hologram"})", variantIndex<MirtWsUnknown>(), u"hologram"_s},
        {"ready", R"({"type":"ready","serverNow":"2024-05-01T08:00:00Z","me":7})", variantIndex<MirtWsReady>()},
        {"ready with a fractional me", R"({"type":"ready","serverNow":"n","me":7.5})", variantIndex<MirtWsReady>()},
        {"ready without me", R"({"type":"ready","serverNow":"n"})", variantIndex<MirtWsUnknown>(), u"ready"_s},
        {"ready with me as a text", R"({"type":"ready","serverNow":"n","me":"7"})", variantIndex<MirtWsUnknown>(), u"ready"_s},
        {"ready with a number serverNow", R"({"type":"ready","serverNow":1,"me":7})", variantIndex<MirtWsUnknown>(), u"ready"_s},
        {"backlog", R"({"type":"backlog","messages":[)" MSG "," MSG "]}", variantIndex<MirtWsBacklog>()},
        {"backlog with one bad entry", R"({"type":"backlog","messages":[)" MSG R"(,5]})", variantIndex<MirtWsUnknown>(), u"backlog"_s},
        {"backlog with an unreadable message", R"({"type":"backlog","messages":[{"id":"1"}]})", variantIndex<MirtWsUnknown>(), u"backlog"_s},
        {"backlog without messages", R"({"type":"backlog"})", variantIndex<MirtWsUnknown>(), u"backlog"_s},
        {"resync", R"({"type":"resync"})", variantIndex<MirtWsResync>()},
        {"msg", R"({"type":"msg","message":)" MSG "}", variantIndex<MirtWsMsg>()},
        {"msg without message", R"({"type":"msg"})", variantIndex<MirtWsUnknown>(), u"msg"_s},
        {"msg with null message", R"({"type":"msg","message":null})", variantIndex<MirtWsUnknown>(), u"msg"_s},
        {"update", R"({"type":"update","message":)" MSG "}", variantIndex<MirtWsUpdate>()},
        {"read", R"({"type":"read","roomId":3.7,"userId":2,"lastReadId":"10"})", variantIndex<MirtWsReadEvent>()},
        {"read with a number id", R"({"type":"read","roomId":3,"userId":2,"lastReadId":10})", variantIndex<MirtWsUnknown>(), u"read"_s},
        {"room with only roomId", R"({"type":"room","roomId":4})", variantIndex<MirtWsRoom>()},
        {"room with a broken room", R"({"type":"room","roomId":4,"room":{"id":"x"}})", variantIndex<MirtWsUnknown>(), u"room"_s},
        {"room without roomId", R"({"type":"room","removed":true})", variantIndex<MirtWsUnknown>(), u"room"_s},
        {"categories", R"({"type":"room_categories","categories":[{"id":1,"name":"A"}],"uncategorizedAfter":2})", variantIndex<MirtWsRoomCategories>()},
        {"categories with a bad entry", R"({"type":"room_categories","categories":[{"id":1,"name":"A"},[]]})", variantIndex<MirtWsUnknown>(), u"room_categories"_s},
        {"notify_pref mention", R"({"type":"notify_pref","notifyMode":"mention"})", variantIndex<MirtWsNotifyPref>()},
        {"notify_pref other text", R"({"type":"notify_pref","notifyMode":"none"})", variantIndex<MirtWsUnknown>(), u"notify_pref"_s},
        {"notify_pref without mode", R"({"type":"notify_pref"})", variantIndex<MirtWsUnknown>(), u"notify_pref"_s},
        {"pin", R"({"type":"pin","roomId":4,"pins":[)" MSG "]}", variantIndex<MirtWsPin>()},
        {"pin with a bad entry", R"({"type":"pin","roomId":4,"pins":[null]})", variantIndex<MirtWsUnknown>(), u"pin"_s},
        {"typing with null name", R"({"type":"typing","roomId":4,"userId":5,"name":null})", variantIndex<MirtWsTypingEvent>()},
        {"typing with a number name", R"({"type":"typing","roomId":4,"userId":5,"name":1})", variantIndex<MirtWsUnknown>(), u"typing"_s},
        {"presence", R"({"type":"presence","userId":5,"state":"offline"})", variantIndex<MirtWsPresence>()},
        {"pong", R"({"type":"pong"})", variantIndex<MirtWsPong>()},
        {"call", R"({"type":"call","call":)" CALL "}", variantIndex<MirtWsCall>()},
        {"call without status", R"({"type":"call","call":{"id":3,"roomId":9,"kind":"video","startedBy":4}})", variantIndex<MirtWsUnknown>(), u"call"_s},
        {"buzz", R"({"type":"buzz","buzz":)" BUZZ R"(,"message":)" MSG "}", variantIndex<MirtWsBuzz>()},
        {"buzz without its message", R"({"type":"buzz","buzz":)" BUZZ "}", variantIndex<MirtWsUnknown>(), u"buzz"_s},
        {"buzz that does not read", R"({"type":"buzz","buzz":{"id":5},"message":)" MSG "}", variantIndex<MirtWsUnknown>(), u"buzz"_s},
        {"friend_request", R"({"type":"friend_request"})", variantIndex<MirtWsFriendRequest>()},
        {"friend_update", R"({"type":"friend_update"})", variantIndex<MirtWsFriendUpdate>()},
        {"announce with a text id", R"({"type":"announce","announceId":"x"})", variantIndex<MirtWsAnnounce>()},
        {"meet_room_enter", R"({"type":"meet_room_enter","code":" ABCDE12345 ","name":" Ann "})", variantIndex<MirtWsMeetRoomEnter>()},
        {"meet_room_enter with a bad code", R"({"type":"meet_room_enter","code":"abc"})", variantIndex<MirtWsUnknown>(), u"meet_room_enter"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto m = MirtServerMessage::parseUtf8(QByteArray(c.frame));
        EXPECT_EQ(m.value().index(), c.expected);
        // as gives a null pointer for any other alternative, so rows that read properly skip the
        // type check.
        if (const auto* unknown = m.as<MirtWsUnknown>()) {
            EXPECT_EQ(unknown->type, c.unknownType);
        }
    }
}

TEST(ServerMessage, ReadsTheFieldsItKeeps) {
    // Fractions are cut towards zero, so 3.7 gives 3 and -2.9 gives -2; rounding down would give
    // -3.
    const auto read = MirtServerMessage::parse(u"{\"type\":\"read\",\"roomId\":3.7,\"userId\":-2.9,\"lastReadId\":\"10\"}"_s);
    ASSERT_TRUE(read.is<MirtWsReadEvent>());
    EXPECT_EQ(read.as<MirtWsReadEvent>()->roomId, 3);
    EXPECT_EQ(read.as<MirtWsReadEvent>()->userId, -2);

    // Only a JSON true counts as removed. The text "true" reads as false without spoiling the
    // frame, and a missing room stays empty instead of becoming a default room.
    const auto room = MirtServerMessage::parseUtf8(R"({"type":"room","roomId":4,"removed":"true"})");
    ASSERT_TRUE(room.is<MirtWsRoom>());
    EXPECT_FALSE(room.as<MirtWsRoom>()->room.has_value());
    EXPECT_FALSE(room.as<MirtWsRoom>()->removed);
    const auto removed = MirtServerMessage::parseUtf8(
        R"({"type":"room","roomId":4,"removed":true,"room":{"id":4,"type":"group"}})");
    EXPECT_TRUE(removed.as<MirtWsRoom>()->removed);
    EXPECT_EQ(removed.as<MirtWsRoom>()->room->type, MirtRoomType::group);

    const auto presence = MirtServerMessage::parseUtf8(R"({"type":"presence","userId":5,"state":"offline"})");
    // "offline" is not among the states kept, so it falls back to online, while the missing flag
    // reads as false. State and flag can therefore disagree, and state alone does not tell whether
    // the user is online.
    EXPECT_EQ(presence.as<MirtWsPresence>()->state, MirtUserState::online);
    EXPECT_FALSE(presence.as<MirtWsPresence>()->online);
    EXPECT_EQ(presence.as<MirtWsPresence>()->statusText, u""_s);
    const auto busy = MirtServerMessage::parseUtf8(
        R"({"type":"presence","userId":5,"state":"busy","online":true,"statusText":"開會"})");
    EXPECT_EQ(busy.as<MirtWsPresence>()->state, MirtUserState::busy);
    EXPECT_TRUE(busy.as<MirtWsPresence>()->online);
    EXPECT_EQ(busy.as<MirtWsPresence>()->statusText, u"開會"_s);

    // A negative position is raised to 0.
    const auto categories = MirtServerMessage::parseUtf8(
        R"({"type":"room_categories","categories":[{"id":1,"name":"A"}],"uncategorizedAfter":-3})");
    EXPECT_EQ(categories.as<MirtWsRoomCategories>()->categories.size(), 1);
    EXPECT_EQ(categories.as<MirtWsRoomCategories>()->uncategorizedAfter, 0);

    // Optional texts that are missing read as empty text, so callers need no null check for these
    // fields.
    EXPECT_EQ(MirtServerMessage::parseUtf8(R"({"type":"pong"})").as<MirtWsPong>()->serverNow, u""_s);
    EXPECT_EQ(MirtServerMessage::parseUtf8(R"({"type":"typing","roomId":4,"userId":5})").as<MirtWsTypingEvent>()->name,
              u""_s);
    EXPECT_EQ(MirtServerMessage::parseUtf8(R"({"type":"notify_pref","notifyMode":"mention"})")
                  .as<MirtWsNotifyPref>()
                  ->notifyMode,
              MirtNotifyMode::mention);

    const auto backlog = MirtServerMessage::parseUtf8(R"({"type":"backlog","messages":[)" MSG "]}");
    ASSERT_EQ(backlog.as<MirtWsBacklog>()->messages.size(), 1);
    EXPECT_EQ(backlog.as<MirtWsBacklog>()->messages[0].id, u"11"_s);
    EXPECT_EQ(MirtServerMessage::parseUtf8(R"({"type":"ready","serverNow":"S","me":1})").as<MirtWsReady>()->serverNow,
              u"S"_s);
}

TEST(ServerMessage, NestedRecordsOfOtherAreas) {
    // The two enums fall back differently: the unrecognised kind becomes voice, but the
    // unrecognised status stays unknown. A call with an unknown status counts as over, so it is
    // not treated as one still running.
    const auto call = MirtServerMessage::parseUtf8(
        R"({"type":"call","call":{"id":12.9,"roomId":9,"kind":"hologram","status":"paused","startedBy":4}})");
    ASSERT_TRUE(call.is<MirtWsCall>());
    const MirtCallView& view = call.as<MirtWsCall>()->call;
    EXPECT_EQ(view.id, 12);
    EXPECT_EQ(view.kind, MirtCallKind::voice);
    EXPECT_EQ(view.status, MirtCallStatus::unknown);
    EXPECT_TRUE(view.isOver());
    EXPECT_TRUE(view.participants.isEmpty());
    // Writing uses the values after reading, so "hologram" is gone and voice stands in its place.
    // Absent times are written as null, but an absent createdAt as empty text.
    EXPECT_EQ(mirtJsonText(view.toJson()),
              QByteArray(R"({"id":12,"roomId":9,"kind":"voice","status":"unknown","startedBy":4,)"
                         R"("startedByName":"","participants":[],"createdAt":"","startedAt":null,"endedAt":null})"));

    // Just the code can fail this event; the other fields bend. The code is trimmed and lowered,
    // the room name is trimmed, the name 5 and the time 7 become empty, the text "42" becomes 42
    // and the guest "1" counts as true.
    const auto enter = MirtServerMessage::parseUtf8(
        R"({"type":"meet_room_enter","code":" ABCDE12345 ","roomName":" 大會議室 ","name":5,)"
        R"("userId":"42","guest":"1","at":7})");
    ASSERT_TRUE(enter.is<MirtWsMeetRoomEnter>());
    EXPECT_EQ(enter.as<MirtWsMeetRoomEnter>()->event,
              (MirtMeetRoomEnterEvent{u"abcde12345"_s, u"大會議室"_s, u""_s, 42, true, u""_s}));
    // tryParse takes the bare object and does not ask for a type. The refused code below has ten
    // characters as well, so it is the "!" that makes it fail.
    const auto member = MirtMeetRoomEnterEvent::tryParse(jsonObject(R"({"code":"abcde12345","userId":7.8,"guest":true,"at":"t"})"));
    ASSERT_TRUE(member.has_value());
    EXPECT_EQ(member->userId, 7);
    EXPECT_TRUE(member->guest);
    EXPECT_EQ(member->at, u"t"_s);
    EXPECT_FALSE(MirtMeetRoomEnterEvent::tryParse(jsonObject(R"({"code":"abcde1234!"})")).has_value());
    EXPECT_FALSE(MirtMeetRoomEnterEvent::tryParse(jsonObject(R"({})")).has_value());
}

TEST(ServerMessage, WritesEachKindAsItIsRead) {
    // The nested records come from their own readers, so they already hold the defaults that
    // reading back will produce.
    const auto message = MirtMessageView::fromJson(jsonObject(MSG));
    const auto room = MirtRoomView::fromJson(jsonObject(R"({"id":9,"type":"group","name":"r"})"));
    const auto call = MirtCallView::fromJson(jsonObject(CALL));
    const auto buzz = MirtBuzzView::fromJson(jsonObject(BUZZ));
    // This list is kept by hand and the loop cannot notice a missing kind, so a new alternative
    // needs its own entry. Unknown frames and meeting room entries are checked separately. Room
    // appears twice, to cover both a present and an absent room.
    const MirtServerMessage frames[] = {
        MirtWsReady{7, u"2024-05-01T08:00:00Z"_s},
        MirtWsBacklog{{message, message}},
        MirtWsResync{},
        MirtWsMsg{message},
        MirtWsUpdate{message},
        MirtWsReadEvent{9, 4, u"11"_s},
        MirtWsRoom{room, 9, false},
        MirtWsRoom{std::nullopt, 9, true},
        MirtWsRoomCategories{{}, 3},
        MirtWsNotifyPref{MirtNotifyMode::mention},
        MirtWsPin{9, {message}},
        MirtWsTypingEvent{9, 4, u"王"_s},
        MirtWsPresence{4, true, MirtUserState::busy, u"開會"_s},
        MirtWsPong{u"n"_s},
        MirtWsCall{call},
        MirtWsBuzz{buzz, message},
        MirtWsFriendRequest{},
        MirtWsFriendUpdate{},
        MirtWsAnnounce{},
    };
    for (const auto& frame : frames) {
        const QByteArray text = frame.encode();
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(text.startsWith(R"({"type":")"));
        EXPECT_EQ(mirtJsonText(frame.toJson()), text);  // the object form and the text agree
        const auto again = MirtServerMessage::parseUtf8(text);
        // The position alone would miss a lost field, and so the text is compared as well: a value
        // dropped on reading changes the second encoding.
        EXPECT_EQ(again.value().index(), frame.value().index());
        EXPECT_EQ(again.encode(), text);  // what is read is what was written
    }
    // The loop only needs type to come first and both writers to agree, so it would accept a new
    // key order. These exact texts hold the order in place.
    EXPECT_EQ(MirtServerMessage(MirtWsReady{7, u"S"_s}).encode(),
              QByteArray(R"({"type":"ready","me":7,"serverNow":"S"})"));
    // An absent room is written as null, not left out.
    EXPECT_EQ(MirtServerMessage(MirtWsRoom{std::nullopt, 9, true}).encode(),
              QByteArray(R"({"type":"room","room":null,"roomId":9,"removed":true})"));
    EXPECT_EQ(
        MirtServerMessage(MirtWsPresence{4, false, MirtUserState::away, u""_s}).encode(),
        QByteArray(
            R"({"type":"presence","userId":4,"online":false,"state":"away","statusText":""})"));
    // An unknown frame keeps nothing but its type, so writing it does not bring back the other
    // fields it arrived with.
    EXPECT_EQ(MirtServerMessage(MirtWsUnknown{u"later"_s}).encode(),
              QByteArray(R"({"type":"later"})"));
}

TEST(ServerMessage, AMeetRoomEntryWritesTheEventInTheFrameItself) {
    // The event's fields stand beside type, with no object of their own around them. They are
    // written in cleaned form, the code in lower case and the user "5" as a number, and reading
    // that text again yields an equal event.
    const auto frame = MirtServerMessage::parseUtf8(
        R"({"type":"meet_room_enter","code":" ABCDE12345 ","roomName":" 大會議室 ","userId":"5","guest":true})");
    ASSERT_TRUE(frame.is<MirtWsMeetRoomEnter>());
    EXPECT_EQ(frame.encode(),
              QByteArray(R"({"type":"meet_room_enter","code":"abcde12345",)"
                         R"("roomName":"大會議室","name":"","userId":5,"guest":true,"at":""})"));
    EXPECT_EQ(MirtServerMessage::parseUtf8(frame.encode()).as<MirtWsMeetRoomEnter>()->event,
              frame.as<MirtWsMeetRoomEnter>()->event);
}

TEST(ClientMessage, EncodesCompactJsonInFixedOrder) {
    // Absent optionals keep their key with a null, as in since and roomId. The 19-digit since
    // travels as text because a double-precision JSON number is exact only up to 2^53, about 9 *
    // 10^15, and would lose the last digits.
    const struct {
        MirtClientMessage message;
        QByteArray expected;
    } cases[] = {
        {MirtWsHello{u"1790000000000000001"_s, true, MirtPlatform::macos},
         R"({"type":"hello","since":"1790000000000000001","visible":true,"platform":"macos"})"},
        {MirtWsHello{std::nullopt, false, MirtPlatform::macos},
         R"({"type":"hello","since":null,"visible":false,"platform":"macos"})"},
        {MirtWsVisible{true}, R"({"type":"visible","visible":true})"},
        {MirtWsFocus{12}, R"({"type":"focus","roomId":12})"},
        {MirtWsFocus{}, R"({"type":"focus","roomId":null})"},
        {MirtWsRead{12, u"99"_s}, R"({"type":"read","roomId":12,"lastReadId":"99"})"},
        {MirtWsTyping{12}, R"({"type":"typing","roomId":12})"},
        {MirtWsPing{}, R"({"type":"ping"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(c.message.encode(), c.expected);
        // The object form and the streamed text agree.
        EXPECT_EQ(mirtJsonText(c.message.toJson()), c.expected);
    }
    // Texts are escaped, not spliced.
    EXPECT_EQ(MirtClientMessage(MirtWsRead{1, u"\"}"_s}).encode(), QByteArray(R"({"type":"read","roomId":1,"lastReadId":"\"}"})"));
}

}  // namespace
