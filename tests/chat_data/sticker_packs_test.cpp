// The user's sticker packs against a loopback server with a real session on a FakeClock: the
// optimistic list, the one save queue, recovery after a failed save, staleness, deletes and
// imports; and the pure helpers over packs and pending stickers.
#include "chat_session_rig.h"
#include "features/chat/providers/mirt_sticker_packs.h"
#include "features/stickers/visibility/mirt_hide_stickers.h"
#include "support/printers.h"

#include <QtCore/QJsonArray>

using namespace Qt::StringLiterals;
using chat_state_test::ChatStateRig;

namespace {

// Drives the sticker list providers against an in-process HTTP server that keeps a pack library
// and one list of pack ids per token. StickerWorld ties server, clock, session and container
// together; tests edit its store or queue replies, and held replies let them look at the list
// while a request is open. A change shows at once, its save waits in a single queue, and the
// server's answer replaces the list when no newer change is pending. The last tests call pure
// helpers on hand-built values, without a server.
const QString kPacks = u"/api/mirt/stickers/packs"_s;
const QString kMine = u"/api/mirt/stickers/mine"_s;
const QString kImport = u"/api/mirt/stickers/import-line"_s;

// Without a url the address is built from the id, so s1 gets /s/s1.png. Pass one to tell apart two
// stickers that share an id.
MirtStickerRef sticker(const QString& id, const QString& packId, const QString& url = {}) {
    return MirtStickerRef{id, packId, url.isEmpty() ? u"/s/"_s + id + u".png"_s : url, std::nullopt, 64, 64};
}

MirtStickerPackView pack(const QString& id, QList<MirtStickerRef> stickers = {}) {
    MirtStickerPackView p;
    p.id = id;
    p.name = u"Pack "_s + id;
    p.source = MirtStickerSource::zip;
    p.stickers = std::move(stickers);
    // Counted from the pack's own list, since the parameter has been moved from by now.
    p.stickerCount = p.stickers.size();
    return p;
}

QJsonObject packsJson(const QList<MirtStickerPackView>& packs) {
    return MirtStickerPacksRes{packs}.toJson().toJsonObject();
}

QStringList idsOf(const QList<MirtStickerPackView>& packs) {
    QStringList ids;
    for (const auto& p : packs) ids.append(p.id);
    return ids;
}

// Pack ids of a save request in the order sent; that order is what a reorder stores.
QStringList bodyIds(const TestRequest& r) {
    QStringList ids;
    for (const auto& v : r.json()[u"packIds"_s].toArray()) ids.append(v.toString());
    return ids;
}

// One signed-in world: a server holding a shared library and each user's list, the session and
// the container. The server's list answers follow its own store unless a test queues replies.
struct StickerWorld {
    // The override must be passed when the rig is built, so whether stickers are hidden is fixed
    // for the life of a world.
    explicit StickerWorld(bool hidden = false)
        : rig(server, clock, {mirtHideStickersProvider.overrideWithValue(hidden)}) {
        rig.serve(u"tok-ana"_s, 1);
        rig.serve(u"tok-ben"_s, 2);
        // The false makes cleo a guest; the import permission test depends on it.
        rig.serve(u"tok-cleo"_s, 3, false);
        for (const auto& id : {u"a"_s, u"b"_s, u"c"_s, u"d"_s}) library.append(pack(id));
        // Reads the store when the request arrives, so a test that edits library or mine changes
        // the next answer. The handlers capture this, so a world must stay where it was built.
        server.on("GET", kPacks, [this](const TestRequest& r) {
            if (r.query.queryItemValue(u"scope"_s) == u"all"_s) return TestReply::data(packsJson(library));
            return TestReply::data(packsJson(packsOf(mine.value(userOf(r)))));
        });
        // Stores the list under the caller's token and echoes it as packs. An id that the library
        // lacks is stored but missing from the answer, because packsOf skips it.
        server.on("PUT", kMine, [this](const TestRequest& r) {
            mine.insert(userOf(r), bodyIds(r));
            return TestReply::data(packsJson(packsOf(bodyIds(r))));
        });
    }

    // Drops the seven characters of "Bearer ", so "Bearer tok-ana" gives tok-ana, the key used in
    // mine.
    static QString userOf(const TestRequest& r) { return QString::fromLatin1(r.header("authorization")).mid(7); }
    // Walks the ids on the outside, so the result follows the user's order and not the library's.
    // Packs are copied before inMine is set, which leaves the library unmarked.
    QList<MirtStickerPackView> packsOf(const QStringList& ids) const {
        QList<MirtStickerPackView> out;
        for (const auto& id : ids) {
            for (auto p : library) {
                if (p.id != id) continue;
                p.inMine = true;
                out.append(p);
            }
        }
        return out;
    }

    // Signed in as token with the given list on the server, the list loaded.
    void loadAs(const QString& token, const QStringList& ids) {
        // The list has to be on the server before the session starts and the provider is listened
        // to, or the first load would answer with an empty one.
        mine.insert(token, ids);
        rig.start(token);
        sub = rig.container->listen(mirtMyStickerPacksProvider, [](const auto&, const auto&) {});
        // A failed ASSERT returns from this helper alone; the calling test goes on.
        ASSERT_TRUE(waitUntil([&] { return mirtStickerMineReady(state()); }));
    }

    std::shared_ptr<MirtMyStickerPacks> holder() { return rig.container->notifier(mirtMyStickerPacksProvider); }
    MirtStickerPacksState state() { return rig.container->read(mirtMyStickerPacksProvider); }
    // Empty both for an empty list and for a state without a value, so tests check the state as
    // well where the difference matters.
    QStringList shown() { return idsOf(state().valueOrNull().value_or(QList<MirtStickerPackView>{})); }
    // Both lists are fetched from the same path, so loads are told apart by the scope in the
    // query.
    qsizetype loads(const QString& scope = u"mine"_s) const {
        const auto list = server.requestsTo(kPacks);
        return std::count_if(list.begin(), list.end(), [&](const TestRequest& r) {
            return r.query.queryItemValue(u"scope"_s) == scope;
        });
    }
    QList<TestRequest> saves() const { return server.requestsTo(kMine); }

    // Member order matters: the rig is built from the clock and the server, so they come first,
    // and the subscription comes last so that it is released before the container it listens to.
    FakeClock clock;
    TestHttpServer server;
    QList<MirtStickerPackView> library;
    QHash<QString, QStringList> mine;  // by token
    ChatStateRig rig;
    Subscription sub;
};

// Awaits the task and returns the error of type E it threw, or nothing when it succeeded. An error
// of another type passes through and fails the test.
template <class E, class T>
std::optional<E> failureOf(QCoro::Task<T> task) {
    try {
        await(std::move(task));
    } catch (const E& e) {
        return e;
    }
    return std::nullopt;
}

TEST(StickerPacksTest, LoadsOnlyForASignedInUserWhoSeesStickers) {
    {
        StickerWorld hidden(true);
        hidden.rig.start(u"tok-ana"_s);
        // Hidden stickers count as ready with an empty list, not as loading, and no request is
        // sent for either list.
        EXPECT_TRUE(mirtStickerMineReady(hidden.state()));
        EXPECT_TRUE(hidden.shown().isEmpty());
        EXPECT_TRUE(await(hidden.rig.container->future(mirtAllStickerPacksProvider)).isEmpty());
        EXPECT_TRUE(hidden.server.requestsTo(kPacks).isEmpty());
    }
    StickerWorld world;
    world.rig.start(std::nullopt);
    EXPECT_TRUE(world.shown().isEmpty());
    EXPECT_TRUE(world.server.requestsTo(kPacks).isEmpty());

    world.mine.insert(u"tok-ana"_s, {u"b"_s, u"a"_s});
    // Listening starts while signed out, so the load that follows is set off by the sign-in. The
    // order b, a differs from the library's, which shows that the server's order is kept.
    world.sub = world.rig.container->listen(mirtMyStickerPacksProvider, [](const auto&, const auto&) {});
    world.rig.signInAs(u"tok-ana"_s);
    ASSERT_TRUE(waitUntil([&] { return mirtStickerMineReady(world.state()); }));
    EXPECT_EQ(world.shown(), (QStringList{u"b"_s, u"a"_s}));
    const auto load = world.server.requestsTo(kPacks).last();
    // Fully decoded because the comma may be percent-encoded in the query.
    EXPECT_EQ(load.query.queryItemValue(u"kinds"_s, QUrl::FullyDecoded), u"sticker,emoji"_s);
    EXPECT_EQ(await(world.rig.container->future(mirtAllStickerPacksProvider)).size(), 4);
}

TEST(StickerPacksTest, AddRefusesBeforeLoadingAndPastFiftyAndSkipsAPackAlreadyThere) {
    {
        StickerWorld world;
        // Holding the first answer keeps the list in its loading state while add and reorder are
        // tried.
        world.server.enqueue("GET", kPacks, heldReply(TestReply::data(packsJson({}))));
        world.rig.start(u"tok-ana"_s);
        EXPECT_TRUE(world.state().isLoading());
        ASSERT_TRUE(waitUntil([&] { return world.server.heldCount(kPacks) == 1; }));
        // Both calls fail while the load is still held, so they refuse at once and don't wait for
        // it.
        EXPECT_TRUE(failureOf<MirtStickerNotLoadedError>(world.holder()->add(pack(u"a"_s))));
        EXPECT_TRUE(failureOf<MirtStickerNotLoadedError>(world.holder()->reorder(0, 1)));
        world.server.release(kPacks);
    }
    StickerWorld world;
    QStringList fifty;
    for (int i = 0; i < 50; ++i) {
        // The packs must be in the library too, since the server's answer leaves out ids it can't
        // find there.
        world.library.append(pack(u"p%1"_s.arg(i)));
        fifty.append(u"p%1"_s.arg(i));
    }
    world.loadAs(u"tok-ana"_s, fifty);
    const auto full = failureOf<MirtStickerLimitError>(world.holder()->add(pack(u"a"_s)));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->message(), u"「我的貼圖」最多 50 包"_s);
    // p7 is already in the full list, and adding it succeeds without a save: the check for a
    // duplicate comes before the limit.
    await(world.holder()->add(pack(u"p7"_s)));
    EXPECT_TRUE(world.saves().isEmpty());
    EXPECT_EQ(world.shown(), fifty);
}

TEST(StickerPacksTest, QuickReordersSaveInOrderAndAnOlderAnswerNeverHidesANewerChange) {
    StickerWorld world;
    world.loadAs(u"tok-ana"_s, {u"a"_s, u"b"_s, u"c"_s});
    // With three packs the valid positions are 0 to 2. A move to the same place or from outside
    // that range finishes quietly and saves nothing.
    for (const auto& [from, to] : {std::pair{1, 1}, {-1, 0}, {3, 0}}) await(world.holder()->reorder(from, to));
    EXPECT_TRUE(world.saves().isEmpty());

    world.server.enqueue("PUT", kMine, heldReply(TestReply::data(packsJson(world.packsOf({u"b"_s, u"c"_s, u"a"_s})))));
    // The server drops a pack from the second save, so its answer is seen when applied.
    world.server.enqueue("PUT", kMine, heldReply(TestReply::data(packsJson(world.packsOf({u"c"_s, u"b"_s})))));
    // The target is the position after the pack was taken out: moving 0 to 2 turns a, b, c into b,
    // c, a, and moving 0 to 1 then gives c, b, a. Neither task is awaited yet, so the checks see
    // the change before any answer.
    auto first = world.holder()->reorder(0, 2);
    EXPECT_EQ(world.shown(), (QStringList{u"b"_s, u"c"_s, u"a"_s}));
    auto second = world.holder()->reorder(0, 1);
    EXPECT_EQ(world.shown(), (QStringList{u"c"_s, u"b"_s, u"a"_s}));

    ASSERT_TRUE(waitUntil([&] { return world.server.heldCount(kMine) == 1; }));
    ASSERT_EQ(world.saves().size(), 1);  // the second waits for the first
    EXPECT_EQ(bodyIds(world.saves()[0]), (QStringList{u"b"_s, u"c"_s, u"a"_s}));
    // This answer says b, c, a while the list already shows c, b, a. It must not be applied, as
    // the second change is still waiting to be saved.
    world.server.release(kMine);
    await(std::move(first));
    EXPECT_EQ(world.shown(), (QStringList{u"c"_s, u"b"_s, u"a"_s}));

    ASSERT_TRUE(waitUntil([&] { return world.server.heldCount(kMine) == 1; }));
    EXPECT_EQ(bodyIds(world.saves()[1]), (QStringList{u"c"_s, u"b"_s, u"a"_s}));
    world.server.release(kMine);
    await(std::move(second));
    // No newer change is pending now, so the server's answer is taken as it is and a disappears.
    EXPECT_EQ(world.shown(), (QStringList{u"c"_s, u"b"_s}));
}

TEST(StickerPacksTest, AFailedSaveShowsTheServersListOrElseTheLastConfirmedOne) {
    struct Case {
        const char* what;
        std::optional<QStringList> reload;  // none: the reload fails too
        QStringList shown;
    };
    const Case cases[] = {
        {"the reload answers", QStringList{u"c"_s, u"a"_s}, {u"c"_s, u"a"_s}},
        {"the reload fails", std::nullopt, {u"a"_s, u"b"_s, u"c"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StickerWorld world;
        world.loadAs(u"tok-ana"_s, {u"a"_s, u"b"_s, u"c"_s});
        // Queued after loadAs, so that the first load doesn't use up the reply meant for the
        // reload after the failed save.
        world.server.enqueue("PUT", kMine, TestReply::error(400, u"找不到這組貼圖"_s, u"mirt-bad-request"_s));
        world.server.enqueue("GET", kPacks,
                             c.reload ? TestReply::data(packsJson(world.packsOf(*c.reload)))
                                      : TestReply::error(503, u"維護中"_s));
        auto removal = world.holder()->remove(u"b"_s);
        EXPECT_EQ(world.shown(), (QStringList{u"a"_s, u"c"_s}));
        // The caller gets the error of the save itself, even in the case where the reload then
        // fails with 503.
        const auto refused = failureOf<ApiError>(std::move(removal));
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->message(), u"找不到這組貼圖"_s);
        EXPECT_EQ(world.shown(), c.shown);
        // A failed reload leaves no load time behind, although the confirmed list is shown again.
        EXPECT_EQ(world.holder()->lastLoadedAt().has_value(), c.reload.has_value());
    }
}

TEST(StickerPacksTest, RefreshIfStaleReloadsSixHoursAfterTheLastLoad) {
    StickerWorld world;
    world.loadAs(u"tok-ana"_s, {u"a"_s});
    world.mine.insert(u"tok-ana"_s, {u"a"_s, u"d"_s});
    // This is 21,540,000 ms, or 5 hours 59 minutes, still one minute short of stale.
    world.clock.advance(6 * 3'600'000 - 60'000);
    await(world.holder()->refreshIfStale());
    EXPECT_EQ(world.loads(), 1);
    // Exactly six hours have passed now, and that already counts as stale.
    world.clock.advance(60'000);
    await(world.holder()->refreshIfStale());
    EXPECT_EQ(world.loads(), 2);
    EXPECT_EQ(world.shown(), (QStringList{u"a"_s, u"d"_s}));
}

TEST(StickerPacksTest, DeletingALibraryPackDropsItFromMyListWithoutASave) {
    StickerWorld world;
    world.loadAs(u"tok-ana"_s, {u"a"_s, u"b"_s, u"c"_s});
    // Keeps the library provider in use, so that the reload after the delete can be seen as a
    // second request.
    auto library = world.rig.container->listen(mirtAllStickerPacksProvider, [](const auto&, const auto&) {});
    ASSERT_TRUE(waitUntil([&] { return world.loads(u"all"_s) == 1; }));
    // The handler leaves library and mine untouched, so b leaves the shown list through the
    // holder's own change and not through a new answer.
    world.server.on("DELETE", kPacks + u"/b"_s, [](const TestRequest&) { return TestReply::data(QJsonObject{}); });
    await(world.holder()->deletePack(u"b"_s));
    EXPECT_EQ(world.shown(), (QStringList{u"a"_s, u"c"_s}));
    EXPECT_TRUE(world.saves().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return world.loads(u"all"_s) == 2; }));  // the library reloads
}

TEST(StickerPacksTest, AnImportedPackShowsAtOnceAndIsSavedWhenTheRefreshedListLacksIt) {
    StickerWorld world;
    world.loadAs(u"tok-ana"_s, {u"a"_s, u"b"_s});
    auto imported = pack(u"d"_s);
    imported.inMine = true;
    imported.source = MirtStickerSource::line;
    world.server.enqueue("POST", kImport,
                         heldReply(TestReply::data(MirtStickerImportRes{imported, false}.toJson().toJsonObject())));
    // Stands for a refreshed list that doesn't have the new pack yet, although the import reply
    // says it is in the user's list. Queued after the first load so that the refresh gets it.
    world.server.enqueue("GET", kPacks, heldReply(TestReply::data(packsJson(world.packsOf({u"a"_s, u"b"_s})))));
    auto import = world.holder()->importLine(u"https://store.line.me/stickershop/product/42"_s);
    ASSERT_TRUE(waitUntil([&] { return world.server.heldCount(kImport) == 1; }));
    world.server.release(kImport);
    ASSERT_TRUE(waitUntil([&] { return world.server.heldCount(kPacks) == 1; }));
    // The refresh is still held here, so d comes from the import reply alone.
    EXPECT_EQ(world.shown(), (QStringList{u"a"_s, u"b"_s, u"d"_s}));
    world.server.release(kPacks);
    const auto res = await(std::move(import));
    EXPECT_FALSE(res.existed);
    // The refreshed list lacked d, so the holder saved a, b, d, and the import finished only after
    // that. This save goes to the normal handler, which knows d and echoes all three.
    ASSERT_EQ(world.saves().size(), 1);
    EXPECT_EQ(bodyIds(world.saves()[0]), (QStringList{u"a"_s, u"b"_s, u"d"_s}));
    EXPECT_EQ(world.shown(), (QStringList{u"a"_s, u"b"_s, u"d"_s}));
}

TEST(StickerPacksTest, ASaveQueuedBeforeAnotherUserSignsInNeverSendsAndTheNewListLoadsAfterTheQueue) {
    StickerWorld world;
    world.loadAs(u"tok-ana"_s, {u"a"_s});
    world.mine.insert(u"tok-ben"_s, {u"c"_s});
    // Holding ana's first save keeps her second one in the queue while the user changes.
    world.server.enqueue("PUT", kMine, heldReply(TestReply::data(packsJson(world.packsOf({u"a"_s, u"b"_s})))));
    auto first = world.holder()->add(pack(u"b"_s));
    auto second = world.holder()->add(pack(u"c"_s));
    ASSERT_TRUE(waitUntil([&] { return world.server.heldCount(kMine) == 1; }));

    world.rig.signInAs(u"tok-ben"_s);
    EXPECT_TRUE(world.state().isLoading());
    EXPECT_EQ(world.loads(), 1);  // ben's list waits for ana's saves
    world.server.release(kMine);
    // The save already under way completes normally for its caller, even though another user is
    // signed in by now.
    await(std::move(first));
    // The waiting save is dropped with an error. If it were sent now, ana's list would go out
    // under ben's session.
    EXPECT_TRUE(failureOf<MirtStickerNotLoadedError>(std::move(second)));
    ASSERT_TRUE(waitUntil([&] { return mirtStickerMineReady(world.state()); }));
    EXPECT_EQ(world.shown(), QStringList{u"c"_s});
    ASSERT_EQ(world.saves().size(), 1);
    EXPECT_EQ(bodyIds(world.saves()[0]), (QStringList{u"a"_s, u"b"_s}));
    EXPECT_EQ(StickerWorld::userOf(world.saves()[0]), u"tok-ana"_s);
}

TEST(StickerPacksTest, TheLookupFindsStickersOfMyPacksAndOnlyStaffMayImport) {
    StickerWorld world;
    // Both packs hold a sticker s2, with different addresses, to show which one the lookup picks.
    world.library[0] = pack(u"a"_s, {sticker(u"s1"_s, u"a"_s), sticker(u"s2"_s, u"a"_s)});
    world.library[1] = pack(u"b"_s, {sticker(u"s2"_s, u"b"_s, u"/later.png"_s)});
    world.loadAs(u"tok-ana"_s, {u"a"_s, u"b"_s});
    const auto lookup = world.rig.container->read(mirtStickerLookupProvider);
    EXPECT_EQ(lookup(u"s1"_s)->packId, u"a"_s);
    EXPECT_EQ(lookup(u"s2"_s)->url, u"/later.png"_s);  // the later pack's sticker wins
    EXPECT_FALSE(lookup(u"zz"_s));
    EXPECT_TRUE(world.rig.container->read(mirtCanImportStickersProvider));

    // A retry reloads the list; the stickers stay known while it loads.
    world.server.enqueue("GET", kPacks, heldReply(TestReply::error(503, u"維護中"_s)));
    world.rig.container->invalidate(mirtMyStickerPacksProvider);
    ASSERT_TRUE(waitUntil([&] { return world.server.heldCount(kPacks) == 1; }));
    EXPECT_TRUE(world.state().isRefreshing());
    EXPECT_TRUE(world.rig.container->read(mirtStickerLookupProvider)(u"s1"_s));
    world.server.release(kPacks);
    ASSERT_TRUE(waitUntil([&] { return world.state().hasError(); }));
    // After a failed reload the known stickers can still be looked up, but the list can't be
    // changed: remove is refused below until a load succeeds.
    EXPECT_TRUE(world.rig.container->read(mirtStickerLookupProvider)(u"s1"_s));
    EXPECT_TRUE(failureOf<MirtStickerNotLoadedError>(world.holder()->remove(u"a"_s)));

    StickerWorld signedOut;
    signedOut.rig.start(std::nullopt);
    EXPECT_FALSE(signedOut.rig.container->read(mirtCanImportStickersProvider));
    StickerWorld guest;
    guest.rig.start(u"tok-cleo"_s);
    EXPECT_FALSE(guest.rig.container->read(mirtCanImportStickersProvider));
}

// ---- pure helpers ----

MirtStickerLookup lookupOf(QList<MirtStickerRef> known) {
    // Captures the list by value, so the returned function stays valid after the argument is gone.
    return [known](const QString& id) -> std::optional<MirtStickerRef> {
        for (const auto& s : known) {
            if (s.id == id) return s;
        }
        return std::nullopt;
    };
}

// Builds a message without a server id, which is what makes it pending. The error text is there to
// check that resolving leaves it alone.
ChatMessage pendingMessage(MirtMessageKind kind, QJsonObject meta) {
    ChatMessage m;
    m.message.roomId = 10;
    m.message.kind = kind;
    m.message.clientMsgId = u"0123456789abcdef0123456789abcdef"_s;
    m.message.meta = std::move(meta);
    m.status = ChatSendStatus::queued;
    m.error = u"earlier failure"_s;
    return m;
}

TEST(StickerPacksTest, PendingStickersGetTheAddressesOfKnownStickers) {
    const auto lookup = lookupOf({MirtStickerRef{u"s1"_s, u"a"_s, u"/s1.png"_s, u"/s1.gif"_s, 96, 96}});
    // What a pending message knows of its sticker: the id, with an empty pack, no address and zero
    // size.
    const QJsonObject pendingS1{{u"id"_s, u"s1"_s}, {u"packId"_s, u""_s}, {u"width"_s, 0}, {u"height"_s, 0}};
    const QJsonObject resolvedS1 = MirtStickerRef{u"s1"_s, u"a"_s, u"/s1.png"_s, u"/s1.gif"_s, 96, 96}.toJson().toJsonObject();
    const QJsonObject validRef = MirtStickerRef{u"s9"_s, u"z"_s, u"/s9.png"_s, std::nullopt, 1, 1}.toJson().toJsonObject();
    auto withStart = [](QJsonObject o, QJsonValue start) {
        o.insert(u"start"_s, start);
        return o;
    };

    struct Case {
        const char* what;
        ChatMessage message;
        std::optional<QJsonObject> meta;  // none: unchanged
    };
    auto sent = pendingMessage(MirtMessageKind::sticker, {{u"sticker"_s, pendingS1}});
    // A server id marks the message as sent, so its sticker is left as it is even though the
    // lookup knows s1.
    sent.message.id = u"77"_s;
    auto recalled = pendingMessage(MirtMessageKind::sticker, {{u"sticker"_s, pendingS1}});
    recalled.message.recalledAt = u"2026-01-01T00:00:00Z"_s;
    // In the mixed emoji case s1 at 0 is filled in, and the complete s9 at 4 stays although the
    // lookup doesn't know it. Starts of -1 and 1.5 are no positions in a text, so those entries
    // stay unresolved, as does the unknown s5. Entries keep their order and none is dropped.
    const Case cases[] = {
        {"a pending sticker", pendingMessage(MirtMessageKind::sticker, {{u"sticker"_s, pendingS1}}),
         QJsonObject{{u"sticker"_s, resolvedS1}}},
        {"a sticker not in my packs",
         pendingMessage(MirtMessageKind::sticker, {{u"sticker"_s, QJsonObject{{u"id"_s, u"s5"_s}}}}), std::nullopt},
        {"a sent message", sent, std::nullopt},
        {"a recalled message", recalled, std::nullopt},
        {"inline emoji: resolved, kept, negative and fractional starts",
         pendingMessage(MirtMessageKind::text,
                        {{u"emojis"_s, QJsonArray{withStart(pendingS1, 0), withStart(validRef, 4),
                                                  withStart(pendingS1, -1), withStart(pendingS1, 1.5),
                                                  withStart(QJsonObject{{u"id"_s, u"s5"_s}}, 8)}}}),
         QJsonObject{{u"emojis"_s, QJsonArray{withStart(resolvedS1, 0), withStart(validRef, 4),
                                              withStart(pendingS1, -1), withStart(pendingS1, 1.5),
                                              withStart(QJsonObject{{u"id"_s, u"s5"_s}}, 8)}}}},
        {"inline emoji none of which is known",
         pendingMessage(MirtMessageKind::text, {{u"emojis"_s, QJsonArray{withStart(pendingS1, -2)}}}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = mirtResolvePendingSticker(c.message, lookup);
        auto expected = c.message;
        if (c.meta) expected.message.meta = *c.meta;
        // Compares the whole message, so a change outside meta would fail as well.
        EXPECT_EQ(out, expected);
        EXPECT_EQ(out.error, c.message.error);
    }
}

TEST(StickerPacksTest, ReorderVisibleMovesAmongTheAcceptedItemsOnly) {
    // The accepted items A, B and C sit in slots 0, 2 and 3. Moving 0 to 2 gives B, C, A, which go
    // back into those slots as B x C A y, while x and y don't move.
    const QStringList items{u"A"_s, u"x"_s, u"B"_s, u"C"_s, u"y"_s};
    const std::function<bool(const QString&)> upper = [](const QString& s) { return s == s.toUpper(); };
    struct Case {
        int from;
        int to;
        std::optional<QStringList> result;
    };
    // The positions count accepted items only. The target is clamped, so 99 means the end and -5
    // the start, but the source is not: 3 and -1 are outside 0 to 2 and give no result, as does a
    // move to the same place.
    const Case cases[] = {
        {0, 2, QStringList{u"B"_s, u"x"_s, u"C"_s, u"A"_s, u"y"_s}},
        {2, 0, QStringList{u"C"_s, u"x"_s, u"A"_s, u"B"_s, u"y"_s}},
        {0, 99, QStringList{u"B"_s, u"x"_s, u"C"_s, u"A"_s, u"y"_s}},  // clamped to the end
        {1, -5, QStringList{u"B"_s, u"x"_s, u"A"_s, u"C"_s, u"y"_s}},
        {1, 1, std::nullopt},
        {3, 0, std::nullopt},
        {-1, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        EXPECT_EQ(mirtReorderVisible(items, c.from, c.to, upper), c.result);
    }
}

}  // namespace
