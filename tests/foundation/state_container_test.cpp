/*
 * Checks the provider graph inside a ProviderContainer: when providers rebuild, what listeners
 * hear, how failures travel, and when elements are disposed. A typical test builds providers from
 * a settable source, changes it through its notifier, then compares build counters and recorded
 * values with what the change should have caused. Whether a provider is listened to matters
 * throughout: a listened one rebuilds within the change, an unlistened one at its next read.
 * Auto-disposal happens in a later event turn, so tests call `drainEvents` to let it run.
 * Factories capture counters and lists by reference, so those are declared before the providers
 * that use them.
 */
#include "state_test_helpers.h"
#include "support/await.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace state_test;

namespace {

// Has two independent fields, so a test can change one and leave the other alone. Equality
// compares both, so {0, 1} and {0, 2} are different states although `a` is the same.
struct Pair {
    int a = 0;
    int b = 0;
    bool operator==(const Pair&) const = default;
};

// Generic parameters let this fit a provider of any value type. It serves where a test needs a
// provider to be listened to but has no interest in the values.
const auto ignore = [](const auto&, const auto&) {};

TEST(StateGraph, WatchRebuildsOnChangeAndWaitsForAReadWhenUnlistened) {
    SourceProvider<int> source(u"source"_s, startingAt(1));
    int builds = 0;
    Provider<int> tenfold(u"tenfold"_s, [&](Ref ref) {
        ++builds;
        return ref.watch(source) * 10;
    });
    ProviderContainer c;
    EXPECT_EQ(c.read(tenfold), 10);
    EXPECT_EQ(c.read(tenfold), 10);
    EXPECT_EQ(builds, 1);

    c.notifier(source)->set(2);
    // Two changes before one read cost a single rebuild: the next read computes 3 * 10, and 20 is
    // never produced.
    c.notifier(source)->set(3);
    EXPECT_EQ(builds, 1) << "nothing listens, so the rebuild waits for the next read";
    EXPECT_EQ(c.read(tenfold), 30);
    EXPECT_EQ(builds, 2);

    c.notifier(source)->set(3);
    EXPECT_EQ(c.read(tenfold), 30);
    EXPECT_EQ(builds, 2) << "an equal state is no change";

    // Listening to an element that is already up to date does not build it again, so the count
    // goes from 2 to 3 through the `set` below alone.
    auto sub = c.listen(tenfold, ignore);
    c.notifier(source)->set(4);
    EXPECT_EQ(builds, 3) << "a listened provider rebuilds within the change";
}

TEST(StateGraph, SelectRebuildsOnlyWhenTheSelectedPartChanges) {
    SourceProvider<Pair> source(u"pair"_s, startingAt(Pair{}));
    int builds = 0;
    Provider<int> onlyA(u"onlyA"_s, [&](Ref ref) {
        ++builds;
        // The selector narrows the dependency to `a`. Changing `b` to 1 and 2 leaves the selected
        // 0 equal, so nothing rebuilds; {5, 2} selects 5 and gives 50, and {5, 9} selects 5 again.
        return ref.watch(source, [](const Pair& p) { return p.a; }) * 10;
    });
    ProviderContainer c;
    std::vector<int> seen;
    auto sub = c.listen(onlyA, [&](const auto&, const int& next) { seen.push_back(next); });
    auto pair = c.notifier(source);
    pair->set({0, 1});
    pair->set({0, 2});
    EXPECT_EQ(builds, 1);
    pair->set({5, 2});
    EXPECT_EQ(builds, 2);
    pair->set({5, 9});
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(seen, std::vector<int>{50});
}

TEST(StateGraph, ListenGivesPreviousAndNextAndFailures) {
    SourceProvider<int> source(u"source"_s, startingAt(0));
    Provider<int> checked(u"checked"_s, [&](Ref ref) {
        const int v = ref.watch(source);
        if (v < 0) throw MirtError(u"negative"_s);
        return v;
    });
    ProviderContainer c;
    QStringList log;
    // An empty previous value prints as "none", which keeps it apart from a real 0 in the log.
    auto show = [](const std::optional<int>& v) { return v ? QString::number(*v) : u"none"_s; };
    auto sub = c.listen(
        checked,
        [&](const std::optional<int>& prev, const int& next) {
            log << show(prev) + u'>' + QString::number(next);
        },
        true, [&](std::exception_ptr e) { log << u"error "_s + mirtDescribeError(e); });
    int quietCalls = 0;
    auto quiet = c.listen(checked, [&](const auto&, const auto&) { ++quietCalls; });
    EXPECT_EQ(quietCalls, 0) << "only fireImmediately hands over the current value";

    auto n = c.notifier(source);
    n->set(1);
    n->set(-1);
    // EXPECT_THROW would check just the type; catching by hand lets the test compare the message
    // as well.
    try {
        c.read(checked);
        FAIL() << "reading a failed provider rethrows its error";
    } catch (const MirtError& e) {
        EXPECT_EQ(e.message(), u"negative"_s);
    }
    n->set(2);
    sub.cancel();
    n->set(3);
    // The previous value is empty on the first call and again after the failure, so recovery logs
    // "none>2" rather than "1>2". The 3 is missing because `sub` was cancelled before it was set.
    EXPECT_EQ(log, (QStringList{u"none>0"_s, u"0>1"_s, u"error negative"_s, u"none>2"_s}));
    // The three calls are for 1, 2 and 3; the failure at -1 passes this listener by.
    EXPECT_EQ(quietCalls, 3) << "a listener without onError hears only values";
}

TEST(StateGraph, DiamondRebuildsTheJoinOnceWithConsistentInputs) {
    SourceProvider<int> a(u"a"_s, startingAt(1));
    Provider<int> b(u"b"_s, [&](Ref ref) { return ref.watch(a) * 2; });
    Provider<int> c(u"c"_s, [&](Ref ref) { return ref.watch(a) + 1; });
    int dBuilds = 0;
    std::vector<std::pair<int, int>> inputsOfD;
    Provider<int> d(u"d"_s, [&](Ref ref) {
        ++dBuilds;
        const int x = ref.watch(b);
        const int y = ref.watch(c);
        // Recording the inputs exposes a build that saw one branch new and the other old, even if
        // a later build corrected the sum.
        inputsOfD.emplace_back(x, y);
        return x + y;
    });
    ProviderContainer container;
    std::vector<int> dValues;
    auto onD = container.listen(d, [&](const auto&, const int& next) { dValues.push_back(next); });
    std::vector<int> dReadFromB;
    auto onB = container.listen(b, [&](const auto&, const auto&) {
        // This runs while the change to `a` is still being delivered. The read must bring `d` up
        // to date first, without causing an extra build of it later.
        dReadFromB.push_back(container.read(d));
    });
    auto onC = container.listen(c, ignore);

    for (int v : {2, 3, 4}) container.notifier(a)->set(v);

    // One build when `d` is first listened to, plus one for each of the three changes. Rebuilding
    // once per changed input would give more.
    EXPECT_EQ(dBuilds, 4);
    // With b = 2a and c = a + 1, inputs from the same `a` satisfy b = 2(c - 1). At a = 2 that is 4
    // and 3; a new b of 4 with the old c of 2 would break it.
    for (const auto& [x, y] : inputsOfD) EXPECT_EQ(x, 2 * (y - 1)) << "b=" << x << " c=" << y;
    EXPECT_EQ(dValues, (std::vector<int>{7, 10, 13}));
    EXPECT_EQ(dReadFromB, dValues) << "a read in the middle of a change sees its whole effect";
}

TEST(StateGraph, ARebuildWithAnEqualValueStopsThePropagation) {
    SourceProvider<int> source(u"source"_s, startingAt(1));
    Provider<bool> odd(u"odd"_s, [&](Ref ref) { return ref.watch(source) % 2 != 0; });
    int builds = 0;
    Provider<QString> label(u"label"_s, [&](Ref ref) {
        ++builds;
        return ref.watch(odd) ? u"odd"_s : u"even"_s;
    });
    ProviderContainer c;
    auto sub = c.listen(label, ignore);
    // Going from 1 to 3 and then 5 rebuilds `odd`, but its result stays true, so `label` has no
    // reason to run. Setting 6 turns it false and lets the change through.
    c.notifier(source)->set(3);
    c.notifier(source)->set(5);
    EXPECT_EQ(builds, 1);
    c.notifier(source)->set(6);
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(c.read(label), u"even"_s);
}

TEST(StateGraph, DependentsRethrowAFailureAndRecoverWithIt) {
    SourceProvider<int> source(u"source"_s, startingAt(-1));
    Provider<int> checked(u"checked"_s, [&](Ref ref) {
        const int v = ref.watch(source);
        if (v < 0) throw MirtError(u"negative"_s);
        return v;
    });
    Provider<int> doubled(u"doubled"_s, [&](Ref ref) { return ref.watch(checked) * 2; });
    Provider<int> selected(u"selected"_s, [&](Ref ref) {
        // A failed `checked` has no value to pass to the selector, so a selecting watch must
        // rethrow the error just as the plain one does.
        return ref.watch(checked, [](int v) { return v + 1; });
    });
    ProviderContainer c;
    EXPECT_THROW(c.read(doubled), MirtError);
    EXPECT_THROW(c.read(selected), MirtError);
    // Both dependents failed inside their `watch` call, yet the change must still reach them. This
    // shows that a dependency counts even when watching it threw; now 4 * 2 is 8 and 4 + 1 is 5.
    c.notifier(source)->set(4);
    EXPECT_EQ(c.read(doubled), 8);
    EXPECT_EQ(c.read(selected), 5);
}

TEST(StateGraph, ListenersEndOnTheNewestValueWhenOneChangesItAgain) {
    SourceProvider<int> level(u"level"_s, startingAt(0));
    ProviderContainer c;
    auto clamp = c.listen(level, [&](const auto&, const int& next) {
        // Sets the provider again from inside its own notification. The nested change ends there,
        // because 10 is not greater than 10.
        if (next > 10) c.notifier(level)->set(10);
    });
    std::vector<int> seen;
    auto later = c.listen(level, [&](const auto&, const int& next) { seen.push_back(next); });
    c.notifier(level)->set(15);
    EXPECT_EQ(c.read(level), 10);
    ASSERT_FALSE(seen.empty());
    // Checking the last entry alone leaves open whether this listener also hears the intermediate
    // 15; what counts is that it finishes on 10.
    EXPECT_EQ(seen.back(), 10) << "a later listener must not be left with the replaced value";
}

TEST(StateGraph, InvalidateRebuildsAListenedProviderAtOnce) {
    FakeClock clock;
    int builds = 0;
    Provider<int> polled(u"polled"_s, [&](Ref ref) {
        ++builds;
        // The shared pointer lets the dispose callback own the timer after the factory has
        // returned. The timer captures `ref` by value, so it invalidates the build that created
        // it.
        auto timer = std::make_shared<MirtTimer>(clock.timer(10, [ref] { ref.invalidateSelf(); }));
        ref.onDispose([timer] { timer->cancel(); });
        // Returning the build number makes each rebuild a different value; an equal one would not
        // be reported to the listener.
        return builds;
    });
    ProviderContainer c;
    std::vector<int> seen;
    auto sub = c.listen(polled, [&](const auto&, const int& next) { seen.push_back(next); });
    clock.advance(10);
    clock.advance(10);
    c.invalidate(polled);
    // The first build gives 1, which the listener is not told. The timers at 10 and 20 cause
    // builds 2 and 3, and the explicit invalidation causes build 4 without moving the clock.
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(clock.pendingTimers(), 1) << "each rebuild cancels the previous build's timer";
}

TEST(StateGraph, AThrowingListenerIsReportedAndOthersStillHear) {
    SinkCapture sink;
    SourceProvider<int> source(u"source"_s, startingAt(0));
    ProviderContainer c;
    int heard = 0;
    // Registered before `good`, so the second listener is heard from only if delivery goes on
    // after the exception.
    auto bad = c.listen(source, [](const auto&, const auto&) { throw MirtError(u"broke"_s); });
    auto good = c.listen(source, [&](const auto&, const auto&) { ++heard; });
    c.notifier(source)->set(1);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(sink.seen, QStringList{u"provider listener:broke"_s});
}

TEST(StateOverrides, ReplaceValuesFactoriesNotifiersAndFamilies) {
    int realBuilds = 0;
    Provider<QString> greeting(u"greeting"_s, [&](Ref) {
        ++realBuilds;
        return u"real"_s;
    });
    SourceProvider<int> source(u"source"_s, [&](Ref) {
        ++realBuilds;
        return std::make_shared<Settable<int>>(0);
    });
    Provider<int> base(u"base"_s, [&](Ref) {
        ++realBuilds;
        return 1;
    });
    Provider<int> derived(u"derived"_s, [&](Ref ref) { return ref.watch(base) + 1; });
    ProviderFamily<int, Provider<QString>> todo(u"todo"_s, [&](Ref, int id) {
        ++realBuilds;
        return u"real %1"_s.arg(id);
    });

    // These five overrides cover a fixed value, a notifier factory, a factory that watches another
    // provider, a whole family and a single member of that family. `derived` is left alone to show
    // that it picks up the replaced `base`.
    ProviderContainer c({
        greeting.overrideWithValue(u"fake"_s),
        source.overrideWith([](Ref) { return std::make_shared<Settable<int>>(7); }),
        base.overrideWith([&](Ref ref) { return ref.watch(source) * 100; }),
        todo.overrideWith([](Ref, int id) { return u"fake %1"_s.arg(id); }),
        todo(5).overrideWithValue(u"five"_s),
    });
    EXPECT_EQ(c.read(greeting), u"fake"_s);
    // The overridden source starts at 7, `base` multiplies it by 100, and the original `derived`
    // adds 1. After `set(2)` the same path gives 201.
    EXPECT_EQ(c.read(derived), 701) << "dependents of an override see the override";
    c.notifier(source)->set(2);
    EXPECT_EQ(c.read(derived), 201) << "a factory override watches like the original";
    EXPECT_EQ(c.read(todo(3)), u"fake 3"_s);
    EXPECT_EQ(c.read(todo(4)), u"fake 4"_s);
    EXPECT_EQ(c.read(todo(5)), u"five"_s) << "a member's own override beats its family's";
    EXPECT_EQ(realBuilds, 0);

    // Overrides belong to the container they were given to, so the same provider objects use their
    // original factories here. This comes after the `realBuilds` check because these reads do run
    // them.
    ProviderContainer plain;
    EXPECT_EQ(plain.read(greeting), u"real"_s);
    EXPECT_EQ(plain.read(derived), 2);
    EXPECT_EQ(plain.read(todo(5)), u"real 5"_s);
}

TEST(StateFamily, EqualKeysShareOneProviderNamedAfterTheKey) {
    int builds = 0;
    ProviderFamily<int, Provider<QString>> todo(
        u"todo"_s,
        [&](Ref, int id) {
            ++builds;
            return u"todo #%1"_s.arg(id);
        },
        ProviderLifetime::autoDispose);
    ProviderFamily<QString, Provider<qsizetype>> user(u"user"_s,
                                                      [](Ref, QString name) { return name.size(); });

    // Comparing addresses tests identity: both calls must return the same provider object, not
    // just two that look alike.
    EXPECT_EQ(&todo(3), &todo(3));
    EXPECT_NE(&todo(3), &todo(4));
    EXPECT_EQ(&user(u"ann"_s), &user(QString(u"ann"_s)));
    EXPECT_EQ(todo(3).debugName(), u"todo(3)"_s);
    EXPECT_EQ(todo(3).name(), u"todo"_s);
    EXPECT_EQ(todo(3).family(), static_cast<const void*>(&todo));
    EXPECT_EQ(todo(3).lifetime(), ProviderLifetime::autoDispose);
    EXPECT_EQ(user(u"ann"_s).debugName(), u"user(ann)"_s);
    EXPECT_EQ(user(u"ann"_s).lifetime(), ProviderLifetime::keepAlive);

    ProviderContainer c;
    EXPECT_EQ(c.read(todo(3)), u"todo #3"_s);
    // The family auto-disposes, but no event turn passes between these reads, so this one finds
    // the element the previous read built. Three reads of two keys therefore make two builds.
    EXPECT_EQ(c.read(todo(3)), u"todo #3"_s);
    EXPECT_EQ(c.read(todo(4)), u"todo #4"_s);
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(c.read(user(u"bob"_s)), 3);
}

// Supplies a notifier type for a provider whose factory throws, so no instance is created here.
class IdleCounter final : public StateNotifier<int> {
public:
    IdleCounter() : StateNotifier(0) {}
};

TEST(StateObserver, HearsEveryFailureWithTheProvidersName) {
    FakeClock clock;
    Provider<int> named(u"named"_s, [](Ref) -> int { throw MirtError(u"sync"_s); });
    Provider<int> unnamed({}, [](Ref) -> int { throw MirtError(u"anonymous"_s); });
    // The return type has to be written out, because a lambda that only throws would be deduced to
    // return void.
    NotifierProvider<IdleCounter> broken(u"broken"_s, [](Ref) -> std::shared_ptr<IdleCounter> {
        throw MirtError(u"no counter"_s);
    });
    FutureProvider<int> later(u"later"_s, [&](Ref) -> QCoro::Task<int> {
        co_await clock.sleep(5);
        throw MirtError(u"async"_s);
    });
    StreamController<int> events;
    StreamProvider<int> feed(u"feed"_s, [&](Ref) { return events.stream(); });
    auto observer = std::make_shared<RecordingObserver>();
    ProviderContainer c({}, {observer});

    EXPECT_THROW(c.read(named), MirtError);
    EXPECT_THROW(c.read(unnamed), MirtError);
    EXPECT_THROW(c.notifier(broken), MirtError);
    // An asynchronous failure cannot be thrown by the read that starts the build. These two reads
    // set the work going, and the errors arrive below through the clock and the stream.
    EXPECT_TRUE(c.read(later).isLoading());
    EXPECT_TRUE(c.read(feed).isLoading());
    clock.advance(5);
    events.addError(std::make_exception_ptr(MirtError(u"stream"_s)));

    // Failures appear in the order they happened. The unnamed provider leaves the part before the
    // colon empty.
    EXPECT_EQ(observer->failures, (QStringList{u"named:sync"_s, u":anonymous"_s,
                                               u"broken:no counter"_s, u"later:async"_s,
                                               u"feed:stream"_s}));
    EXPECT_TRUE(c.read(later).hasError());
    EXPECT_TRUE(c.read(feed).hasError());
}

TEST(StateDisposal, ContainerDisposesDependentsBeforeTheirDependencies) {
    QStringList order;
    // Makes a factory that logs its name on disposal. The name is captured by value because the
    // parameter is gone by the time the callback runs, while `order` is shared by reference.
    auto tracked = [&order](QString name) {
        return [&order, name](Ref ref) {
            ref.onDispose([&order, name] { order << name; });
            return 0;
        };
    };
    SourceProvider<bool> useLate(u"useLate"_s, startingAt(false));
    Provider<int> first(u"first"_s, tracked(u"first"_s));
    Provider<int> second(u"second"_s, tracked(u"second"_s));
    Provider<int> third(u"third"_s, tracked(u"third"_s));
    Provider<int> late(u"late"_s, tracked(u"late"_s));
    Provider<int> user(u"user"_s, [&](Ref ref) {
        ref.onDispose([&] { order << u"user"_s; });
        ref.onDispose([&] { order << u"user again"_s; });
        ref.watch(first);
        // While the flag is false `late` is neither watched nor built, so it is mounted later than
        // `user`, which comes to depend on it.
        if (ref.watch(useLate)) ref.watch(late);
        return 0;
    });
    auto observer = std::make_shared<RecordingObserver>();
    ProviderContainer c({}, {observer});
    c.read(first);
    c.read(second);
    c.read(user);
    c.read(third);
    // The rebuild makes user depend on an element mounted after it.
    c.notifier(useLate)->set(true);
    c.read(user);
    EXPECT_EQ(order, (QStringList{u"user"_s, u"user again"_s}))
        << "onDispose runs before a rebuild too, in registration order";
    // Clears what the rebuild logged, so the next comparison covers container disposal alone.
    order.clear();

    c.dispose();
    // Simply reversing the order of mounting would dispose `late` first. But `user` watches it by
    // now, so `user` has to go before it, and `first` goes after `user` for the same reason.
    EXPECT_EQ(order, (QStringList{u"third"_s, u"user"_s, u"user again"_s, u"late"_s,
                                  u"second"_s, u"first"_s}));
    EXPECT_EQ(observer->events.last(), u"dispose first"_s);
    EXPECT_THROW(c.read(first), MirtDisposedError);
    // Asking whether an element exists still answers after disposal, unlike a read, which throws.
    EXPECT_FALSE(c.exists(first));
}

TEST(StateRef, AStaleRefRefusesToWork) {
    SourceProvider<int> source(u"source"_s, startingAt(0));
    Provider<int> other(u"other"_s, [](Ref) { return 1; });
    std::vector<Ref> refs;
    Provider<int> holder(u"holder"_s, [&](Ref ref) {
        // Lets the Ref escape from its build, so the test can use it after a rebuild has made it
        // stale.
        refs.push_back(ref);
        return ref.watch(source);
    });
    ProviderContainer c;
    c.read(holder);
    c.notifier(source)->set(1);
    // Nothing listens to `holder`, so the change alone does not rebuild it. This read does, which
    // makes `refs[0]` stale and adds `refs[1]`.
    c.read(holder);
    ASSERT_EQ(refs.size(), 2u);
    const Ref stale = refs[0];
    EXPECT_FALSE(stale.mounted());
    EXPECT_TRUE(refs[1].mounted());

    // Each use is wrapped in a function so one loop can check them separately, and the name tells
    // which of them failed to throw.
    const std::pair<const char*, std::function<void()>> uses[] = {
        {"watch", [&] { (void)stale.watch(other); }},
        {"select", [&] { (void)stale.watch(other, [](int v) { return v; }); }},
        {"read", [&] { (void)stale.read(other); }},
        {"listen", [&] { stale.listen(other, ignore); }},
        {"onDispose", [&] { stale.onDispose([] {}); }},
        {"invalidate", [&] { stale.invalidate(other); }},
        {"container", [&] { (void)stale.container(); }},
    };
    for (const auto& [name, use] : uses) {
        SCOPED_TRACE(name);
        EXPECT_THROW(use(), MirtDisposedError);
    }
    // Unlike the calls above, this does not throw on a stale ref and has no effect, so a callback
    // left over from an old build may still call it.
    stale.invalidateSelf();
    EXPECT_EQ(c.read(holder), 1);
    EXPECT_EQ(refs.size(), 2u) << "a stale ref cannot invalidate the build that replaced it";

    c.dispose();
    EXPECT_FALSE(refs[1].mounted());
}

TEST(StateRef, ACycleFailsWithAClearError) {
    // The lambda refers to the provider being initialized, which works because it runs at the
    // first read, after construction has finished.
    Provider<int> selfish(u"selfish"_s, [&](Ref ref) { return ref.watch(selfish) + 1; });
    // `ping` needs a provider that is declared after it, so it goes through a pointer. The pointer
    // must be set before the first read, since the factory dereferences it.
    const Provider<int>* pong = nullptr;
    Provider<int> ping(u"ping"_s, [&](Ref ref) { return ref.watch(*pong) + 1; });
    Provider<int> pongProvider(u"pong"_s, [&](Ref ref) { return ref.watch(ping) + 1; });
    pong = &pongProvider;
    auto observer = std::make_shared<RecordingObserver>();
    ProviderContainer c({}, {observer});

    try {
        c.read(selfish);
        FAIL() << "a provider watching itself must fail";
    } catch (const MirtError& e) {
        EXPECT_EQ(e.message(), u"selfish depends on itself"_s);
    }
    // Here the cycle goes through a second provider: ping watches pong, which watches ping while
    // it is still building. The error names the provider that was reached again.
    EXPECT_THROW(c.read(ping), MirtError);
    EXPECT_TRUE(observer->failures.contains(u"selfish:selfish depends on itself"_s));
    EXPECT_TRUE(observer->failures.contains(u"ping:ping depends on itself"_s));
}

TEST(StateLifetime, AutoDisposeWaitsForTheLastListenerAndALaterTurn) {
    int builds = 0;
    int disposals = 0;
    Provider<int> temp(
        u"temp"_s,
        [&](Ref ref) {
            ++builds;
            ref.onDispose([&] { ++disposals; });
            return builds;
        },
        ProviderLifetime::autoDispose);
    Provider<int> kept(u"kept"_s, [](Ref) { return 0; });
    auto observer = std::make_shared<RecordingObserver>();
    ProviderContainer c({}, {observer});
    auto first = c.listen(temp, ignore);
    auto second = c.listen(temp, ignore);
    auto onKept = c.listen(kept, ignore);

    first.cancel();
    // One of the two listeners is left, so even after the pending events have run the element must
    // still be there.
    drainEvents();
    EXPECT_TRUE(c.exists(temp));
    second.cancel();
    onKept.cancel();
    EXPECT_TRUE(c.exists(temp)) << "disposal waits for a later turn";
    drainEvents();
    EXPECT_FALSE(c.exists(temp));
    EXPECT_EQ(disposals, 1);
    EXPECT_TRUE(observer->events.contains(u"dispose temp"_s));
    EXPECT_TRUE(c.exists(kept)) << "keep-alive outlives its listeners";

    // The value 2 is the build counter: the element was built again instead of returning the 1 it
    // held before disposal.
    EXPECT_EQ(c.read(temp), 2) << "a disposed provider starts afresh";
    drainEvents();
    EXPECT_FALSE(c.exists(temp)) << "a plain read keeps nothing alive";
}

TEST(StateLifetime, ARebuildThatWatchesAgainKeepsTheDependency) {
    SourceProvider<int> source(u"source"_s, startingAt(0));
    int tempBuilds = 0;
    Provider<int> temp(
        u"temp"_s,
        [&](Ref) {
            ++tempBuilds;
            return 5;
        },
        ProviderLifetime::autoDispose);
    Provider<int> user(u"user"_s, [&](Ref ref) { return ref.watch(source) + ref.watch(temp); });
    ProviderContainer c;
    EXPECT_EQ(c.read(user), 5);
    c.notifier(source)->set(1);
    // The rebuild watches `temp` again, giving 1 + 5. If `temp` were disposed between the two
    // builds it would have to be built anew, and `tempBuilds` would be 2.
    EXPECT_EQ(c.read(user), 6);
    drainEvents();
    EXPECT_TRUE(c.exists(temp));
    EXPECT_EQ(tempBuilds, 1);
}

TEST(StateLifetime, LeavingADependencyDisposesTheChainBehindIt) {
    SourceProvider<bool> useLeft(u"useLeft"_s, startingAt(true));
    Provider<int> leaf(u"leaf"_s, [](Ref) { return 1; }, ProviderLifetime::autoDispose);
    Provider<int> left(
        u"left"_s, [&](Ref ref) { return ref.watch(leaf) + 1; }, ProviderLifetime::autoDispose);
    Provider<int> right(u"right"_s, [](Ref) { return 10; }, ProviderLifetime::autoDispose);
    // Only the branch that is taken gets watched, so flipping the flag drops `left` and picks up
    // `right` in one rebuild.
    Provider<int> view(u"view"_s,
                       [&](Ref ref) { return ref.watch(useLeft) ? ref.watch(left) : ref.watch(right); });
    ProviderContainer c;
    auto sub = c.listen(view, ignore);
    EXPECT_EQ(c.read(view), 2);
    c.notifier(useLeft)->set(false);
    EXPECT_EQ(c.read(view), 10);
    // With `left` gone, `leaf` loses its only dependent and becomes disposable in turn. A single
    // `drainEvents` call has to settle both steps.
    drainEvents();
    EXPECT_FALSE(c.exists(left));
    EXPECT_FALSE(c.exists(leaf));
    EXPECT_TRUE(c.exists(right));
}

TEST(StateGraph, AHandleReachesTheContainerUntilItIsDisposed) {
    auto c = std::make_unique<ProviderContainer>();
    const auto handle = c->handle();
    EXPECT_EQ(handle.get(), c.get());
    EXPECT_TRUE(handle);
    c->dispose();
    // The container object still exists here, so the handle goes empty on disposal and does not
    // wait for destruction.
    EXPECT_EQ(handle.get(), nullptr);
    c.reset();
    EXPECT_FALSE(handle);  // and after the container itself is gone
    EXPECT_EQ(ProviderContainerHandle().get(), nullptr);
}

TEST(StateGraph, ADisposeTokenIsCancelledWhenItsElementRebuildsOrGoes) {
    SourceProvider<int> source(u"source"_s, startingAt(1));
    std::vector<CancelToken> tokens;
    Provider<int> owner(u"owner"_s, [&](Ref ref) {
        // Keeps a token from each build, so the tokens of replaced builds can be checked later.
        tokens.push_back(ref.disposeToken());
        return ref.watch(source);
    });
    ProviderContainer c;
    // Listening makes the change below rebuild at once, so the second token is there without a
    // read. The size is asserted first because indexing past the end would be undefined.
    auto sub = c.listen(owner, ignore);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_FALSE(tokens[0].isCancelled());
    c.notifier(source)->set(2);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_TRUE(tokens[0].isCancelled());
    EXPECT_FALSE(tokens[1].isCancelled());
    c.dispose();
    EXPECT_TRUE(tokens[1].isCancelled());
}

}  // namespace
