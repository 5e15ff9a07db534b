// The edit dialog of an own message: the mention list while typing, its keys, saving with its
// errors, and an edit reaching the other member through the development back end.
#include "features/chat/views/emoji/mirt_emoji_text.h"
#include "features/chats/conversation/menus/mirt_edit_message_dialog.h"
#include "foundation/async/completer.h"
#include "support/dev_team_page_rig.h"

#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace edit_message_dialog_test {

// Fields not named here keep their defaults. The email is left empty unless a test passes one, as
// the dialog tests do for Ben.
ChatMemberOption member(qint64 id, const QString& name, const QString& email = {}) {
    ChatMemberOption m;
    m.id = id;
    m.name = name;
    m.email = email;
    return m;
}

// A candidate without a member is the everyone entry. It gets a leading "*", so "*所有人" can't be
// taken for a member who happens to have that name.
QStringList labels(const QList<MirtMentionCandidate>& candidates) {
    QStringList out;
    for (const auto& c : candidates) out << (c.member ? c.label : u"*"_s + c.label);
    return out;
}

TEST(EditMentionCandidates, EightMembersAtMostWithEveryoneLeadingOrFollowing) {
    QList<ChatMemberOption> twelve;
    // The padding to two digits gives a01 to a12, so all twelve names begin with the query "a" and
    // the cap on members comes into play.
    for (int i = 1; i <= 12; ++i) twelve << member(i, u"a%1"_s.arg(i, 2, 10, QChar(u'0')));
    const auto forA = labels(mirtMentionCandidates(twelve, u"a", true));
    // Twelve matches are cut to eight, and the everyone entry makes nine. It is an ASSERT because
    // first() and last() below need a list that isn't empty.
    ASSERT_EQ(forA.size(), 9);
    EXPECT_EQ(forA.first(), u"a01"_s);
    EXPECT_EQ(forA.last(), u"*所有人"_s) << "after the eight members";

    struct Case {
        const char* name;
        QString query;
        bool offerEveryone;
        bool everyoneFirst;
    };
    // Queries where the everyone entry has to lead: nothing typed yet, its own label or "all" in
    // capitals, and "al", which begins "all" but neither Ben nor Cara.
    const Case cases[] = {
        {"empty query", u""_s, true, true},
        {"all in capitals", u"ALL"_s, true, true},
        {"the everyone label", u"所有人"_s, true, true},
        {"no member matches", u"al"_s, true, true},
    };
    for (const auto& c : cases) {
        const auto got = labels(mirtMentionCandidates({member(1, u"Ben"_s), member(2, u"Cara"_s)}, c.query, true));
        ASSERT_FALSE(got.isEmpty()) << c.name;
        EXPECT_EQ(got.first(), u"*所有人"_s) << c.name;
    }
    // An empty query would put the everyone entry first, so only the false flag can be what keeps
    // it out here.
    EXPECT_FALSE(labels(mirtMentionCandidates(twelve, u"", false)).contains(u"*所有人"_s)) << "direct room";
    // Allowing everyone isn't enough to list it: "zz" fits no member and no everyone label, and
    // the result is empty.
    EXPECT_TRUE(mirtMentionCandidates(twelve, u"zz", true).isEmpty());
}

// Runs one dialog per test on a real host window. open() starts ask() in the background and its
// answer lands in result. Each save is recorded in saved, and can be held with gate or made to
// fail with failWith.
class EditDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.resize(600, 500);
        host.show();
    }
    // The background coroutine writes into result, a member of this fixture, so it has to end
    // before the fixture is destroyed. A dialog still open is dismissed for that. The wait also
    // means that each test must have called open(), or result would stay empty.
    void TearDown() override {
        if (dialog) dialog->finish(MirtDialogResult::dismissed);
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    }
    void open(const QString& text, QList<MirtMention> mentions = {}) {
        MirtEditMessageParams params;
        params.message.id = u"m1"_s;
        params.message.text = text;
        params.message.mentions = std::move(mentions);
        // Ben and Bella share the beginning "Be", so "@Be" has two candidates and "@Ben" just one.
        params.members = {member(2, u"Ben"_s, u"ben@team.test"_s), member(3, u"Bella"_s)};
        params.onSave = [this](QList<MirtInlineEmojiRef>, QList<MirtMention> m, QString t) -> QCoro::Task<void> {
            return onSave(std::move(m), std::move(t));
        };
        dialog = new MirtEditMessageDialog(&host, std::move(params));
        // The lambda captures nothing and takes pointers instead. Parameters are copied into the
        // coroutine's frame, while captures would live in the lambda object, which is gone once
        // open() returns with the dialog still waiting.
        auto asking = [](MirtEditMessageDialog* d, std::optional<MirtDialogResult>* out) -> QCoro::Task<void> {
            auto a = d->ask();
            *out = co_await std::move(a);
        };
        mirtSpawn(asking(dialog, &result));
        ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
    }
    // The save is recorded before the gate is awaited, so a test can see that it has begun while
    // it is still held. Without a gate it runs straight on, and an empty failWith means success.
    QCoro::Task<void> onSave(QList<MirtMention> mentions, QString text) {
        saved.append({text, mentions});
        if (gate) co_await gate->future();
        if (!failWith.isEmpty()) throw std::runtime_error(failWith.toStdString());
    }
    QTextEdit* field() { return dialog->findChild<QTextEdit*>(u"editInput"_s); }
    bool menuShown() { return bool(mirtFindKey(u"editMentionMenu"_s)); }
    QString text() { return dialog->controller().text(); }
    void setCaret(qsizetype caret) { dialog->controller().setValue(MirtTextValue::collapsed(text(), caret)); }

    QWidget host;
    // Turns null when the dialog is deleted, which is why tests check the pointer before asking
    // whether it is visible.
    QPointer<MirtEditMessageDialog> dialog;
    std::optional<MirtDialogResult> result;
    QList<std::pair<QString, QList<MirtMention>>> saved;
    std::optional<Completer<void>> gate;
    QString failWith;
};

TEST_F(EditDialogTest, TheListOpensOnlyOnceTheTextChangedAndEscapeClosesOnlyIt) {
    open(u"找 @Ben"_s);
    EXPECT_FALSE(menuShown()) << "the message's own mention opens nothing";
    // "@Ben" becomes "@Be", which both members begin with, so the entries 2 and 3 are expected.
    QTest::keyClick(field(), Qt::Key_Backspace);
    ASSERT_TRUE(menuShown());
    EXPECT_TRUE(mirtFindKey(u"editMention_2"_s));
    EXPECT_TRUE(mirtFindKey(u"editMention_3"_s));
    EXPECT_FALSE(mirtFindKey(u"editMention_all"_s)) << "\"Be\" does not begin an everyone label";
    QTest::keyClicks(field(), u"n"_s);
    EXPECT_TRUE(menuShown()) << "still touched with the letter back";
    QTest::keyClick(field(), Qt::Key_Escape);
    EXPECT_FALSE(menuShown());
    EXPECT_TRUE(dialog && dialog->isVisible()) << "the first Escape closes only the list";
    // With the list gone, the same key now reaches the dialog and ends it as dismissed.
    QTest::keyClick(field(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, MirtDialogResult::dismissed);
}

TEST_F(EditDialogTest, EnterPicksTheFirstCandidateShiftEnterBreaksTheLine) {
    open(u"嗨 !"_s);
    // Offset 2 in "嗨 !" lies between the space and the "!", so the typed "@Be" gives "嗨 @Be!" with
    // the caret before the "!".
    setCaret(2);
    QTest::keyClicks(field(), u"@Be"_s);
    ASSERT_TRUE(menuShown());
    // "嗨 @Be!" has 6 characters and the line break makes 7. A pick would have changed the text in
    // another way and closed the list.
    QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(text().size(), 7) << "a line break, no pick: " << text().toStdString();
    QTest::keyClick(field(), Qt::Key_Backspace);
    ASSERT_EQ(text(), u"嗨 @Be!"_s);
    ASSERT_TRUE(menuShown());
    // Plain Return replaces "@Be" at offset 2 with "@Ben" and a space, five characters, so the
    // caret ends at 2 + 5 = 7.
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(text(), u"嗨 @Ben !"_s) << "one space before the \"!\"";
    EXPECT_EQ(dialog->controller().value().selectionStart, 7) << "caret before the \"!\"";
    EXPECT_FALSE(menuShown());

    QTest::mouseClick(mirtFindKey(u"editSave"_s).widget, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].first, u"嗨 @Ben !"_s);
    // The pick leaves more than text behind: the save carries a mention with Ben's id, taken from
    // the first candidate.
    EXPECT_EQ(saved[0].second, (QList<MirtMention>{MirtMentionUser{2, u"Ben"_s}}));
}

TEST_F(EditDialogTest, ADeletedMentionIsNotSentAndAFailureStaysUnderTheField) {
    open(u"@Ben 你好"_s, {MirtMentionUser{2, u"Ben"_s}});
    // The whole value is replaced, which removes the "@Ben" that the opening mention belonged to.
    // The save below must then carry no mention at all.
    dialog->controller().setValue(MirtTextValue::collapsed(u"你好"_s, 2));
    failWith = u"連線中斷"_s;
    QTest::mouseClick(mirtFindKey(u"editSave"_s).widget, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return bool(mirtFindKey(u"editError"_s)); }));
    EXPECT_FALSE(result.has_value()) << "the dialog stays with the user's text";
    EXPECT_EQ(text(), u"你好"_s);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_TRUE(saved[0].second.isEmpty());
    // Only the presence of a text is checked, so its wording may change without breaking this
    // test.
    EXPECT_FALSE(mirtFindKey(u"editError"_s).widget->property("text").toString().isEmpty());
}

TEST_F(EditDialogTest, NothingClosesItWhileSaving) {
    open(u"草稿"_s);
    // The gate must exist before the click, since onSave looks for it as soon as it has recorded
    // the save.
    gate.emplace();
    dialog->controller().setValue(MirtTextValue::collapsed(u"定稿"_s, 2));
    QTest::mouseClick(mirtFindKey(u"editSave"_s).widget, Qt::LeftButton);
    // A recorded save means that onSave has been entered and is now held at the gate, so the
    // checks below run in the middle of saving.
    ASSERT_TRUE(waitUntil([&] { return !saved.isEmpty(); }));
    EXPECT_FALSE(dialog->findChild<QPushButton*>(u"editCancel"_s)->isEnabled());
    EXPECT_FALSE(dialog->findChild<QPushButton*>(u"editSave"_s)->isEnabled());
    // Three ways out are tried: the key, reject() and close(). The events are drained before the
    // check so that a closing put off to the event loop would show too.
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->reject();
    dialog->close();
    drainEvents();
    EXPECT_TRUE(dialog && dialog->isVisible());
    EXPECT_FALSE(result.has_value());
    mirtSpawn(dialog->save());  // a second save while one runs is ignored
    // Lets the held save finish. The dialog then closes with yes, and saved still has one entry
    // despite the second call.
    gate->complete();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, MirtDialogResult::yes);
    EXPECT_EQ(saved.size(), 1);
}

class EditMessageDevTest : public DevTeamPageRig {};

TEST_F(EditMessageDevTest, AnEditReachesTheOtherMemberAndAnUnchangedTextSendsNothing) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    constexpr qint64 kBenRoom = 20;
    // Ben's own client reads the room from the server, so the checks see what the other member
    // gets and not ana's local copy.
    const auto ben = devserver_e2e::apiFor(*dev, clock, u"ben"_s);
    // Fetches the room's messages anew at each call. A missing message is reported with
    // ADD_FAILURE because ASSERT can't be used in a function that returns a value.
    const auto serverCopy = [&](const QString& id) {
        for (const auto& m : await(ben->messages(kBenRoom, 50)).messages) {
            if (m.id == id) return m;
        }
        ADD_FAILURE() << "no message " << id.toStdString();
        return MirtMessageView{};
    };
    const auto message = await(repository->sendTextAndWait(kBenRoom, u"三點開會"_s, u"edit-1"_s));
    const auto room = await(repository->database().roomById(kBenRoom));
    ASSERT_TRUE(room);

    spawn(mirtEditMessage(&page, container->handle(), message, *room));
    ASSERT_TRUE(waitUntil([&] { return shown(u"editInput"_s); }));
    click(u"editSave"_s);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The dialog ended as after a save, yet the server's copy bears no edit time.
    EXPECT_EQ(serverCopy(message.id).editedAt, std::nullopt) << "no request for an unchanged text";

    spawn(mirtEditMessage(&page, container->handle(), message, *room));
    ASSERT_TRUE(waitUntil([&] { return shown(u"editInput"_s); }));
    auto* dialog = qobject_cast<MirtEditMessageDialog*>(mirtFindKey(u"editMessageDialog"_s).widget.data());
    ASSERT_TRUE(dialog);
    // Three spaces differ from the original text but count as empty. The refusal keeps the dialog
    // open, and the next edit goes on in the same one.
    dialog->controller().setValue(MirtTextValue::collapsed(u"   "_s, 3));
    click(u"editSave"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"editError"_s); }));
    EXPECT_EQ(mirtFindKey(u"editError"_s).widget->property("text").toString(), u"訊息內容不可為空"_s);

    dialog->controller().setValue(MirtTextValue::collapsed(u"四點開會"_s, 4));
    click(u"editSave"_s);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    const auto edited = serverCopy(message.id);
    EXPECT_EQ(edited.text, u"四點開會"_s);
    EXPECT_TRUE(edited.editedAt);
}

}  // namespace edit_message_dialog_test
