// Who sees sticker features, and the composer's sticker panel against the development back end.
#include "core/widgets/key_finder.h"
#include "features/chat/providers/mirt_sticker_packs.h"
#include "features/stickers/panels/mirt_sticker_panel.h"
#include "features/stickers/visibility/mirt_hide_stickers.h"
#include "stickers/sticker_test_rig.h"
#include "features/stickers/manage/sticker_manage_screen.h"
#include "features/stickers/panels/mirt_emoji_panel.h"

#include <QtWidgets/QLabel>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace sticker_panel_test {

// Sets only the access level and the email and leaves the rest of the session at its defaults, so
// a result in the table below can come from those two values alone.
MirtMeRes stickerMe(MirtAccess access, QString email) {
    MirtMeRes me;
    me.access = access;
    me.user.email = std::move(email);
    return me;
}

// Runs mirtStickersHiddenFor as a plain function on hand-made sessions, with no container and no
// server.
TEST(StickerVisibility, OnlySignedInStaffOtherThanTheHiddenAccountSeeStickers) {
    const QString hidden = u"review@team.test"_s;
    // All rows share one loop, so what is printed with a mismatch to tell which row failed.
    struct Case {
        const char* what;
        AsyncValue<AuthState> session;
        bool hiddenResult;
    };
    const Case cases[] = {
        {"no session yet", AsyncValue<AuthState>::loading(), true},
        {"signed out", AsyncValue<AuthState>::data(AuthState::unauthenticated()), true},
        {"forbidden", AsyncValue<AuthState>::data(AuthState::forbidden()), true},
        {"a guest", AsyncValue<AuthState>::data(AuthState::authenticated(stickerMe(MirtAccess::guest, u"g@x.test"_s))), true},
        {"the hidden account", AsyncValue<AuthState>::data(AuthState::authenticated(stickerMe(MirtAccess::staff, hidden))), true},
        {"it in another case with blanks",
         AsyncValue<AuthState>::data(AuthState::authenticated(stickerMe(MirtAccess::staff, u"  Review@Team.TEST "_s))), true},
        {"another staff member", AsyncValue<AuthState>::data(AuthState::authenticated(stickerMe(MirtAccess::staff, u"ana@team.test"_s))), false},
    };
    // EXPECT rather than ASSERT, so that one wrong row does not keep the later ones from being
    // checked.
    for (const auto& c : cases) EXPECT_EQ(mirtStickersHiddenFor(c.session, hidden), c.hiddenResult) << c.what;
    // Without a configured account every staff member sees them.
    EXPECT_FALSE(mirtStickersHiddenFor(
        AsyncValue<AuthState>::data(AuthState::authenticated(stickerMe(MirtAccess::staff, hidden))), QString()));
}

// Adds one panel and a record of what it sent to the signed-in rig. Tests sign in first, then call
// showPanel, and only then use text or panel, which is null until that point.
class StickerPanelTest : public StickerRig {
protected:
    // Builds a new panel on each call and points panel at the newest one. The callback stands in
    // for the composer: it stores the id of each sticker the panel hands over, and 240 is the
    // height the guest test expects to find again.
    MirtStickerPanel* showPanel() {
        panel = new MirtStickerPanel(*container, [this](const MirtStickerRef& s) { sent << s.id; }, 240, &page);
        panel->resize(480, 240);
        panel->show();
        return panel;
    }
    // Gives an empty string when no label has this key, so a missing notice fails the comparison
    // instead of crashing the test.
    QString text(const QString& key) {
        auto* label = panel->findChild<QLabel*>(key);
        return label ? label->text() : QString();
    }
    MirtStickerPanel* panel = nullptr;
    QStringList sent;
};

TEST_F(StickerPanelTest, AGuestSeesAnEmptyPanelAndNothingIsAsked) {
    signInAs(u"cleo"_s);
    EXPECT_TRUE(container->read(mirtHideStickersProvider));
    showPanel();
    // The checks below are mostly about things that must not appear, and would pass trivially
    // before the panel had a chance to process its events.
    drainEvents();
    EXPECT_EQ(panel->height(), 240);
    EXPECT_FALSE(shown(u"stickerPanelEmpty"_s));
    EXPECT_FALSE(shown(u"stickerPanelLoading"_s));
    // value_or makes a list that never loaded and a loaded but empty list look the same; both are
    // fine for a guest.
    EXPECT_EQ(container->read(mirtMyStickerPacksProvider).valueOrNull().value_or(QList<MirtStickerPackView>{}).size(), 0);
}

// Covers two states of one open panel: an own list holding nothing but emoji packs, then the same
// list after a sticker pack joins it.
TEST_F(StickerPanelTest, OnlyEmojiPacksReadAsNoStickersAndAStickerPackSendsOnTap) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    ASSERT_FALSE(container->read(mirtHideStickersProvider));
    const auto holder = container->notifier(mirtMyStickerPacksProvider);
    // The own list has to be loaded before setPacks replaces it, so that the test does not start
    // from a half-finished load.
    ASSERT_TRUE(waitUntil([&] { return mirtStickerMineReady(holder->state()); }));
    watch(mirtAllStickerPacksProvider);
    ASSERT_TRUE(waitUntil([&] { return container->read(mirtAllStickerPacksProvider).hasValue(); }));
    const auto all = *container->read(mirtAllStickerPacksProvider).valueOrNull();
    QList<MirtStickerPackView> emoji;
    QList<MirtStickerPackView> stickers;
    // Splits the library by kind. Both halves must be non-empty, or the test could show neither
    // the empty notice nor a sent sticker.
    for (const auto& p : all) (p.kind == MirtStickerPackKind::emoji ? emoji : stickers) << p;
    ASSERT_FALSE(emoji.isEmpty());
    ASSERT_FALSE(stickers.isEmpty());
    await(holder->setPacks(emoji));

    showPanel();
    // The own list is not empty here, yet the panel says there are no stickers, because emoji
    // packs do not count for it.
    ASSERT_TRUE(waitUntil([&] { return shown(u"stickerPanelEmpty"_s); }));
    EXPECT_EQ(text(u"stickerPanelEmptyText"_s), u"還沒有加入任何貼圖"_s);

    // The pack is added while the panel is open, so the panel has to notice the change and select
    // the pack without being reopened.
    await(holder->add(stickers.first()));
    ASSERT_TRUE(waitUntil([&] { return panel->shownPackId() == stickers.first().id; }));
    drainEvents();
    ASSERT_FALSE(stickers.first().stickers.isEmpty());
    const QString first = stickers.first().stickers.first().id;
    click(u"stickerCell_"_s + first);
    // Compares the whole list, so a tap reported twice fails as well as a wrong id.
    EXPECT_EQ(sent, QStringList{first});
}

// The configured account (written in another case, with blanks around it) and a guest see no
// sticker feature anywhere, and nothing asks the back end for stickers.
class HiddenAccountTest : public StickerRig {
protected:
    // gtest runs the constructor before SetUp and the test body, so the override is already in the
    // list when either of them runs.
    HiddenAccountTest() {
        extraOverrides.push_back(mirtStickerHiddenAccountProvider.overrideWithValue(u"ana@team.test"_s));
    }
    // Opens the sticker panel, the emoji panel and the management screen below one another: 240
    // high at 0, then at 250, then at 500, so they do not overlap. A failed ASSERT leaves only
    // this helper, not the calling test.
    void openEverything() {
        auto* panel = new MirtStickerPanel(*container, [](const MirtStickerRef&) {}, 240, &page);
        panel->show();
        auto* emoji = new MirtEmojiPanel(*container, 240, [](int h, QWidget* parent) {
            auto* picker = new QLabel(u"picker"_s, parent);
            picker->setObjectName(u"fakePicker"_s);
            picker->setFixedHeight(h);
            return picker;
        }, [](const MirtStickerRef&) {}, &page);
        emoji->move(0, 250);
        emoji->show();
        auto* screen = new StickerManageScreen(*container, &page);
        screen->move(0, 500);
        screen->show();
        // The notice on the management screen is the one positive sign to wait for; the absence
        // checks follow after another drain.
        ASSERT_TRUE(waitUntil([&] { return shown(u"stickerManageHidden"_s); }));
        drainEvents();
        EXPECT_EQ(panel->height(), 240);
        EXPECT_FALSE(shown(u"stickerPanelLoading"_s));
        EXPECT_FALSE(shown(u"stickerPanelEmpty"_s));
        EXPECT_TRUE(shown(u"fakePicker"_s));
        EXPECT_EQ(emoji->bodyHeight(), 240) << "the picker alone at full height";
        EXPECT_FALSE(shown(u"emojiTabSystem"_s));
        EXPECT_FALSE(shown(u"stickerManageTab_mine"_s));
        EXPECT_EQ(mirtFindKey(u"stickerManageHidden"_s).widget->property("text").toString(),
                  u"貼圖功能僅限敦瑪員工使用"_s);
        // The log is not cleared after sign-in, so this also covers requests made before the
        // widgets were opened.
        EXPECT_EQ(stickerRequests(), QStringList{});
    }
};

// The same ana is not hidden in StickerPanelTest, which configures no account, so the hiding here
// comes from the override.
TEST_F(HiddenAccountTest, TheConfiguredAccountSeesNoStickersAndNothingIsAsked) {
    signInAs(u"ana"_s);
    EXPECT_TRUE(container->read(mirtHideStickersProvider));
    openEverything();
}

// This user is hidden for being a guest; the configured account is ana's.
TEST_F(HiddenAccountTest, AGuestSeesNoStickersAndNothingIsAsked) {
    signInAs(u"cleo"_s);
    EXPECT_TRUE(container->read(mirtHideStickersProvider));
    openEverything();
}

// The counterpart of the two tests above: it shows that the request log does record sticker
// traffic, without which their empty lists would prove little.
TEST_F(HiddenAccountTest, AnotherStaffMemberSeesThem) {
    signInAs(u"ben"_s);
    EXPECT_FALSE(container->read(mirtHideStickersProvider));
    ASSERT_TRUE(waitUntil([&] { return mirtStickerMineReady(holder()->state()); }));
    EXPECT_FALSE(stickerRequests().isEmpty());
}

TEST_F(StickerPanelTest, TheChosenPackFallsBackToTheFirstAndAnEmptyPackSaysSo) {
    signInReady(u"ana"_s);
    const auto cats = libraryPack(u"辦公室貓咪"_s);
    const auto dogs = libraryPack(u"跳跳小狗"_s);
    const auto empty = libraryPack(u"整理中的貼圖"_s);
    ASSERT_TRUE(empty.stickers.isEmpty());
    // The order matters: cats comes first and is therefore the pack to fall back to.
    await(holder()->setPacks({cats, dogs, empty}));
    showPanel();
    // No tab has been clicked yet, so the first pack is shown.
    ASSERT_TRUE(waitUntil([&] { return panel->shownPackId() == cats.id; }));

    click(u"stickerTab_"_s + empty.id);
    ASSERT_TRUE(waitUntil([&] { return shown(u"stickerPackEmpty"_s); }));
    EXPECT_EQ(text(u"stickerPackEmptyText"_s), u"這包沒有貼圖"_s);

    click(u"stickerTab_"_s + dogs.id);
    ASSERT_TRUE(waitUntil([&] { return panel->shownPackId() == dogs.id; }));
    // Removes the pack that is being shown. The list is then cats and the empty pack, and the
    // choice no longer exists, so the panel returns to cats.
    await(holder()->remove(dogs.id));
    ASSERT_TRUE(waitUntil([&] { return panel->shownPackId() == cats.id; }));
    EXPECT_FALSE(shown(u"stickerTab_"_s + dogs.id));
    EXPECT_TRUE(shown(u"stickerCell_"_s + cats.stickers.first().id));
}

TEST_F(StickerPanelTest, OpeningWithinSixHoursAsksNothingAndAfterAFailureLoadsAgain) {
    signInReady(u"ana"_s);
    // Drops the requests of the first load, so that the log holds just what opening the panel
    // causes.
    clearRequests();
    // Five hours are 18,000,000 ms, one hour short of the six after which the list counts as old.
    clock.advance(5 * 3600 * 1000);
    showPanel();
    drainEvents();
    // Either outcome means the panel has settled; the test does not depend on which packs ana
    // starts with.
    ASSERT_TRUE(waitUntil([&] { return shown(u"stickerPanelEmpty"_s) || panel->shownPackId().has_value(); }));
    drainEvents();
    EXPECT_EQ(stickerRequests(), QStringList{}) << "loaded five hours ago";
    // Removes the first panel so that the next showPanel is a real new opening. The pointer
    // dangles until showPanel sets it again.
    delete panel;

    // A failed load: the next opening loads again even though a list was had before.
    control(u"/_dev/faults"_s, {{u"method"_s, u"GET"_s}, {u"path"_s, u"/api/mirt/stickers/packs"_s}, {u"status"_s, 500}});
    // The fault is set up before this line, so the reload forced here is the request that gets the
    // 500.
    container->invalidate(mirtMyStickerPacksProvider);
    ASSERT_TRUE(waitUntil([&] { return holder()->state().hasError(); }));
    // Forgets the failed request, so that the count of one below belongs to the reopening alone.
    clearRequests();
    showPanel();
    ASSERT_TRUE(waitUntil([&] { return mirtStickerMineReady(holder()->state()); }));
    // filter keeps entries that contain the text, so a request to a longer path with the same
    // beginning would be counted too.
    EXPECT_EQ(stickerRequests().filter(u"GET /api/mirt/stickers/packs"_s).size(), 1);
}

}  // namespace sticker_panel_test
