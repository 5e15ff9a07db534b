/*
 * Checks when a scope calls back after a watched provider changes. A watch returns the current
 * value and subscribes; a change then schedules one call, which runs when the event loop turns, so
 * the tests count calls on either side of drainEvents. The pending call and the watches end with
 * the scope or its owner, whichever goes first.
 */
#include "foundation/state/watch_scope.h"
#include "state_test_helpers.h"
#include "support/await.h"

#include <QtCore/QObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace state_test;

namespace {

struct Form {
    QString name;
    QString email;
    int revision = 0;
    bool operator==(const Form&) const = default;
};

TEST(WatchScope, CoalescesChangesIntoOneLaterCall) {
    SourceProvider<int> count(u"count"_s, startingAt(0));
    ProviderContainer c;
    QObject owner;
    int renders = 0;
    int shown = -1;
    WatchScope scope(&owner, c, [&] {
        ++renders;
        shown = scope.watch(count);
    });
    // This first watch is what subscribes; the callback can name the scope it is passed to because
    // it runs later, from the event loop.
    shown = scope.watch(count);
    auto n = c.notifier(count);
    n->set(1);
    n->set(2);
    n->set(3);
    EXPECT_EQ(renders, 0) << "never called inside the change";
    drainEvents();
    EXPECT_EQ(renders, 1);
    EXPECT_EQ(shown, 3);
    n->set(4);
    drainEvents();
    EXPECT_EQ(renders, 2) << "a watch is subscribed once however often it is read";
}

TEST(WatchScope, SelectorsScheduleOnlyForTheirOwnPart) {
    SourceProvider<Form> form(u"form"_s, startingAt(Form{}));
    ProviderContainer c;
    QObject owner;
    int renders = 0;
    WatchScope scope(&owner, c, [&] { ++renders; });
    EXPECT_EQ(scope.watch(form, [](const Form& f) { return f.name; }), QString());
    EXPECT_EQ(scope.watch(form, [](const Form& f) { return f.email; }), QString());
    auto edit = c.notifier(form);

    // revision goes from 0 to 1, so the form itself has changed, but both selectors still return
    // an empty string and nothing is scheduled.
    edit->set({QString(), QString(), 1});
    drainEvents();
    EXPECT_EQ(renders, 0);
    edit->set({QString(), u"a@b"_s, 1});
    drainEvents();
    EXPECT_EQ(renders, 1) << "each selector keeps its own last result";
    edit->set({u"ann"_s, u"a@b"_s, 1});
    drainEvents();
    EXPECT_EQ(renders, 2);
}

TEST(WatchScope, EndsWithItsOwner) {
    SourceProvider<int> count(u"count"_s, startingAt(0), ProviderLifetime::autoDispose);
    ProviderContainer c;
    auto owner = std::make_unique<QObject>();
    int renders = 0;
    WatchScope scope(owner.get(), c, [&] { ++renders; });
    scope.watch(count);
    // Leaves a call pending when the owner goes, so the drain below would run it if the scope had
    // not dropped it.
    c.notifier(count)->set(1);
    owner.reset();
    drainEvents();
    EXPECT_EQ(renders, 0) << "nothing is called once the owner is gone";
    EXPECT_FALSE(c.exists(count)) << "the owner's end ends the watches";
}

TEST(WatchScope, EndsWithItself) {
    SourceProvider<int> count(u"count"_s, startingAt(0), ProviderLifetime::autoDispose);
    ProviderContainer c;
    QObject owner;
    int renders = 0;
    {
        WatchScope scope(&owner, c, [&] { ++renders; });
        scope.watch(count);
        // The owner outlives this block, so dropping the pending call is the scope's own doing.
        c.notifier(count)->set(1);
    }
    drainEvents();
    EXPECT_EQ(renders, 0);
    EXPECT_FALSE(c.exists(count));
}

}  // namespace
