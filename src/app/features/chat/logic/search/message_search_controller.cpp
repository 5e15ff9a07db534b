/*
 * Turns typed text into search requests and merges their answers into one observable state. Typing
 * goes through input and a debounce timer to searchNow, which fetches the first page; loadMore
 * then continues from the cursor that page left. Both wait on a helper that turns exceptions into
 * values, then check the handle and the generation before they touch the controller again. State
 * is read afresh after each wait, because it may have changed meanwhile.
 */
#include "features/chat/logic/search/message_search_controller.h"

#include "features/chat/logic/search/chat_search.h"
#include "foundation/async/spawn.h"
#include "foundation/text/text.h"

#include <QtCore/QSet>

using namespace Qt::StringLiterals;

namespace {

// Both members stay empty when the search function completes without an answer; callers then
// report MirtSearchUnavailable.
struct SearchOutcome {
    std::optional<MirtSearchRes> answer;
    std::exception_ptr failure;
};

// Asks the search function; what it throws, at once or later, becomes the outcome's failure.
QCoro::Task<SearchOutcome> ask(MirtMessageSearchController::SearchFn search, QString query,
                               std::optional<QString> before) {
    SearchOutcome out;
    try {
        auto request = search(std::move(query), std::move(before));
        out.answer = co_await std::move(request);
    } catch (...) {
        out.failure = std::current_exception();
    }
    co_return out;
}

}  // namespace

// Relies on the page running from newest to oldest, as the last entry serves as the cursor.
std::optional<QString> MirtSearchPage::nextBefore() const {
    if (messages.isEmpty()) return std::nullopt;
    return messages.last().id;
}

MirtSearchPage MirtSearchPage::fromRes(const MirtSearchRes& res) {
    MirtSearchPage page;
    QSet<QString> seen;
    for (const auto& m : res.messages) {
        if (seen.contains(m.id)) continue;
        seen.insert(m.id);
        page.messages.append(m);
    }
    // Fullness is judged by the raw answer: 50 messages with one repeat leave 49 here, yet a
    // further page is still expected. An empty page never promises more, since it has no cursor.
    page.hasMore = !page.messages.isEmpty() && res.messages.size() >= kPageSize;
    return page;
}

MirtMessageSearchController::MirtMessageSearchController(SearchFn search, MirtClock& clock,
                                                         Options options)
    : StateNotifier(MirtMessageSearchState{}),
      _search(std::move(search)),
      _clock(clock),
      _options(options) {}

// Ending the handle first makes requests still in flight fail the check in `current`; the timer is
// cancelled because its callback captures `this`.
MirtMessageSearchController::~MirtMessageSearchController() {
    _self.end();
    _timer.cancel();
}

void MirtMessageSearchController::onDispose() { _timer.cancel(); }

std::optional<QString> MirtMessageSearchController::normalize(QStringView text) const {
    auto q = normalizeMirtSearchQuery(text);
    if (!q || mirtCodePointCount(*q) < _options.minQueryRunes) return std::nullopt;
    return q;
}

bool MirtMessageSearchController::isCurrentFor(QStringView text) const {
    // The first test matters: without it, no query and unusable text would compare equal as two
    // empty optionals.
    return state().query && state().query == normalize(text);
}

bool MirtMessageSearchController::isSame(const QString& query) const {
    // True while the first page is still loading as well, so the same query is not asked twice.
    // After an error it is false, and entering the query again starts a new attempt.
    return state().query == query && !state().error;
}

bool MirtMessageSearchController::current(const MirtHandle<MirtMessageSearchController>& self,
                                          quint64 generation) {
    // The order counts: the handle must be tested before anything is called through it.
    return self && self.get()->mounted() && self.get()->_generation == generation;
}

void MirtMessageSearchController::reset() {
    _timer.cancel();
    // Outdates requests in flight, whose answers would otherwise fill the cleared state.
    ++_generation;
    setState(MirtMessageSearchState{});
}

void MirtMessageSearchController::input(const QString& text) {
    _timer.cancel();
    if (!mounted()) return;
    const auto q = normalize(text);
    if (!q) {
        reset();
        return;
    }
    // The timer is already cancelled here, so going from "ab" to "abc" and back within the pause
    // leaves the results of "ab" and sends nothing.
    if (isSame(*q)) return;
    _timer = _clock.timer(_options.debounceMs, [this, query = *q] {
        mirtSpawn(searchNow(query), u"message search"_s);
    });
}

QCoro::Task<void> MirtMessageSearchController::searchNow(QString text, bool force) {
    _timer.cancel();
    if (!mounted()) co_return;
    const auto q = normalize(text);
    if (!q) {
        reset();
        co_return;
    }
    if (!force && isSame(*q)) co_return;
    // Outdates earlier first pages and further pages alike. It comes after the early returns, so a
    // call that does nothing does not discard a running request.
    const quint64 generation = ++_generation;
    // The old results stay in the state until the answer arrives; `loading` keeps loadMore from
    // using their cursor with the new query.
    auto loading = state();
    loading.query = q;
    loading.loading = true;
    loading.loadingMore = false;
    loading.loadMoreFailed = false;
    loading.autoPages = 0;
    loading.error = nullptr;
    setState(std::move(loading));

    // Taken before the wait, while the controller is known to exist. `ask` receives its own copy
    // of the search function, so the request does not depend on the controller either.
    const auto self = _self.handle();
    auto asking = ask(_search, *q, std::nullopt);
    const SearchOutcome outcome = co_await std::move(asking);
    const auto& [answer, failure] = outcome;
    // An answer to a query that is no longer shown (or to a controller that is gone) is dropped.
    if (!current(self, generation)) co_return;

    auto next = state();
    next.loading = false;
    if (failure || !answer) {
        // Unlike a failed further page, a failed first page empties the list, as the old results
        // belong to another query or attempt.
        next.results = {};
        next.hasMore = false;
        next.nextBefore = std::nullopt;
        next.error = failure ? failure : std::make_exception_ptr(MirtSearchUnavailable());
        setState(std::move(next));
        co_return;
    }
    auto page = MirtSearchPage::fromRes(*answer);
    next.nextBefore = page.nextBefore();
    next.results = std::move(page.messages);
    next.hasMore = page.hasMore;
    setState(std::move(next));
    if (onPage) onPage(true);
}

QCoro::Task<std::optional<std::exception_ptr>> MirtMessageSearchController::loadMore() {
    const auto& s = state();
    // A failed page blocks further loads until retryMore, resetAutoPages or a new search clears
    // the flag, so scrolling does not repeat the failure.
    if (!mounted() || !s.query || !s.nextBefore || !s.hasMore || s.loading || s.loadingMore ||
        s.loadMoreFailed) {
        co_return std::nullopt;
    }
    // The generation is read, not raised: this page belongs to the running search, and
    // `loadingMore` already keeps two further pages apart.
    const quint64 generation = _generation;
    const QString query = *s.query;
    const QString before = *s.nextBefore;
    auto loading = s;
    loading.loadingMore = true;
    loading.loadMoreFailed = false;
    setState(std::move(loading));

    const auto self = _self.handle();
    auto asking = ask(_search, query, before);
    const SearchOutcome outcome = co_await std::move(asking);
    const auto& [answer, failure] = outcome;
    if (!current(self, generation)) co_return std::nullopt;

    auto next = state();
    next.loadingMore = false;
    if (failure || !answer) {
        // A failed further page keeps what is shown; the caller offers to try again.
        next.loadMoreFailed = true;
        setState(std::move(next));
        // Wrapped explicitly: a bare exception_ptr handed to co_return would fail the task.
        co_return std::optional<std::exception_ptr>(
            failure ? failure : std::make_exception_ptr(MirtSearchUnavailable()));
    }
    auto page = MirtSearchPage::fromRes(*answer);
    next.results = appendMirtSearchPage(next.results, page.messages);
    next.hasMore = page.hasMore;
    // An empty page has no cursor, so the old one stays; hasMore is then false and paging ends.
    if (auto cursor = page.nextBefore()) next.nextBefore = std::move(cursor);
    setState(std::move(next));
    if (onPage) onPage(false);
    co_return std::nullopt;
}

QCoro::Task<std::optional<std::exception_ptr>> MirtMessageSearchController::autoLoadMore() {
    const auto& s = state();
    if (!mounted() || !s.hasMore || s.loading || s.loadingMore || s.loadMoreFailed ||
        s.autoPages >= kMaxAutoPages) {
        co_return std::nullopt;
    }
    auto counted = s;
    // Counted before the request, so failed attempts use up the allowance too.
    ++counted.autoPages;
    setState(std::move(counted));
    auto loading = loadMore();
    co_return co_await std::move(loading);
}

QCoro::Task<void> MirtMessageSearchController::retry() {
    if (!state().query) co_return;
    // Forced, because the query is unchanged and isSame would skip it whenever no error is
    // recorded.
    auto search = searchNow(*state().query, true);
    co_await std::move(search);
}

QCoro::Task<std::optional<std::exception_ptr>> MirtMessageSearchController::retryMore() {
    // Must come first, since loadMore returns at once while loadMoreFailed is set.
    resetAutoPages();
    auto loading = loadMore();
    co_return co_await std::move(loading);
}

void MirtMessageSearchController::resetAutoPages() {
    auto next = state();
    next.autoPages = 0;
    next.loadMoreFailed = false;
    replaceStateQuietly(std::move(next));
}
