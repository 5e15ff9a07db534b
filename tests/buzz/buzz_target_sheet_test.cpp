// The target picker offscreen over a scripted room detail: when it opens at all, the seeding from
// mentions, the search and select-all over the members shown, the count that keeps members
// filtered out of view, a failed member list with its retry, and what each confirm hands back.
#include "core/widgets/key_finder.h"
#include "features/buzz/views/mirt_buzz_pick.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/mirt_error_text.h"
#include "foundation/async/completer.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/provider_container.h"
#include "support/await.h"

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kSheetMe = 1;
constexpr qint64 kSheetRoom = 7;

// Held by shared_ptr between the test and sheetRunPick, since the pick may end long after pick()
// has returned. done is separate from pick because a cancelled sheet also ends with an empty
// optional; without it, cancelled and still open would look the same.
struct SheetPickOutcome {
    bool done = false;
    std::optional<MirtBuzzTargetPick> pick;
};

// Both parameters are taken by value, so they live in the coroutine's frame while it waits; pick()
// drops the returned task, and a QCoro task runs on without its handle. pick is written before
// done, so whoever sees done also sees the answer.
QCoro::Task<void> sheetRunPick(QCoro::Task<std::optional<MirtBuzzTargetPick>> task,
                               std::shared_ptr<SheetPickOutcome> out) {
    out->pick = co_await std::move(task);
    out->done = true;
}

MirtMemberView sheetMember(qint64 id, QString name) {
    MirtMemberView m;
    m.id = id;
    m.name = std::move(name);
    return m;
}

class BuzzTargetSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<ProviderOverride> o;
        // The scripted loader counts a run before it waits or fails, so loads includes failed and
        // held runs. It reads members after the gate, so the list answered is the one set when the
        // gate opens.
        o.push_back(mirtRoomDetailProvider.overrideWith([this](Ref, qint64 id) -> QCoro::Task<MirtRoomDetailRes> {
            ++loads;
            if (gate) {
                // The future is kept in a local because tests reset gate before completing it;
                // after the wait the loader must not go through the member again.
                auto waiting = gate->future();
                co_await waiting;
            }
            if (failNext) {
                // Cleared before the throw, so one load fails and the retry that follows gets
                // through.
                failNext = false;
                throw MirtError(u"伺服器忙碌"_s);
            }
            MirtRoomDetailRes detail;
            detail.room.id = id;
            detail.room.type = MirtRoomType::group;
            detail.members = members;
            co_return detail;
        }));
        container = std::make_unique<ProviderContainer>(std::move(o));
        page.resize(900, 760);
        page.show();
    }
    void TearDown() override {
        // The subscriptions go before the container they were taken from is disposed of.
        subs.clear();
        container->dispose();
        drainEvents();
    }

    // Brings the member list to the loaded state before a sheet is asked for. The subscription
    // stays in subs, so the provider keeps a listener for the rest of the test. A failed ASSERT
    // here leaves this helper, not the test that called it.
    void loadMembers() {
        subs.push_back(container->listen(mirtRoomDetailProvider(kSheetRoom), [](const auto&, const auto&) {}));
        ASSERT_TRUE(waitUntil([&] { return container->read(mirtRoomDetailProvider(kSheetRoom)).hasValue(); }));
    }
    // Returns while the sheet may still be open. When no sheet is needed, done is already true
    // after the drain; otherwise the test works the sheet and calls finish().
    std::shared_ptr<SheetPickOutcome> pick(MirtRoomType type = MirtRoomType::group, QList<MirtMention> mentions = {}) {
        auto out = std::make_shared<SheetPickOutcome>();
        sheetRunPick(pickMirtBuzzTargets(&page, *container, std::move(mentions), kSheetMe, kSheetRoom, type), out);
        drainEvents();
        return out;
    }
    bool shown(const QString& key) { return bool(mirtFindKey(key, &page)); }
    template <class W>
    W* find(const QString& key) {
        // Gives null when the widget is of another class than W, and the helpers below use the
        // result unchecked, so a test should know that the key is shown before it reads through
        // them.
        return qobject_cast<W*>(mirtFindKey(key, &page).widget);
    }
    QString confirmText() { return find<QAbstractButton>(u"buzzTargetConfirm"_s)->text(); }
    // Presses 10 pixels from the left edge at half the height of the hit's rectangle: a row 48
    // high is pressed at (10, 24). On a missing key the failure lists the keys that are visible.
    void click(const QString& key) {
        const auto hit = mirtFindKey(key, &page);
        ASSERT_TRUE(hit) << key.toStdString() << " among " << mirtVisibleKeys(&page).join(u' ').toStdString();
        QTest::mouseClick(hit.widget, Qt::LeftButton, {}, QPoint(10, hit.rect.height() / 2));
    }
    void search(const QString& text) { find<QLineEdit>(u"buzzTargetSearch"_s)->setText(text); }
    bool ticked(qint64 id) { return find<QAbstractButton>(u"buzzTargetItem_"_s + QString::number(id))->isChecked(); }
    // Presses confirm or cancel and waits until the pick has handed back its answer; out->pick is
    // settled from then on.
    void finish(const std::shared_ptr<SheetPickOutcome>& out, const QString& button) {
        click(button);
        ASSERT_TRUE(waitUntil([&] { return out->done; }));
    }

    // Oneself and three others. Alice and Sal both contain "al" and Bob does not, which the search
    // test relies on.
    QList<MirtMemberView> members{sheetMember(kSheetMe, u"我"_s), sheetMember(2, u"Alice"_s), sheetMember(3, u"Sal"_s),
                                  sheetMember(4, u"Bob"_s)};
    // While set, a load waits for it. Tests copy the pointer, reset the member and then complete
    // the copy, so later loads run straight through.
    std::shared_ptr<Completer<void>> gate;
    bool failNext = false;
    int loads = 0;
    std::unique_ptr<ProviderContainer> container;
    std::vector<Subscription> subs;
    QWidget page;
};

TEST_F(BuzzTargetSheetTest, OnlyAGroupWithTwoOthersOrAnUnloadedListOpensTheSheet) {
    auto direct = pick(MirtRoomType::direct);
    EXPECT_TRUE(direct->done);
    // An empty pick is a real answer, unlike the nullopt of a cancelled sheet: comparing with
    // MirtBuzzTargetPick{} fails if the optional holds nothing.
    EXPECT_EQ(direct->pick, MirtBuzzTargetPick{});
    EXPECT_FALSE(shown(u"buzzTargetSheet"_s));

    // With oneself left out, one member remains. There is nothing to choose, so the loaded list
    // settles the pick without a sheet.
    members = {sheetMember(kSheetMe, u"我"_s), sheetMember(2, u"Alice"_s)};
    loadMembers();
    auto one = pick();
    EXPECT_TRUE(one->done);
    EXPECT_EQ(one->pick, MirtBuzzTargetPick{});
    EXPECT_FALSE(shown(u"buzzTargetSheet"_s));

    // Not loaded yet: the sheet waits for the list, whatever it turns out to hold.
    subs.clear();
    drainEvents();
    // Throws away the list loaded above, so that the next pick finds none and has to load through
    // the gate.
    container->invalidate(mirtRoomDetailProvider(kSheetRoom));
    gate = std::make_shared<Completer<void>>();
    auto waiting = pick();
    ASSERT_TRUE(shown(u"buzzTargetLoading"_s));
    EXPECT_FALSE(find<QAbstractButton>(u"buzzTargetConfirm"_s)->isEnabled());
    auto open = gate;
    gate.reset();
    open->complete();
    ASSERT_TRUE(waitUntil([&] { return shown(u"buzzTargetItem_2"_s); }));
    EXPECT_FALSE(shown(u"buzzTargetLoading"_s));
    // The same two members that opened no sheet above now show one with a count of 1, because the
    // sheet was already open when the list came.
    EXPECT_EQ(confirmText(), u"打訊息（1 人）"_s);
    finish(waiting, u"buzzTargetConfirm"_s);
    EXPECT_EQ(waiting->pick, MirtBuzzTargetPick{});
}

TEST_F(BuzzTargetSheetTest, ConfirmingUnchangedGivesTheEmptyPickAndUncheckingGivesAList) {
    members = {sheetMember(kSheetMe, u"我"_s), sheetMember(2, u"Alice"_s), sheetMember(3, u"Sal"_s)};
    loadMembers();
    auto unchanged = pick();
    ASSERT_TRUE(shown(u"buzzTargetSheet"_s));
    EXPECT_FALSE(shown(u"buzzTargetItem_1"_s)) << "never oneself";
    EXPECT_FALSE(shown(u"buzzTargetMentionHint"_s));
    EXPECT_EQ(confirmText(), u"打訊息（2 人）"_s);
    finish(unchanged, u"buzzTargetConfirm"_s);
    EXPECT_EQ(unchanged->pick, MirtBuzzTargetPick{});

    auto changed = pick();
    click(u"buzzTargetItem_3"_s);
    EXPECT_FALSE(ticked(3));
    EXPECT_EQ(confirmText(), u"打訊息（1 人）"_s);
    finish(changed, u"buzzTargetConfirm"_s);
    // Members 2 and 3 start ticked; unticking 3 leaves the explicit list {2}.
    EXPECT_EQ(changed->pick, MirtBuzzTargetPick{QList<qint64>{2}});

    // Ticked again, every member is picked: no list again.
    auto again = pick();
    click(u"buzzTargetItem_3"_s);
    click(u"buzzTargetItem_3"_s);
    finish(again, u"buzzTargetConfirm"_s);
    EXPECT_EQ(again->pick, MirtBuzzTargetPick{});

    auto cancelled = pick();
    finish(cancelled, u"buzzTargetCancel"_s);
    EXPECT_EQ(cancelled->pick, std::nullopt);
}

TEST_F(BuzzTargetSheetTest, MentionsSeedTheSelection) {
    loadMembers();
    // Bob is mentioned before Alice, yet the pick below is {2, 4}: the order comes from the member
    // list and not from the mentions.
    auto two = pick(MirtRoomType::group, {MirtMention(MirtMentionUser{4, u"@Bob"_s}), MirtMention(MirtMentionUser{2, u"@Alice"_s})});
    ASSERT_TRUE(shown(u"buzzTargetMentionHint"_s));
    EXPECT_TRUE(ticked(2));
    EXPECT_FALSE(ticked(3));
    EXPECT_TRUE(ticked(4));
    EXPECT_EQ(confirmText(), u"打訊息（2 人）"_s);
    finish(two, u"buzzTargetConfirm"_s);
    EXPECT_EQ(two->pick, (MirtBuzzTargetPick{QList<qint64>{2, 4}}));  // in member order

    // A mention of everyone outweighs the one of Alice beside it: all three are ticked, no hint is
    // shown and the pick stays empty.
    auto everyone = pick(MirtRoomType::group, {MirtMention(MirtMentionAll{u"@所有人"_s}), MirtMention(MirtMentionUser{2, u"@Alice"_s})});
    EXPECT_FALSE(shown(u"buzzTargetMentionHint"_s));
    EXPECT_TRUE(ticked(2) && ticked(3) && ticked(4));
    finish(everyone, u"buzzTargetConfirm"_s);
    EXPECT_EQ(everyone->pick, MirtBuzzTargetPick{});
}

TEST_F(BuzzTargetSheetTest, SearchAndSelectAllWorkOnTheMembersShownAndTheCountKeepsTheRest) {
    loadMembers();
    auto out = pick();
    auto* all = find<QCheckBox>(u"buzzTargetSelectAll"_s);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->text(), u"全選（3 人）"_s);
    EXPECT_EQ(all->checkState(), Qt::Checked);

    // The text is trimmed, matched without regard to case and found anywhere in the name: " AL "
    // finds Alice at the start and Sal at the end.
    search(u" AL "_s);
    EXPECT_TRUE(shown(u"buzzTargetItem_2"_s));
    EXPECT_TRUE(shown(u"buzzTargetItem_3"_s));
    EXPECT_FALSE(shown(u"buzzTargetItem_4"_s));
    EXPECT_EQ(all->text(), u"全選（2 人）"_s);
    // Both members shown are ticked, so this unticks the two and leaves Bob: 3 - 2 = 1 in the
    // confirm text.
    click(u"buzzTargetSelectAll"_s);
    EXPECT_EQ(all->checkState(), Qt::Unchecked);
    EXPECT_EQ(confirmText(), u"打訊息（1 人）"_s);  // Bob, out of view
    // Sal is one of the two shown, hence the partial state; with Bob out of view the selection now
    // holds two.
    click(u"buzzTargetItem_3"_s);
    EXPECT_EQ(all->checkState(), Qt::PartiallyChecked);

    search(u"zz"_s);
    EXPECT_TRUE(shown(u"buzzTargetEmpty"_s));
    EXPECT_EQ(find<QLabel>(u"buzzTargetEmpty"_s)->text(), u"找不到符合的成員"_s);
    // With nothing in view the box is unticked and disabled, while confirm goes by the whole
    // selection, Sal and Bob, and stays enabled.
    EXPECT_EQ(all->checkState(), Qt::Unchecked);
    EXPECT_FALSE(all->isEnabled());
    EXPECT_EQ(confirmText(), u"打訊息（2 人）"_s);
    EXPECT_TRUE(find<QAbstractButton>(u"buzzTargetConfirm"_s)->isEnabled());
    finish(out, u"buzzTargetConfirm"_s);
    EXPECT_EQ(out->pick, (MirtBuzzTargetPick{QList<qint64>{3, 4}}));
}

TEST_F(BuzzTargetSheetTest, AFailedMemberListOffersRetryAndThenLoads) {
    failNext = true;
    auto out = pick();
    ASSERT_TRUE(waitUntil([&] { return shown(u"buzzTargetError"_s); }));
    const QString shared = mirtErrorText(std::make_exception_ptr(MirtError(u"伺服器忙碌"_s)));
    EXPECT_EQ(find<QLabel>(u"buzzTargetError"_s)->text(), u"成員名單載入失敗："_s + shared);
    EXPECT_FALSE(find<QAbstractButton>(u"buzzTargetConfirm"_s)->isEnabled());
    // Taken after the failed load, so the check below sees one more run for one press of retry.
    const int before = loads;
    click(u"buzzTargetRetry"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"buzzTargetItem_4"_s); }));
    EXPECT_EQ(loads, before + 1);
    EXPECT_FALSE(shown(u"buzzTargetError"_s));
    EXPECT_EQ(confirmText(), u"打訊息（3 人）"_s);
    finish(out, u"buzzTargetConfirm"_s);
    EXPECT_EQ(out->pick, MirtBuzzTargetPick{});
}

TEST_F(BuzzTargetSheetTest, ARoomWithNoOneElseSaysSo) {
    members = {sheetMember(kSheetMe, u"我"_s)};
    // Keeps the list unloaded at the moment of the pick, the case in which the sheet opens before
    // it knows who is in the room.
    gate = std::make_shared<Completer<void>>();
    auto out = pick();
    auto open = gate;
    gate.reset();
    open->complete();
    ASSERT_TRUE(waitUntil([&] { return shown(u"buzzTargetEmpty"_s); }));
    EXPECT_EQ(find<QLabel>(u"buzzTargetEmpty"_s)->text(), u"沒有其他成員可以打"_s);
    EXPECT_FALSE(find<QAbstractButton>(u"buzzTargetConfirm"_s)->isEnabled());
    finish(out, u"buzzTargetCancel"_s);
}

}  // namespace
