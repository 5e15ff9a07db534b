#pragma once

#include "features/chat/models/mirt_message.h"
#include "features/chat/models/protocol/mirt_chat_results.h"
#include "foundation/async/handle.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/state_notifier.h"

#include <QCoro/QCoroTask>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// One page of search results, without repeated message ids.
struct MirtSearchPage {
    static constexpr qsizetype kPageSize = 50;  // a full page may have a successor

    QList<MirtMessageView> messages;
    bool hasMore = false;

    // The id of the last message: the cursor of the next, older page.
    std::optional<QString> nextBefore() const;

    static MirtSearchPage fromRes(const MirtSearchRes& res);
};

// What the search screens show.
struct MirtMessageSearchState {
    std::optional<QString> query;  // normalised; none when nothing is searched
    QList<MirtMessageView> results;
    bool hasMore = false;
    std::optional<QString> nextBefore;
    bool loading = false;      // a first page is being fetched
    bool loadingMore = false;  // a further page is being fetched
    // The failure of the last first-page attempt: MirtSearchUnavailable or what the search threw.
    std::exception_ptr error;
    bool loadMoreFailed = false;
    int autoPages = 0;  // automatic loads made for the current query, 0 to 5

    bool operator==(const MirtMessageSearchState&) const = default;
};

// Drives message search as the user types: waits for typing to pause, asks for the first page,
// pages further back on request or scrolling, and drops every answer that no longer belongs to
// what the user sees (a generation number changed by every new search and reset). UI thread only.
class MirtMessageSearchController : public StateNotifier<MirtMessageSearchState> {
public:
    // The chat repository's search: a page older than `before` (none: the newest). No answer
    // means that search is unavailable now.
    using SearchFn = std::function<QCoro::Task<std::optional<MirtSearchRes>>(
        QString query, std::optional<QString> before)>;

    static constexpr int kMaxAutoPages = 5;

    struct Options {
        qint64 debounceMs = 300;
        int minQueryRunes = 1;
    };

    // The clock must outlive the controller.
    MirtMessageSearchController(SearchFn search, MirtClock& clock, Options options);
    MirtMessageSearchController(SearchFn search, MirtClock& clock)
        : MirtMessageSearchController(std::move(search), clock, Options{}) {}
    ~MirtMessageSearchController() override;

    qint64 debounceMs() const { return _options.debounceMs; }
    int minQueryRunes() const { return _options.minQueryRunes; }

    // Called after a page was applied: true for the first page of a query, false for a further one.
    std::function<void(bool firstPage)> onPage;

    // The search field's change handler: clears at once on unusable input, else searches after
    // the debounce time unless the query is already shown.
    void input(const QString& text);
    QCoro::Task<void> searchNow(QString text, bool force = false);
    // Fetches the next page. Completes with the failure of that page, or none when it did nothing,
    // the answer was stale or the page was applied; it never throws.
    QCoro::Task<std::optional<std::exception_ptr>> loadMore();
    // loadMore started by scrolling near the end, at most five times per query.
    QCoro::Task<std::optional<std::exception_ptr>> autoLoadMore();
    QCoro::Task<void> retry();
    QCoro::Task<std::optional<std::exception_ptr>> retryMore();
    // Allows five more automatic loads and clears a failed further page, without announcing it.
    void resetAutoPages();

    // Whether the shown query belongs to this text of the search field.
    bool isCurrentFor(QStringView text) const;
    std::optional<QString> normalize(QStringView text) const;

protected:
    void onDispose() override;

private:
    bool isSame(const QString& query) const;
    void reset();
    // Static, because after a co_await the controller may be gone: no member may be called on
    // it before `alive` says it still exists.
    static bool current(const MirtHandle<MirtMessageSearchController>& self, quint64 generation);

    SearchFn _search;
    MirtClock& _clock;
    Options _options;
    MirtTimer _timer;
    quint64 _generation = 0;
    // Ended on destruction, so a request that finishes later does not touch a dead controller.
    MirtHandleSlot<MirtMessageSearchController> _self{this};
};
