// The back end writes and reads socket frames with its own small module; these tests hold it to
// the client's codec, so the two sides cannot drift apart.
#include "devserver/socket/frames.h"

#include "features/chat/models/protocol/mirt_ws_messages.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Frames go both ways here: bytes from the devframes writers go through
// MirtServerMessage::parseUtf8, and bytes encoded by MirtClientMessage go through
// devParseClientFrame. Both tests check the frame's kind first and then compare fields with the
// values put in. This message feeds the backlog, msg and room frames, and its values are picked to
// break a careless codec. The id is 2^53 + 1, which a double rounds to 9007199254740992, so it
// must travel as a string. The text holds quotes, a newline and Chinese characters, so escaping
// and UTF-8 both have to survive.
MirtMessageView sampleMessage() {
    MirtMessageView m;
    m.id = u"9007199254740993"_s;
    m.roomId = 12;
    m.senderId = 3;
    m.senderName = u"陳美玲"_s;
    m.kind = MirtMessageKind::text;
    m.text = u"早安 \"世界\"\n"_s;
    m.createdAt = u"2026-12-16T02:55:08.000Z"_s;
    return m;
}

TEST(FramesCodec, EveryServerFrameReadsAsTheClientExpects) {
    const auto message = sampleMessage();

    const auto ready = MirtServerMessage::parseUtf8(devframes::ready(3, u"2026-12-16T03:00:00Z"_s));
    // ASSERT leaves the test on a wrong kind, so the as<> result below is not dereferenced for a
    // frame that holds something else.
    ASSERT_TRUE(ready.is<MirtWsReady>());
    EXPECT_EQ(ready.as<MirtWsReady>()->serverNow, u"2026-12-16T03:00:00Z"_s);

    const auto backlog = MirtServerMessage::parseUtf8(devframes::backlog({message, message}));
    ASSERT_TRUE(backlog.is<MirtWsBacklog>());
    // Equal neighbours must both arrive, in a list of two. The parentheses keep the macro from
    // splitting the braced list at its comma.
    EXPECT_EQ(backlog.as<MirtWsBacklog>()->messages, (QList<MirtMessageView>{message, message}));

    EXPECT_TRUE(MirtServerMessage::parseUtf8(devframes::resync()).is<MirtWsResync>());

    const auto msg = MirtServerMessage::parseUtf8(devframes::msg(message));
    ASSERT_TRUE(msg.is<MirtWsMsg>());
    EXPECT_EQ(msg.as<MirtWsMsg>()->message, message);

    // Room 12, user 3 and message 77 all differ, so a swapped pair of fields shows up.
    const auto read = MirtServerMessage::parseUtf8(devframes::read(12, 3, u"77"_s));
    ASSERT_TRUE(read.is<MirtWsReadEvent>());
    EXPECT_EQ(read.as<MirtWsReadEvent>()->roomId, 12);
    EXPECT_EQ(read.as<MirtWsReadEvent>()->userId, 3);
    EXPECT_EQ(read.as<MirtWsReadEvent>()->lastReadId, u"77"_s);

    MirtRoomView room;
    room.id = 12;
    room.type = MirtRoomType::group;
    room.name = u"設計組"_s;
    room.lastMessage = message;
    const auto roomFrame = MirtServerMessage::parseUtf8(devframes::room(12, room, false));
    ASSERT_TRUE(roomFrame.is<MirtWsRoom>());
    EXPECT_EQ(roomFrame.as<MirtWsRoom>()->room, room);
    EXPECT_FALSE(roomFrame.as<MirtWsRoom>()->removed);
    // A removal carries no room view, so the room id beside it is all that tells the client which
    // room went away.
    const auto removed = MirtServerMessage::parseUtf8(devframes::room(12, std::nullopt, true));
    ASSERT_TRUE(removed.is<MirtWsRoom>());
    EXPECT_TRUE(removed.as<MirtWsRoom>()->removed);
    EXPECT_EQ(removed.as<MirtWsRoom>()->roomId, 12);

    const auto typing = MirtServerMessage::parseUtf8(devframes::typing(12, 3, u"美玲"_s));
    ASSERT_TRUE(typing.is<MirtWsTypingEvent>());
    EXPECT_EQ(typing.as<MirtWsTypingEvent>()->name, u"美玲"_s);

    const auto pong = MirtServerMessage::parseUtf8(devframes::pong(u"2026-12-16T03:00:01Z"_s));
    ASSERT_TRUE(pong.is<MirtWsPong>());
    EXPECT_EQ(pong.as<MirtWsPong>()->serverNow, u"2026-12-16T03:00:01Z"_s);
}

TEST(FramesCodec, EveryClientFrameReadsAsTheServerExpects) {
    // The encoder gives UTF-8 bytes and the server's parser takes a QString, hence the conversion.
    // The kind is asserted before std::get, which would throw on another alternative.
    const auto hello = devParseClientFrame(QString::fromUtf8(
        MirtClientMessage(MirtWsHello{u"345"_s, true, MirtPlatform::macos}).encode()));
    ASSERT_TRUE(std::holds_alternative<DevClientHello>(hello));
    EXPECT_EQ(std::get<DevClientHello>(hello).since, u"345"_s);
    EXPECT_TRUE(std::get<DevClientHello>(hello).visible);

    const auto firstHello =
        devParseClientFrame(QString::fromUtf8(MirtClientMessage(MirtWsHello{}).encode()));
    ASSERT_TRUE(std::holds_alternative<DevClientHello>(firstHello));
    // A hello without a starting id must come out as no value, which is distinct from an empty
    // string.
    EXPECT_FALSE(std::get<DevClientHello>(firstHello).since.has_value());

    const auto visible = devParseClientFrame(
        QString::fromUtf8(MirtClientMessage(MirtWsVisible{true}).encode()));
    ASSERT_TRUE(std::holds_alternative<DevClientVisible>(visible));

    const auto focus = devParseClientFrame(
        QString::fromUtf8(MirtClientMessage(MirtWsFocus{std::optional<qint64>(12)}).encode()));
    ASSERT_TRUE(std::holds_alternative<DevClientFocus>(focus));
    EXPECT_EQ(std::get<DevClientFocus>(focus).roomId, 12);

    const auto read = devParseClientFrame(
        QString::fromUtf8(MirtClientMessage(MirtWsRead{12, u"99"_s}).encode()));
    ASSERT_TRUE(std::holds_alternative<DevClientRead>(read));
    EXPECT_EQ(std::get<DevClientRead>(read).lastReadId, u"99"_s);

    const auto typing =
        devParseClientFrame(QString::fromUtf8(MirtClientMessage(MirtWsTyping{12}).encode()));
    ASSERT_TRUE(std::holds_alternative<DevClientTyping>(typing));

    const auto ping = devParseClientFrame(QString::fromUtf8(MirtClientMessage(MirtWsPing{}).encode()));
    // No std::get follows, so EXPECT is enough here.
    EXPECT_TRUE(std::holds_alternative<DevClientPing>(ping));
}

}  // namespace
