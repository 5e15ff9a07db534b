// The message menu at the pointer and what its entries do, and the sheet of a failed message,
// against the development back end with the test team.
#include "features/chat/providers/room_timeline.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chat/views/mirt_sheet_rows.h"
#include "features/chats/conversation/menus/mirt_failed_message_sheet.h"
#include "features/chats/conversation/menus/mirt_message_menu.h"
#include "support/dev_team_page_rig.h"

#include <QtCore/QUuid>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace message_menu_popup_test {

constexpr qint64 kBenRoom = 20;  // ana's seeded direct room with Ben

TEST(MessageMenuEntries, ReactionRowFirstAndDividersOnlyBetweenGroups) {
    const QList<QList<MirtMessageMenuItem>> groups = {
        {{kMirtMenuReactionRow, {}}},
        {{u"reply"_s, u"回覆"_s}, {u"copy"_s, u"複製"_s}},
        {{u"recall"_s, u"收回"_s}},
    };
    // Four items in three groups give two dividers, six entries in all. That puts copy at index 3
    // and recall at index 5 in the checks below.
    const auto entries = mirtMessageMenuEntries(groups, ChatMessage{}, 1);
    QStringList keys;
    for (const auto& e : entries) keys << (e.kind == MirtMenuEntry::Kind::divider ? u"|"_s : e.key);
    EXPECT_EQ(keys, (QStringList{u"reactionMenuRow"_s, u"|"_s, u"messageMenu_reply"_s, u"messageMenu_copy"_s,
                                 u"|"_s, u"messageMenu_recall"_s}));
    // The key has the prefix "messageMenu_" for finding the widget, while the value stays the bare
    // word the menu hands back.
    EXPECT_EQ(entries[3].value.toString(), u"copy"_s);
    EXPECT_TRUE(entries[5].destructive);
    EXPECT_TRUE(mirtMessageMenuEntries({{{u"copy"_s, u"複製"_s}}}, ChatMessage{}, 1).size() == 1)
        << "a single group has no divider";
}

// Opens the real menu on the rig's page and follows its effects: the pins of the room, the
// clipboard and the notices. The menu runs as a spawned task, and done tells when that task has
// ended, including whatever the chosen entry does.
class MessageMenuTest : public DevTeamPageRig {
protected:
    // An own sent text in the room with Ben.
    ChatMessage sent(MirtChatRepository& repository, const QString& text) {
        // A fresh client id for each call, so that a test may send several messages without their
        // being taken for one.
        return ChatMessage::fromServer(await(repository.sendTextAndWait(kBenRoom, text, QUuid::createUuid().toString(QUuid::WithoutBraces))));
    }
    void openMenu(ChatMessage message, MirtRoomView room, MirtMessageMenuActions actions = {}) {
        spawn(showMirtMessageMenu(&page, container->handle(), std::move(message), std::move(room), false,
                                  page.mapToGlobal(QPoint(40, 40)), std::move(actions)));
        // Stops waiting on either outcome, so a menu that ends without showing fails with the
        // message below and not by timeout.
        ASSERT_TRUE(waitUntil([&] { return shown(u"messageMenu"_s) || done; }));
        ASSERT_FALSE(done) << "the menu did not open";
    }
    bool pinned(const QString& id) {
        // While the pins have no value the list counts as empty, so the message is reported as not
        // pinned. The tests watch the provider before they rely on this.
        const auto pins = container->read(mirtRoomPinsProvider(kBenRoom)).valueOrNull().value_or(QList<MirtMessageView>{});
        return std::any_of(pins.begin(), pins.end(), [&](const MirtMessageView& m) { return m.id == id; });
    }
};

TEST_F(MessageMenuTest, PinTogglesWithTheStateReadWhenItOpened) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    watch(mirtRoomPinsProvider(kBenRoom));
    const auto message = sent(*repository, u"週五前交報告"_s);
    const auto ben = room(*repository, kBenRoom);

    MirtMessageMenuActions actions;
    // An action that does nothing is enough, as its being there is what brings up the reaction
    // row.
    actions.toggleReaction = [](MirtMessageView, QString, std::optional<bool>) -> QCoro::Task<void> { co_return; };
    openMenu(message, ben, actions);
    EXPECT_EQ(mirtFindKey(u"messageMenu_pin"_s).widget->property("text").toString(), u"置頂"_s);
    EXPECT_TRUE(shown(u"reactionMenuRow"_s));
    // The pane gives no reply or edit action here, so neither is offered.
    EXPECT_FALSE(shown(u"messageMenu_reply"_s));
    EXPECT_FALSE(shown(u"messageMenu_edit"_s));
    click(u"messageMenu_pin"_s);
    // The end of the menu's task is not taken as proof: the pin must also have shown up in the
    // room's pins, which the next opening reads.
    ASSERT_TRUE(waitUntil([&] { return done && pinned(message.message.id); }));

    // The message is the same copy as before the pin, so the changed label has to come from the
    // room's pins.
    openMenu(message, ben);
    EXPECT_EQ(mirtFindKey(u"messageMenu_pin"_s).widget->property("text").toString(), u"取消置頂"_s);
    click(u"messageMenu_pin"_s);
    ASSERT_TRUE(waitUntil([&] { return done && !pinned(message.message.id); }));
    EXPECT_EQ(notice(), QString());
}

TEST_F(MessageMenuTest, CopyPutsTheTextOnTheClipboardAndSaysSo) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    const auto message = sent(*repository, u"會議室 3B"_s);
    // An old text is put there first, so a copy that does nothing can't pass because of what the
    // clipboard held before.
    QGuiApplication::clipboard()->setText(u"舊的"_s);
    openMenu(message, room(*repository, kBenRoom));
    click(u"messageMenu_copy"_s);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"會議室 3B"_s);
    EXPECT_EQ(notice(), u"已複製"_s);
}

TEST_F(MessageMenuTest, ADismissedMenuOrAGoneHostDoesNothing) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    watch(mirtRoomPinsProvider(kBenRoom));
    const auto message = sent(*repository, u"午餐吃什麼"_s);
    const auto ben = room(*repository, kBenRoom);
    int recalls = 0;
    MirtMessageMenuActions actions;
    // Counts its calls, so the test can prove that neither way of closing the menu ran an action.
    actions.recall = [&recalls](MirtMessageView) -> QCoro::Task<void> {
        ++recalls;
        co_return;
    };
    QGuiApplication::clipboard()->setText(u"舊的"_s);

    openMenu(message, ben, actions);
    QTest::keyClick(mirtFindKey(u"messageMenu"_s).widget, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return done; }));

    // The host going away closes the menu without a choice.
    auto* host = new QWidget(&page);
    host->show();
    // Called directly because openMenu() always uses the page, and this menu needs a host that can
    // be deleted under it.
    spawn(showMirtMessageMenu(host, container->handle(), message, ben, false, QPoint(60, 60), actions));
    ASSERT_TRUE(waitUntil([&] { return shown(u"messageMenu"_s); }));
    // The task is still waiting for a choice at this point. It has to end by itself, without one.
    delete host;
    ASSERT_TRUE(waitUntil([&] { return done; }));

    // Any action started late gets its turn here, before the checks that nothing has changed.
    drainEvents();
    EXPECT_EQ(recalls, 0);
    EXPECT_FALSE(pinned(message.message.id));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"舊的"_s);
    EXPECT_EQ(notice(), QString());
}

TEST_F(MessageMenuTest, AFailingActionIsToldAsItsErrorTextAndPaneActionsGetTheMessage) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    const auto message = sent(*repository, u"要收回的"_s);
    QString recalled;
    MirtMessageMenuActions actions;
    actions.recall = [&recalled](MirtMessageView m) -> QCoro::Task<void> {
        recalled = m.id;
        throw std::runtime_error("收回時斷線");
        // Never reached, but its presence makes the lambda a coroutine. The exception is then kept
        // in the task and comes out where the task is awaited, not at the call.
        co_return;
    };
    openMenu(message, room(*repository, kBenRoom), actions);
    click(u"messageMenu_recall"_s);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(recalled, message.message.id);
    // The expected notice is made from an equal exception by the same function, so the test holds
    // whatever wording that function chooses.
    EXPECT_EQ(notice(), mirtErrorText(std::make_exception_ptr(std::runtime_error("收回時斷線"))));
}

TEST_F(MessageMenuTest, TheMenusNoticesWaitBehindTheOneStillShowing) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    const auto message = sent(*repository, u"先別蓋掉"_s);
    MirtMessageMenuActions actions;
    actions.recall = [](MirtMessageView) -> QCoro::Task<void> {
        throw std::runtime_error("收回時斷線");
        co_return;
    };
    struct Case {
        QString entry;
        QString notice;
    };
    // One notice of a success and one of a failure, since both have to wait their turn.
    const Case cases[] = {
        {u"messageMenu_copy"_s, u"已複製"_s},
        {u"messageMenu_recall"_s, mirtErrorText(std::make_exception_ptr(std::runtime_error("收回時斷線")))},
    };
    for (const auto& c : cases) {
        auto* bars = MirtSnackBarHost::of(&page);
        bars->show(MirtSnackBarSpec(u"上一則提示"_s));
        openMenu(message, room(*repository, kBenRoom), actions);
        click(c.entry);
        ASSERT_TRUE(waitUntil([&] { return done; })) << c.entry.toStdString();
        EXPECT_EQ(notice(), u"上一則提示"_s) << c.entry.toStdString();
        // The count shows that the new notice was queued and not dropped. Hiding the current one
        // then has to bring it up.
        ASSERT_EQ(bars->queuedCount(), 1) << c.entry.toStdString();
        bars->hideCurrent();
        EXPECT_EQ(notice(), c.notice) << c.entry.toStdString();
        // Clears the notice of this case, so the next one begins with an empty bar.
        bars->hideCurrent();
    }
}

TEST_F(MessageMenuTest, AnotherMembersMessageOffersReportAndBlockButNoOwnEntries) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    // The message is sent through Ben's own client, so the server itself names him as the sender.
    const auto ben = devserver_e2e::apiFor(*dev, clock, u"ben"_s);
    MirtSendBody body;
    body.clientMsgId = u"from-ben"_s;
    body.text = u"這份報價單請過目"_s;
    const auto theirs = await(ben->send(kBenRoom, body)).message;
    openMenu(ChatMessage::fromServer(theirs), room(*repository, kBenRoom));
    // The block label carries the sender's name as the server gave it.
    EXPECT_EQ(mirtFindKey(u"messageMenu_block"_s).widget->property("text").toString(), u"封鎖 Ben"_s);
    EXPECT_TRUE(shown(u"messageMenu_report"_s));
    EXPECT_FALSE(shown(u"messageMenu_edit"_s));
    EXPECT_FALSE(shown(u"messageMenu_recall"_s));
    // Choosing block only asks first. The menu's task stays open during the question, and done
    // turns true after the cancel.
    click(u"messageMenu_block"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"blockConfirmDialogCancel"_s); }))
        << mirtVisibleKeys().join(u' ').toStdString();
    click(u"blockConfirmDialogCancel"_s);
    ASSERT_TRUE(waitUntil([&] { return done; }));
}

TEST_F(MessageMenuTest, NothingOpensWhileSignedOut) {
    settled();
    // No one has signed in, so an empty message and room will do. The task must still end by
    // itself, or a caller would wait for ever.
    spawn(showMirtMessageMenu(&page, container->handle(), ChatMessage{}, MirtRoomView{}, false, QPoint(), {}));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(shown(u"messageMenu"_s));
}

}  // namespace message_menu_popup_test
