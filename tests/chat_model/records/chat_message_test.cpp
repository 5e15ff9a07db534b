/*
 * Checks the chat item that wraps a message view with a send status, an error text, local
 * attachments and a maybeDelivered flag. Two helpers build messages and attachments from JSON, and
 * the tests then look at the item's key, its pending emojis, the stored form of attachments, and
 * equality together with the hash. An empty message id marks an item the server has not numbered
 * yet, and several results hang on that.
 */
#include "features/chat/models/chat_message.h"

#include "fixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

MirtMessageView serverMessage(const char* json) { return MirtMessageView::fromJson(jsonObject(json)); }

ChatLocalAttachment attachment(const char* json) { return ChatLocalAttachment::fromJson(jsonObject(json)); }

TEST(ChatMessage, KeyAndPendingInlineEmojis) {
    EXPECT_EQ(ChatMessage::fromServer(serverMessage(R"({"id":"42","roomId":1,"kind":"text","createdAt":"t"})")).key(),
              u"42"_s);
    const auto local = serverMessage(R"({"id":"","roomId":1,"kind":"text","createdAt":"t","clientMsgId":"c"})");
    // Without a server id the key is made from clientMsgId. The prefix keeps it apart from a
    // server id with the same characters.
    EXPECT_EQ((ChatMessage{local, ChatSendStatus::queued, std::nullopt, {}, false}.key()), u"local:c"_s);

    // True needs all of these at once: an empty id, the kind text, and a non-empty array under
    // meta.emojis. Each false row breaks one of them.
    const struct {
        const char* why;
        const char* json;
        bool expected;
    } cases[] = {
        {"sent text with emojis", R"({"id":"5","roomId":1,"kind":"text","createdAt":"t","meta":{"emojis":[{}]}})", false},
        {"unsent image", R"({"id":"","roomId":1,"kind":"image","createdAt":"t","meta":{"emojis":[{}]}})", false},
        {"empty list", R"({"id":"","roomId":1,"kind":"text","createdAt":"t","meta":{"emojis":[]}})", false},
        {"not a list", R"({"id":"","roomId":1,"kind":"text","createdAt":"t","meta":{"emojis":{"a":1}}})", false},
        {"no meta", R"({"id":"","roomId":1,"kind":"text","createdAt":"t"})", false},
        {"unsent text with one", R"({"id":"","roomId":1,"kind":"text","createdAt":"t","meta":{"emojis":[{}]}})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The status is the same in each row, so the differing results come from the message
        // alone.
        const ChatMessage item{serverMessage(c.json), ChatSendStatus::failed, u"送出失敗"_s, {}, false};
        EXPECT_EQ(item.hasPendingInlineEmojis(), c.expected);
    }
}

TEST(ChatMessage, StatusParse) {
    EXPECT_EQ(parseChatSendStatus(u"failed"), ChatSendStatus::failed);
    EXPECT_EQ(parseChatSendStatus(u"sent"), ChatSendStatus::sent);
    EXPECT_EQ(parseChatSendStatus(u"sending"), ChatSendStatus::sending);
    // Matching is exact, including case: "Sent" is not "sent". Anything unknown, or empty, becomes
    // queued.
    for (const auto text : {u"", u"Sent", u"done"}) EXPECT_EQ(parseChatSendStatus(text), ChatSendStatus::queued);
}

TEST(ChatMessage, AttachmentJson) {
    const auto a = attachment(R"({"path":"/tmp/a.png","name":"a.png","mime":"image/png","size":1024.0})");
    EXPECT_EQ(a.size, 1024);
    // The absent durationMs and uploaded are left out of the written object, not written as null.
    EXPECT_EQ(mirtJsonText(a.toJson()), QByteArray(R"({"path":"/tmp/a.png","name":"a.png","mime":"image/png","size":1024})"));

    // A duration of the wrong type, an absent size and a null path each fail the read. A malformed
    // uploaded value is merely dropped, which leaves the attachment as not uploaded.
    EXPECT_THROW(attachment(R"({"path":"p","name":"n","mime":"m","size":1,"durationMs":"5"})"), MirtJsonError);
    EXPECT_THROW(attachment(R"({"path":"p","name":"n","mime":"m"})"), MirtJsonError);
    EXPECT_THROW(attachment(R"({"path":null,"name":"n","mime":"m","size":1})"), MirtJsonError);
    EXPECT_FALSE(attachment(R"({"path":"p","name":"n","mime":"m","size":1,"uploaded":"x"})").uploaded.has_value());

    const auto full = attachment(R"({"path":"p","name":"n","mime":"audio/m4a","size":9.7,"durationMs":1500,)"
                                 R"("uploaded":{"id":"f","kind":"audio","name":"n","mime":"audio/m4a","size":9,"url":"/f"}})");
    // The fraction is cut, not rounded: 9.7 becomes 9.
    EXPECT_EQ(full.size, 9);
    EXPECT_EQ(full.durationMs, 1500);
    ASSERT_TRUE(full.uploaded.has_value());
    const QByteArray written = mirtJsonText(full.toJson());
    EXPECT_TRUE(written.startsWith(R"({"path":"p","name":"n","mime":"audio/m4a","size":9,"durationMs":1500,"uploaded":{"id":"f",)"));
    // The written bytes are compared because equality, as the next test shows, would overlook a
    // changed name or size.
    const auto again = ChatLocalAttachment::fromJson(mirtToJsonValue(full.toJson()));
    EXPECT_EQ(mirtJsonText(again.toJson()), written);
}

TEST(ChatMessage, EqualityComparesAttachmentsByPathAndUploadOnly) {
    const auto m = serverMessage(R"({"id":"","roomId":1,"kind":"image","createdAt":"t","clientMsgId":"c"})");
    const auto a = attachment(R"({"path":"p","name":"a.png","mime":"image/png","size":1})");
    ChatMessage base{m, ChatSendStatus::queued, std::nullopt, {a}, false};

    // Name and size play no part in equality, so they must stay out of the hash as well: equal
    // items need equal hashes.
    auto renamed = base;
    renamed.attachments[0].name = u"b.png"_s;
    renamed.attachments[0].size = 99;
    EXPECT_EQ(renamed, base);
    EXPECT_EQ(qHash(renamed), qHash(base));

    // Setting the uploaded file makes the item unequal even though the path is unchanged.
    auto uploaded = base;
    MirtFileRef file;
    file.id = u"f"_s;
    file.url = u"/f"_s;
    uploaded.attachments[0].uploaded = file;
    EXPECT_NE(uploaded, base);
    auto moved = base;
    moved.attachments[0].path = u"q"_s;
    EXPECT_NE(moved, base);
    auto more = base;
    more.attachments.append(a);
    EXPECT_NE(more, base);

    // Each function alters one field on a fresh copy of base, so the changes do not add up. The
    // hash must react to each of them too, so a field dropped from it shows up here.
    for (const auto& change : std::initializer_list<std::function<void(ChatMessage&)>>{
             [](ChatMessage& x) { x.status = ChatSendStatus::failed; },
             [](ChatMessage& x) { x.error = u"送出失敗"_s; },
             [](ChatMessage& x) { x.maybeDelivered = true; },
             [](ChatMessage& x) { x.message.text = u"x"_s; },
         }) {
        auto other = base;
        change(other);
        EXPECT_NE(other, base);
        EXPECT_NE(qHash(other), qHash(base));
    }
}

}  // namespace
