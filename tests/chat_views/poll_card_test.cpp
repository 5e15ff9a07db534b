/*
 * Drives a poll card as a user would, clicking child widgets found by object name and recording
 * what arrives at its callbacks. The fixture's makeCard fills in the parameters and puts the card
 * under a visible host, where key, votable and click look things up. Votes wait on a gate, so a
 * test can look at the card while one is still running and then complete the gate to end it. The
 * rule tests at the top call the percentage and time functions directly, without a card.
 */
#include "features/chat/views/cards/mirt_poll_card.h"

#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "foundation/async/completer.h"
#include "support/await.h"
#include "support/fake_clock.h"

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kMe = 1;

MirtPollOption option(const QString& id, const QString& label, QList<qint64> voterIds) {
    MirtPollOption o;
    o.id = id;
    o.label = label;
    for (qint64 v : voterIds) o.voters.append(MirtPollVoter{v, u"用戶"_s + QString::number(v)});
    return o;
}

// Option a has voter 2, b has nobody and c has voter 3. Tests change this copy before making the
// card.
MirtPollView samplePoll() {
    MirtPollView poll;
    poll.question = u"午餐吃什麼？"_s;
    poll.creatorId = 2;
    poll.allowAdd = true;
    poll.options = {option(u"a"_s, u"便當"_s, {2}), option(u"b"_s, u"麵"_s, {}), option(u"c"_s, u"壽司"_s, {3})};
    return poll;
}

// Holds the host, the fake clock and the records of the callbacks. The callbacks capture the
// fixture, so a card must not call them after the test has ended.
class PollCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.resize(480, 640);
        host.show();
    }

    MirtPollCard* makeCard(MirtPollView poll, QString messageId = u"m1"_s) {
        MirtPollCardParams p;
        p.messageId = std::move(messageId);
        p.poll = std::move(poll);
        p.myUserId = kMe;
        p.mayManage = true;
        // The ids are recorded before the wait, so a test can see the vote while the card is still
        // busy with it.
        p.onVote = [this](QList<QString> ids) -> QCoro::Task<void> {
            votes.append(ids);
            auto waiting = gate.future();
            co_await std::move(waiting);
        };
        p.onAddOption = [this](QString text) -> QCoro::Task<void> {
            added.append(text);
            co_return;
        };
        p.onClose = [this]() -> QCoro::Task<void> {
            ++closes;
            co_return;
        };
        // The host owns the card and deletes it, so tests do not.
        auto* card = new MirtPollCard(std::move(p), clock, &host);
        card->show();
        return card;
    }

    // Searches the whole tree under the host and returns null when nothing fits, so it also serves
    // as a check for presence. A name that exists with another widget type gives null too.
    template <class T = QWidget>
    T* key(const QString& name) {
        return host.findChild<T*>(name);
    }

    // A missing row reads as not votable, the same as a row that refuses votes.
    bool votable(const QString& name) {
        auto* row = key(name);
        return row && row->property("votable").toBool();
    }

    void click(const QString& name) {
        auto* w = key<QWidget>(name);
        // A failed ASSERT leaves this helper but not the calling test, which runs on with the
        // failure recorded.
        ASSERT_TRUE(w) << name.toStdString();
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
    }

    // Declared before host and so destroyed after it: the clock is still there while the host
    // deletes its cards.
    FakeClock clock;
    QWidget host;
    Completer<void> gate;  // the vote callback waits for it
    QList<QList<QString>> votes;
    QStringList added;
    int closes = 0;
};

}  // namespace

TEST(PollCardRules, PercentRoundsHalvesAwayFromZero) {
    // 1/8 is 12.5 and rounds to 13; 1/200 is 0.5 and rounds to 1; 1/400 is 0.25 and falls to 0. A
    // total of 0 gives 0 even with 3 votes, so nothing is divided by zero.
    const struct {
        qint64 votes, total, want;
    } cases[] = {{1, 8, 13}, {1, 3, 33}, {2, 3, 67}, {0, 0, 0}, {3, 0, 0}, {1, 1, 100}, {1, 200, 1}, {1, 400, 0}};
    for (const auto& c : cases) EXPECT_EQ(mirtPollPercent(c.votes, c.total), c.want) << c.votes << "/" << c.total;
}

TEST(PollCardRules, TimeTexts) {
    const QDateTime now = QDateTime(QDate(2026, 3, 5), QTime(15, 0));
    // Turns a local time into UTC text. The functions show local time again, so the expected
    // strings hold in whatever time zone the test runs.
    const auto iso = [](QDateTime local) { return std::optional<QString>(local.toUTC().toString(Qt::ISODate)); };
    // The activity text drops what matches now: the date on the same day, the year within the same
    // year. A deadline keeps its date even when it is today.
    EXPECT_EQ(mirtPollActivityText(iso(QDateTime(QDate(2026, 3, 5), QTime(9, 7))), now), u"09:07"_s);
    EXPECT_EQ(mirtPollActivityText(iso(QDateTime(QDate(2026, 1, 2), QTime(9, 7))), now), u"1/2 09:07"_s);
    EXPECT_EQ(mirtPollActivityText(iso(QDateTime(QDate(2025, 12, 31), QTime(23, 0))), now), u"2025/12/31 23:00"_s);
    EXPECT_EQ(mirtPollDeadlineText(iso(QDateTime(QDate(2026, 3, 5), QTime(18, 30))), now), u"3/5 18:30"_s);
    // Text that is not a date gives an empty string, as does a missing value.
    EXPECT_EQ(mirtPollDeadlineText(u"soon"_s, now), QString());
    EXPECT_EQ(mirtPollActivityText(std::nullopt, now), QString());
}

TEST_F(PollCardTest, TapVotesAndASecondTapWhileBusyDoesNothing) {
    makeCard(samplePoll());
    click(u"pollOption_b"_s);
    // The vote callback has run by the time the click returns, and it is now held at the gate.
    ASSERT_EQ(votes, (QList<QList<QString>>{{u"b"_s}}));
    EXPECT_TRUE(key(u"pollBusy"_s));
    EXPECT_FALSE(votable(u"pollOption_c"_s));
    click(u"pollOption_c"_s);

    gate.complete();
    // The end of the vote reaches the card through the event loop, so the busy mark is waited for
    // rather than checked at once.
    ASSERT_TRUE(waitUntil([&] { return !key(u"pollBusy"_s); }));
    EXPECT_TRUE(votable(u"pollOption_c"_s));
    // Counted once the first vote has ended, so that a second one sent late would show.
    EXPECT_EQ(votes.size(), 1);
}

TEST_F(PollCardTest, TappingMyOnlyChoiceWithdrawsTheVote) {
    auto poll = samplePoll();
    poll.options[1].voters.append(MirtPollVoter{kMe, u"我"_s});
    makeCard(poll);
    // Completed in advance, so the vote does not stay pending when the test ends.
    gate.complete();
    click(u"pollOption_b"_s);
    // One call with an empty list, which is how a withdrawal is sent; no call at all would leave
    // votes empty.
    EXPECT_EQ(votes, (QList<QList<QString>>{{}}));
}

TEST_F(PollCardTest, FooterAndBadgeFollowThePoll) {
    auto poll = samplePoll();
    poll.closed = true;
    poll.options[1].voters.append(MirtPollVoter{4, u"D"_s});
    auto* card = makeCard(poll);
    EXPECT_TRUE(key(u"pollClosedBadge"_s));
    // Voters 2, 4 and 3 make three people. While there are voters the count is a button that leads
    // to the list.
    EXPECT_EQ(key<QPushButton>(u"pollVoterCount_m1"_s)->text(), u"3 人已投票・查看名單"_s);
    EXPECT_FALSE(key(u"pollAddOption"_s));
    EXPECT_FALSE(key(u"pollClose"_s));
    EXPECT_FALSE(votable(u"pollOption_a"_s));
    EXPECT_TRUE(key(u"pollVoters_a"_s)->isEnabled()) << "voters stay visible on a closed poll";
    click(u"pollVoters_a"_s);
    auto* sheet = key(u"pollVotersSheet"_s);
    ASSERT_TRUE(sheet);
    QStringList texts;
    for (auto* label : sheet->findChildren<QLabel*>()) texts.append(label->text());
    EXPECT_EQ(texts, (QStringList{u"午餐吃什麼？"_s, u"便當（1 票）"_s}));
    // The sheet is ended before the card gets new parameters, so it is not left open over the
    // second half.
    if (auto* bottom = MirtBottomSheet::of(sheet)) bottom->finish(std::nullopt);

    for (auto& o : poll.options) o.voters.clear();
    poll.closed = false;
    poll.voterCount = 0;
    // Same message and manager right, but with empty callbacks, so the card has nobody to send a
    // vote to.
    card->setParams({u"m1"_s, poll, kMe, true, false, false, {}, {}, {}, {}});
    QCoreApplication::processEvents();
    // Without voters the same name belongs to a plain label; asking for a QLabel would give null
    // if it were still a button.
    EXPECT_EQ(key<QLabel>(u"pollVoterCount_m1"_s)->text(), u"尚無人投票"_s);
    EXPECT_FALSE(key(u"pollClosedBadge"_s));
    EXPECT_FALSE(key(u"pollVoters_a"_s)->isEnabled());
    EXPECT_FALSE(votable(u"pollOption_a"_s)) << "no vote callback: rows are not offered";
}

TEST_F(PollCardTest, UnsentPollOffersNoActions) {
    // The empty id leaves the card's object name ending in the underscore. The options are still
    // drawn, so the click below lands on a real row.
    makeCard(samplePoll(), QString());
    EXPECT_TRUE(key(u"pollCard_"_s));
    EXPECT_FALSE(key(u"pollAddOption"_s));
    EXPECT_FALSE(key(u"pollClose"_s));
    click(u"pollOption_a"_s);
    EXPECT_TRUE(votes.isEmpty());
}

TEST_F(PollCardTest, DeadlineTimerTurnsTheCardClosed) {
    auto poll = samplePoll();
    // The ISO text holds whole seconds, so the clock must start on one for the checks to fit:
    // after 59,999 ms there is 1 ms left, and 2 ms more passes the deadline.
    poll.deadline = clock.now().addSecs(60).toString(Qt::ISODate);
    makeCard(poll);
    EXPECT_FALSE(key(u"pollClosedBadge"_s));
    EXPECT_TRUE(votable(u"pollOption_a"_s));
    clock.advance(59'999);
    EXPECT_FALSE(key(u"pollClosedBadge"_s));
    clock.advance(2);
    EXPECT_TRUE(key(u"pollClosedBadge"_s));
    EXPECT_FALSE(votable(u"pollOption_a"_s));
    EXPECT_FALSE(key(u"pollClose"_s));
}

TEST_F(PollCardTest, CloseAsksFirst) {
    makeCard(samplePoll());
    // Declined: checked once the dialog has answered and gone (it deletes itself after that).
    click(u"pollClose"_s);
    click(u"pollCloseDialogCancel"_s);
    ASSERT_TRUE(waitUntil([&] {
        // The dialog goes away through deleteLater, which is flushed by hand here. It must be gone
        // before the second dialog opens, because key searches by name and could find the old
        // one's buttons.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !key(u"pollCloseDialog"_s);
    }));
    EXPECT_EQ(closes, 0);

    click(u"pollClose"_s);
    click(u"pollCloseConfirm"_s);
    QCoreApplication::processEvents();
    EXPECT_EQ(closes, 1);
}

TEST_F(PollCardTest, AddOptionValidatesAndSendsTrimmed) {
    makeCard(samplePoll());
    click(u"pollAddOption"_s);
    auto* input = key<QLineEdit>(u"pollAddOptionInput"_s);
    ASSERT_TRUE(input);
    // Trimmed, this equals the label of option a, so the duplicate check has to compare the
    // trimmed text.
    input->setText(u"  便當 "_s);
    click(u"pollAddOptionSubmit"_s);
    QCoreApplication::processEvents();
    ASSERT_TRUE(key<QLabel>(u"pollAddOptionDialogError"_s));
    EXPECT_EQ(key<QLabel>(u"pollAddOptionDialogError"_s)->text(), u"已有相同的選項"_s);
    EXPECT_TRUE(added.isEmpty());
    // The dialog stays open after the error, so the same input field is used for the second try.
    input->setText(u"  咖哩 "_s);
    click(u"pollAddOptionSubmit"_s);
    QCoreApplication::processEvents();
    EXPECT_EQ(added, QStringList{u"咖哩"_s});
}

TEST_F(PollCardTest, TheNewOptionStopsAtItsLimitAndKeepsItsErrorUntilTheNextTry) {
    makeCard(samplePoll());
    click(u"pollAddOption"_s);
    auto* input = key<QLineEdit>(u"pollAddOptionInput"_s);
    ASSERT_TRUE(input);
    input->setText(u"便當"_s);
    click(u"pollAddOptionSubmit"_s);
    QCoreApplication::processEvents();
    auto* error = key<QLabel>(u"pollAddOptionDialogError"_s);
    ASSERT_TRUE(error);
    // isHidden looks at the label's own flag and does not depend on whether its parents are on
    // screen.
    ASSERT_FALSE(error->isHidden());
    // Editing leaves the answer of the last "新增" in place.
    QTest::keyClicks(input, u"x"_s);
    EXPECT_EQ(input->text(), u"便當x"_s);
    EXPECT_FALSE(error->isHidden());
    EXPECT_EQ(error->text(), u"已有相同的選項"_s);
    // Typing stops at 100 code points; a character outside the basic plane counts as one.
    input->setText(QString(98, u'字'));
    // 98 characters leave room for two, so a and b are taken and c is refused.
    QTest::keyClicks(input, u"abc"_s);
    EXPECT_EQ(input->text(), QString(98, u'字') + u"ab"_s);
    input->setText(QString(99, u'字'));
    // 99 characters leave room for one. The first emoji fits although it takes two UTF-16 units,
    // making 101 units but 100 code points; the second is dropped whole, not split.
    input->insert(u"😀😀"_s);
    EXPECT_EQ(input->text(), QString(99, u'字') + u"😀"_s);
    EXPECT_TRUE(added.isEmpty());
}
