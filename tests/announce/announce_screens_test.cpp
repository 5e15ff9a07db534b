// The announcement screens offscreen against the development back end in-process: the composer
// for a member and an administrator, its group page, the list with each card's actions, the
// reject dialog, and the entry button's badge.
#include "core/providers/mirt_page_navigator.h"
#include "core/widgets/key_finder.h"
#include "features/announce/announce_card.h"
#include "features/announce/announce_compose_screen.h"
#include "features/announce/announce_entry_button.h"
#include "features/announce/announce_pick_pages.h"
#include "features/announce/announcements_screen.h"
#include "features/announce/data/mirt_announce_api.h"
#include "features/announce/state/announce_providers.h"
#include "support/dev_team_page_rig.h"

#include <QtCore/QJsonArray>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace announce_screens_test {

// Shows one screen at a time inside the rig's page and drives it by widget keys. Navigation is
// recorded instead of carried out, and what really reached the back end is read from the back
// end's own request log.
class AnnounceScreensTest : public DevTeamPageRig {
protected:
    // googletest runs the constructor before SetUp, so the navigator is already in the list when
    // set-up code comes to read it.
    AnnounceScreensTest() {
        extraOverrides.push_back(mirtPageNavigatorProvider.overrideWith([this](Ref) {
            auto nav = std::make_shared<MirtPageNavigator>();
            nav->push = [this](const QString& l) { pushed << l; };
            nav->canPop = [] { return true; };
            // Counts the pop and reports success but closes nothing. A screen that pops itself
            // therefore stays alive, and a test can still look at the state it was left in.
            nav->pop = [this] {
                ++pops;
                return true;
            };
            return nav;
        }));
    }
    // The screen was built over a reference to the container, so it has to go before the base
    // class takes its own things down.
    void TearDown() override {
        delete _shown;
        _shown = nullptr;
        DevTeamPageRig::TearDown();
    }
    template <class W>
    W* host(W* widget) {
        // The previous screen is deleted here, so a pointer from an earlier host() or compose()
        // call must not be used after the next one. The new widget is already constructed by then,
        // as it is the argument.
        delete _shown;
        _shown = widget;
        // Qt hides a widget when its parent changes, so show() has to come after this. No layout
        // places it either, which is why it is given the page's size by hand.
        widget->setParent(&page);
        widget->resize(page.size());
        widget->show();
        return widget;
    }
    AnnounceComposeScreen* compose() { return host(new AnnounceComposeScreen(*container, clock)); }
    void write(AnnounceComposeScreen* screen, const QString& org, const QString& text) {
        click(u"announceOrg_"_s + org);
        // Sets the text in one step instead of typing it. The field is looked up without a check
        // for null, so the screen passed in has to be a composer that is still alive.
        screen->findChild<QPlainTextEdit*>(u"announceTextField"_s)->setPlainText(text);
    }
    QString textOf(const QString& key) {
        const auto hit = mirtFindKey(key);
        // A key that is not found and a widget that is neither a label nor a button both read as
        // an empty string. Comparing with a non-empty text therefore also proves that the widget
        // is there.
        if (!hit) return {};
        if (auto* label = qobject_cast<QLabel*>(hit.widget)) return label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(hit.widget)) return button->text();
        return {};
    }
    bool enabled(const QString& key) {
        const auto hit = mirtFindKey(key);
        // False for a widget that is missing as well as for one that is disabled. Where the
        // difference matters, a test has to check shown() too.
        return hit && hit.widget->isEnabled();
    }
    QJsonArray requests() {
        // A separate client with the control token, so reading the log neither uses the session of
        // the signed-in user nor goes through the code under test.
        ApiClient client(ApiClientSettings{dev->baseUrl()}, clock);
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, dev->controlToken());
        return await(client.get(u"/_dev/requests"_s, options)).data.toObject().value(u"data"_s).toArray();
    }
    int posts(const QString& path) {
        int n = 0;
        for (const auto& r : requests()) {
            const auto o = r.toObject();
            // The whole path has to match, so a POST to an announcement's reject address is not
            // counted as one that creates an announcement.
            if (o.value(u"method"_s) == u"POST"_s && o.value(u"path"_s).toString() == path) ++n;
        }
        return n;
    }
    // An announcement made through the client of another session.
    MirtAnnounceView submitAs(const QString& handle, MirtAnnounceCreateReq req) {
        ApiClientSettings settings{dev->baseUrl()};
        // The session token of the other user is fixed into this client's headers. The container
        // keeps its own signed-in user, so one test can have somebody submit and somebody else
        // review.
        settings.defaultHeaders.set(u"Authorization"_s, u"Bearer "_s + devserver_e2e::sessionToken(*dev, clock, handle));
        MirtAnnounceApi api(std::make_shared<ApiClient>(settings, clock));
        return await(api.create(std::move(req)));
    }
    MirtRoomView team(MirtChatRepository& repository) { return room(repository, 10); }

    QWidget* _shown = nullptr;
    QStringList pushed;
    int pops = 0;
};

TEST_F(AnnounceScreensTest, AMemberSubmitsForReviewWithoutTheSwitch) {
    auto repository = signInAs(u"ana"_s);
    auto* screen = compose();
    EXPECT_TRUE(waitUntil([&] { return textOf(u"announceSubmitButton"_s) == u"送審"_s; }));
    EXPECT_FALSE(shown(u"announcePublishNowSwitch"_s));
    EXPECT_EQ(textOf(u"announceUsersRowSummary"_s), u"未選擇（以機構名義私訊每一位）"_s);
    EXPECT_EQ(textOf(u"announceNote"_s), u"送出後需經管理員核准才會發出；收到的人會把這則公告列為待辦。"_s);

    // Checked before anything is sent; the line clears on the next try.
    click(u"announceSubmitButton"_s);
    // Nothing is filled in yet, so several rules are broken; the line shows the first, the missing
    // organisation.
    EXPECT_TRUE(waitUntil([&] { return textOf(u"announceErrorLine"_s) == u"請選擇發佈名義"_s; }));
    write(screen, u"dunmar"_s, u"  請大家看  "_s);
    // The field holds eight characters, but the four spaces around the text are not counted, in
    // line with what is sent later.
    EXPECT_EQ(textOf(u"announceTextCounter"_s), u"4 / 5000"_s);
    screen->setRooms({team(*repository)});
    // Ben is given no name here, so the row's summary has to fall back to the email address.
    MirtUserView ben;
    ben.id = idOf(*repository, u"Ben"_s);
    ben.email = u"ben@team.test"_s;
    screen->setUsers({ben});
    EXPECT_EQ(textOf(u"announceUsersRowSummary"_s), u"ben@team.test"_s);
    click(u"announceSubmitButton"_s);
    EXPECT_TRUE(waitUntil([&] { return notice() == u"已送審，核准後會發出"_s; }));
    EXPECT_FALSE(shown(u"announceErrorLine"_s));
    // The recorded pop leaves the composer in place, which makes the next check possible: the
    // button stays disabled after a success, so the same announcement cannot be sent again while
    // the screen is closing.
    EXPECT_EQ(pops, 1);
    EXPECT_FALSE(enabled(u"announceSubmitButton"_s));
    // Read back through the API instead of from the screen, which proves that one announcement was
    // stored, that it waits for review and that its text was trimmed.
    const auto mine = await(container->read(mirtAnnounceApiProvider)->list(MirtAnnounceScope::mine)).announcements;
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine[0].status, MirtAnnounceStatus::pending);
    EXPECT_EQ(mine[0].text, u"請大家看"_s);

    // No tabs for a member, even when the link asks for the review.
    host(new AnnouncementsScreen(*container, MirtAnnounceScope::review));
    // The cancel button belongs to the user's own list, so its appearance shows that the request
    // for the review fell back to that list. Waiting for it first also means that the tabs are
    // looked for on a screen that has loaded.
    EXPECT_TRUE(waitUntil([&] { return shown(u"announceCancel_"_s + QString::number(mine[0].id)); }));
    EXPECT_FALSE(shown(u"announceTab_review"_s));
    EXPECT_FALSE(shown(u"announceTab_mine"_s));
}

TEST_F(AnnounceScreensTest, AnAdministratorPublishesAtOnceWithOneRequest) {
    auto repository = signInAs(u"dan"_s);
    auto* screen = compose();
    EXPECT_TRUE(waitUntil([&] { return shown(u"announcePublishNowSwitch"_s); }));
    click(u"announcePublishNowSwitch"_s);
    // The switch changes both the button's label and the note, since nobody has to approve the
    // announcement any more.
    EXPECT_EQ(textOf(u"announceSubmitButton"_s), u"發佈"_s);
    EXPECT_EQ(textOf(u"announceNote"_s), u"發出後，收到的人會把這則公告列為待辦。"_s);
    write(screen, u"assoc"_s, u"週六認養日"_s);
    screen->setRooms({room(*repository, 30)});
    auto* button = screen->findChild<QPushButton*>(u"announceSubmitButton"_s);
    // The two presses follow each other without a return to the event loop, so the answer to the
    // first cannot have been handled when the second arrives.
    button->click();
    button->click();  // the second press finds it sending
    EXPECT_TRUE(waitUntil([&] { return notice() == u"公告已發出"_s; }));
    // Counted at the back end, so a duplicate request would show even if the screen reported a
    // single success.
    EXPECT_EQ(posts(u"/api/mirt/announcements"_s), 1);
}

TEST_F(AnnounceScreensTest, TheGroupPageStopsAtFiftyAndBackKeepsTheChoice) {
    auto repository = signInAs(u"ana"_s);
    auto* pick = host(new AnnounceGroupPickPage(*container, {}));
    EXPECT_TRUE(waitUntil([&] { return shown(u"announceGroupRow_10"_s); }));
    // Direct rooms take no announcement.
    EXPECT_FALSE(shown(u"announceGroupRow_20"_s));
    // Fills the choice up to the limit with ids 1000 to 1049. They are passed straight to
    // toggle(), since the page has no rows for these made-up rooms.
    for (qint64 id = 1000; id < 1050; ++id) {
        MirtRoomView r;
        r.id = id;
        r.type = MirtRoomType::group;
        r.name = u"G"_s + QString::number(id);
        pick->toggle(r);
    }
    EXPECT_EQ(textOf(u"announceGroupPickTitle"_s), u"選擇群組（50）"_s);
    EXPECT_TRUE(waitUntil([&] { return shown(u"announceGroupRow_10"_s); }));
    // The choice is full, so this would be the 51st group. It is refused with a notice and the
    // count in the title stays at 50.
    click(u"announceGroupRow_10"_s);
    EXPECT_EQ(notice(), u"群組最多只能選 50 個"_s);
    EXPECT_EQ(textOf(u"announceGroupPickTitle"_s), u"選擇群組（50）"_s);
    // "完成" keeps only the eligible stored rooms.
    EXPECT_TRUE(pick->result().isEmpty());

    // Replaces the pick page through host(), so pick must not be used below.
    auto* screen = compose();
    screen->setRooms({team(*repository)});
    // Started without waiting for its end, because the page it opens is closed only by the clicks
    // that follow. It opens with the composer's current choice, so room 10 is already ticked.
    mirtSpawn(AnnounceComposeScreen::pickRooms(screen));
    EXPECT_TRUE(waitUntil([&] { return shown(u"announceGroupCheck_10"_s); }));
    click(u"announceGroupRow_10"_s);
    // The click takes the tick away from room 10. The page now shows no choice, while the composer
    // still holds one group.
    EXPECT_TRUE(waitUntil([&] { return textOf(u"announceGroupPickTitle"_s) == u"選擇群組（0）"_s; }));
    // The pick page's own back control, not the composer's below it.
    const auto pickPage = mirtFindKey(u"announceGroupPickPage"_s);
    ASSERT_TRUE(pickPage);
    auto* back = pickPage.widget->findChild<QAbstractButton*>(u"pageBackButton"_s);
    ASSERT_TRUE(back);
    back->click();
    EXPECT_TRUE(waitUntil([&] { return !shown(u"announceGroupPickPage"_s); }));
    // Going back drops the change made on the page: the composer keeps its one group although the
    // title had read 0.
    EXPECT_EQ(screen->rooms().size(), 1);
    EXPECT_EQ(textOf(u"announceGroupsRowSummary"_s), u"Team"_s);
}

TEST_F(AnnounceScreensTest, EachListShowsTheActionsOfItsStatus) {
    signInAs(u"dan"_s);
    // Sent without publishNow, so it waits for review even though an administrator wrote it. It
    // comes before the next call, which makes the following announcement fail.
    const auto own = submitAs(u"dan"_s, {u"dunmar"_s, u"我的待審"_s, {30}, {}, false});
    control(u"/_dev/announcements/fail-next"_s, {{u"reason"_s, u"投遞逾時"_s}});
    const auto failed = submitAs(u"dan"_s, {u"dunmar"_s, u"發不出去"_s, {30}, {}, true});
    // A failed delivery is no failed request: create() still returns a record, and the failure is
    // told by its status. The cards below need that status, so there is no point in going on
    // without it.
    ASSERT_EQ(failed.status, MirtAnnounceStatus::failed);
    const QString ownId = QString::number(own.id);
    const QString failedId = QString::number(failed.id);

    auto* screen = host(new AnnouncementsScreen(*container, MirtAnnounceScope::mine));
    EXPECT_TRUE(waitUntil([&] { return shown(u"announceCard_"_s + failedId) && shown(u"announceCancel_"_s + ownId); }));
    EXPECT_EQ(screen->shownScope(), MirtAnnounceScope::mine);
    // Under the user's own tab an administrator gets no review actions: the pending one can be
    // cancelled but not approved, and the failed one shows its reason but no way to send it again.
    EXPECT_FALSE(shown(u"announceApprove_"_s + ownId));
    EXPECT_FALSE(shown(u"announceResend_"_s + failedId));
    EXPECT_EQ(textOf(u"announceReason_"_s + failedId), u"失敗原因：投遞逾時"_s);

    click(u"announceTab_review"_s);
    // The same two announcements now offer the other actions: approve and reject for the pending
    // one, resend for the failed one, and no cancel.
    EXPECT_TRUE(waitUntil([&] { return shown(u"announceApprove_"_s + ownId); }));
    EXPECT_TRUE(shown(u"announceReject_"_s + ownId));
    EXPECT_FALSE(shown(u"announceCancel_"_s + ownId));
    EXPECT_TRUE(shown(u"announceResend_"_s + failedId));
    EXPECT_FALSE(shown(u"announceReject_"_s + failedId));
    EXPECT_EQ(textOf(u"announceSubmitter_"_s + ownId), u"送審：Dan"_s);

    // A running action holds back only its own card.
    auto busy = container->notifier(mirtAnnounceBusyProvider);
    // Marks the id as running without sending anything, so the disabled state can be looked at for
    // as long as needed. The matching finish() below is required, since the reject button clicked
    // afterwards has to be enabled again.
    ASSERT_TRUE(busy->start(own.id));
    EXPECT_TRUE(waitUntil([&] { return !enabled(u"announceApprove_"_s + ownId); }));
    EXPECT_FALSE(enabled(u"announceReject_"_s + ownId));
    EXPECT_TRUE(enabled(u"announceResend_"_s + failedId));
    busy->finish(own.id);
    EXPECT_TRUE(waitUntil([&] { return enabled(u"announceApprove_"_s + ownId); }));

    // Cancelling the reject dialog sends nothing.
    click(u"announceReject_"_s + ownId);
    EXPECT_TRUE(waitUntil([&] { return shown(u"announceRejectField"_s); }));
    click(u"announceRejectCancel"_s);
    EXPECT_TRUE(waitUntil([&] { return !shown(u"announceRejectField"_s); }));
    // Both waits above saw the dialog open and close, so a count of 0 means that cancelling sent
    // nothing and not that the click was missed.
    EXPECT_EQ(posts(u"/api/mirt/announcements/"_s + ownId + u"/reject"_s), 0);

    // Sending the failed one again: confirmed, then both lists reload with the new status.
    click(u"announceResend_"_s + failedId);
    EXPECT_TRUE(waitUntil([&] { return shown(u"announceApproveDialogAction"_s); }));
    // Resending goes through the same dialog as approving; only the label of its action differs.
    EXPECT_EQ(textOf(u"announceApproveDialogAction"_s), u"重新發送"_s);
    click(u"announceApproveDialogAction"_s);
    EXPECT_TRUE(waitUntil([&] { return notice() == u"公告已發出"_s; }));
    // The notice can come before the list has reloaded, so the new status is waited for
    // separately. Once it is there, the missing resend button is no matter of timing.
    EXPECT_TRUE(waitUntil([&] { return textOf(u"announceStatus_"_s + failedId) == u"已發出"_s; }));
    EXPECT_FALSE(shown(u"announceResend_"_s + failedId));
}

TEST_F(AnnounceScreensTest, RejectingWithAReasonShowsItOnTheCard) {
    auto repository = signInAs(u"dan"_s);
    // Ana submits through a client of her own while Dan stays signed in, so the card is another
    // person's.
    const auto other = submitAs(u"ana"_s, {u"dunmar"_s, u"請核准"_s, {10}, {}, false});
    const QString id = QString::number(other.id);
    host(new AnnouncementsScreen(*container, MirtAnnounceScope::review));
    EXPECT_TRUE(waitUntil([&] { return shown(u"announceReject_"_s + id); }));
    click(u"announceReject_"_s + id);
    EXPECT_TRUE(waitUntil([&] { return shown(u"announceRejectField"_s); }));
    qobject_cast<QPlainTextEdit*>(mirtFindKey(u"announceRejectField"_s).widget)->setPlainText(u"  日期錯了 "_s);
    click(u"announceRejectConfirm"_s);
    EXPECT_TRUE(waitUntil([&] { return notice() == u"已退回"_s; }));
    // The reason was typed with spaces around it and comes back trimmed, with a prefix for a
    // rejection that differs from the one for a failed delivery.
    EXPECT_TRUE(waitUntil([&] { return textOf(u"announceReason_"_s + id) == u"退回原因：日期錯了"_s; }));
    EXPECT_EQ(textOf(u"announceReviewer_"_s + id), u"審核：Dan"_s);
}

// The counts, against fixed holders.
class AnnounceBadgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<ProviderOverride> o;
        o.push_back(mirtAnnouncePendingCountProvider.overrideWithValue(120));
        o.push_back(mirtAnnounceIsAdminProvider.overrideWithValue(true));
        o.push_back(mirtAnnounceUserIdProvider.overrideWithValue(1));
        o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        o.push_back(mirtMyAnnouncementsProvider.overrideWithValue(AsyncValue<QList<MirtAnnounceView>>::data({})));
        // Carries the same 120 as the count above, so the button and the tab agree whichever of
        // the two holders they read.
        o.push_back(mirtAnnounceReviewProvider.overrideWithValue(
            AsyncValue<std::optional<MirtAnnounceListRes>>::data(MirtAnnounceListRes{{}, 120})));
        o.push_back(mirtPageNavigatorProvider.overrideWith([this](Ref) {
            auto nav = std::make_shared<MirtPageNavigator>();
            nav->push = [this](const QString& l) { pushed << l; };
            return nav;
        }));
        container = std::make_unique<ProviderContainer>(std::move(o));
    }
    void TearDown() override { container->dispose(); }
    std::unique_ptr<ProviderContainer> container;
    QStringList pushed;
};

TEST_F(AnnounceBadgeTest, OneHundredTwentyWaiting) {
    // The window owns both widgets and lives on the test's stack, so they are destroyed before
    // TearDown disposes the container they refer to.
    QWidget window;
    auto* button = new AnnounceEntryButton(*container, &window);
    auto* screen = new AnnouncementsScreen(*container, MirtAnnounceScope::review, &window);
    window.show();
    // The badge is cut off above 99, while the tool tip next to it keeps the exact number.
    EXPECT_EQ(button->badgeText(), u"99+"_s);
    EXPECT_EQ(button->toolTip(), u"公告（120 則待審核）"_s);
    button->click();
    // With announcements waiting, the link asks for the review tab directly.
    EXPECT_EQ(pushed, QStringList{u"/announcements?tab=review"_s});
    EXPECT_EQ(screen->shownScope(), MirtAnnounceScope::review);
    auto* tab = screen->findChild<QAbstractButton*>(u"announceTab_review"_s);
    ASSERT_TRUE(tab);
    EXPECT_TRUE(waitUntil([&] { return tab->accessibleName() == u"審核 120"_s; }));
    // The edges of the badge: 0 gives no text, so there is nothing to draw, 99 is still written
    // out, and 100 is the first number to be shortened.
    EXPECT_EQ(mirtAnnounceBadgeText(0), QString());
    EXPECT_EQ(mirtAnnounceBadgeText(99), u"99"_s);
    EXPECT_EQ(mirtAnnounceBadgeText(100), u"99+"_s);
}

}  // namespace announce_screens_test
