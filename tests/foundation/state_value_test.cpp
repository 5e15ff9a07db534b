/*
 * Checks how a loading, data or error result carries earlier data along, compares and unwraps, and
 * how a notifier decides which states to publish. Both follow one rule: a state equal to the
 * current one is no change, and data without an equality counts as different each time. The
 * AsyncValue tests run tables of hand-built values, while the StateNotifier tests drive small
 * subclasses and record what their stream of changes delivers.
 */
#include "foundation/state/async_value.h"
#include "foundation/state/state_notifier.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

using Value = AsyncValue<int>;

// Made once and shared, because exception pointers compare by the object they refer to, not by its
// message; a second "boom" made inside a test would not equal this one.
const auto boom = std::make_exception_ptr(std::runtime_error("boom"));
const auto other = std::make_exception_ptr(std::runtime_error("other"));

TEST(AsyncValue, KindsAndPreviousData) {
    struct Case {
        const char* name;
        Value value;
        bool loading, hasValue, hasError, refreshing;
        std::optional<int> data;
    };
    // withPrevious takes over data but not a failure: loading over data(3) still holds 3 and
    // counts as refreshing, while loading over an error ends up as plain loading. Data already
    // kept is passed on, so 5 survives two reloads in a row.
    const Case cases[] = {
        {"loading", Value::loading(), true, false, false, false, std::nullopt},
        {"data", Value::data(3), false, true, false, false, 3},
        {"error", Value::error(boom), false, false, true, false, std::nullopt},
        {"reload keeps data", Value::loading().withPrevious(Value::data(3)), true, true, false,
         true, 3},
        {"failed reload keeps data", Value::error(boom).withPrevious(Value::data(3)), false, true,
         true, false, 3},
        {"new data replaces old", Value::data(4).withPrevious(Value::data(3)), false, true, false,
         false, 4},
        {"reload after failure has nothing to keep", Value::loading().withPrevious(Value::error(boom)),
         true, false, false, false, std::nullopt},
        {"kept data survives a second reload",
         Value::loading().withPrevious(Value::loading().withPrevious(Value::data(5))), true, true,
         false, true, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.isLoading(), c.loading);
        EXPECT_EQ(c.value.hasValue(), c.hasValue);
        EXPECT_EQ(c.value.hasError(), c.hasError);
        EXPECT_EQ(c.value.isRefreshing(), c.refreshing);
        EXPECT_EQ(c.value.valueOrNull(), c.data);
    }
}

TEST(AsyncValue, ValueThrowsTheErrorOrWhileLoading) {
    EXPECT_EQ(Value::data(7).value(), 7);
    EXPECT_EQ(Value::loading().withPrevious(Value::data(7)).value(), 7);
    EXPECT_THROW(Value::loading().value(), MirtError);
    // Here valueOrNull would still give the kept data, yet value() throws the stored error first,
    // with its own type and message intact.
    try {
        (void)Value::error(boom).withPrevious(Value::data(7)).value();
        FAIL() << "expected the stored error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "boom");
    }
    EXPECT_EQ(Value::error(boom).error(), boom);
    EXPECT_FALSE(Value::data(1).error());
}

TEST(AsyncValue, Equality) {
    struct Case {
        const char* name;
        Value a, b;
        bool equal;
    };
    const Case cases[] = {
        {"loading", Value::loading(), Value::loading(), true},
        {"same data", Value::data(1), Value::data(1), true},
        {"other data", Value::data(1), Value::data(2), false},
        {"same error", Value::error(boom), Value::error(boom), true},
        {"other error", Value::error(boom), Value::error(other), false},
        {"refreshing is not plain loading", Value::loading().withPrevious(Value::data(1)),
         Value::loading(), false},
        {"data is not loading", Value::data(1), Value::loading(), false},
        {"error with data is not data", Value::error(boom).withPrevious(Value::data(1)),
         Value::data(1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.b == c.a, c.equal);
    }

    struct Opaque {};
    EXPECT_FALSE(AsyncValue<Opaque>::data({}) == AsyncValue<Opaque>::data({}))
        << "data that cannot be compared must always count as a change";
    // With no data held there is nothing to compare, so even this type can be equal while loading.
    EXPECT_TRUE(AsyncValue<Opaque>::loading() == AsyncValue<Opaque>::loading());
}

class Counter final : public StateNotifier<int> {
public:
    explicit Counter(int* disposed = nullptr) : StateNotifier(0), _disposed(disposed) {}
    void set(int value) { setState(value); }

private:
    void onDispose() override {
        if (_disposed) ++*_disposed;
    }
    int* _disposed;
};

TEST(StateNotifier, PublishesOnlyChangesAndNothingAfterDispose) {
    int disposed = 0;
    Counter counter(&disposed);
    std::vector<int> seen;
    bool done = false;
    auto sub = counter.changes().listen([&](int v) { seen.push_back(v); }, {},
                                        [&] { done = true; });
    // Starting from 0, the repeated 1 is dropped and the listener sees 1, 2; the initial 0 is not
    // replayed to it.
    counter.set(1);
    counter.set(1);
    counter.set(2);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_EQ(counter.state(), 2);

    // The second call must do nothing: onDispose runs once, the stream reports done, and the later
    // set(3) leaves the state at 2 without throwing.
    counter.dispose();
    counter.dispose();
    EXPECT_FALSE(counter.mounted());
    EXPECT_EQ(disposed, 1);
    EXPECT_TRUE(done);
    counter.set(3);
    EXPECT_EQ(counter.state(), 2);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(StateNotifier, PublishesEveryStateItCannotCompare) {
    struct Opaque {
        int n;
    };
    class Holder final : public StateNotifier<Opaque> {
    public:
        Holder() : StateNotifier(Opaque{0}) {}
        void set(int n) { setState(Opaque{n}); }
    } holder;
    int events = 0;
    auto sub = holder.changes().listen([&](const Opaque&) { ++events; });
    // Both calls repeat the initial 0, yet each is published because Opaque has no operator==.
    holder.set(0);
    holder.set(0);
    EXPECT_EQ(events, 2);
}

}  // namespace
