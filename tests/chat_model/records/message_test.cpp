#include "features/chat/models/mirt_message.h"

#include "fixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

MirtMessageView message(const char* json) { return MirtMessageView::fromJson(jsonObject(json)); }

TEST(Message, MinimalObjectReadsDefaultsAndWritesAll22Keys) {
    const auto m = MirtMessageView::fromJson(loadFixture("message_minimal.json"));
    // Starts from a default-constructed record, so the comparison also proves that the reader's
    // fallbacks equal the member defaults.
    MirtMessageView expected;
    expected.id = u"1790000000000000001"_s;
    expected.roomId = 9;
    expected.createdAt = u"2024-05-01T08:00:00Z"_s;
    EXPECT_EQ(m, expected);
    // Compared as bytes, so a renamed key, a changed order or an absent value that is dropped
    // instead of written as null fails here.
    EXPECT_EQ(mirtJsonText(m.toJson()),
              QByteArray(R"({"id":"1790000000000000001","roomId":9,"senderId":null,"senderName":"",)"
                         R"("kind":"text","text":"","files":[],"replyTo":null,"mentions":[],)"
                         R"("meta":null,"clientMsgId":null,"origin":"local","editedAt":null,)"
                         R"("recalledAt":null,"createdAt":"2024-05-01T08:00:00Z","todo":null,)"
                         R"("todoVer":0,"poll":null,"zavoRefs":[],"reactions":[],"reactVer":0,)"
                         R"("buzz":null})"));
}

TEST(Message, ReadingTable) {
    expectReadTable("message_cases.json", [](const QJsonValue& json) {
        return readBack(MirtMessageView::fromJson(json));
    });
}

TEST(Message, FallbacksOfKindsAndTolerantMembers) {
    EXPECT_EQ(message(R"({"id":"1","roomId":9,"kind":"hologram","createdAt":"t"})").kind,
              MirtMessageKind::unknown);
    // The expectations that follow depend on the contents of message_full.json; change the two
    // together.
    const auto full = MirtMessageView::fromJson(loadFixture("message_full.json"));
    EXPECT_EQ(full.files[1].kind, MirtFileKind::file);
    EXPECT_EQ(full.origin, MirtMessageOrigin::quillow);
    EXPECT_EQ(full.mentions.size(), 2);
    EXPECT_EQ(full.zavoRefs.size(), 1);
    // ASSERT stops the test here, because the next line dereferences the optional.
    ASSERT_TRUE(full.buzz.has_value());
    EXPECT_EQ(full.buzz->targets.size(), 1);

    // An absent kind means text, while a kind that is present but unrecognised means unknown. The
    // two must stay distinct, or a newer kind would pass for plain text.
    const auto quote = MirtReplyRef::fromJson(jsonObject(R"({"id":"5"})"));
    EXPECT_EQ(quote.kind, MirtMessageKind::text);
    EXPECT_EQ(MirtReplyRef::fromJson(jsonObject(R"({"id":"5","kind":"hologram"})")).kind,
              MirtMessageKind::unknown);

    // Each of the four members has the wrong container type, such as a string or an object where a
    // list belongs. They read as empty and the message itself survives.
    const auto broken = message(R"({"id":"1","roomId":9,"kind":"text","createdAt":"t",)"
                                R"("mentions":"x","reactions":{},"buzz":[],"zavoRefs":{}})");
    EXPECT_TRUE(broken.mentions.isEmpty());
    EXPECT_TRUE(broken.reactions.isEmpty());
    EXPECT_TRUE(broken.zavoRefs.isEmpty());
    EXPECT_FALSE(broken.buzz.has_value());
}

TEST(Message, TolerantReactions) {
    // Six entries go in and two come out. The thumbs-up keeps 1, loses "x" and cuts 2.9 to 2;
    // entries with no users, a numeric emoji, a bare string or a non-list userIds are dropped.
    const auto reactions = mirtReactionsFromJson(jsonValue(
        R"([{"emoji":"👍","userIds":[1,"x",2.9]},{"emoji":"😀","userIds":[]},)"
        R"({"emoji":5,"userIds":[1]},"bare",{"emoji":"🎉","userIds":"1"},)"
        R"({"emoji":"🙏","userIds":[-3.5,4,4,1e300]}])"));
    ASSERT_EQ(reactions.size(), 2);
    EXPECT_EQ(reactions[0], (MirtReactionView{u"👍"_s, {1, 2}}));
    // Fractions are cut toward zero, so -3.5 gives -3. The duplicate 4 is kept, and 1e300, which
    // no qint64 can hold, is left out.
    EXPECT_EQ(reactions[1], (MirtReactionView{u"🙏"_s, {-3, 4, 4}}));
    EXPECT_EQ(mirtJsonText(reactions[0].toJson()), QByteArray(R"({"emoji":"👍","userIds":[1,2]})"));
}

TEST(Message, RoundTripEqualityAndHash) {
    const auto full = MirtMessageView::fromJson(loadFixture("message_full.json"));
    // Goes through a JSON value rather than straight from the written map, so the reader sees the
    // same type as for received data.
    const auto again = MirtMessageView::fromJson(mirtToJsonValue(full.toJson()));
    EXPECT_EQ(again, full);
    EXPECT_EQ(qHash(again), qHash(full));
    // The written form is stable: writing the re-read record gives the same bytes.
    EXPECT_EQ(mirtJsonText(again.toJson()), mirtJsonText(full.toJson()));
    // Works on a copy. A single new key inside meta has to reach both equality and the hash, so
    // neither may skip that nested object.
    auto changed = full;
    changed.meta->insert(u"nested"_s, 1);
    EXPECT_NE(changed, full);
    EXPECT_NE(qHash(changed), qHash(full));
    EXPECT_TRUE(full.toString().startsWith(u"MirtMessageView(id: 1790000000000000123, roomId: 9, "
                                           u"senderId: 12, senderName: 陳大文, kind: MirtMessageKind.image"_s));
}

TEST(Message, SystemEvents) {
    // Event names match exactly in their snake_case wire form; other spellings, other letter case
    // and non-string values all give unknown.
    EXPECT_EQ(mirtParseSystemEvent(QJsonValue(u"room_archived"_s)), MirtSystemEvent::roomArchived);
    EXPECT_EQ(mirtParseSystemEvent(QJsonValue(u"roomArchived"_s)), MirtSystemEvent::unknown);
    EXPECT_EQ(mirtParseSystemEvent(QJsonValue(u"ROOM_ARCHIVED"_s)), MirtSystemEvent::unknown);
    EXPECT_EQ(mirtParseSystemEvent(QJsonValue(3)), MirtSystemEvent::unknown);
    EXPECT_EQ(mirtParseSystemEvent(QJsonValue()), MirtSystemEvent::unknown);
    // A system message without an event still answers unknown, while a message of another kind
    // answers nullopt, so callers can tell the two apart.
    EXPECT_EQ(message(R"({"id":"1","roomId":9,"kind":"system","createdAt":"t"})").systemEvent(),
              MirtSystemEvent::unknown);
    EXPECT_EQ(message(R"({"id":"1","roomId":9,"kind":"system","createdAt":"t",)"
                      R"("meta":{"event":"member_left"}})")
                  .systemEvent(),
              MirtSystemEvent::memberLeft);
    EXPECT_EQ(message(R"({"id":"1","roomId":9,"kind":"text","createdAt":"t"})").systemEvent(),
              std::nullopt);
}

TEST(Message, StateGetters) {
    const auto recalledDone = message(R"({"id":"1","roomId":9,"kind":"poll","createdAt":"t",)"
                                      R"("recalledAt":"t2","todo":{"doneAt":"t3"},"poll":{}})");
    EXPECT_TRUE(recalledDone.isTodoDone());
    EXPECT_FALSE(recalledDone.isTodo());
    EXPECT_FALSE(recalledDone.isPoll());
    auto live = recalledDone;
    // Clearing recalledAt alone brings both back, which shows that the recall was the sole cause.
    live.recalledAt.reset();
    EXPECT_TRUE(live.isTodo());
    EXPECT_TRUE(live.isPoll());
    // The offset is honoured: 08:00 at +08:00 is the same instant as 00:00 UTC.
    EXPECT_EQ(message(R"({"id":"1","roomId":9,"kind":"text","createdAt":"2024-05-01T08:00:00+08:00"})")
                  .createdAtTime(),
              QDateTime::fromString(u"2024-05-01T00:00:00Z"_s, Qt::ISODate));
    EXPECT_EQ(message(R"({"id":"1","roomId":9,"kind":"text","createdAt":"soon"})").createdAtTime(),
              std::nullopt);
}

TEST(Message, TaskNameAndSendToTask) {
    MirtMessageView m;
    // The name is the first line that is not blank, trimmed at both ends; the space inside it
    // stays.
    m.text = u"   \n  整理 報告  \n第三行"_s;
    EXPECT_EQ(mirtMessageTaskName(m), u"整理 報告"_s);
    m.kind = MirtMessageKind::image;
    m.text = u" \n\t"_s;
    EXPECT_EQ(mirtMessageTaskName(m), u"未知使用者傳送的圖片"_s);
    m.kind = MirtMessageKind::sticker;
    m.senderName = u"陳大文"_s;
    // Stickers have no word of their own here and get the general one for a message.
    EXPECT_EQ(mirtMessageTaskName(m), u"陳大文傳送的訊息"_s);
    m.kind = MirtMessageKind::audio;
    EXPECT_EQ(mirtMessageTaskName(m), u"陳大文傳送的語音"_s);
    m.text = QString(150, u'字');
    EXPECT_EQ(mirtMessageTaskName(m), QString(100, u'字'));
    // 99 letters and two emoji make 101 code points but 103 UTF-16 units; cutting at 100 code
    // points keeps the first emoji whole.
    m.text = QString(99, u'a') + u"😀😀"_s;  // a surrogate pair counts as one code point
    EXPECT_EQ(mirtMessageTaskName(m), QString(99, u'a') + u"😀"_s);

    MirtMessageView file;
    file.kind = MirtMessageKind::file;
    EXPECT_TRUE(mirtCanSendToTask(file));
    // The kind has not changed, so the refusal comes from the recall alone.
    file.recalledAt = u"t"_s;
    EXPECT_FALSE(mirtCanSendToTask(file));
    for (const auto kind : {MirtMessageKind::system, MirtMessageKind::taskCard,
                            MirtMessageKind::poll, MirtMessageKind::sticker}) {
        MirtMessageView other;
        other.kind = kind;
        EXPECT_FALSE(mirtCanSendToTask(other)) << mirtWireText(kind).toStdString();
    }
}

}  // namespace
