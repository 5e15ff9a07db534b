// The conversation's scroll controller over a real timeline list, offscreen, driven by a scripted
// room timeline on a fake clock: read marking at the bottom, the new-messages flag, anchoring,
// the unread entry, jumps with their paging, chip and result texts, and the bounded fill.
#include "features/chat/logic/mirt_display_order.h"
#include "features/chats/conversation/timeline/conversation_list_model.h"
#include "features/chats/conversation/timeline/conversation_scroll.h"
#include "foundation/async/completer.h"
#include "foundation/async/spawn.h"
#include "foundation/errors/mirt_error.h"
#include "support/await.h"
#include "support/fake_clock.h"

#include <QtWidgets/QScrollBar>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kMe = 1;
constexpr qint64 kPeer = 2;
constexpr qint64 kBlockedUser = 9;
constexpr int kRowPx = 64;  // the list model's estimate for a text row, so no row changes when measured

ChatMessage scrollMessage(qint64 id, qint64 sender = kPeer) {
    MirtMessageView m;
    m.id = QString::number(id);
    m.roomId = 7;
    m.senderId = sender;
    m.senderName = u"Ben"_s;
    m.kind = MirtMessageKind::text;
    m.text = u"訊息 "_s + m.id;
    m.createdAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + id * 60, Qt::UTC).toString(Qt::ISODate);
    return ChatMessage::fromServer(m);
}

QList<ChatMessage> scrollRange(qint64 first, qint64 last, qint64 sender = kPeer) {
    QList<ChatMessage> out;
    for (qint64 id = first; id <= last; ++id) out.append(scrollMessage(id, sender));
    return out;
}

class FixedRows final : public MirtTimelineRowFactory {
public:
    QWidget* create(const QModelIndex&, QWidget* parent) override {
        auto* w = new QWidget(parent);
        w->setFixedHeight(kRowPx);
        return w;
    }
    void update(QWidget*, const QModelIndex&) override {}
};

class ConversationScrollTest : public ::testing::Test {
public:
    ConversationScrollTest() {
        list.resize(400, 600);
        list.setRowFactory(&rows);
        list.setModel(&model);
        list.show();
    }
    ~ConversationScrollTest() override {
        delete scroll;
        releaseHeld();
        drainEvents();
    }
    // Answers whatever is still held, so that no search waits past its test.
    void releaseHeld() {
        for (auto& done : std::exchange(heldLoads, {})) done.complete();
        for (auto& done : std::exchange(heldSyncs, {})) done.complete(false);
        drainEvents();
    }

    // Opens the pane's controller over the window; the room's read position as given.
    void open(QList<ChatMessage> window, bool hasOlder, QString lastRead, qint64 unread,
              std::optional<QString> jumpTarget = std::nullopt) {
        room = ConversationReadState{std::move(lastRead), unread};
        setTimeline(std::move(window), hasOlder, false);
        ConversationScrollDeps d;
        d.timeline = [this] { return state; };
        d.loadOlder = [this](std::optional<QString> target) { return load(std::move(target)); };
        d.syncLatest = [this] { return sync(); };
        d.trimToLatest = [this] { ++trims; };
        d.markRead = [this] { ++reads; };
        d.myId = [] { return std::optional<qint64>(kMe); };
        d.foreground = [this] { return foreground; };
        d.room = [this] { return std::optional<ConversationReadState>(room); };
        d.detailRoom = [this] { return std::optional<ConversationReadState>(room); };
        d.detailSettled = [] { return true; };
        d.rowKey = [](const QString& key) { return key; };
        d.toast = [this](const QString& text) { toasts.append(text); };
        d.report = [](std::exception_ptr, const QString&) {};
        scroll = new ConversationScroll(&list, clock, std::move(d), std::move(jumpTarget));
        scroll->start();
    }

    // A new timeline state, heard first and then drawn, as in the pane (its render comes later).
    void push(QList<ChatMessage> raw, bool hasOlder) {
        const auto previous = state;
        state = RoomTimelineState(std::move(raw), blocked, kMe, true, hasOlder, false, false);
        if (scroll) scroll->onTimeline(previous, state);
        draw();
    }
    void setTimeline(QList<ChatMessage> raw, bool hasOlder, bool loadingOlder) {
        state = RoomTimelineState(std::move(raw), blocked, kMe, true, hasOlder, loadingOlder, false);
        draw();
    }
    void draw() {
        QList<MirtConversationListModel::Item> items;
        const auto ordered = mirtDisplayOrder(state.visibleMessages());
        for (qsizetype i = ordered.size() - 1; i >= 0; --i) {
            items.append({ordered[i].key(), MirtConversationRow{std::nullopt, ordered[i]}});
        }
        model.setItems(std::move(items));
    }

    // The older page the controller asked for: held until the test answers it.
    QCoro::Task<void> load(std::optional<QString> target) {
        loadTargets.append(target.value_or(QString()));
        if (autoPage) {
            autoPage();
            co_return;
        }
        Completer<void> done;
        heldLoads.push_back(done);
        co_await done;
    }
    QCoro::Task<bool> sync() {
        ++syncs;
        if (syncAnswer) co_return *syncAnswer;
        Completer<bool> done;
        heldSyncs.push_back(done);
        co_return co_await done;
    }
    // Prepends a page of older messages and answers the oldest held load.
    void answerLoad(qint64 first, qint64 last, bool hasOlder) {
        auto raw = scrollRange(first, last);
        raw += state.rawMessages();
        push(raw, hasOlder);
        auto done = heldLoads.front();
        heldLoads.erase(heldLoads.begin());
        done.complete();
    }
    // Scrolls the way a user does, through the scroll bar.
    void userScrollTo(qreal offset) {
        auto* bar = list.verticalScrollBar();
        bar->setValue(bar->maximum() - qRound(offset));
        drainEvents();
    }
    // Nothing answers for 35 s.
    void waitOut35s() {
        drainEvents();
        clock.advance(34'999);
        drainEvents();
        EXPECT_EQ(scroll->runningJumps(), 1) << "still waiting at 34,999 ms";
        clock.advance(1);
        drainEvents();
    }
    // Lets frames and the fake clock run until pred holds.
    bool settle(const std::function<bool()>& pred, int steps = 400) {
        for (int i = 0; i < steps; ++i) {
            drainEvents();
            if (pred()) return true;
            clock.advance(20);
        }
        return pred();
    }

    FakeClock clock;
    MirtTimelineView list{clock};
    MirtConversationListModel model;
    FixedRows rows;
    ConversationScroll* scroll = nullptr;
    RoomTimelineState state;
    QSet<qint64> blocked;
    ConversationReadState room;
    bool foreground = true;
    int reads = 0;
    int trims = 0;
    int syncs = 0;
    std::optional<bool> syncAnswer;
    std::function<void()> autoPage;
    QStringList loadTargets;
    QStringList toasts;
    std::vector<Completer<void>> heldLoads;
    std::vector<Completer<bool>> heldSyncs;
};

TEST_F(ConversationScrollTest, FirstUnreadOpensAtTheTopAndIsMarkedReadOnceWithin48PxOfTheBottom) {
    open(scrollRange(1, 60), false, u"30"_s, 30);
    ASSERT_TRUE(settle([&] { return !scroll->entryActive(); }));
    const auto top = list.visibleTop(u"31"_s);
    ASSERT_TRUE(top);
    EXPECT_NEAR(*top, 0, 0.5) << "the first unread row stands at the top edge";
    EXPECT_EQ(reads, 0);

    userScrollTo(100);
    EXPECT_EQ(reads, 0);
    userScrollTo(49);
    EXPECT_EQ(reads, 0) << "49 px is outside the bottom zone";
    userScrollTo(48);
    EXPECT_EQ(reads, 1);
    userScrollTo(20);
    userScrollTo(0);
    EXPECT_EQ(reads, 1) << "once on entering the zone";
    EXPECT_FALSE(scroll->keepUnread());
}

TEST_F(ConversationScrollTest, OthersMessageUpTheListRaisesNewBelowAndReadsOnlyInFront) {
    open(scrollRange(1, 30), false, u"30"_s, 0);
    ASSERT_TRUE(settle([&] { return !scroll->entryActive(); }));
    EXPECT_EQ(reads, 1) << "nothing unread: the entry stays at the bottom and reports read";

    userScrollTo(100);
    ASSERT_FALSE(scroll->atBottom());
    push(state.rawMessages() + scrollRange(31, 31), false);
    drainEvents();
    EXPECT_TRUE(scroll->newBelow());
    EXPECT_EQ(reads, 1);
    userScrollTo(40);
    EXPECT_FALSE(scroll->newBelow());
    EXPECT_EQ(reads, 2);

    // At the bottom, another's message is read at once (and the window trimmed back); my own
    // takes the list down without animation.
    EXPECT_EQ(trims, 0) << "not at the bottom when 31 came";
    push(state.rawMessages() + scrollRange(32, 32), false);
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(trims, 1);
    userScrollTo(300);
    push(state.rawMessages() + scrollRange(33, 33, kMe), false);
    ASSERT_TRUE(settle([&] { return list.offset() == 0; }));
    EXPECT_FALSE(list.isAnimating());
    EXPECT_EQ(reads, 4) << "back in the bottom zone";

    // In the background nothing is reported; coming back to the front reports the bottom read.
    foreground = false;
    userScrollTo(200);
    push(state.rawMessages() + scrollRange(34, 34), false);
    userScrollTo(0);
    EXPECT_EQ(reads, 4);
    foreground = true;
    scroll->onResumed();
    EXPECT_EQ(reads, 5);
}

TEST_F(ConversationScrollTest, RowsAddedBelowOrAboveKeepTheFirstVisibleRowInPlace) {
    open(scrollRange(101, 200), true, u"200"_s, 0);
    ASSERT_TRUE(settle([&] { return !scroll->entryActive(); }));
    userScrollTo(2000);
    const QString key = list.firstVisibleKey();
    const auto before = list.visibleTop(key);
    ASSERT_TRUE(before);

    push(state.rawMessages() + scrollRange(201, 201), true);  // below: a new message
    drainEvents();
    ASSERT_TRUE(list.visibleTop(key));
    EXPECT_NEAR(*list.visibleTop(key), *before, 0.5);
    EXPECT_TRUE(scroll->newBelow());

    push(scrollRange(51, 100) + state.rawMessages(), true);  // above: an older page
    drainEvents();
    ASSERT_TRUE(list.visibleTop(key));
    EXPECT_NEAR(*list.visibleTop(key), *before, 0.5);

    // While the user holds the scroll bar the list does not move under the pointer; the row is
    // put back when the user lets go, and not at all once the list is back in the bottom zone.
    auto* bar = list.verticalScrollBar();
    for (const bool backToBottom : {false, true}) {
        SCOPED_TRACE(backToBottom);
        userScrollTo(2000);
        const QString held = list.firstVisibleKey();
        const auto heldTop = list.visibleTop(held);
        ASSERT_TRUE(heldTop);
        bar->setSliderDown(true);
        const qint64 next = state.rawMessages().last().message.id.toLongLong() + 1;
        push(state.rawMessages() + scrollRange(next, next), true);
        await(list.afterFrame());  // the frame that would have moved the list
        EXPECT_EQ(list.offset(), 2000);
        if (backToBottom) userScrollTo(30);
        bar->setSliderDown(false);
        drainEvents();
        if (backToBottom) {
            EXPECT_LE(list.offset(), ConversationScroll::bottomZonePx) << "no correction in the zone";
        } else {
            ASSERT_TRUE(list.visibleTop(held));
            EXPECT_NEAR(*list.visibleTop(held), *heldTop, 0.5);
        }
    }

    // Rows that may move on their own (live polls) never hold the list: with only such rows in
    // view nothing is held, and a new row below pushes them up.
    userScrollTo(2000);
    list.setAnchorFilter([](const QString&) { return false; });
    const QString mid = list.keyAt(QPoint(10, 300));
    const auto midBefore = list.visibleTop(mid);
    ASSERT_TRUE(midBefore);
    push(state.rawMessages() + scrollRange(202, 202), true);
    drainEvents();
    ASSERT_TRUE(list.visibleTop(mid));
    EXPECT_NEAR(*list.visibleTop(mid), *midBefore - kRowPx, 0.5);
}

TEST_F(ConversationScrollTest, AJumpEightPagesBackLoadsTowardsItShowsProgressFromTheFourthAndCancelsSilently) {
    open(scrollRange(401, 450), true, u"450"_s, 0);
    ASSERT_TRUE(settle([&] { return !scroll->entryActive(); }));
    const int readsBefore = reads;
    mirtSpawn(scroll->jumpTo(u"11"_s));
    for (int page = 1; page <= 3; ++page) {
        ASSERT_TRUE(settle([&] { return heldLoads.size() == 1; })) << page;
        EXPECT_FALSE(scroll->jumpSearching()) << page;
        answerLoad(401 - 50 * page, 450 - 50 * page, true);
    }
    ASSERT_TRUE(settle([&] { return heldLoads.size() == 1; }));
    EXPECT_TRUE(scroll->jumpSearching()) << "the chip shows from the 4th load";
    EXPECT_EQ(loadTargets, QStringList(4, u"11"_s));
    answerLoad(201, 250, true);
    ASSERT_TRUE(settle([&] { return heldLoads.size() == 1; }));

    scroll->cancelJump();
    EXPECT_FALSE(scroll->jumpSearching());
    answerLoad(151, 200, true);
    ASSERT_TRUE(settle([&] { return scroll->runningJumps() == 0; }));
    EXPECT_EQ(loadTargets.size(), 5) << "a cancelled jump loads nothing more";
    EXPECT_TRUE(toasts.isEmpty());
    EXPECT_FALSE(scroll->highlightId());
    EXPECT_EQ(reads, readsBefore + 1) << "cancelled at the bottom: the room is reported read";

    // Again, to the end: the target is centred and highlighted for 1800 ms.
    autoPage = [&] {
        const qint64 oldest = state.rawMessages().first().message.id.toLongLong();
        if (oldest > 1) push(scrollRange(std::max<qint64>(1, oldest - 50), oldest - 1) + state.rawMessages(), true);
    };
    mirtSpawn(scroll->jumpTo(u"11"_s));
    ASSERT_TRUE(settle([&] { return scroll->highlightId() == u"11"_s; }));
    const auto top = list.visibleTop(u"11"_s);
    ASSERT_TRUE(top);
    EXPECT_NEAR(*top, (600 - kRowPx) / 2.0, 1);
    clock.advance(ConversationScroll::highlightMs);
    EXPECT_FALSE(scroll->highlightId());
    EXPECT_TRUE(toasts.isEmpty());
}

TEST_F(ConversationScrollTest, JumpResultsShowTheirTexts) {
    using Step = std::function<void(ConversationScrollTest&)>;
    struct Case {
        const char* name;
        QString target;
        std::optional<bool> syncAnswer;  // none: the sync is held
        Step meanwhile;                  // what happens while the jump runs
        QString toast;
    };
    const Step nothing = [](ConversationScrollTest&) {};
    const Step timeOut = [](ConversationScrollTest& t) {
        t.waitOut35s();
    };
    const std::vector<Case> cases{
        {"hidden", u"120"_s, true, nothing, u"這則訊息來自你已封鎖的使用者"_s},
        {"deleted", u"115"_s, true, nothing, u"找不到原訊息（可能已被刪除）"_s},
        {"sync time-out", u"999"_s, std::nullopt, timeOut, u"載入訊息失敗，請重試"_s},
        {"load time-out", u"50"_s, true, timeOut, u"載入更早的訊息失敗，請重試"_s},
        {"load error", u"50"_s, true,
         [](ConversationScrollTest& t) {
             ASSERT_TRUE(t.settle([&] { return !t.heldLoads.empty(); }, 20));
             t.heldLoads.front().completeError(std::make_exception_ptr(MirtError(u"連線中斷"_s)));
         },
         u"載入更早的訊息失敗："_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delete std::exchange(scroll, nullptr);
        releaseHeld();
        toasts.clear();
        syncs = 0;
        syncAnswer = c.syncAnswer;
        blocked = {kBlockedUser};
        auto window = scrollRange(101, 119) + scrollRange(120, 120, kBlockedUser) + scrollRange(121, 130);
        window.removeAt(14);  // 115 is gone from the server
        open(window, true, u"130"_s, 0);
        ASSERT_TRUE(settle([&] { return !scroll->entryActive(); }));
        mirtSpawn(scroll->jumpTo(c.target));
        c.meanwhile(*this);
        ASSERT_TRUE(settle([&] { return scroll->runningJumps() == 0; }, 50));
        ASSERT_EQ(toasts.size(), 1);
        EXPECT_TRUE(toasts[0].startsWith(c.toast)) << toasts[0].toStdString();
        EXPECT_LE(syncs, 1) << "the newest page is synced at most once per search";
    }
}

TEST_F(ConversationScrollTest, AnOwnPollActionFollowsThePollDownWhenItBecomesNewestWithinThreeSeconds) {
    open(scrollRange(1, 40), false, u"40"_s, 0);
    ASSERT_TRUE(settle([&] { return !scroll->entryActive(); }));
    const auto voted = [](QString) -> QCoro::Task<void> { co_return; };

    // The poll is the newest message once the vote is answered: down, animated.
    userScrollTo(500);
    push(state.rawMessages() + scrollRange(41, 41), false);
    mirtSpawn(scroll->ownPollAction(u"41"_s, voted(u"41"_s)));
    ASSERT_TRUE(settle([&] { return list.isAnimating(); }, 5));
    ASSERT_TRUE(settle([&] { return list.offset() == 0; }));

    // It becomes the newest 2 s after the vote: followed; 4 s after: left where it is.
    for (const auto& [after, follows] : {std::pair{2000, true}, std::pair{4000, false}}) {
        SCOPED_TRACE(after);
        userScrollTo(500);
        const qint64 next = state.rawMessages().last().message.id.toLongLong() + 1;
        mirtSpawn(scroll->ownPollAction(QString::number(next), voted({})));
        drainEvents();
        clock.advance(after);
        push(state.rawMessages() + scrollRange(next, next), false);
        if (follows) {
            EXPECT_TRUE(settle([&] { return list.offset() == 0; }, 30));
        } else {
            // A follow starts its animation after the frame that draws the new row; a frame asked
            // for now ends after that one.
            await(list.afterFrame());
            EXPECT_FALSE(list.isAnimating());
            EXPECT_NE(list.offset(), 0);
        }
    }

    // A failed action passes its error on and follows nothing.
    const auto failing = []() -> QCoro::Task<void> {
        throw MirtError(u"投票失敗"_s);
        co_return;
    };
    userScrollTo(500);
    auto failed = scroll->ownPollAction(u"99"_s, failing());
    EXPECT_THROW(await(std::move(failed)), MirtError);
    push(state.rawMessages() + scrollRange(99, 99), false);
    await(list.afterFrame());
    EXPECT_FALSE(list.isAnimating());
    EXPECT_NE(list.offset(), 0);
}

TEST_F(ConversationScrollTest, FillingAShortListGivesUpAfterThreeEmptyPagesInARow) {
    int pages = 0;
    autoPage = [&] { ++pages; };  // the server answers, but nothing new shows (still "has older")
    open(scrollRange(1, 3), true, u"3"_s, 0);
    ASSERT_TRUE(settle([&] { return pages >= 3; }));
    // The fill after the third page decides after a frame: once a later frame is through it has
    // given up or asked again. The same after every timer on the clock has run.
    await(list.afterFrame());
    EXPECT_EQ(pages, ConversationScroll::fillGiveUpAfter);
    clock.advance(50'000);
    await(list.afterFrame());
    EXPECT_EQ(pages, ConversationScroll::fillGiveUpAfter);
    EXPECT_FALSE(scroll->olderFailed());
}

}  // namespace
