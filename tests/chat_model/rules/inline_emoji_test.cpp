/*
 * Checks the rules for stickers placed inside message text, where the placeholder [表情] marks each
 * spot and a separate list gives its start and sticker id. The same start positions, counted in
 * UTF-16 units, are used for checking input, splitting text into segments and deciding whether a
 * message is shown as big emojis. Further tests cover reading the lists from message meta, storing
 * unsent ones as JSON and recognising errors about missing stickers. The input and ref helpers
 * build the two list forms with a default id.
 */
#include "features/chat/models/mirt_inline_emoji.h"
#include "features/chat/models/mirt_message.h"

#include "fixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

MirtInlineEmojiInput input(qint64 start, const QString& id = u"7"_s) { return {start, id}; }

MirtInlineEmojiRef ref(qint64 start, const QString& id = u"7"_s) {
    return {start, MirtStickerRef{id, u"p"_s, u"/e.png"_s, std::nullopt, 0, 0}};
}

TEST(InlineEmoji, Checks) {
    // An empty optional means the input passed, since the checker returns an error text or
    // nothing.
    const std::optional<QString> valid;
    QList<MirtInlineEmojiInput> thirty;
    QString placeholders;
    for (int i = 0; i < 30; ++i) {
        // The placeholder is 4 UTF-16 units long, so the starts run 0, 4, 8 up to 116.
        thirty.append(input(i * 4));
        placeholders += u"[表情]"_s;
    }
    auto thirtyOne = thirty;
    // The extra entry has a negative start and id 0, both format errors, so getting the limit
    // message proves that the count is checked first.
    thirtyOne.append(input(-1, u"0"_s));
    // The format is checked before placement: start -1 reports a format error, not a wrong
    // position. In "hi [表情]" the placeholder starts at 3, so 3 passes and 2 does not. Two entries
    // at 0 both match the placeholder and fail at the overlap check. Ids with a leading zero,
    // letters or 20 digits are refused.
    const struct {
        const char* why;
        QString text;
        QList<MirtInlineEmojiInput> emojis;
        std::optional<QString> error;
    } cases[] = {
        {"none", u"hi"_s, {}, valid},
        {"one in place", u"hi [表情]"_s, {input(3)}, valid},
        {"off by one", u"hi [表情]"_s, {input(2)}, u"表情貼位置與文字不符"_s},
        {"beyond the end", u"hi [表情]"_s, {input(20)}, u"表情貼位置與文字不符"_s},
        // Position 3 holds "]", so the placement check fails before the overlap check.
        {"overlapping", u"[表情][表情]"_s, {input(0), input(3)}, u"表情貼位置與文字不符"_s},
        {"adjacent, either order", u"[表情][表情]"_s, {input(4), input(0)}, valid},
        {"the same twice", u"[表情]"_s, {input(0), input(0)}, u"表情貼位置重疊"_s},
        {"30", placeholders, thirty, valid},
        {"31 before any other check", placeholders, thirtyOne, u"一則訊息最多 30 個表情貼"_s},
        {"negative start", u"[表情]"_s, {input(-1)}, u"emojis 格式錯誤"_s},
        {"id 0", u"[表情]"_s, {input(0, u"0"_s)}, u"emojis 格式錯誤"_s},
        {"id 012", u"[表情]"_s, {input(0, u"012"_s)}, u"emojis 格式錯誤"_s},
        {"id abc", u"[表情]"_s, {input(0, u"abc"_s)}, u"emojis 格式錯誤"_s},
        {"id of 20 digits", u"[表情]"_s, {input(0, QString(20, u'1'))}, u"emojis 格式錯誤"_s},
        {"id of 19 digits", u"[表情]"_s, {input(0, QString(u'9') + QString(18, u'0'))}, valid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(mirtInlineEmojiError(c.text, c.emojis), c.error);
    }
}

TEST(InlineEmoji, Split) {
    using Segments = QList<MirtInlineSegment<MirtInlineEmojiRef>>;
    // The second value is the segment's offset in the whole text, not its length.
    const auto text = [](const char16_t* t, qsizetype start) { return MirtInlineTextSegment{QString::fromUtf16(t), start}; };
    const auto emoji = [](qint64 start) { return MirtInlineEmojiSegment<MirtInlineEmojiRef>{ref(start)}; };
    // In "a[表情]b" the emoji covers units 1 to 4, so "b" starts at 5. Entries may be unsorted or
    // repeated. One that does not sit on a placeholder is ignored, and the text there stays plain.
    const struct {
        const char* why;
        QString text;
        QList<MirtInlineEmojiRef> emojis;
        Segments expected;
    } cases[] = {
        {"text around", u"a[表情]b"_s, {ref(1)}, {text(u"a", 0), emoji(1), text(u"b", 5)}},
        {"no emoji", u"a[表情]b"_s, {}, {text(u"a[表情]b", 0)}},
        {"listed twice", u"a[表情]b"_s, {ref(1), ref(1)}, {text(u"a", 0), emoji(1), text(u"b", 5)}},
        {"only the emoji", u"[表情]"_s, {ref(0)}, {emoji(0)}},
        {"empty text", u""_s, {ref(0)}, {}},
        {"no placeholder at its start", u"ab"_s, {ref(1)}, {text(u"ab", 0)}},
        {"negative", u"[表情]"_s, {ref(-1)}, {text(u"[表情]", 0)}},
        // A character outside the BMP takes two code units: the emoji stands at 2, not 1.
        {"astral character first", u"𝄞[表情]!"_s, {ref(2)}, {text(u"𝄞", 0), emoji(2), text(u"!", 6)}},
        {"astral character, position in code points", u"𝄞[表情]!"_s, {ref(1)}, {text(u"𝄞[表情]!", 0)}},
        {"out of order", u"[表情]x[表情]"_s, {ref(5), ref(0)}, {emoji(0), text(u"x", 4), emoji(5)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(mirtSplitInlineEmojis(c.text, c.emojis), c.expected);
    }
    EXPECT_EQ(text(u"a", 0).toString(), u"text(0, \"a\")"_s);
    EXPECT_EQ(emoji(1).toString(), u"emoji(MirtInlineEmojiRef(1, 7))"_s);
    EXPECT_EQ(input(1).toString(), u"MirtInlineEmojiInput(1, 7)"_s);
}

TEST(InlineEmoji, BigEmojiOnly) {
    // The first placeholder covers units 1 to 4 and a space follows at 5, so the second starts at
    // 6. Blanks, the wide space U+3000 included, do not spoil the result.
    EXPECT_TRUE(mirtIsBigEmojiOnly(u" [表情] [表情]\u3000"_s, QList{ref(1), ref(6)}));
    EXPECT_FALSE(mirtIsBigEmojiOnly(u" [表情]x[表情] "_s, QList{ref(1), ref(6)}));
    // Four emojis are too many; three still count as big.
    EXPECT_FALSE(mirtIsBigEmojiOnly(u"[表情][表情][表情][表情]"_s, QList{ref(0), ref(4), ref(8), ref(12)}));
    EXPECT_TRUE(mirtIsBigEmojiOnly(u"[表情][表情][表情]"_s, QList{ref(0), ref(4), ref(8)}));
    EXPECT_FALSE(mirtIsBigEmojiOnly(u"   "_s, QList<MirtInlineEmojiRef>{}));
}

TEST(InlineEmoji, MetaAndOutboxLists) {
    // Two of the seven entries survive, ids 1 and 6. The others have an empty url, a fractional
    // start, a negative start, no start, or are not an object; a bad entry is skipped without
    // losing the rest.
    const auto entries = jsonValue(
        R"([{"id":"1","packId":"p","url":"/1.png","start":0},{"id":"2","packId":"p","url":"","start":3},)"
        R"({"id":"3","packId":"p","url":"/3.png","start":2.5},{"id":"4","packId":"p","url":"/4.png","start":-4},)"
        R"({"id":"5","packId":"p","url":"/5.png"},7,{"id":"6","packId":"p","url":"/6.png","start":8}])");
    const auto refs = MirtInlineEmojiRef::parseList(entries);
    ASSERT_EQ(refs.size(), 2);
    EXPECT_EQ(refs[0].sticker.id, u"1"_s);
    EXPECT_EQ(refs[1].start, 8);
    // The width and height were absent from the source entry and are written as 0.
    EXPECT_EQ(mirtJsonText(refs[0].toJson()), QByteArray(R"({"id":"1","packId":"p","url":"/1.png","width":0,"height":0,"start":0})"));
    EXPECT_TRUE(MirtInlineEmojiRef::parseList(jsonValue(R"({"a":1})")).isEmpty());

    auto message = MirtMessageView::fromJson(jsonObject(R"({"id":"1","roomId":1,"kind":"text","createdAt":"t"})"));
    EXPECT_TRUE(message.inlineEmojis().isEmpty());
    message.meta = QJsonObject{{u"emojis"_s, entries}};
    EXPECT_EQ(message.inlineEmojis(), refs);
    // Recalling hides the emojis although the meta still holds them.
    message.recalledAt = u"t"_s;
    EXPECT_TRUE(message.inlineEmojis().isEmpty());

    // Pending entries carry no url, and an empty pack id survives the round trip.
    const QList<MirtPendingInlineEmoji> pending = {{3, {u"9"_s, u"p"_s, 0, 0}}, {8, {u"10"_s, u""_s, 24, 24}}};
    const QString stored = MirtPendingInlineEmoji::encodeList(pending);
    EXPECT_EQ(stored, uR"([{"id":"9","packId":"p","width":0,"height":0,"start":3},{"id":"10","packId":"","width":24,"height":24,"start":8}])"_s);
    const auto back = MirtPendingInlineEmoji::decodeList(stored);
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[1].sticker, pending[1].sticker);
    EXPECT_EQ(back[1].toInput(), input(8, u"10"_s));
    // Unreadable text, a non-array and an empty string give an empty list instead of an error.
    for (const auto& bad : {u"not json"_s, u"{}"_s, u""_s}) EXPECT_TRUE(MirtPendingInlineEmoji::decodeList(bad).isEmpty());
    EXPECT_TRUE(MirtPendingInlineEmoji::decodeList(std::nullopt).isEmpty());
    // The first entry is enough with just an id and a start; an empty id or a missing start drops
    // the others.
    EXPECT_EQ(MirtPendingInlineEmoji::decodeList(uR"([{"id":"1","start":0},{"id":"","start":1},{"id":"2"}])"_s).size(), 1);
}

TEST(InlineEmoji, GoneErrors) {
    // The known phrase may follow other text, such as a prefix about the failed send.
    EXPECT_TRUE(mirtIsInlineEmojiGoneError(u"發送失敗：表情貼已被刪除"_s));
    EXPECT_TRUE(mirtIsInlineEmojiGoneError(u"找不到表情貼"_s));
    EXPECT_TRUE(mirtIsInlineEmojiGoneError(u"只能使用表情貼"_s));
    // The word for sticker alone does not count as such an error.
    EXPECT_FALSE(mirtIsInlineEmojiGoneError(u"表情貼"_s));
    EXPECT_FALSE(mirtIsInlineEmojiGoneError(std::nullopt));
}

}  // namespace
