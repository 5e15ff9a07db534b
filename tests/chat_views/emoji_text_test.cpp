/*
 * Checks how stickers live inside plain text while it is being edited. A registry maps each
 * sticker to one private-use character, the editing controllers sharing that registry put the
 * character in their text, and encoding swaps it for a placeholder plus a start position; decoding
 * goes the other way. A unit held by an open controller's text must not pass to another sticker,
 * which is why several tests fill or empty an editor before they allocate. The rune limit,
 * deletion by whole emoji and the strict reading of stored positions are checked beside it.
 */
#include "features/chat/models/mirt_inline_emoji.h"
#include "features/chat/views/emoji/mirt_emoji_text.h"
#include "features/chat/views/mirt_rune_limit_formatter.h"

#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>

#include "support/printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

MirtStickerRef sticker(int n) {
    MirtStickerRef s;
    s.id = QString::number(n);
    s.packId = u"p"_s;
    s.url = u"https://cdn.example/s/"_s + QString::number(n) + u".png"_s;
    s.width = 64;
    s.height = 64;
    return s;
}

// Gives the private-use character at U+E000 plus the offset; the registry's 256 units run from
// unit(0), U+E000, to unit(255), U+E0FF.
QString unit(int offset) { return QString(QChar(char16_t(0xE000 + offset))); }

const QString kFlag = u"\U0001F1F9\U0001F1FC"_s;     // two regional indicators
// Three emoji of two UTF-16 units each and two joiners make 8 units, which is the length that
// carets count in, while the limit counts 5.
const QString kFamily = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;  // joined, 5 code points

}  // namespace

TEST(RuneLimitFormatter, EdgeList) {
    // The limit counts code points but cuts only between whole emoji: "abcd" plus the flag is 4 +
    // 2 = 6, over five, although a reader sees five characters.
    const MirtRuneLimitFormatter five(5);
    const auto caret = [](QString text, qsizetype at) { return MirtTextValue::collapsed(std::move(text), at); };
    // The numbers after a text are the selection's two ends and then the composing range, with -1,
    // -1 for no composing.
    struct Case {
        const char* what;
        MirtTextValue oldValue;
        MirtTextValue newValue;
        MirtTextValue expected;
    } cases[] = {
        {"typing two at the end keeps the first", caret(u"abcd"_s, 4), caret(u"abcdef"_s, 6), caret(u"abcde"_s, 5)},
        {"mid-paste into a full text keeps the old value", {u"abcde"_s, 2, 2, 1, 1},
         caret(u"abXYcde"_s, 4), {u"abcde"_s, 2, 2, 1, 1}},
        {"a joined emoji with too little room is not inserted", caret(u"abc"_s, 3),
         caret(u"abc"_s + kFamily, 8), {u"abc"_s, 3, 3, -1, -1}},
        {"a flag with too little room is not inserted", caret(u"abcd"_s, 4), caret(u"abcd"_s + kFlag, 8),
         caret(u"abcd"_s, 4)},
        {"composing is shown in full", caret(u"abcd"_s, 4), {u"abcdxyz"_s, 7, 7, 4, 7}, {u"abcdxyz"_s, 7, 7, 4, 7}},
        {"a text over the limit is cut at the next edit", caret(u"abcdefgh"_s, 8), caret(u"abcdefghi"_s, 9),
         caret(u"abcde"_s, 5)},
        {"within the limit passes", caret(u"ab"_s, 2), {u"abc"_s, 3, 3, -1, -1}, {u"abc"_s, 3, 3, -1, -1}},
    };
    for (const auto& c : cases) EXPECT_EQ(five.formatEditUpdate(c.oldValue, c.newValue), c.expected) << c.what;

    // Replacing one emoji by another that shares its high surrogate: the whole new emoji counts
    // as inserted, no half pair is left behind.
    const MirtRuneLimitFormatter two(2);
    // Both emoji start with the unit D83D, so a comparison by units would see only the second half
    // as new. With a limit of two, "a" and the new emoji fit and "b" is dropped; the caret is 3
    // because the emoji takes two units.
    const QString grin = u"\U0001F600"_s, joy = u"\U0001F602"_s;
    const auto replaced = two.formatEditUpdate(caret(u"a"_s + grin, 3), caret(u"a"_s + joy + u"b"_s, 4));
    EXPECT_EQ(replaced.text, u"a"_s + joy);
    EXPECT_EQ(replaced.selectionEnd, 3);
}

TEST(RuneLimitFormatter, OnALineEdit) {
    QLineEdit field;
    mirtAttachRuneLimit(&field, 3);
    field.show();
    field.setFocus();
    QTest::keyClicks(&field, u"abcdef"_s);
    EXPECT_EQ(field.text(), u"abc"_s);
    EXPECT_EQ(field.cursorPosition(), 3);
    field.setText(u"abcdefg"_s);  // the program may set more
    EXPECT_EQ(field.text(), u"abcdefg"_s);
    QTest::keyClick(&field, Qt::Key_End);
    // The text set by the program is already over the limit, so this edit cuts it to its first
    // three characters and the typed "h" is lost as well.
    QTest::keyClicks(&field, u"h"_s);
    EXPECT_EQ(field.text(), u"abc"_s);
}

TEST(EmojiRegistry, ReuseEvictionAndRefusal) {
    MirtComposerEmojiRegistry registry;
    MirtEmojiTextEditingController editor({}, registry);
    ASSERT_TRUE(editor.insertEmoji(sticker(1)));
    ASSERT_TRUE(editor.insertEmoji(sticker(1)));
    EXPECT_EQ(editor.text(), unit(0) + unit(0));
    EXPECT_EQ(editor.emojiCount(), 2);
    const auto encoded = editor.encode();
    EXPECT_EQ(encoded.text, u"[表情][表情]"_s);
    ASSERT_EQ(encoded.emojis.size(), 2);
    // Each placeholder is four UTF-16 units long, so the second one starts at 4 in the encoded
    // text.
    EXPECT_EQ(encoded.emojis[1].start, 4);
    EXPECT_EQ(encoded.emojis[1].sticker, sticker(1));

    // All 256 units mapped, none in any text: the 257th sticker takes the oldest stamp.
    editor.setValue({});
    // Sticker n lands on unit n - 1, so these 255 calls fill units 1 to 255 beside sticker 1 on
    // unit 0.
    for (int i = 2; i <= 256; ++i) ASSERT_TRUE(registry.allocate(sticker(i)));
    registry.touchText(unit(0));  // sticker 1 is fresh again; sticker 2 (unit 1) is now oldest
    EXPECT_EQ(registry.allocate(sticker(999)), unit(1));
    EXPECT_EQ(registry.lookup(0xE001)->id, u"999"_s);

    // Every unit held by an open text: refused, and the editor answers no.
    QString all;
    for (int i = 0; i < 256; ++i) all += unit(i);
    MirtEmojiTextEditingController other({}, registry);
    // Setting the text is enough to hold the units: the registry takes the texts of all its open
    // controllers into account, not only of the one that inserted the sticker.
    other.setValue(MirtTextValue::collapsed(all, 0));
    EXPECT_EQ(registry.allocate(sticker(1000)), std::nullopt);
    EXPECT_FALSE(editor.insertEmoji(sticker(1000)));
    // A sticker already mapped is reused even while live.
    EXPECT_EQ(registry.allocate(sticker(5)), unit(4));
}

TEST(EmojiRegistry, ThirtyEmojiLimit) {
    MirtComposerEmojiRegistry registry;
    MirtEmojiTextEditingController editor({}, registry);
    // The limit counts occurrences, not different stickers: three stickers used ten times each
    // reach it.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(editor.insertEmoji(sticker(i % 3)));
    // Sticker 1 already has a unit, so this refusal comes from the count and not from a full
    // registry.
    EXPECT_FALSE(editor.insertEmoji(sticker(1)));
    EXPECT_EQ(editor.emojiCount(), 30);
}

TEST(EmojiText, EncodeAndDecode) {
    MirtComposerEmojiRegistry registry;
    MirtEmojiTextEditingController editor({}, registry);
    ASSERT_TRUE(editor.insertEmoji(sticker(1)));
    // The insertion above is there only to map unit(0); this replaces the text but keeps that
    // mapping, while unit(5) has never been allocated.
    editor.setValue(MirtTextValue::collapsed(u"a"_s + unit(0) + u"b"_s + unit(5), 0));
    const auto encoded = editor.encode();
    EXPECT_EQ(encoded.text, u"a[表情]b"_s + unit(5));  // unmapped U+E005 stays
    ASSERT_EQ(encoded.emojis.size(), 1);
    EXPECT_EQ(encoded.emojis[0].start, 1);

    // A position without a placeholder stays text and allocates nothing.
    MirtComposerEmojiRegistry fresh;
    // Position 3 is the "t" of "there", so the reference has nothing to replace.
    const auto stray = mirtDecodeInlineEmojis(u"hi there"_s, {MirtInlineEmojiRef{3, sticker(2)}}, fresh);
    EXPECT_EQ(stray.text, u"hi there"_s);
    EXPECT_TRUE(stray.allocated.isEmpty());
    EXPECT_TRUE(fresh.entries().isEmpty());

    // A raw U+E000 from outside: its stale mapping is dropped and the unit avoided, so the pasted
    // character is never drawn as a sticker.
    MirtComposerEmojiRegistry stale;
    ASSERT_EQ(stale.allocate(sticker(7)), unit(0));
    // The raw character sits at 0 and the placeholder at 1. Sticker 8 must get U+E001 even though
    // U+E000 has just been freed, or both characters would show it.
    const auto decoded = mirtDecodeInlineEmojis(unit(0) + u"[表情]"_s, {MirtInlineEmojiRef{1, sticker(8)}}, stale);
    EXPECT_EQ(decoded.text, unit(0) + unit(1));
    EXPECT_FALSE(stale.isMapped(0xE000));
    EXPECT_EQ(stale.lookup(0xE001)->id, u"8"_s);
}

TEST(EmojiText, BackspaceAndInsert) {
    const auto caret = [](QString text, qsizetype at) { return MirtTextValue::collapsed(std::move(text), at); };
    EXPECT_EQ(mirtBackspace(caret(u"a"_s + unit(3), 2)), caret(u"a"_s, 1));
    EXPECT_EQ(mirtBackspace(caret(u"a"_s + kFlag, 5)), caret(u"a"_s, 1));
    // The caret at 9 is just behind the 8 units of the family, so one backspace takes all of them
    // and leaves "b".
    EXPECT_EQ(mirtBackspace(caret(u"a"_s + kFamily + u"b"_s, 9)), caret(u"ab"_s, 1));
    EXPECT_EQ(mirtBackspace({u"ab"_s, 0, 0, 0, 2}), caret(u"ab"_s, 0));  // composing cleared
    // A selection made backwards, from 3 to 1, is put in order first, so "bc" goes and the caret
    // lands at 1.
    EXPECT_EQ(mirtBackspace({u"abcd"_s, 3, 1, -1, -1}), caret(u"ad"_s, 1));
    // Without a valid selection the text is added at the end.
    EXPECT_EQ(mirtInsertText({u"abcd"_s, -1, -1, -1, -1}, u"X"_s), caret(u"abcdX"_s, 5));
    // The end 9 is brought back to the length 4, so "bcd" is replaced.
    EXPECT_EQ(mirtInsertText({u"abcd"_s, 1, 9, 1, 2}, u"X"_s), caret(u"aX"_s, 2));
}

TEST(EmojiText, SnapshotRestoreMovesToNewUnits) {
    MirtComposerEmojiRegistry registry;
    MirtEmojiTextEditingController draft({}, registry);
    ASSERT_TRUE(draft.insertEmoji(sticker(1)));
    const auto snapshot = draft.snapshot();
    draft.setValue({});
    // The unit can be released only because the draft was emptied first. The snapshot has to
    // remember the sticker itself, since its old unit is about to stand for another one.
    registry.releaseUnused({0xE000});
    MirtEmojiTextEditingController other({}, registry);
    ASSERT_TRUE(other.insertEmoji(sticker(2)));  // takes U+E000 and holds it
    draft.restore(snapshot);
    ASSERT_EQ(draft.text().size(), 1);
    EXPECT_NE(draft.text(), unit(0));
    EXPECT_EQ(registry.lookup(draft.text().front().unicode())->id, u"1"_s);
    EXPECT_EQ(registry.lookup(0xE000)->id, u"2"_s);
}

TEST(EmojiText, MarkRangesAreCut) {
    MirtComposerEmojiRegistry registry;
    MirtEmojiTextEditingController editor(
        [](const QString&) { return QList<std::pair<qsizetype, qsizetype>>{{4, 20}, {0, 3}, {2, 5}}; },
        registry);
    editor.setValue(MirtTextValue::collapsed(u"abcdefgh"_s, 0));
    // The ranges are sorted by start, each start is moved past the previous end and each end is
    // held to the text's length of 8: {2, 5} becomes {3, 5} and {4, 20} becomes {5, 8}.
    EXPECT_EQ(editor.markRanges(), (QList<std::pair<qsizetype, qsizetype>>{{0, 3}, {3, 5}, {5, 8}}));
}

TEST(InlineEmojiJson, StartWrittenAsFractionIsRefused) {
    const QByteArray whole = R"([{"id":"1","packId":"p","url":"u","start":2}])";
    const QByteArray fraction = R"([{"id":"1","packId":"p","url":"u","start":2.0},
                                    {"id":"2","packId":"p","url":"u","start":6, "note":"start"}])";
    EXPECT_EQ(MirtInlineEmojiRef::parseListJson(whole).size(), 1);
    // Only the entry with 2.0 is dropped. The second one also has "start" as a value, which must
    // not be taken for the key.
    const auto refs = MirtInlineEmojiRef::parseListJson(fraction);
    ASSERT_EQ(refs.size(), 1);
    EXPECT_EQ(refs[0].sticker.id, u"2"_s);
    EXPECT_TRUE(MirtInlineEmojiRef::parseListJson("[{\"id\":\"1\",\"url\":\"u\",\"start\":2e0}]").isEmpty());

    // Pending entries get by without packId and url, but their start follows the same rule.
    const auto pending = MirtPendingInlineEmoji::decodeList(
        QString::fromUtf8(R"([{"id":"1","start":2.0},{"id":"2","start":2}])"));
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending[0].sticker.id, u"2"_s);
}
