/*
 * Checks how a push payload is read, written and shown, and how a push's text is made from a chat
 * message. JSON comes in either as a variant map through tryParse or as text through decode, and a
 * payload that can't be used gives nullopt in both. The golden strings pin the exact output of
 * encode, and the round-trip test pins that decode gives the same fields back. The getters build
 * display texts from payload fields, while mirtPushText and mirtPushContent work the other way,
 * from a message to the title and body of a push.
 */
#include "features/chat/models/mirt_message.h"
#include "features/meeting/models/mirt_meet_room_enter_text.h"
#include "features/notifications/models/mirt_push_payload.h"
#include "foundation/text/text.h"

#include "fixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Goes through a variant map, so a JSON number and a JSON text reach the parser as different
// variant types. The title and body are the notification's own texts and stay empty unless a test
// is about them.
std::optional<MirtPushPayload> pushParse(const char* json, const QString& title = {},
                                         const QString& body = {}) {
    return MirtPushPayload::tryParse(jsonObject(json).toVariantMap(), title, body);
}

// The 250 ms are there on purpose: a writer or reader that dropped milliseconds would fail the
// goldens and the round trip.
const QDateTime kPushAt =
    QDateTime::fromString(u"2026-03-01T08:30:00.250Z"_s, Qt::ISODateWithMs);

TEST(PushPayload, ReaderRejects) {
    // Which id must be positive depends on the type, so a friend_request with userId 0 is refused
    // although its roomId 5 is valid. In the last case the code has the right ten characters and
    // fails on the hyphen alone.
    const char* cases[] = {
        R"({"roomId":"12"})",                                   // no marker
        R"({"mirt":"0","roomId":"12"})",                        // another marker
        R"({"mirt":"true","roomId":"12"})",
        R"({"mirt":"1","roomId":"0"})",                         // chat ids 0, negative, text
        R"({"mirt":"1","roomId":"-3"})",
        R"({"mirt":"1","roomId":"abc"})",
        R"({"mirt":"1","roomId":"1.5"})",
        R"({"mirt":"1"})",
        R"({"mirt":"1","type":"call","roomId":"0"})",
        R"({"mirt":"1","type":"friend_request","userId":"0","roomId":"5"})",  // friend by userId
        R"({"mirt":"1","type":"friend_accept","roomId":"5"})",
        R"({"mirt":"1","type":"announce","announceId":"0"})",
        R"({"mirt":"1","type":"meet_room_enter","code":"abcdefghi"})",    // nine
        R"({"mirt":"1","type":"meet_room_enter","code":"abcdefghijk"})",  // eleven
        R"({"mirt":"1","type":"meet_room_enter","code":"abcde-ghij"})",
    };
    for (const char* c : cases) EXPECT_EQ(pushParse(c), std::nullopt) << c;
}

TEST(PushPayload, ReaderAccepts) {
    // Texts and numbers read the same.
    const MirtPushPayload room12{.roomId = 12};
    EXPECT_EQ(pushParse(R"({"mirt":"1","roomId":"12"})"), room12);
    EXPECT_EQ(pushParse(R"({"mirt":1,"roomId":12})"), room12);

    // An unreadable optional field doesn't spoil the payload: count "many" leaves the default,
    // while "-4" is a number and is kept. An http image is dropped and an https one stays. Fields
    // that don't belong to the type are dropped too, such as roomId 9 on a friend_request or
    // senderName on a meet_room_enter.
    const struct {
        const char* json;
        // For meet_room_enter the texts are trimmed, the code is lower-cased ("  AbCdE12345 "
        // gives "abcde12345") and "name" lands in userName; a chat payload keeps the blanks of " S
        // ". Guest takes both "true" and "1" but not "yes", while official given as "true" stays
        // at its default.
        MirtPushPayload want;
    } cases[] = {
        {R"({"mirt":"1","roomId":"7","count":"many","messageId":""})", {.roomId = 7}},
        {R"({"mirt":"1","roomId":"7","count":"-4"})", {.roomId = 7, .count = -4}},
        {R"({"mirt":"1","roomId":"7","imageUrl":"http://x/a.png"})", {.roomId = 7}},
        {R"({"mirt":"1","roomId":"7","imageUrl":"https://x/a.png"})",
         {.roomId = 7, .imageUrl = u"https://x/a.png"_s}},
        {R"({"mirt":"1","type":"friend_request","userId":"4","userName":"Ann","roomId":"9"})",
         {.type = u"friend_request"_s, .userId = 4, .userName = u"Ann"_s}},
        {R"({"mirt":"1","type":"announce","announceId":3,"scope":"review","roomId":"9"})",
         {.type = u"announce"_s, .announceId = 3, .scope = u"review"_s}},
        {R"({"mirt":"1","type":"meet_room_enter","code":"  AbCdE12345 ","roomName":" R ","name":" Li ","guest":"true","userId":"8","senderName":"x"})",
         {.roomName = u"R"_s, .type = u"meet_room_enter"_s, .userId = 8, .userName = u"Li"_s,
          .code = u"abcde12345"_s, .guest = true}},
        {R"({"mirt":"1","type":"meet_room_enter","code":"abcde12345","guest":"1"})",
         {.type = u"meet_room_enter"_s, .code = u"abcde12345"_s, .guest = true}},
        {R"({"mirt":"1","type":"meet_room_enter","code":"abcde12345","guest":"yes"})",
         {.type = u"meet_room_enter"_s, .code = u"abcde12345"_s}},
        {R"({"mirt":"1","roomId":"7","ackFailed":"1","official":"true","senderName":" S "})",
         {.roomId = 7, .senderName = u" S "_s, .ackFailed = true}},
    };
    for (const auto& c : cases) EXPECT_EQ(pushParse(c.json), c.want) << c.json;
}

TEST(PushPayload, NotificationTextsStandInForEmptyTitleAndBody) {
    // The payload has a body but no title, so only the title comes from the notification; "own"
    // must win over "B".
    const auto p = pushParse(R"({"mirt":"1","roomId":"7","body":"own"})", u"T"_s, u"B"_s);
    // Stops the test here, since the lines below dereference the optional.
    ASSERT_TRUE(p);
    EXPECT_EQ(p->title, u"T"_s);
    EXPECT_EQ(p->body, u"own"_s);
}

// The comparison is on the whole text, so key order counts as well. Numbers and flags are written
// as JSON texts, a set flag as "1".
TEST(PushPayload, EncodeGoldens) {
    // The quotes in the room name and the line feed in the body need JSON escapes, while the
    // full-width colon is written as it is. With no type or time set, those keys are missing from
    // the output.
    const MirtPushPayload chat{.roomId = 5, .messageId = u"77"_s, .senderName = u"Mei"_s,
                               .roomName = u"R\"1\""_s, .count = 2, .title = u"R"_s,
                               .body = u"Mei：hi\n"_s, .official = true};
    // In this raw string the backslashes belong to the JSON: \" and \n are two characters each,
    // not C++ escapes.
    EXPECT_EQ(chat.encode(),
              uR"({"mirt":"1","roomId":"5","messageId":"77","senderName":"Mei","roomName":"R\"1\"","count":"2","title":"R","body":"Mei：hi\n","official":"1"})"_s);

    // The empty roomName, title and body are still written, and so is count with its default of 1.
    // The unset official flag and userId are left out.
    const MirtPushPayload buzz{.roomId = 3, .senderName = u"Al"_s, .type = u"buzz"_s,
                               .createdAt = kPushAt, .buzzId = 9, .text = u"yo"_s,
                               .startedBy = 1, .senderId = 2, .ackFailed = true};
    EXPECT_EQ(buzz.encode(),
              uR"({"mirt":"1","roomId":"3","senderName":"Al","roomName":"","count":"1","title":"","body":"","type":"buzz","createdAt":"2026-03-01T08:30:00.250Z","buzzId":"9","text":"yo","startedBy":"1","senderId":"2","ackFailed":"1"})"_s);

    // Without a room id there is no roomId key. The user's name goes out as "name", the key the
    // reader takes it from, and the time is written twice, as createdAt and as at.
    const MirtPushPayload meet{.roomName = u"Lab"_s, .type = u"meet_room_enter"_s,
                               .createdAt = kPushAt, .userId = 6, .code = u"abcde12345"_s,
                               .guest = true};
    EXPECT_EQ(meet.encode(),
              uR"({"mirt":"1","senderName":"","roomName":"Lab","count":"1","title":"","body":"","type":"meet_room_enter","userId":"6","createdAt":"2026-03-01T08:30:00.250Z","code":"abcde12345","name":"","guest":"1","at":"2026-03-01T08:30:00.250Z"})"_s);
}

TEST(PushPayload, DecodeReadsBackWhatIsWritten) {
    // The first body holds markup, a tab, the control character U+0001 and half a surrogate pair.
    // A lone 0xD800 has no valid UTF-8 form and would be replaced in a plain conversion, so this
    // case fails if the text isn't kept unit for unit.
    const MirtPushPayload written[] = {
        {.roomId = 5, .messageId = u"77"_s, .senderName = u"Mei"_s, .roomName = u"G"_s,
         .count = 3, .title = u"G"_s, .body = u"Mei：<b>x</b>\t\u0001"_s + QChar(0xD800)},
        {.roomId = 5, .title = u"回覆失敗，請開啟 App"_s, .official = true},
        {.roomId = 9, .title = u"Mei"_s, .body = u"視訊來電"_s, .type = u"call"_s, .callId = 41,
         .kind = u"video"_s, .callerName = u"Mei"_s},
        {.roomId = 3, .senderName = u"Al"_s, .roomName = u"R"_s, .type = u"buzz"_s,
         .createdAt = kPushAt, .buzzId = 9, .text = u"yo"_s, .startedBy = 1, .senderId = 2,
         .reason = u"r"_s, .ackFailed = true},
        {.roomName = u"Lab"_s, .type = u"meet_room_enter"_s, .createdAt = kPushAt, .userId = 6,
         .userName = u"Li"_s, .code = u"abcde12345"_s, .guest = true},
    };
    for (const auto& p : written) EXPECT_EQ(MirtPushPayload::decode(p.encode()), p) << p.encode().toStdString();

    // For this type the round trip is not exact: blanks around the room and user names are gone
    // after decoding. The expected value is therefore a copy with just those two fields changed.
    const MirtPushPayload untrimmed{.roomName = u" Lab "_s, .type = u"meet_room_enter"_s,
                                    .userName = u" Li "_s, .code = u"abcde12345"_s};
    MirtPushPayload trimmed = untrimmed;
    trimmed.roomName = u"Lab"_s;
    trimmed.userName = u"Li"_s;
    EXPECT_EQ(MirtPushPayload::decode(untrimmed.encode()), trimmed);

    // No text, an empty text, plain words, an array around a valid payload, a bare JSON string and
    // a cut-off object all give nullopt. The array case shows that decode wants an object at the
    // top and doesn't look inside.
    for (const auto& text : {std::optional<QString>(), std::optional(u""_s), std::optional(u"not json"_s),
                             std::optional(u"[{\"mirt\":\"1\",\"roomId\":\"1\"}]"_s),
                             std::optional(u"\"x\""_s), std::optional(u"{\"mirt\":\"1\""_s)})
        EXPECT_EQ(MirtPushPayload::decode(text), std::nullopt);
}

TEST(PushPayload, Getters) {
    // A sender name of blanks counts as missing and becomes 有人; a real one is trimmed before it
    // goes into the sentence.
    EXPECT_EQ((MirtPushPayload{.senderName = u"   "_s}).buzzTitle(), u"有人 打訊息給你"_s);
    EXPECT_EQ((MirtPushPayload{.senderName = u" Al "_s}).buzzTitle(), u"Al 打訊息給你"_s);
    // A title that is set is used as it stands, in place of the sentence made from the sender.
    EXPECT_EQ((MirtPushPayload{.title = u"T"_s}).buzzTitle(), u"T"_s);
    // Room and text are trimmed, then joined with a full-width colon, and the failure notice goes
    // in front. When one of the two is missing, as in the next cases, the colon goes with it.
    EXPECT_EQ((MirtPushPayload{.roomName = u" R "_s, .text = u" hi "_s, .ackFailed = true}).buzzBody(),
              u"確認失敗，請再試一次：R：hi"_s);
    EXPECT_EQ((MirtPushPayload{.text = u"hi"_s}).buzzBody(), u"hi"_s);
    EXPECT_EQ((MirtPushPayload{.roomName = u"R"_s}).buzzBody(), u"R"_s);
    // The payload's own body wins over a body built from the buzz text.
    EXPECT_EQ((MirtPushPayload{.body = u"B"_s, .text = u"hi"_s}).buzzBody(), u"B"_s);
    EXPECT_EQ((MirtPushPayload{.roomName = u"  "_s}).meetTitle(), u"會議室"_s);
    // A nameless guest reads as 未具名 inside the guest wording, while a nameless member reads as 有人.
    EXPECT_EQ((MirtPushPayload{.roomName = u"Lab"_s, .userName = u" "_s, .guest = true}).meetBody(),
              u"訪客「未具名」進入了「Lab」"_s);
    EXPECT_EQ((MirtPushPayload{.userName = u"Li"_s}).meetBody(), u"Li 進入了「會議室」"_s);
    EXPECT_EQ(mirtMeetRoomEnterText(false, QString(), u"Lab"_s), u"有人 進入了「Lab」"_s);

    // The type alone isn't enough: a buzz needs both a room and a buzz id, a friend payload a user
    // id.
    EXPECT_FALSE((MirtPushPayload{.type = u"buzz"_s, .buzzId = 1}).isBuzz());
    EXPECT_TRUE((MirtPushPayload{.roomId = 1, .type = u"buzz"_s, .buzzId = 1}).isBuzz());
    EXPECT_TRUE((MirtPushPayload{.type = u"friend_accept"_s, .userId = 2}).isFriend());
    EXPECT_FALSE((MirtPushPayload{.type = u"friend_accept"_s}).isFriend());
    EXPECT_TRUE((MirtPushPayload{.type = u"announce"_s, .announceId = 2}).isAnnounce());
    // The getter doesn't repeat the parser's check for ten characters; the one-letter code "c" is
    // enough here.
    EXPECT_TRUE((MirtPushPayload{.type = u"meet_room_enter"_s, .code = u"c"_s}).isMeetRoomEnter());
    EXPECT_FALSE(MirtPushPayload{}.hasDisplay());
    EXPECT_TRUE((MirtPushPayload{.body = u"b"_s}).hasDisplay());
}

TEST(PushPayload, PushTextPerKind) {
    // Sets just the fields these cases need: kind, text and, for the files, their kinds.
    const auto message = [](MirtMessageKind kind, QString text, QList<MirtFileKind> files = {}) {
        MirtMessageView m;
        m.kind = kind;
        m.text = std::move(text);
        for (const auto f : files) {
            MirtFileRef file;
            file.kind = f;
            m.files.append(file);
        }
        return m;
    };
    // A caption replaces the label of an image, and text made of blanks counts as none, so the
    // file case gives its label. A sticker ignores its text and a poll puts the label before it.
    // An unknown kind falls back to its files, where the first decides: audio before image gives
    // the audio label. Runs of white space, the full-width blank included, shrink to one space.
    const struct {
        MirtMessageView message;
        QString want;
    } cases[] = {
        {message(MirtMessageKind::text, u"  a \n\t b  "_s), u"a b"_s},
        {message(MirtMessageKind::image, QString()), u"[圖片]"_s},
        {message(MirtMessageKind::image, u"look"_s), u"look"_s},
        {message(MirtMessageKind::video, QString()), u"[影片]"_s},
        {message(MirtMessageKind::audio, QString()), u"[語音]"_s},
        {message(MirtMessageKind::file, u" "_s), u"[檔案]"_s},
        {message(MirtMessageKind::sticker, u"ignored"_s), u"[貼圖]"_s},
        {message(MirtMessageKind::taskCard, QString()), u"[任務]"_s},
        {message(MirtMessageKind::poll, u"Lunch?\nyes"_s), u"[投票] Lunch? yes"_s},
        {message(MirtMessageKind::poll, QString()), u"[投票]"_s},
        {message(MirtMessageKind::system, QString()), QString()},
        {message(MirtMessageKind::unknown, QString(), {MirtFileKind::audio, MirtFileKind::image}),
         u"[語音]"_s},
        {message(MirtMessageKind::system, u"x　y"_s), u"x y"_s},
    };
    for (const auto& c : cases) EXPECT_EQ(mirtPushText(c.message), c.want) << c.want.toStdString();
}

TEST(PushPayload, PushContent) {
    // The note counts the other messages, so a count of 3 shows 2 more. In a group the room is the
    // title and the sender moves into the body.
    EXPECT_EQ(mirtPushContent(3, u"G"_s, MirtRoomType::group, u"Mei"_s, u"hi"_s),
              (MirtPushContent{u"G"_s, u"Mei：hi（另 2 則）"_s}));
    // In a direct room the sender is the title, so the body doesn't repeat the name, and the room
    // name isn't used.
    EXPECT_EQ(mirtPushContent(1, u"G"_s, MirtRoomType::direct, u"Mei"_s, u"hi"_s),
              (MirtPushContent{u"Mei"_s, u"hi"_s}));
    // A group without a name falls back to the sender as title.
    EXPECT_EQ(mirtPushContent(1, QString(), MirtRoomType::group, u"Mei"_s, u"hi"_s).title, u"Mei"_s);

    const auto longBody =
        mirtPushContent(1, u"G"_s, MirtRoomType::direct, u"Mei"_s, QString(2000, u'字')).body;
    // The ellipsis counts towards the limit: 2000 characters become 999 plus "…".
    EXPECT_EQ(mirtCodePointCount(longBody), 1000);
    EXPECT_TRUE(longBody.endsWith(u"…"_s));
    // Code points, not UTF-16 units: a pair is never split.
    QString emoji;
    // Each emoji is a surrogate pair, so this is 2000 units but exactly 1000 code points, which
    // still fits and must come back uncut.
    for (int i = 0; i < 1000; ++i) emoji += u"😀"_s;
    const auto exact = mirtPushContent(1, u"G"_s, MirtRoomType::direct, u"Mei"_s, emoji).body;
    EXPECT_EQ(exact, emoji);
    // Titles have their own limit of 100: 101 letters become 99 plus the ellipsis.
    const auto title = mirtPushContent(1, QString(101, u'n'), MirtRoomType::group, u"M"_s, u"p"_s).title;
    EXPECT_EQ(title, QString(99, u'n') + u"…"_s);
}

}  // namespace
