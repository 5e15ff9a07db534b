/*
 * Checks that text limits count what a reader sees as one character, not UTF-16 units or code
 * points. The pure functions come first: one counts, the other takes the text before and after an
 * edit and gives back what may stay and where the caret goes. The same rule is then checked on
 * live single-line and multi-line editors, through typing, pasting, input method commits and undo,
 * and finally in the counter label and the text field dialog. Carets are in UTF-16 units while
 * limits are in characters, so the expected numbers of one case often differ.
 */
#include "core/widgets/fields/mirt_character_counter.h"
#include "core/widgets/fields/mirt_character_limit.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "foundation/async/spawn.h"
#include "kit_test_support.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QInputMethodEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A family made of four people joined by ZWJ: seven code points, eleven UTF-16 units, one character.
const QString kFamily = u"👨\u200D👩\u200D👧\u200D👦"_s;
// Each flag is two regional indicators of two UTF-16 units each: four units, one character.
const QString kFlagTw = u"🇹🇼"_s;
const QString kFlagJp = u"🇯🇵"_s;
const QString kEAcute = u"e\u0301"_s;  // e with a combining acute accent

TEST(CharacterLimit, CountsWhatTheUserSeesAsOneCharacter) {
    struct Case {
        QString text;
        qsizetype characters;
    };
    // Several marks on one letter still make one character. The last row is 17 UTF-16 units long
    // but counts 4: a letter, a family, an ideograph and a flag.
    const Case cases[] = {
        {u""_s, 0},
        {u"hello"_s, 5},
        {u"會議紀錄"_s, 4},
        {kFamily, 1},
        {kFlagTw + kFlagJp, 2},
        {kEAcute + kEAcute + u"a\u0308\u0301"_s, 3},
        {u"a"_s + kFamily + u"好"_s + kFlagTw, 4},
    };
    for (const auto& c : cases) EXPECT_EQ(mirtCharacterCount(c.text), c.characters) << c.text.toStdString();
}

// The excess is taken from what the edit inserted, so text after the caret survives. Pasting XYZ
// into "ab" with a limit of 4 leaves room for two characters, which gives "aXYb" with the caret at
// 3.
TEST(CharacterLimit, AnEditPastTheLimitKeepsWholeCharactersThatFit) {
    struct Case {
        const char* what;
        QString before;
        QString after;  // the field's text once the user's edit went in
        // The caret after the edit, in UTF-16 units: "ab", a family and "c" put it at 2 + 11 + 1 =
        // 14.
        qsizetype caret;
        qsizetype limit;
        QString kept;
        qsizetype keptCaret;
    };
    // In the long paste the two brackets use 2 of the 100, so 98 ideographs stay and the caret
    // lands at 1 + 98 = 99. Where the text was over the limit before the edit, keeping the old
    // text is impossible, and it is cut to its first characters.
    const Case cases[] = {
        {"ascii typed at the end", u"abc"_s, u"abcd"_s, 4, 3, u"abc"_s, 3},
        {"ascii pasted in the middle", u"ab"_s, u"aXYZb"_s, 4, 4, u"aXYb"_s, 3},
        {"cjk paste", u"會議"_s, u"會議紀錄表"_s, 5, 4, u"會議紀錄"_s, 4},
        {"a joined family is one character", u"ab"_s, u"ab"_s + kFamily + u"c"_s, 14, 3,
         u"ab"_s + kFamily, 13},
        {"a family never loses a member", u"abc"_s, u"abc"_s + kFamily, 14, 3, u"abc"_s, 3},
        {"flags stay pairs", u"a"_s, u"a"_s + kFlagTw + kFlagJp, 9, 2, u"a"_s + kFlagTw, 5},
        {"combining marks stay on their letter", u"x"_s, u"x"_s + kEAcute + kEAcute, 5, 2, u"x"_s + kEAcute, 3},
        {"a selection replaced by a long paste", u"abcd"_s, u"aXYZWd"_s, 5, 4, u"aXYd"_s, 3},
        {"nothing fits: the insertion goes", u"abc"_s, u"ab會c"_s, 3, 3, u"abc"_s, 2},
        {"a program's long text is cut at the next edit", u"abcdef"_s, u"abcdefg"_s, 7, 3, u"abc"_s, 3},
        {"a paste many times the limit", u"[]"_s, u"["_s + QString(5000, u'會') + u"]"_s, 5001, 100,
         u"["_s + QString(98, u'會') + u"]"_s, 99},
        {"within the limit nothing changes", u"ab"_s, u"ab"_s + kFamily, 13, 3, u"ab"_s + kFamily, 13},
    };
    for (const auto& c : cases) {
        const MirtLimitedEdit got = mirtLimitCharacters(c.before, c.after, c.caret, c.limit);
        EXPECT_EQ(got.text, c.kept) << c.what;
        EXPECT_EQ(got.caret, c.keptCaret) << c.what;
        EXPECT_LE(mirtCharacterCount(got.text), c.limit) << c.what;
    }
}

TEST(CharacterLimit, ACombiningMarkTypedAtTheLimitJoinsTheLastLetter) {
    // The accent makes no new character, so it is not refused.
    const MirtLimitedEdit got = mirtLimitCharacters(u"abe"_s, u"abe\u0301"_s, 4, 3);
    // The text grows to four UTF-16 units but remains three characters, so nothing is cut.
    EXPECT_FALSE(got.cut());
    EXPECT_EQ(got.text, u"abe\u0301"_s);
}

struct LineField : KitWindowTest {
    LineField() {
        field = new QLineEdit(&window);
        // The name must be set before the field is wrapped, because the counter's name is made
        // from it.
        field->setObjectName(u"nameField"_s);
        // The returned column holds the field together with its counter, and it is this column
        // that is put in the window.
        column = mirtLimitedField(field, 5);
        column->setParent(&window);
        column->show();
        field->setFocus();
    }
    QLabel* counter() const { return window.findChild<QLabel*>(u"nameFieldCounter"_s); }
    QLineEdit* field;
    QWidget* column;
};

TEST_F(LineField, TypingPastTheLimitStopsAtItAndTheCounterFollows) {
    ASSERT_TRUE(counter());
    EXPECT_EQ(counter()->text(), u"0/5"_s);
    QTest::keyClicks(field, u"abcdefg"_s);
    EXPECT_EQ(field->text(), u"abcde"_s);
    EXPECT_EQ(counter()->text(), u"5/5"_s);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(counter()->text(), u"4/5"_s);
    // 32767 is QLineEdit's default. A lower value would count UTF-16 units and could refuse a
    // single family of eleven units.
    EXPECT_EQ(field->maxLength(), 32767) << "UTF-16 length is not the limit";
}

TEST_F(LineField, APastePastTheLimitIsCutAtACharacterBoundary) {
    QTest::keyClicks(field, u"ab"_s);
    // Two characters are in the field, so three of the four pasted ones fit: the ideograph, the
    // family and the flag. The "x" is dropped.
    QGuiApplication::clipboard()->setText(u"會"_s + kFamily + kFlagTw + u"x"_s);
    field->paste();
    EXPECT_EQ(field->text(), u"ab會"_s + kFamily + kFlagTw);
    EXPECT_EQ(counter()->text(), u"5/5"_s);
    field->setText(u"abcd"_s);
    // With four of five used and the caret in the middle, only the first flag fits. It is four
    // units long, which moves the caret from 2 to 6.
    field->setCursorPosition(2);
    QGuiApplication::clipboard()->setText(kFlagTw + kFlagJp);
    field->paste();
    EXPECT_EQ(field->text(), u"ab"_s + kFlagTw + u"cd"_s) << "the text after the caret stays";
    EXPECT_EQ(field->cursorPosition(), 6);
}

TEST_F(LineField, ACompositionIsNeverCutOnlyWhatItCommits) {
    QTest::keyClicks(field, u"abcd"_s);
    // Bopomofo keys being composed run past the limit; the field's text is not touched.
    QInputMethodEvent composing(u"ㄏㄠˇ"_s, {});
    QApplication::sendEvent(field, &composing);
    EXPECT_EQ(field->text(), u"abcd"_s);
    // The caret stays at 4, as the composed keys are not part of the field's text; the counter
    // ignores them for the same reason.
    EXPECT_EQ(field->inputMethodQuery(Qt::ImCursorPosition).toInt(), 4);
    EXPECT_EQ(counter()->text(), u"4/5"_s);
    QInputMethodEvent longer(u"ㄏㄠˇㄉㄜ˙"_s, {});
    QApplication::sendEvent(field, &longer);
    EXPECT_EQ(field->text(), u"abcd"_s);
    // Committed, the excess goes.
    QInputMethodEvent commit;
    // One character of room is left, so the first of the two committed characters stays and the
    // second goes.
    commit.setCommitString(u"好的"_s);
    QApplication::sendEvent(field, &commit);
    EXPECT_EQ(field->text(), u"abcd好"_s);
    EXPECT_EQ(counter()->text(), u"5/5"_s);
}

TEST(CharacterLimitMultiLine, TypedPastedAndComposedTextInBothEditors) {
    QPlainTextEdit plain;
    QTextEdit rich;
    MirtCharacterLimit::attach(&plain, 4);
    MirtCharacterLimit::attach(&rich, 4);
    // Both editor classes go through the same steps, since they share no text interface that a
    // single call could use.
    for (QWidget* editor : {static_cast<QWidget*>(&plain), static_cast<QWidget*>(&rich)}) {
        const auto text = [&] { return editor == &plain ? plain.toPlainText() : rich.toPlainText(); };
        editor->show();
        editor->setFocus();
        QTest::keyClicks(editor, u"ab"_s);
        QTest::keyClick(editor, Qt::Key_Return);
        // "ab" and the line break use three of the four characters, so only "c" gets in.
        QTest::keyClicks(editor, u"cdef"_s);
        EXPECT_EQ(text(), u"ab\nc"_s) << "a line break is a character";
        EXPECT_EQ(MirtCharacterLimit::of(editor)->count(), 4);

        // Two backspaces remove "c" and then the line break, leaving "ab" and room for two
        // characters.
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::keyClick(editor, Qt::Key_Backspace);
        QInputMethodEvent composing(u"ㄏㄠˇㄉㄜ˙"_s, {});
        QApplication::sendEvent(editor, &composing);
        EXPECT_EQ(text(), u"ab"_s);
        QInputMethodEvent commit;
        // The family and the flag fill the two free places, and the last ideograph is cut.
        commit.setCommitString(kFamily + kFlagTw + u"好"_s);
        QApplication::sendEvent(editor, &commit);
        EXPECT_EQ(text(), u"ab"_s + kFamily + kFlagTw);
        EXPECT_EQ(MirtCharacterLimit::of(editor)->count(), 4);
        // One undo takes back the commit with its cut.
        if (editor == &plain) plain.undo();
        else rich.undo();
        EXPECT_EQ(text(), u"ab"_s);
    }
}

TEST(CharacterCounter, ShowsCountSlashLimitInTheErrorColourOnlyWhenOver) {
    EXPECT_EQ(MirtCharacterCounter::counterText(100, 100), u"100/100"_s);
    QLineEdit field;
    auto* limit = MirtCharacterLimit::attach(&field, 2);
    MirtCharacterCounter counter(limit);
    field.setText(u"abc"_s);  // the program may set more
    EXPECT_EQ(counter.text(), u"3/2"_s);
    // The style while over the limit is kept and compared with the style within it, so the test
    // does not depend on a particular colour.
    const QString over = counter.styleSheet();
    field.setText(u"ab"_s);
    EXPECT_EQ(counter.text(), u"2/2"_s);
    EXPECT_NE(counter.styleSheet(), over);
}

struct TextFieldDialogLimit : KitWindowTest {};

TEST_F(TextFieldDialogLimit, TakesTheLimitAndTheCounter) {
    MirtTextFieldSpec spec;
    spec.title = u"編輯名稱"_s;
    spec.actionLabel = u"儲存"_s;
    spec.key = u"renameDialog"_s;
    spec.maxCharacters = 3;
    auto* dialog = new MirtTextFieldDialog(&window, spec);
    // ask() is started without being awaited, so the test can work with the open dialog.
    mirtSpawn(dialog->ask());
    auto* field = dialog->findChild<QLineEdit*>(u"renameDialogField"_s);
    auto* counter = dialog->findChild<QLabel*>(u"renameDialogCounter"_s);
    ASSERT_TRUE(field && counter);
    EXPECT_TRUE(counter->isVisibleTo(dialog));
    EXPECT_EQ(counter->text(), u"0/3"_s);
    field->setFocus();
    QTest::keyClicks(field, u"ab"_s);
    QGuiApplication::clipboard()->setText(kFamily + u"cd"_s);
    field->paste();
    // The family takes the third and last place, so "cd" is dropped, though the text is already 13
    // UTF-16 units long.
    EXPECT_EQ(field->text(), u"ab"_s + kFamily);
    EXPECT_EQ(counter->text(), u"3/3"_s);
    EXPECT_TRUE(dialog->findChild<QPushButton*>(u"renameDialogAction"_s)->isEnabled());
    // Ends the dialog that the spawned ask() is still waiting on.
    dialog->finish(MirtDialogResult::no);
}

}  // namespace
