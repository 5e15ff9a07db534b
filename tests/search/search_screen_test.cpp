// The message search page offscreen over a scripted search function and a fake clock: the
// field's hints, the prompt, results with the room label or the sender, automatic loads while
// only blocked senders were found, a failed further page, and a tap.
#include "core/widgets/key_finder.h"
#include "core/widgets/lists/keyed_list_view.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/search/search_results_list.h"
#include "features/search/search_screen.h"
#include "features/auth/providers/auth_provider.h"
#include "foundation/errors/mirt_error.h"
#include "routing/app_router.h"
#include "routing/route_pages.h"
#include "session/session_fixture.h"

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollBar>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The arguments of one request, kept so that a test can check them afterwards. Without before it
// is the first page, without roomId a search over all rooms. A further page passes the id of the
// last message received: 9951 after a page numbered 0 to 49.
struct ScriptedSearchCall {
    QString query;
    std::optional<QString> before;
    std::optional<qint64> roomId;
};

// Every call recorded; the answer comes from the test's function (none: unavailable; a thrown
// error: the search failed).
struct ScriptedSearch {
    // Called anew for each request, so an answer may count its calls or look at before to tell the
    // pages apart. A test that expects a search sets it first, since calling an empty
    // std::function throws.
    std::function<std::optional<MirtSearchRes>(const ScriptedSearchCall&)> answer;
    QList<ScriptedSearchCall> calls;
};

// Takes its arguments by value because a coroutine keeps its parameters in its own frame. An
// exception from answer is stored in the task and rethrown to whoever awaits it, which is how a
// test scripts a failed search.
QCoro::Task<std::optional<MirtSearchRes>> scriptedSearchRun(std::shared_ptr<ScriptedSearch> script,
                                                            ScriptedSearchCall call) {
    script->calls.append(call);
    co_return script->answer(call);
}

// Ids fall as n rises: n = 1 gives 9999 and n = 2 gives 9998. Row keys such as searchResult_9998
// end in these ids.
MirtMessageView searchHit(int n, qint64 room, qint64 sender, QString senderName, QString text) {
    MirtMessageView m;
    m.id = QString::number(10'000 - n);
    m.roomId = room;
    m.senderId = sender;
    m.senderName = std::move(senderName);
    m.text = std::move(text);
    return m;
}

// A page of count messages numbered from first, all from sender.
MirtSearchRes searchPage(int first, int count, qint64 sender) {
    MirtSearchRes res;
    // searchPage(0, 50, 5) ends at id 9951 and searchPage(50, 3, 5) holds 9950 to 9948, so
    // consecutive pages join without gap or overlap.
    for (int i = 0; i < count; ++i) res.messages.append(searchHit(first + i, 3, sender, u"P"_s, u"設計稿"_s));
    return res;
}

MirtRoomView searchRoom(qint64 id, QString name) {
    MirtRoomView r;
    r.id = id;
    r.name = std::move(name);
    return r;
}

class SearchScreenTest : public SessionFixture {
protected:
    void SetUp() override {
        extraOverrides.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        // The lambdas hold the shared script, not the fixture, so an answer assigned later in a
        // test is still seen. The outer one fixes the room, the inner one receives query and
        // cursor, and both end up in one ScriptedSearchCall.
        extraOverrides.push_back(searchScreenSearchProvider.overrideWithValue(
            SearchScreenSearch([script = script](std::optional<qint64> roomId) -> MirtMessageSearchController::SearchFn {
                return [script, roomId](QString query, std::optional<QString> before) {
                    return scriptedSearchRun(script, ScriptedSearchCall{std::move(query), std::move(before), roomId});
                };
            })));
        // Rooms 3 and 7 have names. Ids missing here, such as 9 and 42 in the tests below, bring
        // out the fallback texts.
        extraOverrides.push_back(mirtRoomsProvider.overrideWithValue(AsyncValue<QList<MirtRoomView>>::data(
            {searchRoom(3, u"產品設計組"_s), searchRoom(7, u"陳怡君"_s)})));
        SessionFixture::SetUp();
        signedIn();
        window.resize(480, 640);
        window.show();
    }
    void TearDown() override {
        // The screen was given *container, so it goes before the base class tears the session
        // down; left to its parent window it would be destroyed later than that. Deleting null,
        // after a test that reset the pointer, does nothing.
        delete screen;
        SessionFixture::TearDown();
    }
    // Overwrites the pointer without deleting the old screen, so a test that opens a second one
    // deletes the first itself. A tapped result is recorded as room/id, for example 42/9998.
    SearchScreen* open(std::optional<qint64> roomId = std::nullopt) {
        screen = new SearchScreen(
            *container, roomId, [this](qint64 room, const QString& id) { opened << u"%1/%2"_s.arg(room).arg(id); },
            clock, &window);
        screen->resize(window.size());
        screen->show();
        return screen;
    }
    // Moves the fake clock on by 300 ms after typing, when the tests expect the search to start
    // without a Return key. Results still arrive through the event loop, so callers wait for them.
    void search(const QString& text) {
        screen->field()->setText(text);
        clock.advance(300);
    }
    bool shown(const QString& key) { return bool(mirtFindKey(key, &window)); }
    QString labelText(const QString& key) {
        const auto hit = mirtFindKey(key, &window);
        auto* label = hit ? qobject_cast<QLabel*>(hit.widget.data()) : nullptr;
        return label ? label->text() : QString();
    }
    // Reads the model, not the painted rows, so results scrolled out of view count too. The cast
    // is unchecked and relies on the list holding a SearchResultsModel.
    const SearchResultsModel* rows() { return static_cast<const SearchResultsModel*>(screen->list()->model()); }
    QStringList rowKeys() {
        QStringList keys;
        for (const auto& r : rows()->rows()) keys << r.key;
        return keys;
    }
    QString notice() {
        auto* host = MirtSnackBarHost::of(&window);
        return host && host->current() ? host->current()->text() : QString();
    }
    // A failed ASSERT leaves just this helper: the test goes on, with the failure and the visible
    // keys recorded.
    void click(const QString& key) {
        const auto hit = mirtFindKey(key, &window);
        ASSERT_TRUE(hit) << key.toStdString() << " among " << mirtVisibleKeys(&window).join(u' ').toStdString();
        auto* area = qobject_cast<QAbstractScrollArea*>(hit.widget.data());
        // A painted row has no widget of its own, so the hit names the scroll area and measures
        // the centre from there. The click belongs to the viewport, hence the shift: with the
        // viewport at (1, 1), the point (50, 20) becomes (49, 19).
        if (hit.painted && area) {
            QTest::mouseClick(area->viewport(), Qt::LeftButton, {}, hit.center() - area->viewport()->pos());
        } else {
            QTest::mouseClick(hit.widget, Qt::LeftButton, {}, hit.center());
        }
    }

    std::shared_ptr<ScriptedSearch> script = std::make_shared<ScriptedSearch>();
    QWidget window;
    SearchScreen* screen = nullptr;
    QStringList opened;
};

TEST_F(SearchScreenTest, TheHintNamesTheRoomSearched) {
    // Room 3 is in the overridden list and gives its name; room 9 is not, so its hint falls back
    // to a general wording.
    const std::pair<std::optional<qint64>, QString> cases[] = {
        {std::nullopt, u"搜尋所有聊天室的訊息"_s},
        {3, u"搜尋「產品設計組」的訊息"_s},
        {9, u"搜尋此聊天室的訊息"_s},
    };
    for (const auto& [roomId, hint] : cases) {
        open(roomId);
        EXPECT_EQ(screen->field()->placeholderText(), hint);
        delete screen;
        screen = nullptr;
    }
}

TEST_F(SearchScreenTest, BlanksShowThePromptAndAskNothing) {
    script->answer = [](const ScriptedSearchCall&) { return searchPage(0, 1, 5); };
    open();
    EXPECT_EQ(labelText(u"searchPrompt"_s), u"輸入關鍵字搜尋訊息（最多 50 字）"_s);
    // Neither the elapsed wait nor the Return key may turn blanks into a request; the single call
    // counted at the end covers both.
    search(u"   "_s);
    QTest::keyClick(screen->field(), Qt::Key_Return);
    // The same blanks after a real query: the search clears.
    search(u"設計"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"searchResults"_s); }));
    search(u" \u3000 "_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"searchPrompt"_s); }));
    ASSERT_EQ(script->calls.size(), 1);
    EXPECT_EQ(script->calls[0].query, u"設計"_s);
}

TEST_F(SearchScreenTest, ResultsInAllRoomsCarryTheRoomLabelAndInOneRoomTheSender) {
    script->answer = [](const ScriptedSearchCall&) {
        MirtSearchRes res;
        res.messages = {searchHit(1, 3, 5, u"Ben"_s, u"設計稿"_s), searchHit(2, 42, 6, QString(), u"設計"_s)};
        return std::optional(res);
    };
    open();
    search(u"設計"_s);
    ASSERT_TRUE(waitUntil([&] { return rows()->rows().size() == 2; }));
    EXPECT_EQ(script->calls[0].roomId, std::nullopt);
    // Over all rooms the title is the room and the sender goes in front of the snippet. An unknown
    // room shows its number, and a missing name leaves the prefix empty instead of a lone colon.
    EXPECT_EQ(rows()->rows()[0].result->title(), u"產品設計組"_s);
    EXPECT_EQ(rows()->rows()[0].result->senderPrefix(), u"Ben："_s);
    EXPECT_EQ(rows()->rows()[1].result->title(), u"聊天室 #42"_s);
    EXPECT_EQ(rows()->rows()[1].result->senderPrefix(), QString());
    EXPECT_FALSE(rows()->rows()[0].divider);
    EXPECT_TRUE(rows()->rows()[1].divider);
    EXPECT_TRUE(shown(u"searchSnippet_9999"_s));

    click(u"searchResult_9998"_s);
    EXPECT_EQ(opened, QStringList{u"42/9998"_s});

    // Both screens would otherwise sit in the same window, where a key could be found in either.
    delete screen;
    open(3);
    search(u"設計"_s);
    ASSERT_TRUE(waitUntil([&] { return rows()->rows().size() == 2; }));
    EXPECT_EQ(script->calls.last().roomId, 3);
    EXPECT_EQ(rows()->rows()[0].result->title(), u"Ben"_s);
    EXPECT_EQ(rows()->rows()[1].result->title(), u"（未知）"_s);
    EXPECT_EQ(rows()->rows()[1].result->senderPrefix(), QString());
}

TEST_F(SearchScreenTest, NothingFoundSaysSoAndTheSearchActionSearchesAgain) {
    script->answer = [](const ScriptedSearchCall&) { return std::optional(MirtSearchRes{}); };
    open();
    search(u" 季報 "_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"searchEmpty"_s); }));
    EXPECT_EQ(labelText(u"searchEmpty"_s), u"找不到符合「季報」的訊息"_s);
    // Return repeats the search although the text has not changed, again without the blanks typed
    // around the word.
    QTest::keyClick(screen->field(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return script->calls.size() == 2; }));
    EXPECT_EQ(script->calls[1].query, u"季報"_s);
}

// No answer from the search function is the controller's unavailable error, which reads as signed out.
TEST_F(SearchScreenTest, AFailedSearchOffersRetryAndNoSearchFunctionMeansUnavailable) {
    int answers = 0;
    script->answer = [&](const ScriptedSearchCall&) -> std::optional<MirtSearchRes> {
        if (++answers == 1) return std::nullopt;
        return searchPage(0, 1, 5);
    };
    open();
    search(u"設計"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"searchRetry"_s); }));
    EXPECT_EQ(labelText(u"searchError"_s), u"搜尋失敗：尚未登入"_s);
    click(u"searchRetry"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"searchResults"_s); }));
    EXPECT_EQ(script->calls.size(), 2);
}

TEST_F(SearchScreenTest, OnlyBlockedSendersLoadFiveMorePagesThenTheButtonStartsFiveMore) {
    // The block is in place before the search starts, so sender 99 is already hidden when the
    // first page arrives.
    server.on("PUT", u"/api/mirt/blocks/99"_s, [](const TestRequest&) { return TestReply::data(QJsonValue()); });
    await(container->notifier(mirtBlocksProvider)->block(99));
    int page = 0;
    // Each call returns the next 50 ids: 10000 to 9951, then 9950 to 9901 and so on. The pages
    // stay full, so what stops the loading is the limit on automatic pages.
    script->answer = [&](const ScriptedSearchCall&) { return searchPage(50 * page++, 50, 99); };
    open();
    search(u"設計"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"searchLoadMoreRetry"_s); }));
    EXPECT_EQ(script->calls.size(), 1 + 5);
    EXPECT_EQ(screen->controller().state().autoPages, 5);
    // The sixth request continues after the fifth page, numbered 200 to 249, which ends at id
    // 9751. The cursor follows the messages received, though none of them is shown.
    EXPECT_EQ(script->calls.last().before, QString::number(10'000 - 249));

    click(u"searchLoadMoreRetry"_s);
    // Both conditions matter: the button may still be there from before the click, and the twelfth
    // call is recorded before its answer reaches the screen. The click gives one page and a fresh
    // allowance of five.
    ASSERT_TRUE(waitUntil([&] { return script->calls.size() == 1 + 5 + 1 + 5 && shown(u"searchLoadMoreRetry"_s); }));
    drainEvents();
    EXPECT_EQ(script->calls.size(), 12);
    EXPECT_FALSE(shown(u"searchResults"_s));
}

TEST_F(SearchScreenTest, AFailedFurtherPageTellsAndLeavesTheRetryRow) {
    int calls = 0;
    script->answer = [&](const ScriptedSearchCall& call) -> std::optional<MirtSearchRes> {
        ++calls;
        if (!call.before) return searchPage(0, 50, 5);
        if (calls == 2) throw MirtError(u"x"_s);
        return searchPage(50, 3, 5);
    };
    open();
    search(u"設計"_s);
    // The 50 results and the loading row. After the failure the retry row takes that row's place,
    // so the count stays at 51.
    ASSERT_TRUE(waitUntil([&] { return rows()->rows().size() == 51; }));
    EXPECT_EQ(rowKeys().last(), u"searchLoadingMore"_s);
    auto* bar = screen->list()->verticalScrollBar();
    bar->setValue(bar->maximum());
    ASSERT_TRUE(waitUntil([&] { return rowKeys().last() == u"searchLoadMoreRetry"_s; }));
    EXPECT_EQ(notice(), u"載入更多結果失敗：請稍後再試"_s);
    EXPECT_EQ(rows()->rows().size(), 51) << "the results stay";
    // Scrolling does not retry a failed page; the row does.
    bar->setValue(bar->maximum() - 1);
    // setValue() signals nothing when the value stays the same, so the bar first leaves the end
    // and then returns to it.
    bar->setValue(bar->maximum());
    click(u"searchLoadMoreRetry"_s);
    // The 50 old results and 3 new ones. A short page is the last, so no loading row follows and
    // the last key is a result: 10000 - 52 = 9948.
    ASSERT_TRUE(waitUntil([&] { return rows()->rows().size() == 53; }));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(rowKeys().last(), u"searchResult_9948"_s);
}

// The app's router over the test's session.
const Provider<std::shared_ptr<AppRouter>> searchRouteRouter{u"searchRouteRouter"_s, [](Ref ref) {
    return std::make_shared<AppRouter>(ref, ref.read(authProvider));
}};

// "/search?roomId=…" through the app's router: only a whole number names a room; anything else
// searches every room.
TEST_F(SearchScreenTest, TheRouteSearchesOneRoomOnlyForAWholeNumber) {
    script->answer = [](const ScriptedSearchCall&) { return std::optional(MirtSearchRes{}); };
    const auto router = container->read(searchRouteRouter);
    struct Case {
        QString location;
        std::optional<qint64> roomId;
        QString hint;
    };
    // With 3abc and 3.5, a parse that stopped at the first wrong character would search room 3;
    // the whole value has to be a number.
    const Case cases[] = {
        {u"/search"_s, std::nullopt, u"搜尋所有聊天室的訊息"_s},
        {u"/search?roomId=abc"_s, std::nullopt, u"搜尋所有聊天室的訊息"_s},
        {u"/search?roomId=3abc"_s, std::nullopt, u"搜尋所有聊天室的訊息"_s},
        {u"/search?roomId=3.5"_s, std::nullopt, u"搜尋所有聊天室的訊息"_s},
        {u"/search?roomId="_s, std::nullopt, u"搜尋所有聊天室的訊息"_s},
        {u"/search?roomId=3"_s, 3, u"搜尋「產品設計組」的訊息"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location.toStdString());
        router->router().go(c.location);
        const RouterState& state = router->router().current();
        ASSERT_EQ(state.pageId, RoutePage::search) << state.fullLocation.toStdString();
        screen = qobject_cast<SearchScreen*>(buildRoutePage(*container, *router, state));
        ASSERT_TRUE(screen);
        // setParent() hides a widget, so show() has to come after it.
        screen->setParent(&window);
        screen->show();
        EXPECT_EQ(screen->roomId(), c.roomId);
        EXPECT_EQ(screen->field()->placeholderText(), c.hint);
        // Calls pile up over the cases, so each one compares with the count at its own start.
        const auto before = script->calls.size();
        screen->field()->setText(u"設計"_s);
        QTest::keyClick(screen->field(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return script->calls.size() == before + 1; }));
        EXPECT_EQ(script->calls.last().roomId, c.roomId);
        delete screen;
        screen = nullptr;
    }
}

}  // namespace
