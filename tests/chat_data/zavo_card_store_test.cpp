// The project-card store: batching per event-loop pass, chunks of 20 sent together, the 300 s
// cache and the 30 s hold-back on a FakeClock, disposal; and its provider, which exists only for
// a signed-in staff member and fetches through the repository's REST client.
#include "chat_data/repository/chat_repository_rig.h"
#include "chat_session_rig.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_zavo_card_store.h"

using namespace Qt::StringLiterals;

namespace {

// A reference by numeric id leaves the text number empty; the hiv reference further down does the
// reverse and gets the key "hiv:no:H-7".
MirtZavoCardRef ani(qint64 id) { return MirtZavoCardRef{MirtZavoRefType::ani, id, std::nullopt}; }

// The key is taken from ani(id), not left to the caller, because the tests look a card up by its
// reference's key; a card under another key would not be found by peek.
MirtZavoCard card(qint64 id, const QString& label) {
    MirtZavoCard c;
    c.type = MirtZavoRefType::ani;
    c.id = id;
    c.no = QString::number(id);
    c.label = label;
    c.key = ani(id).key();
    return c;
}

// A fetch whose calls the test answers one by one.
struct ScriptedFetch {
    // The completer is kept beside the references it was asked for. Its copies share one future,
    // so completing this copy settles the future that was handed to the store.
    struct Call {
        QList<MirtZavoCardRef> refs;
        Completer<MirtZavoCardsResult> answer;
    };
    QList<Call> calls;

    // The returned function holds a pointer to this object, so the object must stay in place for
    // as long as a store may still fetch. Several stores can share one script, and their calls
    // then land in one list in the order they were sent.
    MirtZavoCardStore::FetchCards fn() {
        return [this](QList<MirtZavoCardRef> refs) {
            Completer<MirtZavoCardsResult> answer;
            calls.append({std::move(refs), answer});
            return answer.future();
        };
    }
    // Draining the events after completing lets the store take the answer in before the test reads
    // it. With unavailable set, the fetch itself succeeds but its result says that the cards could
    // not be had.
    void answer(qsizetype i, QList<MirtZavoCard> cards, bool unavailable = false) {
        calls[i].answer.complete(MirtZavoCardsResult{std::move(cards), unavailable});
        drainEvents();
    }
    // Unlike an unavailable answer, this ends the future with an error, so the store has to handle
    // a second path to the same hold-back.
    void fail(qsizetype i) {
        calls[i].answer.completeError(std::make_exception_ptr(MirtError(u"down"_s)));
        drainEvents();
    }
};

class ZavoCardStoreTest : public ::testing::Test {
protected:
    ZavoCardStoreTest() {
        // The members are initialised before this body runs, so the store already exists here.
        changes = store->listen([this] { ++notified; });
    }
    // Ends every fetch left open, so that no waiting step outlives the test.
    ~ZavoCardStoreTest() override {
        // Disposing comes first, so that the errors below reach a store that no longer acts on
        // them.
        store->dispose();
        for (auto& call : fetch.calls) call.answer.completeError(std::make_exception_ptr(MirtError(u"ended"_s)));
        drainEvents();
    }

    // Loads refs and lets the pass end, so that a due batch is sent.
    void loadPass(const QList<MirtZavoCardRef>& refs) {
        store->load(refs);
        drainEvents();
    }

    FakeClock clock;
    ScriptedFetch fetch;
    // The clock and the script must be declared above the store: its initialiser uses both, and
    // members are destroyed in reverse order, so they also outlive it.
    std::shared_ptr<MirtZavoCardStore> store = std::make_shared<MirtZavoCardStore>(fetch.fn(), clock);
    Subscription changes;
    int notified = 0;
};

TEST_F(ZavoCardStoreTest, OnePassIsOneBatchInChunksOfTwentySentTogether) {
    QList<MirtZavoCardRef> first, second;
    for (int i = 1; i <= 20; ++i) first.append(ani(i));
    // The two loads hold 45 distinct ani ids. The repeated id 3 and the reimbr reference add
    // nothing and the hiv one adds one, so 46 references go out as 20, 20 and 6.
    for (int i = 21; i <= 45; ++i) second.append(ani(i));
    second.append(ani(3));  // a second bubble with the same reference
    second.append(MirtZavoCardRef{MirtZavoRefType::reimbr, 9, std::nullopt});  // not searchable
    second.append(MirtZavoCardRef{MirtZavoRefType::hiv, std::nullopt, u"H-7"_s});
    store->load(first);
    store->load(second);
    EXPECT_TRUE(fetch.calls.isEmpty());  // nothing before the pass ends
    drainEvents();

    ASSERT_EQ(fetch.calls.size(), 3);  // all sent before any answered
    EXPECT_EQ(fetch.calls[0].refs.size(), 20);
    EXPECT_EQ(fetch.calls[1].refs.size(), 20);
    EXPECT_EQ(fetch.calls[2].refs.size(), 6);
    EXPECT_EQ(fetch.calls[0].refs.first(), ani(1));
    EXPECT_EQ(fetch.calls[2].refs.last().key(), u"hiv:no:H-7"_s);

    loadPass(first);  // running: not asked again
    EXPECT_EQ(fetch.calls.size(), 3);
    // The chunks are answered out of order, and this one without a card. It still counts as taken
    // in, which is why two notifications are expected below.
    fetch.answer(2, {});
    fetch.answer(0, {card(1, u"one"_s)});
    EXPECT_EQ(notified, 2);  // once per chunk taken in
    EXPECT_EQ(store->peek(ani(1).key())->label, u"one"_s);
}

TEST_F(ZavoCardStoreTest, AnswersStayFreshForThreeHundredSecondsWithOrWithoutACard) {
    loadPass({ani(1), ani(2)});
    fetch.answer(0, {card(1, u"old"_s)});
    EXPECT_EQ(store->peek(ani(1).key())->label, u"old"_s);
    EXPECT_FALSE(store->peek(ani(2).key()));  // the server had no card for it

    // The clock stood still between the load and the answer, so the answer is now 299 s old. Both
    // ids are still fresh, including id 2, for which there is no card; the next step makes it 301
    // s and both are asked for again.
    clock.advance(299'000);
    loadPass({ani(1), ani(2)});
    EXPECT_EQ(fetch.calls.size(), 1);
    clock.advance(2'000);
    loadPass({ani(1), ani(2)});
    ASSERT_EQ(fetch.calls.size(), 2);
    EXPECT_EQ(store->peek(ani(1).key())->label, u"old"_s);  // readable until the answer
    fetch.answer(1, {card(1, u"new"_s), card(2, u"two"_s)});
    EXPECT_EQ(store->peek(ani(1).key())->label, u"new"_s);
    EXPECT_EQ(store->peek(ani(2).key())->label, u"two"_s);
}

TEST_F(ZavoCardStoreTest, AFailedOrUnavailableFetchHoldsItsReferencesBackForThirtySeconds) {
    struct Case {
        const char* what;
        std::function<void(ScriptedFetch&, qsizetype)> end;
    };
    const Case cases[] = {
        {"the fetch fails", [](ScriptedFetch& f, qsizetype i) { f.fail(i); }},
        {"the project system is unavailable",
         [](ScriptedFetch& f, qsizetype i) { f.answer(i, {card(5, u"ignored"_s)}, true); }},
    };
    // Each case takes an id of its own, because the card that ends the previous case is still
    // fresh in the shared store.
    qint64 id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++id;
        // The number of calls so far is also the index of the next one: the first case uses calls
        // 0 and 1, the second calls 2 and 3.
        const auto before = fetch.calls.size();
        loadPass({ani(id)});
        ASSERT_EQ(fetch.calls.size(), before + 1);
        c.end(fetch, before);
        EXPECT_EQ(notified, 0);
        EXPECT_FALSE(store->peek(ani(id).key()));
        // The limit is inclusive: at exactly 30 s the reference is still held back, and at 31 s it
        // is asked for again.
        clock.advance(30'000);
        loadPass({ani(id)});
        EXPECT_EQ(fetch.calls.size(), before + 1);
        clock.advance(1'000);
        loadPass({ani(id)});
        ASSERT_EQ(fetch.calls.size(), before + 2);
        fetch.answer(before + 1, {card(id, u"back"_s)});
        EXPECT_EQ(store->peek(ani(id).key())->label, u"back"_s);
        // The successful answer has notified the listener, and the next case expects a count of
        // zero after its failure.
        notified = 0;
    }
}

TEST_F(ZavoCardStoreTest, NothingChangesAfterDispose) {
    store->load({ani(1)});
    store->dispose();

    // Both stores write to the same script, so a batch sent by the disposed store would show up as
    // the first call, with id 1.
    auto other = std::make_shared<MirtZavoCardStore>(fetch.fn(), clock);
    int heard = 0;
    auto sub = other->listen([&] { ++heard; });
    other->load({ani(2)});
    // The other store's batch, scheduled after the disposed one's, is the only one sent.
    ASSERT_TRUE(waitUntil([&] { return !fetch.calls.isEmpty(); }));
    ASSERT_EQ(fetch.calls.size(), 1);
    EXPECT_EQ(fetch.calls[0].refs.first().key(), ani(2).key()) << "the scheduled batch was dropped";
    // Here the fetch is already under way when the store is disposed. Its late answer must neither
    // be stored nor reach the listener.
    other->dispose();
    fetch.answer(0, {card(2, u"late"_s)});
    EXPECT_FALSE(other->peek(ani(2).key()));
    EXPECT_EQ(heard, 0);
    // Loading into a disposed store must schedule nothing; otherwise id 3 would be asked for
    // before id 4 below.
    other->load({ani(3)});
    // A live store's batch, scheduled after that load, comes alone.
    auto live = std::make_shared<MirtZavoCardStore>(fetch.fn(), clock);
    live->load({ani(4)});
    ASSERT_TRUE(waitUntil([&] { return fetch.calls.size() > 1; }));
    ASSERT_EQ(fetch.calls.size(), 2);
    EXPECT_EQ(fetch.calls[1].refs.first().key(), ani(4).key());
    live->dispose();
}

TEST(ZavoCardStoreProviderTest, OnlyASignedInStaffMemberGetsAStoreThatFetchesThroughTheRepository) {
    chat_repo_test::RepoRig repo;
    repo.http.on("POST", u"/api/mirt/zavo/cards"_s, [](const TestRequest&) {
        return TestReply::data(QJsonObject{
            {u"cards"_s, QJsonArray{QJsonObject{{u"type"_s, u"ani"_s}, {u"id"_s, 7},
                                                {u"no"_s, u"7"_s}, {u"label"_s, u"Mochi"_s}}}}});
    });
    struct Case {
        const char* what;
        std::optional<QString> token;
        bool store;
    };
    const Case cases[] = {
        {"signed out", std::nullopt, false},
        {"a guest", u"tok-guest"_s, false},
        {"staff", u"tok-staff"_s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new session rig for each case keeps the sign-ins apart, while the HTTP fake is shared,
        // so its request count runs across all three cases.
        chat_state_test::ChatStateRig state(repo.http, repo.clock,
                                            {mirtChatRepositoryProvider.overrideWithValue(repo.repo)});
        state.serve(u"tok-staff"_s, 1);
        state.serve(u"tok-guest"_s, 3, false);
        state.start(c.token);
        const auto store = state.container->read(mirtZavoCardStoreProvider);
        EXPECT_EQ(store != nullptr, c.store);
        EXPECT_EQ(state.container->read(mirtZavoEnabledProvider), c.store);
        // The signed-out and guest cases end here; only the staff case goes on to load a card.
        if (!store) continue;
        int heard = 0;
        auto sub = store->listen([&] { ++heard; });
        store->load({ani(7)});
        ASSERT_TRUE(waitUntil([&] { return heard == 1; }));
        EXPECT_EQ(store->peek(ani(7).key())->label, u"Mochi"_s);
        const auto asked = repo.http.requestsTo(u"/api/mirt/zavo/cards"_s);
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked[0].json()[u"refs"_s].toArray().first().toObject().value(u"id"_s).toInt(), 7);
    }
    // Counted over all cases, this also shows that the two without a store sent no request.
    EXPECT_EQ(repo.http.requestsTo(u"/api/mirt/zavo/cards"_s).size(), 1);
}

}  // namespace
