// The member picker and the add-members page offscreen over scripted candidates (fake clock):
// the maximum, quick clicks before the owner rebuilds, outside people across searches, the
// empty states, the debounced search, failures, and the page's confirmation of outside people.
#include "core/providers/mirt_page_navigator.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/people/mirt_people_list.h"
#include "features/friends/friend_providers.h"
#include "features/group/add_members_page.h"
#include "features/group/member_picker.h"
#include "features/group/picker_candidates.h"
#include "foundation/async/spawn.h"
#include "people_test_support.h"
#include "session/session_fixture.h"

#include <QtCore/QJsonArray>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

PickerCandidate pickerPerson(qint64 id, const QString& name, bool staff = true) {
    MirtUserView user;
    user.id = id;
    user.name = name;
    if (staff) user.email = name.toLower() + u"@team.test"_s;
    return {user, staff};
}

// Keeps the list's order, because the tests compare the order in which people were picked.
QList<qint64> pickerIds(const QList<MirtUserView>& users) {
    QList<qint64> out;
    for (const auto& u : users) out << u.id;
    return out;
}

// The candidates come from byQuery instead of a server, and asked, changes and outside record what
// the picker requests and reports. The clock is the fixture's, so the search delay passes only
// when a test advances it.
class MemberPickerTest : public SessionFixture {
protected:
    void SetUp() override {
        extraOverrides.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        extraOverrides.push_back(mirtPickerCandidatesProvider.overrideWith(
            [this](Ref, std::optional<QString> query) -> QCoro::Task<QList<PickerCandidate>> {
                asked << query.value_or(u"<none>"_s);
                return answer(query);
            }));
        extraOverrides.push_back(mirtPageNavigatorProvider.overrideWith([this](Ref) {
            auto nav = std::make_shared<MirtPageNavigator>();
            nav->push = [this](const QString& l) { pushed << l; };
            return nav;
        }));
        extraOverrides.push_back(friendsProvider.overrideWith([this](Ref) -> QCoro::Task<QList<MirtFriendView>> {
            // Counts runs of the provider, which is how the failure test sees that a retry reached
            // the friends as well as the candidates.
            ++friendsAsked;
            return friendsAnswer();
        }));
        SessionFixture::SetUp();
        window.resize(480, 720);
    }
    void TearDown() override {
        // The picker holds on to the container and clock it was given, so it is deleted before the
        // base TearDown. The page tests below leave this pointer null, and deleting null does
        // nothing.
        delete picker;
        picker = nullptr;
        SessionFixture::TearDown();
    }
    QCoro::Task<QList<PickerCandidate>> answer(std::optional<QString> query) {
        // Because this is a coroutine, the exception is kept in the task and reaches whoever
        // awaits it, like a load that failed. The flag is read at each ask, so a test can switch
        // it between a load and its retry.
        if (failing) throw MirtError(u"壞了"_s);
        // No query shares the entry of the empty string, and a query without an entry gives an
        // empty list.
        co_return byQuery.value(query.value_or(QString()));
    }
    QCoro::Task<QList<MirtFriendView>> friendsAnswer() {
        if (friendsFail) throw MirtError(u"好友壞了"_s);
        co_return QList<MirtFriendView>{};
    }
    void signInAs(const QString& access) {
        // The token has to be there and the answer queued before settled() runs the sign-in. The
        // user has id 7 in every test here, and access decides between staff and guest.
        tokens->token = u"tok-current"_s;
        auto me = meJson(7);
        me[u"access"_s] = access;
        server.enqueue("GET", u"/api/mirt/me"_s, TestReply::data(me));
        settled();
    }
    // A picker whose owner only records what it hears unless told to hand the selection back.
    void show(QList<MirtUserView> selected = {}, int maxCount = 499, QSet<qint64> exclude = {},
              bool ownerRebuilds = false) {
        MemberPickerParams params;
        params.selected = std::move(selected);
        params.maxCount = maxCount;
        params.excludeIds = std::move(exclude);
        // With ownerRebuilds the selection is handed back from inside the callback, as an owner
        // that rebuilds on each change would do. Without it the picker has to build on its own
        // last selection. The flag is captured by value because the callback outlives show().
        params.onChanged = [this, ownerRebuilds](const QList<MirtUserView>& s) {
            changes << pickerIds(s);
            if (ownerRebuilds) picker->setSelected(s);
        };
        // Receives just the outside people of the selection, beside the full list that onChanged
        // gets.
        params.onExternalChanged = [this](const QList<MirtUserView>& s) { outside << pickerIds(s); };
        picker = new MemberPicker(*container, clock, std::move(params), &window);
        picker->resize(window.size());
        window.show();
        drainEvents();
    }
    bool shown(const QString& key) { return bool(mirtFindKey(key, &window)); }
    // Looks in the row model by key, so it answers whether a person is offered at all.
    bool listed(qint64 id) { return picker->list()->rows()->rowOfKey(u"memberPickTile_"_s + QString::number(id)) >= 0; }
    // A label that exists but is hidden counts as no text, so a state that has passed does not
    // match.
    QString stateText() {
        auto* label = window.findChild<QLabel*>(u"memberPickerStateText"_s);
        return label && label->isVisible() ? label->text() : QString();
    }
    QString notice() {
        auto* host = MirtSnackBarHost::of(&window);
        return host && host->current() ? host->current()->text() : QString();
    }
    void tick(qint64 id) { peopleClick(u"memberPickTile_"_s + QString::number(id)); }

    // Ben appears only under his own search and the other three only without one, so the rows tell
    // which answer is on show.
    QHash<QString, QList<PickerCandidate>> byQuery{
        {QString(), {pickerPerson(2, u"Ana"_s), pickerPerson(21, u"Cleo"_s, false), pickerPerson(22, u"Dan"_s, false)}},
        {u"Ben"_s, {pickerPerson(12, u"Ben"_s)}},
    };
    bool failing = false;
    bool friendsFail = false;
    int friendsAsked = 0;
    QStringList asked;
    QStringList pushed;
    QList<QList<qint64>> changes;
    QList<QList<qint64>> outside;
    QWidget window;
    MemberPicker* picker = nullptr;
};

TEST_F(MemberPickerTest, AtTheMaximumTheNextTickIsRefusedAndUntickingStillWorks) {
    signInAs(u"staff"_s);
    QList<MirtUserView> full;
    // Ids 1000 to 1498 make 499 people, exactly the maximum that show() passes by default.
    for (qint64 id = 1000; id < 1499; ++id) full << pickerPerson(id, u"P"_s + QString::number(id)).user;
    // Offers one person already selected and one who is not, so the same list can try both a tick
    // over the limit and an untick.
    byQuery[QString()] = {pickerPerson(1000, u"P1000"_s), pickerPerson(5, u"Eve"_s)};
    show(full);
    ASSERT_TRUE(waitUntil([&] { return shown(u"memberPickerList"_s); }));
    EXPECT_EQ(window.findChild<QLabel*>(u"memberPickerCount"_s)->text(), u"已選 499／499 位"_s);
    EXPECT_EQ(picker->list()->rows()->rows().at(0).checked, std::optional<bool>(true));

    // One more would make 500. The refusal is a notice, and the owner hears nothing.
    tick(5);
    EXPECT_EQ(notice(), u"最多只能選擇 499 位成員"_s);
    EXPECT_TRUE(changes.isEmpty());

    // Unticking stays possible at the maximum: 499 less person 1000 leaves 498.
    tick(1000);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.last().size(), 498);
    EXPECT_FALSE(changes.last().contains(1000));
}

TEST_F(MemberPickerTest, QuickTicksBeforeTheOwnerRebuildsAddUpAndTheUserAndExcludedStayHidden) {
    signInAs(u"staff"_s);
    // 7 is the signed-in user and 3 is excluded by the owner, so two of the four candidates must
    // not be listed.
    byQuery[QString()] = {pickerPerson(7, u"Me"_s), pickerPerson(2, u"Ana"_s), pickerPerson(3, u"Old"_s),
                          pickerPerson(21, u"Cleo"_s, false)};
    show({}, 499, {3});
    ASSERT_TRUE(waitUntil([&] { return shown(u"memberPickerList"_s); }));
    EXPECT_FALSE(listed(7));
    EXPECT_FALSE(listed(3));
    // The owner hands nothing back between these ticks. A picker that started from its original
    // empty selection each time would report {21} for the second tick instead of {2, 21}.
    tick(2);
    tick(21);
    EXPECT_EQ(changes, (QList<QList<qint64>>{{2}, {2, 21}}));
    EXPECT_EQ(outside.last(), QList<qint64>{21});
    EXPECT_TRUE(shown(u"selectedMemberChip_21"_s));

    // The owner hands its own selection back: it is authoritative again.
    picker->setSelected({pickerPerson(2, u"Ana"_s).user});
    tick(21);  // only Ana was handed back, so Cleo is added again, not removed
    EXPECT_EQ(changes.last(), (QList<qint64>{2, 21}));
    // Removing a chip reports through the same callback as unticking a row, and the rest keep
    // their order.
    peopleClick(u"selectedMemberChipRemove_2"_s);
    EXPECT_EQ(changes.last(), (QList<qint64>{21}));
}

TEST_F(MemberPickerTest, AnOutsidePersonPickedUnderOneSearchIsStillReportedAfterAnother) {
    signInAs(u"staff"_s);
    // The owner hands back plain users without the staff flag, and the search for Ben does not
    // list Cleo. The picker therefore has to remember by itself that 21 is outside.
    show({}, 499, {}, true);
    ASSERT_TRUE(waitUntil([&] { return shown(u"memberPickerList"_s); }));
    tick(21);
    // Row 1 is Cleo, as the answer's order is Ana, Cleo, Dan.
    EXPECT_EQ(peoplePlain(picker->list()->rows()->rows().at(1).tag), u"外部"_s);
    QTest::keyClicks(picker->field(), u"Ben"_s);
    clock.advance(300);
    ASSERT_TRUE(waitUntil([&] { return listed(12); }));
    tick(12);
    EXPECT_EQ(changes.last(), (QList<qint64>{21, 12}));
    EXPECT_EQ(outside.last(), QList<qint64>{21});
}

TEST_F(MemberPickerTest, TheSearchIsTrimmedAndAsked300msAfterTheLastKey) {
    signInAs(u"staff"_s);
    show();
    ASSERT_TRUE(waitUntil([&] { return shown(u"memberPickerList"_s); }));
    QTest::keyClicks(picker->field(), u" Be"_s);
    clock.advance(200);
    // The second batch of keys comes 200 ms after the first and starts the 300 ms wait again.
    QTest::keyClicks(picker->field(), u"n "_s);
    // Now 499 ms have passed since the first keys but 299 since the last. A timer that was not
    // restarted would have fired already; one more millisecond completes the wait.
    clock.advance(299);
    EXPECT_EQ(picker->query(), std::nullopt);
    clock.advance(1);
    EXPECT_EQ(picker->query(), std::optional<QString>(u"Ben"_s));
    ASSERT_TRUE(waitUntil([&] { return listed(12); }));
    // Two asks in total: "Be" was never sent, and the spaces around "Ben" were cut off.
    EXPECT_EQ(asked, (QStringList{u"<none>"_s, u"Ben"_s}));
    // Blanks alone count as no search, so the query goes back to none rather than to an empty
    // text.
    picker->field()->setText(u"  "_s);
    clock.advance(300);
    EXPECT_EQ(picker->query(), std::nullopt);
    // An empty result under a search names the search text, unlike the empty states without a
    // search in the two tests that follow.
    byQuery[u"Zed"_s] = {};
    picker->field()->setText(u"Zed"_s);
    clock.advance(300);
    ASSERT_TRUE(waitUntil([&] { return stateText() == u"找不到符合「Zed」的人"_s; }));
}

TEST_F(MemberPickerTest, AGuestWithoutFriendsIsSentToAddSome) {
    signInAs(u"guest"_s);
    // For a guest, an empty list without a search leads to a text with a key of its own and a
    // button to the page for adding friends.
    byQuery[QString()] = {};
    show();
    ASSERT_TRUE(waitUntil([&] { return shown(u"pickerNoFriends"_s); }));
    EXPECT_EQ(window.findChild<QLabel*>(u"pickerNoFriends"_s)->text(), u"你還沒有好友，先加好友才能邀請"_s);
    peopleClick(u"pickerGoFriends"_s);
    EXPECT_EQ(pushed, QStringList{u"/friends/add"_s});
}

TEST_F(MemberPickerTest, StaffWithNobodyElseSeeNoMembersToAdd) {
    signInAs(u"staff"_s);
    // Both candidates are filtered out, 7 as the user and 3 as excluded. The empty state therefore
    // has to be judged on what remains, not on what the provider returned.
    byQuery[QString()] = {pickerPerson(7, u"Me"_s), pickerPerson(3, u"Old"_s)};
    show({}, 499, {3});
    ASSERT_TRUE(waitUntil([&] { return stateText() == u"沒有可加入的成員"_s; }));
    EXPECT_FALSE(shown(u"pickerNoFriends"_s));
    EXPECT_FALSE(shown(u"pickerGoFriends"_s));
}

TEST_F(MemberPickerTest, FailuresShowTheirTextAndRetryAsksAgain) {
    signInAs(u"staff"_s);
    failing = true;
    friendsFail = true;
    show();
    // The general text is shown, not the one carried by the thrown error. On a timeout the message
    // lists the visible keys.
    ASSERT_TRUE(waitUntil([&] { return stateText() == u"載入成員失敗：請稍後再試"_s; }))
        << stateText().toStdString() << " " << mirtVisibleKeys().join(u' ').toStdString();
    ASSERT_TRUE(waitUntil([&] { return shown(u"pickerFriendsError"_s); }));
    failing = false;
    friendsFail = false;
    // This one retry runs both providers again, so asked gets a second entry and friendsAsked
    // reaches 2.
    peopleClick(u"memberPickerRetry"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"memberPickerList"_s); }));
    EXPECT_EQ(asked, (QStringList{u"<none>"_s, u"<none>"_s}));
    ASSERT_TRUE(waitUntil([&] { return friendsAsked == 2; }));

    // The notice's own retry asks for the friends again.
    friendsFail = true;
    // Only the friends are made to fail this time.
    container->invalidate(friendsProvider);
    ASSERT_TRUE(waitUntil([&] { return shown(u"pickerFriendsError"_s); }));
    friendsFail = false;
    peopleClick(u"pickerFriendsRetry"_s);
    ASSERT_TRUE(waitUntil([&] { return !shown(u"pickerFriendsError"_s); }));
}

// The add-members page over the same candidates.
class AddMembersPageTest : public MemberPickerTest {
protected:
    void open() {
        window.show();
        // The lambda captures nothing and takes the fixture as a parameter. A coroutine's
        // parameters are copied into its frame, but captures stay in the lambda object, which is
        // gone once open() returns while the page is still up.
        auto run = [](AddMembersPageTest* t) -> QCoro::Task<void> {
            auto shown = AddMembersPage::open(&t->window, *t->container, t->clock, {}, 10);
            // The result is stored before closed is set, so a test that has waited for closed
            // reads the finished result.
            t->result = co_await std::move(shown);
            t->closed = true;
        };
        mirtSpawn(run(this));
        ASSERT_TRUE(waitUntil([&] { return shown(u"memberPickerList"_s); }));
    }
    // The dialog need not be a child of window, so each top-level widget is searched and the first
    // label with the name wins. Empty when there is none.
    static QString dialogText(const QString& key) {
        for (auto* top : QApplication::topLevelWidgets()) {
            if (auto* label = top->findChild<QLabel*>(key)) return label->text();
        }
        return {};
    }
    QPushButton* action() { return window.findChild<QPushButton*>(u"confirmAddMembersButton"_s); }
    // No value stands for leaving without adding anyone. closed is kept apart from it so that
    // "returned nothing" differs from "has not returned yet".
    std::optional<QList<qint64>> result;
    bool closed = false;
};

TEST_F(AddMembersPageTest, StaffConfirmOutsidePeopleFirstAndADeclineStays) {
    signInAs(u"staff"_s);
    open();
    EXPECT_EQ(action()->text(), u"加入"_s);
    EXPECT_FALSE(action()->isEnabled());
    // The order 21, 2, 22 puts Ana between the two outside people. The question must name Cleo and
    // Dan alone, while the result keeps all three in the order of the ticks.
    tick(21);
    tick(2);
    tick(22);
    EXPECT_EQ(action()->text(), u"加入（3）"_s);

    peopleClick(u"confirmAddMembersButton"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"confirmExternalButton"_s); }));
    EXPECT_EQ(peoplePlain(dialogText(u"confirmExternalMessage"_s)),
              u"Cleo、Dan 不是員工，加入後看得到這個群組的全部歷史訊息與附件，確定要加入嗎？"_s);
    peopleClick(u"confirmExternalCancel"_s);
    ASSERT_TRUE(waitUntil([&] { return !shown(u"confirmExternalButton"_s); }));
    // Gives a page that wrongly closes on a decline the chance to do so before closed is checked.
    drainEvents();
    EXPECT_FALSE(closed);
    EXPECT_EQ(action()->text(), u"加入（3）"_s);

    peopleClick(u"confirmAddMembersButton"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"confirmExternalButton"_s); }));
    peopleClick(u"confirmExternalButton"_s);
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_EQ(result, (std::optional<QList<qint64>>{{21, 2, 22}}));
}

TEST_F(AddMembersPageTest, AGuestIsNotAskedAndLeavingReturnsNothing) {
    signInAs(u"guest"_s);
    open();
    // Cleo is an outside candidate here too, but a guest gets no question. If one came up, nothing
    // would answer it and the wait for closed would time out.
    tick(21);
    peopleClick(u"confirmAddMembersButton"_s);
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_EQ(result, (std::optional<QList<qint64>>{{21}}));

    // closed has to be reset or the next wait would pass at once. result still holds {21} from the
    // first page, so finding it empty at the end proves that the second page returned nothing.
    closed = false;
    open();
    tick(2);
    peopleClick(u"pageBackButton"_s);
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_EQ(result, std::nullopt);
}

}  // namespace
