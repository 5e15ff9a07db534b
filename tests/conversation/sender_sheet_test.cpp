// The sheet behind a sender's avatar: what it offers, and the way to the direct room with them
// through the development back end.
#include "features/chats/conversation/menus/mirt_sender_sheet.h"
#include "support/dev_team_page_rig.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace sender_sheet_test {

class SenderSheetTest : public DevTeamPageRig {
protected:
    // Describes a tap as a group page would: no directRoomId is set, and navigation is replaced by
    // a note in went, so nothing really opens.
    MirtSenderTap tapOn(qint64 userId, const QString& name) {
        MirtSenderTap tap;
        tap.userId = userId;
        tap.name = name;
        tap.push = true;
        tap.navigate = [this](qint64 roomId, bool push) { went.append({roomId, push}); };
        return tap;
    }
    // One entry for each navigation, with the room and whether it was to be pushed; an empty list
    // means the flow went nowhere.
    QList<std::pair<qint64, bool>> went;
};

TEST_F(SenderSheetTest, SendMessageFromAGroupOpensTheDirectRoomOnceForTwoTaps) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    const qint64 ben = idOf(*repository, u"Ben"_s);
    // The same gate must serve both taps, since it is the gate that knows a flow is already
    // running.
    MirtSenderTapGate gate;
    spawn(gate.tap(&page, container->handle(), tapOn(ben, u"Ben"_s)));
    ASSERT_TRUE(waitUntil([&] { return shown(u"senderChatAction"_s); }));
    EXPECT_EQ(mirtFindKey(u"senderName"_s).widget->property("text").toString(), u"Ben"_s);
    EXPECT_FALSE(shown(u"senderVoiceCallAction"_s)) << "no calls can be started from here yet";

    bool secondDone = false;
    // Captures nothing and takes everything as parameters: a coroutine copies its parameters into
    // its own frame, whereas captures would stay in the lambda object.
    auto second = [](MirtSenderTapGate* g, QWidget* page, ProviderContainerHandle h, MirtSenderTap t,
                     bool* out) -> QCoro::Task<void> {
        auto tapping = g->tap(page, h, std::move(t));
        co_await std::move(tapping);
        *out = true;
    };
    // Has its own flag because done belongs to the first tap, which is still waiting on its sheet.
    mirtSpawn(second(&gate, &page, container->handle(), tapOn(ben, u"Ben"_s), &secondDone));
    ASSERT_TRUE(waitUntil([&] { return secondDone; })) << "a tap while one runs returns at once";
    // The second tap must not have put another sheet on top of the first.
    EXPECT_EQ(page.window()->findChildren<MirtSenderActionSheet*>().size(), 1);

    click(u"senderChatAction"_s);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(went, (QList<std::pair<qint64, bool>>{{20, true}})) << "the seeded direct room, pushed";
    EXPECT_FALSE(gate.running());
    EXPECT_FALSE(shown(u"senderActionBusy"_s));

    // With Dan there is none yet: it is made, and the flow may run again.
    const qint64 dan = idOf(*repository, u"Dan"_s);
    spawn(gate.tap(&page, container->handle(), tapOn(dan, u"Dan"_s)));
    ASSERT_TRUE(waitUntil([&] { return shown(u"senderChatAction"_s); }));
    click(u"senderChatAction"_s);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_EQ(went.size(), 2);
    // Ben's room was already there; for Dan the id is known only from the navigation, so the
    // stored room is looked up by it and its peer compared.
    const auto stored = await(repository->database().roomById(went[1].first));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->peerId, std::optional<qint64>(dan));
}

TEST_F(SenderSheetTest, InADirectRoomWithoutCallsNothingShowsAndADismissedSheetGoesNowhere) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    const qint64 ben = idOf(*repository, u"Ben"_s);
    auto inDirect = tapOn(ben, u"Ben"_s);
    // Marks the tap as coming from the direct room with Ben itself. With no calls on offer the
    // sheet would have nothing to show, so the flow ends at once.
    inDirect.directRoomId = 20;
    spawn(mirtOnSenderAvatarTap(&page, container->handle(), inDirect));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(shown(u"senderActionSheet"_s));

    spawn(mirtOnSenderAvatarTap(&page, container->handle(), tapOn(ben, u"Ben"_s)));
    ASSERT_TRUE(waitUntil([&] { return shown(u"senderActionSheet"_s); }));
    // Escape closes the sheet without a choice; the flow must still finish, and without
    // navigating.
    QTest::keyClick(mirtFindKey(u"senderActionBottomSheet"_s).widget, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(went.isEmpty());
}

TEST(SenderBusyOverlay, LetsClicksThroughAndHidesOnce) {
    QWidget window;
    window.resize(300, 200);
    window.show();
    const auto hide = mirtShowBusy(&window);
    const auto hit = mirtFindKey(u"senderActionBusy"_s, &window);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit.widget->testAttribute(Qt::WA_TransparentForMouseEvents));
    hide();
    // Calling it again must do no harm, so a caller may hide on more than one path.
    hide();
    // The overlay may be deleted through the event loop, so its absence is checked after the
    // events have run.
    drainEvents();
    EXPECT_FALSE(mirtFindKey(u"senderActionBusy"_s, &window));
}

}  // namespace sender_sheet_test
