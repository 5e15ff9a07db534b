// Watched queries follow the rooms a commit touched: a room's watchers run again only for their
// room, and the room list re-reads only the touched rooms, ending where a whole read ends.
#include "database_test_support.h"

#include <random>

using namespace chat_db_test;
using namespace Qt::StringLiterals;

namespace {

// Takes the full read of the room table to what the room list shows, so it can be compared with a
// watchRooms() emission. An absent hidden flag counts as shown, and the order of the input is
// kept.
QList<MirtRoomView> shownRooms(const QList<MirtRoomView>& all) {
    QList<MirtRoomView> shown = all;
    shown.removeIf([](const MirtRoomView& r) { return r.hidden.value_or(false); });
    return shown;
}

// Cuts one room's rows out of a read of the whole outbox without reordering them, so the
// comparison with a watchPending() emission covers order as well as content.
QList<PendingRow> pendingOf(const QList<PendingRow>& rows, qint64 roomId) {
    QList<PendingRow> out;
    for (const auto& row : rows) {
        if (row.roomId == roomId) out.append(row);
    }
    return out;
}

// The values index kWatcherNames and drive loops from 0 up to watcherCount, so a new watcher goes
// before watcherCount and its name goes at the same position below. The order also matters to the
// test: the quiet watchers get their marker writes in this order, with the list first.
enum Watcher { list, room1, room2, messages1, messages2, pending1, pending2, watcherCount };
const char* const kWatcherNames[] = {"list",       "room 1",    "room 2",   "messages 1",
                                     "messages 2", "pending 1", "pending 2"};

// A write's task, awaited whatever it gives.
template <class T>
QCoro::Task<void> ended(QCoro::Task<T> task) {
    // The result is dropped so that writes with different result types all fit the one Write
    // signature of the case table. The task is a by-value parameter, so it lives in this
    // coroutine's frame until it is done.
    co_await std::move(task);
}

// Every watcher of the fixture, with what it emitted.
struct Watchers {
    explicit Watchers(const MirtDatabase& db)
        : rooms(db.watchRooms()), ofRoom1(db.watchRoom(1)), ofRoom2(db.watchRoom(2)),
          ofMessages1(db.watchMessagesFrom(1, std::nullopt)),
          ofMessages2(db.watchMessagesFrom(2, std::nullopt)), ofPending1(db.watchPending(1)),
          ofPending2(db.watchPending(2)) {}

    // The number of emissions so far: 1 means just the state at subscription, 2 or more means the
    // query ran again. An unlisted value gives 0, so a wait for it would run out instead of
    // passing.
    size_t count(Watcher w) const {
        switch (w) {
        case list: return rooms.values.size();
        case room1: return ofRoom1.values.size();
        case room2: return ofRoom2.values.size();
        case messages1: return ofMessages1.values.size();
        case messages2: return ofMessages2.values.size();
        case pending1: return ofPending1.values.size();
        case pending2: return ofPending2.values.size();
        default: return 0;
        }
    }

    // In each of these, values[0] is the state when the watch began and values[1] is the first
    // thing shown after the write under test.
    Collected<QList<MirtRoomView>> rooms;
    Collected<std::optional<MirtRoomView>> ofRoom1;
    Collected<std::optional<MirtRoomView>> ofRoom2;
    Collected<QList<MirtMessageView>> ofMessages1;
    Collected<QList<MirtMessageView>> ofMessages2;
    Collected<QList<PendingRow>> ofPending1;
    Collected<QList<PendingRow>> ofPending2;
};

class DatabaseWatchTest : public DatabaseTest {
protected:
    // The counters run on for as long as the worker lives, so a test takes a copy before its write
    // and compares differences.
    MirtDbWatchRuns runs() const { return db.worker()->watchRuns(); }

    MirtDatabase db = open(42);
};

}  // namespace

// Each kind of write reaches exactly the watchers of what it changed, with the state a direct
// read gives right after it. A watcher it must not reach is shown to stay quiet by a later
// change of its own: the first thing it shows after the write is that change.
TEST_F(DatabaseWatchTest, EachWriteReachesTheWatchersOfTheRoomsItTouchedAndNoOthers) {
    using Write = std::function<QCoro::Task<void>(MirtDatabase)>;
    // One row of the table: a write, and the watchers expected to run again because of it. A
    // watcher left out of rerun is not ignored; the loop below proves that it stayed quiet.
    struct Case {
        const char* name;
        Write write;
        QList<Watcher> rerun;
        bool wholeList = false;  // the room list is read whole, not patched
    };
    const QList<Case> cases = {
        {"a new message moves its room up",
         [](MirtDatabase db) {
             // The message and the room row go into one commit, so each watcher's next emission
             // already has both. Room 1 goes from January 1 to April 1, past room 2 at January 2,
             // while room 3 stays above it through its pin.
             return db.transaction<void>([](MirtDatabase tx) -> QCoro::Task<void> {
                 auto store = tx.upsertMessages({message(u"12"_s, 1)}, 42);
                 co_await std::move(store);
                 auto row = room(1, std::nullopt, u"2026-04-01T00:00:00Z"_s);
                 row.unread = 1;
                 auto upsert = tx.upsertRoom(row);
                 co_await std::move(upsert);
             });
         },
         {list, room1, messages1}},
        {"the server's copy of an own message replaces its outbox row",
         [](MirtDatabase db) { return db.upsertMessages({message(u"21"_s, 2, 42, u"p2"_s)}, 42); },
         {messages2, pending2}},
        {"a read mark",
         [](MirtDatabase db) {
             // The row keeps room 2's seeded time, so the new name is what sets it apart from the
             // stored one. The message and outbox watchers of room 2 must stay quiet.
             auto row = room(2, std::nullopt, u"2026-01-02T00:00:00Z"_s);
             row.name = u"Read"_s;
             return db.upsertRoom(row);
         },
         {list, room2}},
        {"a rename of an unwatched room",
         [](MirtDatabase db) {
             // Room 4 has no watcher of its own here, so the list is the one place where the
             // change can show.
             auto row = room(4);
             row.name = u"Renamed"_s;
             return db.upsertRoom(row);
         },
         {list}},
        {"a removal", [](MirtDatabase db) { return db.deleteRoom(1); },
         {list, room1, messages1, pending1}},
        {"hiding a room", [](MirtDatabase db) { return db.upsertRoom(room(2, {}, {}, true)); },
         {list, room2}},
        {"showing a hidden room",
         [](MirtDatabase db) {
             // Room 5 is seeded hidden. Written without the flag it must enter the shown list,
             // although the list did not contain it before.
             return db.upsertRoom(room(5, std::nullopt, u"2026-05-01T00:00:00Z"_s));
         },
         {list}},
        {"the whole list at once",
         [](MirtDatabase db) {
             // Rooms 1 and 2 come back with their seeded times, yet both of their watchers are
             // expected to run: a replace touches a room even where its row stays the same. Room 5
             // is left out of the new set.
             return db.replaceRooms({room(1, std::nullopt, u"2026-01-01T00:00:00Z"_s),
                                     room(2, std::nullopt, u"2026-01-02T00:00:00Z"_s),
                                     room(3, u"2026-02-01T00:00:00Z"_s),
                                     room(4, u"2026-02-02T00:00:00Z"_s)},
                                    {});
         },
         {list, room1, room2},
         true},
        {"an outbox row's status",
         [](MirtDatabase db) {
             // The companion carries just the field to change. Row p1 belongs to room 1, which the
             // call does not name, so the watch has to learn the room from the stored row.
             PendingSendsCompanion change;
             change.status = u"failed"_s;
             return ended(db.updatePending(u"p1"_s, change));
         },
         {pending1}},
        {"an outbox row moved to another room",
         [](MirtDatabase db) {
             // A move touches two rooms. The watcher of room 1 must show p1 gone, and that of room
             // 2 must show it beside p2; reporting just the new room would leave the old one
             // stale.
             PendingSendsCompanion change;
             change.roomId = 2;
             return ended(db.updatePending(u"p1"_s, change));
         },
         {pending1, pending2}},
        {"an outbox row sent", [](MirtDatabase db) { return ended(db.deletePending(u"p2"_s)); },
         {pending2}},
        {"an edited message",
         [](MirtDatabase db) {
             // Message 20 is the one message seeded in room 2. Editing it must reach the timeline,
             // but neither the room's own watcher nor the list.
             auto edited = message(u"20"_s, 2);
             edited.text = u"edited"_s;
             return ended(db.updateMessageIfExists(edited));
         },
         {messages2}},
        {"older messages cleared",
         [](MirtDatabase db) { return db.clearRoomMessagesOlderThan(1, u"11"_s); }, {messages1}},
        {"a reset of every sending row, rooms unknown",
         [](MirtDatabase db) { return ended(db.resetSendingToQueued()); },
         {pending1, pending2}},
    };

    // Each case opens the database for a user of its own, 101 for the first, so its rows and its
    // run counters do not mix with those of the case before.
    qint64 user = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db = open(++user);
        await(db.replaceRooms({room(1, std::nullopt, u"2026-01-01T00:00:00Z"_s),
                               room(2, std::nullopt, u"2026-01-02T00:00:00Z"_s),
                               room(3, u"2026-02-01T00:00:00Z"_s), room(4),
                               room(5, std::nullopt, u"2026-01-03T00:00:00Z"_s, true)},
                              {}));
        await(db.upsertMessages({message(u"10"_s, 1), message(u"11"_s, 1), message(u"20"_s, 2)}, 42));
        await(db.putPending(pending(u"p1"_s, 1, 1, u"sending"_s)));
        await(db.putPending(pending(u"p2"_s, 2, 2)));
        Watchers w(db);
        // Each watcher must have shown its starting state before the write. Otherwise the write
        // could already be part of the first emission, and values[1] would no longer mean the
        // first state after it.
        ASSERT_TRUE(waitUntil([&] {
            for (int i = 0; i < watcherCount; ++i) {
                if (w.count(Watcher(i)) != 1) return false;
            }
            return true;
        }));
        const MirtDbWatchRuns before = runs();

        await(c.write(db));
        // What each watcher must show next, read directly.
        const auto rooms = shownRooms(await(db.allRooms()));
        const auto stored1 = await(db.roomById(1));
        const auto stored2 = await(db.roomById(2));
        const auto timeline1 = await(db.latestMessages(1));
        const auto timeline2 = await(db.latestMessages(2));
        const auto outbox = await(db.allPending());

        for (const auto watcher : c.rerun) {
            SCOPED_TRACE(kWatcherNames[watcher]);
            // The wait accepts more than two emissions, but the checks below look at the second
            // one. A watcher that first showed a half-finished state and then the right one would
            // therefore fail.
            ASSERT_TRUE(waitUntil([&] { return w.count(watcher) >= 2; }));
            switch (watcher) {
            case list: EXPECT_EQ(w.rooms.values[1], rooms); break;
            case room1: EXPECT_EQ(w.ofRoom1.values[1], stored1); break;
            case room2: EXPECT_EQ(w.ofRoom2.values[1], stored2); break;
            case messages1: EXPECT_EQ(w.ofMessages1.values[1], timeline1); break;
            case messages2: EXPECT_EQ(w.ofMessages2.values[1], timeline2); break;
            case pending1: EXPECT_EQ(w.ofPending1.values[1], pendingOf(outbox, 1)); break;
            case pending2: EXPECT_EQ(w.ofPending2.values[1], pendingOf(outbox, 2)); break;
            default: break;
            }
        }
        // Checked before the marker writes, which make changes of their own. A patched list leaves
        // the count of whole reads where it was; the replace case raises it by exactly one.
        if (c.rerun.contains(list)) {
            EXPECT_EQ(runs().whole - before.whole, c.wholeList ? 1u : 0u);
        }

        // A change of each quiet watcher's own, one after another.
        const auto marked = u"marker"_s;
        QList<Watcher> quiet;
        for (int i = 0; i < watcherCount; ++i) {
            if (!c.rerun.contains(Watcher(i))) quiet.append(Watcher(i));
        }
        // The list's marker is written first because it leads the enum. The room markers that
        // follow also change the list, and if one of them came earlier, the list's second emission
        // could lack room 99.
        for (const auto watcher : std::as_const(quiet)) {
            switch (watcher) {
            case list: {
                auto row = room(99);
                row.name = marked;
                await(db.upsertRoom(row));
                break;
            }
            case room1:
            case room2: {
                // The optional can be dereferenced here: the one case that deletes room 1 has
                // room1 in rerun, so a quiet room is still stored. Starting from the stored row
                // leaves its other fields as the write left them.
                auto row = *await(db.roomById(watcher == room1 ? 1 : 2));
                row.name = marked;
                await(db.upsertRoom(row));
                break;
            }
            case messages1:
            case messages2: {
                // The id 900 is above those of the seeded messages, so the marker is the newest in
                // its timeline and lastText finds it at the end.
                auto m = message(u"900"_s, watcher == messages1 ? 1 : 2);
                m.text = marked;
                await(db.upsertMessages({m}, 42));
                break;
            }
            case pending1:
            case pending2:
                // The 9 is above the 1 and 2 given to the seeded rows, which puts the marker last,
                // where lastRow looks for it.
                await(db.putPending(pending(marked, watcher == pending1 ? 1 : 2, 9)));
                break;
            default: break;
            }
        }
        // An empty list gives an empty string, so an unexpected emission without messages fails
        // the comparison with the marker instead of reading past the end. The next two helpers do
        // the same for outbox rows and a missing room.
        const auto lastText = [](const QList<MirtMessageView>& list) {
            return list.isEmpty() ? QString() : list.last().text;
        };
        const auto lastRow = [](const QList<PendingRow>& rows) {
            return rows.isEmpty() ? QString() : rows.last().clientMsgId;
        };
        const auto name = [](const std::optional<MirtRoomView>& r) {
            return r ? r->name : QString();
        };
        for (const auto watcher : std::as_const(quiet)) {
            SCOPED_TRACE(kWatcherNames[watcher]);
            // Had the write reached this watcher, its second emission would show the state before
            // the marker, and the check below would fail.
            ASSERT_TRUE(waitUntil([&] { return w.count(watcher) >= 2; }));
            switch (watcher) {
            case list: EXPECT_TRUE(idsOf(w.rooms.values[1]).contains(99)); break;
            case room1: EXPECT_EQ(name(w.ofRoom1.values[1]), marked); break;
            case room2: EXPECT_EQ(name(w.ofRoom2.values[1]), marked); break;
            case messages1: EXPECT_EQ(lastText(w.ofMessages1.values[1]), marked); break;
            case messages2: EXPECT_EQ(lastText(w.ofMessages2.values[1]), marked); break;
            case pending1: EXPECT_EQ(lastRow(w.ofPending1.values[1]), marked); break;
            case pending2: EXPECT_EQ(lastRow(w.ofPending2.values[1]), marked); break;
            default: break;
            }
        }
    }
}

// With 500 rooms, a message in one room re-reads that room alone and the list comes out as a
// whole read gives it; a write of many rooms reads the list whole again.
TEST_F(DatabaseWatchTest, OneMessageAmongFiveHundredRoomsReReadsOneRoom) {
    QList<MirtRoomView> all;
    for (int i = 1; i <= 500; ++i) {
        // Every fiftieth room is pinned, which makes ten: room 150, for instance, gets 150 / 50 =
        // 3 and so the pin time 2026-02-03. The last-message times repeat over sixty minutes, so
        // many rooms tie and the order among them is tested too.
        all.append(room(i, i % 50 == 0 ? std::optional<QString>(u"2026-02-%1T00:00:00Z"_s.arg(i / 50, 2, 10, QChar(u'0')))
                                       : std::nullopt,
                        u"2026-01-01T00:%1:00Z"_s.arg(i % 60, 2, 10, QChar(u'0'))));
    }
    await(db.replaceRooms(all, {}));
    Collected<QList<MirtRoomView>> rooms(db.watchRooms());
    ASSERT_TRUE(waitUntil([&] { return rooms.values.size() == 1; }));
    ASSERT_EQ(rooms.last().size(), 500);
    const MirtDbWatchRuns before = runs();

    await(db.transaction<void>([](MirtDatabase tx) -> QCoro::Task<void> {
        auto store = tx.upsertMessages({message(u"7001"_s, 137)}, 42);
        co_await std::move(store);
        // March 1 is later than each seeded last-message time, so room 137 must come first among
        // the rooms without a pin.
        auto row = room(137, std::nullopt, u"2026-03-01T00:00:00Z"_s);
        row.unread = 1;
        auto upsert = tx.upsertRoom(row);
        co_await std::move(upsert);
    }));
    ASSERT_TRUE(waitUntil([&] { return rooms.values.size() == 2; }));
    const MirtDbWatchRuns after = runs();
    // The three counters together show how the list was made: no further whole read, a single
    // patch for the whole transaction, and one room read in it.
    EXPECT_EQ(after.whole, before.whole);
    EXPECT_EQ(after.patches - before.patches, 1u);
    EXPECT_EQ(after.patchedRooms - before.patchedRooms, 1u);
    const auto expected = shownRooms(await(db.allRooms()));
    EXPECT_EQ(rooms.last(), expected);
    EXPECT_EQ(rooms.last().at(10).id, 137);  // below the ten pinned rooms
    EXPECT_EQ(rooms.last().at(10).unread, 1);

    // Many rooms in one commit: one whole read.
    await(db.transaction<void>([](MirtDatabase tx) -> QCoro::Task<void> {
        // One more distinct room than kMaxPatchRooms, the smallest commit that goes over the limit
        // for patching.
        for (int i = 1; i <= int(MirtDbWorker::kMaxPatchRooms) + 1; ++i) {
            auto upsert = tx.upsertRoom(room(i, std::nullopt, u"2026-03-02T00:00:00Z"_s));
            co_await std::move(upsert);
        }
    }));
    ASSERT_TRUE(waitUntil([&] { return rooms.values.size() == 3; }));
    EXPECT_EQ(runs().whole - after.whole, 1u);
    EXPECT_EQ(rooms.last(), shownRooms(await(db.allRooms())));
}

// Rooms re-read one at a time land where a whole read puts them, whatever their pins and times:
// equal times, missing ones, texts that are no times, and characters whose UTF-16 order is not
// the stored order.
TEST_F(DatabaseWatchTest, PatchedListMatchesAWholeReadAfterEveryChange) {
    // Compared as text, the time with .5 sorts before the whole second, since '.' comes before
    // 'Z'. U+1F600 begins with the unit D83D in UTF-16, below E000 and FF5E, yet its code point is
    // above both. A patch that compared QStrings by code unit would place such rooms differently
    // from the stored order.
    const QList<std::optional<QString>> times = {
        std::nullopt, u""_s, u"2026-01-01T00:00:00Z"_s, u"2026-01-01T00:00:00.5Z"_s,
        u"2026-01-02T00:00:00Z"_s, u"x\uFF5E"_s, u"x\U0001F600"_s, u"x\uE000"_s, u"x"_s};
    // The fixed seed repeats the same sequence on each run, so a failing step comes back. Adding
    // or removing a pick() shifts everything after it.
    std::mt19937 random(7);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    QList<MirtRoomView> all;
    for (int id = 1; id <= 30; ++id) {
        all.append(room(id, pick(4) == 0 ? times[pick(times.size())] : std::nullopt, times[pick(times.size())]));
    }
    await(db.replaceRooms(all, {}));
    Collected<QList<MirtRoomView>> rooms(db.watchRooms());
    ASSERT_TRUE(waitUntil([&] { return rooms.values.size() == 1; }));
    // The number of emissions expected so far, starting with the one at subscription. It goes up
    // once for each write that is followed, and each wait below depends on it being exact.
    size_t emitted = 1;
    for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE(step);
        // Ids run from 1 to 32 while 1 to 30 are seeded, so 31 and 32 test inserting into the
        // list.
        const qint64 id = 1 + pick(32);  // now and then a room that was not stored
        if (pick(8) == 0) {
            // Deleting a room that is not stored changes nothing and is not followed.
            if (!await(db.roomById(id))) continue;
            await(db.deleteRoom(id));
        } else {
            // An upsert counts as one emission even if the shown list stays the same, as when a
            // hidden room is written hidden again.
            await(db.upsertRoom(room(id, pick(3) == 0 ? times[pick(times.size())] : std::nullopt,
                                     times[pick(times.size())], pick(6) == 0)));
        }
        ++emitted;
        // Waiting after each write keeps two changes from being joined into one patch, so each
        // placement is checked by itself.
        ASSERT_TRUE(waitUntil([&] { return rooms.values.size() == emitted; }));
        ASSERT_EQ(idsOf(rooms.last()), idsOf(shownRooms(await(db.allRooms()))));
    }
    // The one whole read is the one at subscription. Any step that fell back to a whole read would
    // raise the count, even though its list would be right.
    EXPECT_EQ(runs().whole, 1u);
}
