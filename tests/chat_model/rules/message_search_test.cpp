/*
 * Checks message search from the cleaned-up query to the paged results on screen. Typing goes into
 * the controller, which waits on a fake clock and then asks a recorded search function; the test
 * answers that call by hand and drains the event queue so that the waiting coroutine can update
 * the state. Nothing moves by itself, so a test has to create the controller, advance the clock
 * and answer, in that order, before it looks at the state. Answering calls late, out of order or
 * after the controller is gone is how the races are reproduced.
 */
#include "features/chat/logic/search/chat_search.h"
#include "features/chat/logic/search/message_search_controller.h"

#include "foundation/async/completer.h"
#include "rule_support.h"
#include "support/await.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

using Answer = std::optional<MirtSearchRes>;

// A search function whose answers the test gives, one call at a time.
struct SearchCalls {
    // One recorded request. The completer kept here and the future handed to the controller belong
    // together, so completing this one settles what the controller awaits.
    struct Call {
        QString query;
        std::optional<QString> before;
        Completer<Answer> answer;
    };
    // Calls stay here in the order they were made and are not removed, so tests can refer to them
    // by index and use the size as a request count.
    QList<Call> calls;

    // The returned function holds the shared pointer, which keeps the record alive for as long as
    // the controller or anything else holds the function.
    MirtMessageSearchController::SearchFn fn(const std::shared_ptr<SearchCalls>& self) {
        return [self](QString query, std::optional<QString> before) {
            Completer<Answer> answer;
            self->calls.append({std::move(query), std::move(before), answer});
            return answer.future();
        };
    }
};

// Messages with ids from first, counting down (older pages have lower ids).
MirtSearchRes page(int first, int count) {
    MirtSearchRes res;
    // page(100, 50) runs from 100 down to 51, which is why 51 is the cursor the tests expect after
    // a full first page.
    for (int i = 0; i < count; ++i) res.messages.append(ruleMessage(QString::number(first - i)));
    return res;
}

QStringList searchIds(const QList<MirtMessageView>& messages) {
    QStringList out;
    for (const auto& m : messages) out.append(m.id);
    return out;
}

// Gives an empty string for no error, for a null pointer and for exceptions of other types, so a
// check against a real message fails in all of these cases.
QString errorText(const std::optional<std::exception_ptr>& error) {
    // The inner pointer is tested too, because rethrowing a null exception_ptr is undefined
    // behaviour.
    if (!error || !*error) return {};
    try {
        std::rethrow_exception(*error);
    } catch (const MirtError& e) {
        return e.message();
    } catch (...) {
    }
    return {};
}

// Gives each test a controller wired to the fake clock and the recorded search, and counts state
// changes in notified. Tests must call make() first, since the controller is not created with the
// fixture; that lets them pass their own options.
class SearchController : public ::testing::Test {
protected:
    void make(MirtMessageSearchController::Options options = {}) {
        controller = std::make_unique<MirtMessageSearchController>(search->fn(search), clock, options);
        subscription = controller->changes().listen([this](const MirtMessageSearchState&) { ++notified; });
    }
    const MirtMessageSearchState& state() const { return controller->state(); }
    // Draining afterwards is what lets the controller react; without it the state would still be
    // the one from before the answer.
    void answer(qsizetype call, Answer res) {
        search->calls[call].answer.complete(std::move(res));
        drainEvents();
    }
    // Types the query, lets the debounce pass and answers the first page with res.
    void showFirstPage(const QString& text, Answer res) {
        controller->input(text);
        clock.advance(controller->debounceMs());
        answer(search->calls.size() - 1, std::move(res));
    }

    // Requests a test leaves unanswered end here, so their waiting coroutines finish too.
    void TearDown() override {
        for (auto& call : search->calls) {
            // Calls the test has already answered are passed over, so each completer is completed
            // once.
            if (!call.answer.isCompleted()) call.answer.complete(std::nullopt);
        }
        drainEvents();
    }

    // The clock and the recorded search are declared before the controller, so they are destroyed
    // after it and stay valid while it uses them.
    FakeClock clock;
    std::shared_ptr<SearchCalls> search = std::make_shared<SearchCalls>();
    std::unique_ptr<MirtMessageSearchController> controller;
    Subscription subscription;
    int notified = 0;
};

// The limit is 50 code points after trimming, and a longer query is refused instead of cut. The
// ideographic space U+3000 counts as blank, as full-width input produces it.
TEST(ChatSearchRules, Queries) {
    EXPECT_EQ(normalizeMirtSearchQuery(u"  ab  "_s), u"ab"_s);
    EXPECT_EQ(normalizeMirtSearchQuery(u"\u3000 "_s), std::nullopt);
    EXPECT_EQ(normalizeMirtSearchQuery(QString(50, u'x')), QString(50, u'x'));
    EXPECT_EQ(normalizeMirtSearchQuery(QString(51, u'x')), std::nullopt);
    const QString emoji = QString(u"😀"_s).repeated(50);  // 100 code units, 50 code points
    EXPECT_EQ(normalizeMirtSearchQuery(emoji), emoji);
}

// The query is trimmed and matched without regard to case, but the segments keep the spelling of
// the text. Matches run from the left and do not overlap, so "aa" in "aaa" marks one pair and
// leaves a plain "a". Empty text gives no segments, while a blank query gives the whole text
// unmarked.
TEST(ChatSearchRules, Highlight) {
    using Segs = QList<ChatHighlightSeg>;
    EXPECT_EQ(splitChatHighlight(u"Hello hello"_s, u" HELLO "_s),
              (Segs{{u"Hello"_s, true}, {u" "_s, false}, {u"hello"_s, true}}));
    EXPECT_EQ(splitChatHighlight(u"aaa"_s, u"aa"_s), (Segs{{u"aa"_s, true}, {u"a"_s, false}}));
    EXPECT_EQ(splitChatHighlight(u"x 中文 y"_s, u"中文"_s),
              (Segs{{u"x "_s, false}, {u"中文"_s, true}, {u" y"_s, false}}));
    EXPECT_TRUE(splitChatHighlight(u""_s, u"a"_s).isEmpty());
    EXPECT_EQ(splitChatHighlight(u"abc"_s, u"   "_s), (Segs{{u"abc"_s, false}}));
    EXPECT_EQ(splitChatHighlight(u"ab"_s, u"abc"_s), (Segs{{u"ab"_s, false}}));
}

TEST(ChatSearchRules, PagesAndAppending) {
    auto res = page(100, 47);
    for (int i = 0; i < 3; ++i) res.messages.append(ruleMessage(QString::number(100 - i)));
    // The answer holds 47 different messages and 3 repeats. All 50 count towards a full page, so
    // there is more to load although only 47 are kept. The cursor is the last kept message, 54,
    // not the repeated 98 at the end of the raw answer.
    const auto full = MirtSearchPage::fromRes(res);
    EXPECT_EQ(full.messages.size(), 47);
    EXPECT_TRUE(full.hasMore);
    EXPECT_EQ(full.nextBefore(), u"54"_s);
    EXPECT_FALSE(MirtSearchPage::fromRes(page(100, 49)).hasMore);
    const auto empty = MirtSearchPage::fromRes({});
    EXPECT_FALSE(empty.hasMore);
    EXPECT_EQ(empty.nextBefore(), std::nullopt);

    const auto shown = page(10, 3).messages;  // 10, 9, 8
    // The new part is 9, 8, 7, 6, 7. Ids already shown are dropped, and so is the second 7 within
    // the new part itself.
    const auto joined = appendMirtSearchPage(shown, page(9, 4).messages + page(7, 1).messages);
    EXPECT_EQ(searchIds(joined), (QStringList{u"10"_s, u"9"_s, u"8"_s, u"7"_s, u"6"_s}));
}

TEST_F(SearchController, WaitsForTypingToPauseAndShowsTheFirstPage) {
    make();
    QList<bool> pages;
    controller->onPage = [&pages](bool first) { pages.append(first); };
    controller->input(u"  a"_s);
    clock.advance(200);
    // Typing again at 200 ms restarts the 300 ms wait, so the request comes 300 ms after this line
    // and not 100 ms.
    controller->input(u"  ab  "_s);
    clock.advance(299);
    EXPECT_TRUE(search->calls.isEmpty());
    clock.advance(1);
    ASSERT_EQ(search->calls.size(), 1);
    EXPECT_EQ(search->calls[0].query, u"ab"_s);
    EXPECT_EQ(search->calls[0].before, std::nullopt);
    EXPECT_TRUE(state().loading);
    EXPECT_EQ(state().query, u"ab"_s);
    // Input is compared in its trimmed form, so a leading blank does not make it a different
    // query.
    EXPECT_TRUE(controller->isCurrentFor(u" ab"_s));
    EXPECT_FALSE(controller->isCurrentFor(u"abc"_s));

    answer(0, page(100, 50));
    EXPECT_FALSE(state().loading);
    EXPECT_EQ(state().results.size(), 50);
    EXPECT_TRUE(state().hasMore);
    EXPECT_EQ(state().nextBefore, u"51"_s);
    EXPECT_EQ(pages, (QList<bool>{true}));

    // Typing away and back within the debounce time asks for nothing.
    controller->input(u"abc"_s);
    // Going back to the query already shown also has to drop the wait begun for "abc", or that
    // search would still run.
    controller->input(u"ab"_s);
    clock.advance(1000);
    EXPECT_EQ(search->calls.size(), 1);
}

TEST_F(SearchController, UnusableInputClearsAtOnce) {
    make();
    // Covers both ways of being unusable: one character over the limit, and only blanks. The
    // second round also shows that a cleared query can be searched again.
    for (const QString& text : {QString(51, u'x'), u"   "_s}) {
        showFirstPage(u"ab"_s, page(10, 3));
        ASSERT_EQ(state().results.size(), 3);
        controller->input(u"abc"_s);  // a pending search is cancelled too
        controller->input(text);
        // No time has passed since the input, so clearing does not go through the debounce; the
        // whole state returns to its default.
        EXPECT_EQ(state(), MirtMessageSearchState{});
        const auto calls = search->calls.size();
        clock.advance(1000);
        EXPECT_EQ(search->calls.size(), calls);
    }
}

TEST_F(SearchController, MinimumQueryLength) {
    // The options are the debounce in milliseconds and the shortest usable query. Length is
    // measured after trimming, so " x " has one character and is refused like "a".
    make({300, 2});
    showFirstPage(u"ab"_s, page(10, 1));
    controller->input(u"a"_s);
    EXPECT_EQ(state().query, std::nullopt);
    EXPECT_EQ(controller->normalize(u" x "_s), std::nullopt);
    controller->input(u"xy"_s);
    clock.advance(300);
    EXPECT_EQ(search->calls.last().query, u"xy"_s);
}

TEST_F(SearchController, StaleAnswersAreDropped) {
    make();
    controller->input(u"ab"_s);
    clock.advance(300);
    controller->input(u"abc"_s);
    clock.advance(300);
    ASSERT_EQ(search->calls.size(), 2);
    answer(1, page(5, 1));
    const auto shown = state();
    // The older request fails after the newer one was answered. Neither results nor errors of a
    // request that has been replaced may reach the state.
    search->calls[0].answer.completeError(std::make_exception_ptr(MirtError(u"late"_s)));
    drainEvents();
    EXPECT_EQ(state(), shown);
    EXPECT_EQ(searchIds(state().results), (QStringList{u"5"_s}));

    // A forced retry makes the answer in flight stale as well.
    auto retrying = controller->retry();
    auto again = controller->retry();
    ASSERT_EQ(search->calls.size(), 4);
    answer(2, page(9, 1));
    // Call 2 was replaced by call 3, so its answer must not even end the loading state.
    EXPECT_TRUE(state().loading);
    answer(3, page(8, 1));
    // Both futures have to finish, including the one whose answer was dropped, or a caller
    // awaiting it would hang.
    await(std::move(retrying));
    await(std::move(again));
    EXPECT_EQ(searchIds(state().results), (QStringList{u"8"_s}));
}

TEST_F(SearchController, FirstPageFailures) {
    make();
    // An empty answer means that the search failed, and the controller supplies its own message.
    // An exception, as further down, keeps the message it carries.
    showFirstPage(u"ab"_s, std::nullopt);
    EXPECT_FALSE(state().loading);
    EXPECT_TRUE(state().results.isEmpty());
    EXPECT_EQ(errorText(state().error), u"目前無法搜尋訊息"_s);

    // The query that failed is searched again when typed again.
    showFirstPage(u"ab"_s, page(10, 2));
    EXPECT_EQ(search->calls.size(), 2);
    EXPECT_FALSE(state().error);

    controller->input(u"xy"_s);
    clock.advance(300);
    search->calls.last().answer.completeError(std::make_exception_ptr(MirtError(u"boom"_s)));
    drainEvents();
    EXPECT_EQ(errorText(state().error), u"boom"_s);
    EXPECT_TRUE(state().results.isEmpty());
    EXPECT_FALSE(state().loading);
}

TEST_F(SearchController, LoadsFurtherPages) {
    make();
    QList<bool> pages;
    controller->onPage = [&pages](bool first) { pages.append(first); };
    showFirstPage(u"ab"_s, page(100, 50));

    auto more = controller->loadMore();
    EXPECT_TRUE(state().loadingMore);
    // While a page is on its way, a second request to load more ends at once with no error and
    // asks for nothing.
    auto twice = controller->loadMore();  // one at a time
    ASSERT_EQ(search->calls.size(), 2);
    EXPECT_EQ(search->calls[1].before, u"51"_s);
    EXPECT_EQ(await(std::move(twice)), std::nullopt);
    // A page that only repeats shown results appends nothing but moves the cursor.
    auto repeated = page(99, 49);
    repeated.messages.append(ruleMessage(u"100"_s));
    answer(1, repeated);
    EXPECT_EQ(await(std::move(more)), std::nullopt);
    EXPECT_EQ(state().results.size(), 50);
    EXPECT_EQ(state().nextBefore, u"100"_s);
    EXPECT_TRUE(state().hasMore);

    auto last = controller->loadMore();
    EXPECT_EQ(search->calls[2].before, u"100"_s);
    // 50 down to 41 is 10 messages, less than a full page, so this is the end: 50 + 10 = 60
    // results and no more to load.
    answer(2, page(50, 10));
    EXPECT_EQ(await(std::move(last)), std::nullopt);
    // Looks at the seam between the first page and the new one.
    EXPECT_EQ(searchIds(state().results).mid(48, 3), (QStringList{u"52"_s, u"51"_s, u"50"_s}));
    EXPECT_EQ(state().results.size(), 60);
    EXPECT_FALSE(state().hasMore);
    EXPECT_EQ(state().nextBefore, u"41"_s);
    EXPECT_EQ(pages, (QList<bool>{true, false, false}));
    EXPECT_EQ(await(controller->loadMore()), std::nullopt);  // nothing more to load
    EXPECT_EQ(search->calls.size(), 3);
}

TEST_F(SearchController, FurtherPageFailuresKeepTheResults) {
    make();
    showFirstPage(u"ab"_s, page(100, 50));
    auto more = controller->loadMore();
    answer(1, std::nullopt);
    const auto error = await(std::move(more));
    EXPECT_EQ(errorText(error), u"目前無法搜尋訊息"_s);
    EXPECT_TRUE(state().loadMoreFailed);
    // The failure is reported through the returned future and loadMoreFailed. The error field is
    // left for first-page failures, so the results already shown stay in place.
    EXPECT_FALSE(state().error);
    EXPECT_EQ(state().results.size(), 50);
    // This returns although no answer is given, so a failed load is not repeated by further
    // scrolling; only retryMore() starts it again.
    EXPECT_EQ(await(controller->loadMore()), std::nullopt);  // stays failed until retried

    auto retried = controller->retryMore();
    search->calls.last().answer.completeError(std::make_exception_ptr(MirtError(u"boom"_s)));
    drainEvents();
    EXPECT_EQ(errorText(await(std::move(retried))), u"boom"_s);
    EXPECT_TRUE(state().loadMoreFailed);
    EXPECT_FALSE(state().loadingMore);
}

TEST_F(SearchController, AutomaticLoadsAreBoundedPerQuery) {
    make();
    showFirstPage(u"ab"_s, page(1000, 50));
    int next = 950;
    const auto autoLoad = [&] {
        auto loading = controller->autoLoadMore();
        // When the limit blocks the load, the last call is an earlier one that already has its
        // answer. Completing it again would be wrong, so the lambda only waits for the result.
        if (search->calls.last().answer.isCompleted()) return await(std::move(loading));
        answer(search->calls.size() - 1, page(next, 50));
        next -= 50;
        return await(std::move(loading));
    };
    // Five automatic pages are allowed: 50 from the first page and 5 * 50 more make the 300
    // results checked below. The sixth attempt ends without a request and without an error.
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(autoLoad(), std::nullopt);
        EXPECT_EQ(state().autoPages, i);
    }
    const auto calls = search->calls.size();
    EXPECT_EQ(autoLoad(), std::nullopt);
    EXPECT_EQ(search->calls.size(), calls);
    EXPECT_EQ(state().results.size(), 300);

    const int before = notified;
    controller->resetAutoPages();
    // Resetting the counter does not tell the listeners, although it does change a value in the
    // state.
    EXPECT_EQ(notified, before);  // quietly
    EXPECT_EQ(state().autoPages, 0);
    EXPECT_EQ(autoLoad(), std::nullopt);
    EXPECT_EQ(search->calls.size(), calls + 1);

    // A new query starts counting again.
    showFirstPage(u"xy"_s, page(50, 50));
    EXPECT_EQ(state().autoPages, 0);
}

// Two things are still open when the controller is disposed of: the unanswered request for "ab"
// and the debounce for "abc". Neither may change the state, notify a listener or start a request,
// and later input is ignored.
TEST_F(SearchController, NothingAfterDispose) {
    make();
    controller->input(u"ab"_s);
    clock.advance(300);
    controller->input(u"abc"_s);
    controller->dispose();
    const auto shown = state();
    const int before = notified;
    clock.advance(1000);
    answer(0, page(10, 10));
    EXPECT_EQ(search->calls.size(), 1);
    EXPECT_EQ(state(), shown);
    EXPECT_EQ(notified, before);
    controller->input(u"xy"_s);
    clock.advance(1000);
    EXPECT_EQ(search->calls.size(), 1);
}

TEST_F(SearchController, AnswersAfterDestructionAreIgnored) {
    make();
    showFirstPage(u"ab"_s, page(100, 50));
    auto more = controller->loadMore();
    controller->input(u"xy"_s);
    clock.advance(300);
    // A further page and a new first page are both in flight here. Their coroutines resume only
    // after the controller is destroyed, so they must notice that before touching it, and the
    // future from loadMore() still has to finish.
    controller.reset();
    answer(1, page(50, 50));
    answer(2, page(50, 50));
    EXPECT_EQ(await(std::move(more)), std::nullopt);
}

}  // namespace
