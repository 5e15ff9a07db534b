/*
 * Checks the states that future, stream and notifier providers pass through as their work
 * finishes, fails or is restarted. In the history tests, `record` listens to a provider and
 * `describe` turns each state into text, so one list comparison checks both content and order.
 * Futures sleep on a FakeClock, so a result arrives when a test advances the clock, not after real
 * time. Rebuilds come from setting a source provider or invalidating a dependency. Auto-disposal
 * needs a later event turn, which is why those tests call `drainEvents` before asking whether an
 * element still exists.
 */
#include "state_test_helpers.h"
#include "support/await.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace state_test;

namespace {

// "loading", "loading 3" (keeping 3), "data 3", "error boom", "error boom 3".
template <class T>
QString describe(const AsyncValue<T>& v) {
    // Loading is tested before the error, so a state that is reloading reads as "loading" whatever
    // else it still holds.
    QString text = v.isLoading() ? u"loading"_s
                   : v.hasError() ? u"error "_s + mirtDescribeError(v.error())
                                  : u"data"_s;
    // The kept value is added whichever label was chosen: an error arriving after data 2 becomes
    // "error lost 2", and a first load without data stays plain "loading".
    if (auto data = v.valueOrNull()) text += u' ' + mirtDebugText(*data);
    return text;
}

// Every state a provider goes through, starting with the current one.
template <class P>
Subscription record(ProviderContainer& c, const P& provider, QStringList& states) {
    // The callback holds `states` by reference, so the list must outlive the subscription. The
    // final `true` asks for the current state at once, which puts the initial "loading" into the
    // list.
    return c.listen(
        provider, [&states](const auto&, const auto& next) { states << describe(next); }, true);
}

TEST(FutureProviders, LoadThenData) {
    FakeClock clock;
    FutureProvider<int> answer(u"answer"_s, [&](Ref) -> QCoro::Task<int> {
        co_await clock.sleep(10);
        co_return 42;
    });
    ProviderContainer c;
    QStringList states;
    auto sub = record(c, answer, states);
    auto result = c.future(answer);
    EXPECT_EQ(states, QStringList{u"loading"_s});
    clock.advance(10);
    // No `drainEvents` is needed here: when `advance` returns, the build has finished and the
    // listener has heard the result.
    EXPECT_EQ(states, (QStringList{u"loading"_s, u"data 42"_s}));
    EXPECT_EQ(await(std::move(result)), 42);
    EXPECT_EQ(await(c.future(answer)), 42) << "a finished build answers at once";
}

TEST(FutureProviders, AReloadShowsThePreviousDataUntilItsResult) {
    FakeClock clock;
    SourceProvider<int> query(u"query"_s, startingAt(1));
    FutureProvider<int> result(u"result"_s, [&](Ref ref) -> QCoro::Task<int> {
        // The value is copied into the coroutine before it suspends, so a build finishes with the
        // query it started with.
        const int q = ref.watch(query);
        co_await clock.sleep(10);
        if (q < 0) throw MirtError(u"bad query"_s);
        co_return q * 10;
    });
    ProviderContainer c;
    QStringList states;
    auto sub = record(c, result, states);
    auto q = c.notifier(query);
    clock.advance(10);
    q->set(2);
    clock.advance(10);
    q->set(-1);
    clock.advance(10);
    q->set(3);
    // The build for -1 failed, but 20 from the build before it is still carried, so loading after
    // an error also counts as refreshing.
    EXPECT_TRUE(c.read(result).isRefreshing());
    clock.advance(10);
    EXPECT_EQ(states, (QStringList{u"loading"_s, u"data 10"_s, u"loading 10"_s, u"data 20"_s,
                                   u"loading 20"_s, u"error bad query 20"_s, u"loading 20"_s,
                                   u"data 30"_s}));
}

TEST(FutureProviders, TheResultOfASupersededBuildIsDropped) {
    FakeClock clock;
    SourceProvider<int> query(u"query"_s, startingAt(1));
    FutureProvider<int> search(u"search"_s, [&](Ref ref) -> QCoro::Task<int> {
        const int q = ref.watch(query);
        // The first build would end at 100. The second starts at 5 and ends at 15, so the older
        // result comes due last and would overwrite 2 with 1 if it were not dropped.
        co_await clock.sleep(q == 1 ? 100 : 10);
        co_return q;
    });
    ProviderContainer c;
    QStringList states;
    auto sub = record(c, search, states);
    auto askedDuringFirstBuild = c.future(search);
    clock.advance(5);
    c.notifier(query)->set(2);
    clock.advance(10);
    clock.advance(100);
    // One "loading" entry covers both builds: the second starts while the first has no data yet,
    // so the visible state does not change.
    EXPECT_EQ(states, (QStringList{u"loading"_s, u"data 2"_s}));
    EXPECT_EQ(describe(c.read(search)), u"data 2"_s);
    EXPECT_EQ(await(std::move(askedDuringFirstBuild)), 2) << "a waiter gets the newest result";
}

TEST(FutureProviders, AwaitingAnotherFutureFollowsItsRebuilds) {
    FakeClock clock;
    int issued = 0;
    FutureProvider<int> token(u"token"_s, [&](Ref) -> QCoro::Task<int> {
        // Numbering the builds lets the result show which one it came from.
        const int mine = ++issued;
        co_await clock.sleep(10);
        co_return mine;
    });
    int profileBuilds = 0;
    FutureProvider<QString> profile(u"profile"_s, [&](Ref ref) -> QCoro::Task<QString> {
        ++profileBuilds;
        // Besides waiting for the value, `ref.future` makes profile depend on token, so
        // invalidating token also restarts profile.
        const int t = co_await ref.future(token);
        co_return u"token%1"_s.arg(t);
    });
    ProviderContainer c;
    QStringList states;
    auto sub = record(c, profile, states);
    clock.advance(10);
    c.invalidate(token);
    clock.advance(10);
    EXPECT_EQ(states, (QStringList{u"loading"_s, u"data token1"_s, u"loading token1"_s,
                                   u"data token2"_s}));
    EXPECT_EQ(profileBuilds, 2) << "a new build of token restarts profile; its result does not";
}

TEST(FutureProviders, AnAwaitedAutoDisposeFutureLivesUntilItsResult) {
    FakeClock clock;
    FutureProvider<int> once(
        u"once"_s,
        [&](Ref) -> QCoro::Task<int> {
            co_await clock.sleep(10);
            co_return 7;
        },
        ProviderLifetime::autoDispose);
    ProviderContainer c;
    auto result = c.future(once);
    // This gives auto-disposal its chance to run. The element must survive it without a listener,
    // because a caller still waits for its future.
    drainEvents();
    EXPECT_TRUE(c.exists(once));
    clock.advance(10);
    EXPECT_EQ(await(std::move(result)), 7);
    drainEvents();
    EXPECT_FALSE(c.exists(once));

    // The earlier element is gone, so this starts a new build, which is still sleeping when the
    // container is disposed. The waiter must then get an error instead of waiting forever.
    auto orphaned = c.future(once);
    c.dispose();
    EXPECT_THROW(await(std::move(orphaned)), MirtDisposedError);
    clock.advance(10);  // the disposed build still ends; its result goes nowhere
}

TEST(FutureProviders, OverriddenWithAFixedValue) {
    // Without a co_ keyword this is an ordinary function that throws when called, so reading "data
    // 5" below shows that the override kept it from running.
    FutureProvider<int> remote(u"remote"_s, [](Ref) -> QCoro::Task<int> {
        throw MirtError(u"no network in tests"_s);
    });
    const auto failure = std::make_exception_ptr(MirtError(u"offline"_s));
    FutureProvider<int> other(u"other"_s, [](Ref) -> QCoro::Task<int> { co_return 0; });
    ProviderContainer c({remote.overrideWithValue(AsyncValue<int>::data(5)),
                         other.overrideWithValue(AsyncValue<int>::error(failure))});
    EXPECT_EQ(describe(c.read(remote)), u"data 5"_s);
    EXPECT_EQ(await(c.future(remote)), 5);
    EXPECT_THROW(await(c.future(other)), MirtError);
}

TEST(StreamProviders, FollowTheStreamAndLeaveItWithTheBuild) {
    StreamController<int> first;
    StreamController<int> second;
    SourceProvider<bool> useSecond(u"useSecond"_s, startingAt(false));
    StreamProvider<int> numbers(
        u"numbers"_s,
        [&](Ref ref) { return ref.watch(useSecond) ? second.stream() : first.stream(); },
        ProviderLifetime::autoDispose);
    ProviderContainer c;
    QStringList states;
    auto sub = record(c, numbers, states);
    first.add(1);
    first.add(2);
    first.addError(std::make_exception_ptr(MirtError(u"lost"_s)));
    first.add(3);
    c.notifier(useSecond)->set(true);
    EXPECT_FALSE(first.hasListeners()) << "a rebuild ends the old subscription";
    // Nobody listens to `first` any more, so 4 must be missing from the list below.
    first.add(4);
    second.add(9);
    EXPECT_EQ(states, (QStringList{u"loading"_s, u"data 1"_s, u"data 2"_s, u"error lost 2"_s,
                                   u"data 3"_s, u"loading 3"_s, u"data 9"_s}));

    sub.cancel();
    drainEvents();
    EXPECT_FALSE(c.exists(numbers));
    EXPECT_FALSE(second.hasListeners()) << "disposal ends the subscription";
}

TEST(StreamProviders, AValueGivenOnListenIsTheFirstState) {
    ValueStream<int> current(5);
    StreamProvider<int> live(u"live"_s, [&](Ref) { return current.stream(); });
    ProviderContainer c;
    // The stream hands over 5 while the build subscribes, so even the first read skips "loading".
    EXPECT_EQ(describe(c.read(live)), u"data 5"_s);
    current.set(6);
    EXPECT_EQ(describe(c.read(live)), u"data 6"_s);
}

// Counts up from 0 by a step fixed at construction, so a different step needs a new notifier
// rather than a change to the old one.
class Stepper final : public StateNotifier<int> {
public:
    explicit Stepper(int step) : StateNotifier(0), _step(step) {}
    void bump() { setState(state() + _step); }

private:
    int _step;
};

TEST(NotifierProviders, StateReachesDependentsAndARebuildReplacesTheNotifier) {
    SourceProvider<int> step(u"step"_s, startingAt(1));
    NotifierProvider<Stepper> counter(u"counter"_s, [&](Ref ref) {
        return std::make_shared<Stepper>(ref.watch(step));
    });
    Provider<QString> label(u"label"_s, [&](Ref ref) { return u"count %1"_s.arg(ref.watch(counter)); });
    ProviderContainer c;
    QStringList labels;
    auto sub = c.listen(label, [&](const auto&, const QString& next) { labels << next; });

    // This shared pointer keeps the replaced notifier alive, so it can still be examined and
    // bumped after the container has let go of it.
    auto original = c.notifier(counter);
    EXPECT_EQ(original, c.notifier(counter));
    original->bump();
    original->bump();
    EXPECT_EQ(c.read(counter), 2);

    c.notifier(step)->set(5);
    EXPECT_FALSE(original->mounted()) << "a rebuild disposes the notifier it replaces";
    auto replacement = c.notifier(counter);
    EXPECT_NE(replacement, original);
    original->bump();
    EXPECT_EQ(original->state(), 2) << "a disposed notifier publishes nothing";
    replacement->bump();

    // Two bumps give 1 and 2, the rebuild starts a new Stepper at 0, and its bump by 5 gives 5.
    // The first "count 0" is absent because the listener did not ask for the current value.
    EXPECT_EQ(labels, (QStringList{u"count 1"_s, u"count 2"_s, u"count 0"_s, u"count 5"_s}));
    c.dispose();
    EXPECT_FALSE(replacement->mounted());
}

}  // namespace
