// Paging older messages, the window floors and the refresh of expiring file addresses.
#include "chat_repository_rig.h"

#include "features/chat/models/mirt_id.h"

namespace chat_repo_test {
namespace {

// Both ends are included, so 100 to 104 gives five messages; a start above the end gives an empty
// list.
QList<MirtMessageView> windowRange(int from, int to, qint64 roomId = 10) {
    QList<MirtMessageView> list;
    for (int i = from; i <= to; ++i) list.append(msg(QString::number(i), roomId));
    return list;
}

class WindowTest : public ::testing::Test {
protected:
    void store(const QList<MirtMessageView>& list) { await(rig.db.upsertMessages(list, 1)); }
    // Three states matter: no value while no page has told, "1" when the server has older
    // messages, and "0" when it has none.
    std::optional<QString> hasOlderMark() { return await(rig.db.getSync(MirtSyncKeys::hasOlder(10))); }
    // Lists the "before" of each page request in the order sent. A request without that parameter
    // adds an empty string, so it still counts.
    QStringList befores() {
        QStringList out;
        for (const auto& r : rig.http.requestsTo(u"/api/mirt/rooms/10/messages"_s)) {
            out.append(r.query.queryItemValue(u"before"_s));
        }
        return out;
    }

    RepoRig rig;
};

TEST_F(WindowTest, LoadOlderOnAnEmptyRoomSyncsTheNewestPageAndAnswersFromTheMark) {
    EXPECT_TRUE(await(rig.repo->hasOlder(10))) << "no mark yet: older messages may exist";
    rig.servePage(10, windowRange(1, 3), false);

    // The answer is false because the served page says there is nothing more, even though the call
    // has just stored three messages.
    EXPECT_FALSE(await(rig.repo->loadOlder(10, 50)));
    EXPECT_EQ(rig.storedIds(10), (QStringList{u"1"_s, u"2"_s, u"3"_s}));
    EXPECT_EQ(befores(), QStringList{QString()}) << "the newest page, not a page before anything";
    EXPECT_EQ(hasOlderMark(), u"0"_s);
}

TEST_F(WindowTest, LoadOlderStoresThePageBelowTheOldestAndItsMark) {
    store(windowRange(100, 104));
    rig.servePage(10, windowRange(90, 99), true);

    EXPECT_TRUE(await(rig.repo->loadOlder(10, 50)));
    EXPECT_EQ(befores(), QStringList{u"100"_s});
    // The 5 messages stored at the start plus the 10 of the page.
    EXPECT_EQ(rig.storedIds(10).size(), 15);
    EXPECT_EQ(hasOlderMark(), u"1"_s);
}

TEST_F(WindowTest, TwoOverlappingLoadsStoreOnlyOnePage) {
    store(windowRange(100, 104));
    // The replies are held back until released, which lets both loads be under way at the same
    // time.
    const auto page = [](int from, int to, bool more) {
        return heldReply(TestReply::data(MirtMessagesRes{windowRange(from, to), more}.toJson().toJsonObject()));
    };
    rig.http.enqueue("GET", u"/api/mirt/rooms/10/messages"_s, page(90, 99, true));
    rig.http.enqueue("GET", u"/api/mirt/rooms/10/messages"_s, page(80, 89, false));

    auto first = rig.repo->loadOlder(10, 10);
    auto second = rig.repo->loadOlder(10, 10);
    // Both requests must be out before either answer is released. Otherwise the second load would
    // start from the new bottom and ask before 90, and there would be no overlap to test.
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(u"/api/mirt/rooms/10/messages"_s) == 2; }));
    EXPECT_EQ(befores(), (QStringList{u"100"_s, u"100"_s}));
    rig.http.release(u"/api/mirt/rooms/10/messages"_s);
    const bool a = await(std::move(first));
    const bool b = await(std::move(second));

    // Whichever answer is applied first wins; the other was asked below a bottom that moved.
    const auto stored = rig.storedIds(10);
    ASSERT_EQ(stored.size(), 15) << stored.join(u',').toStdString();
    // Either order of applying is accepted, but all results must agree with it. If 90 to 99 wins,
    // the oldest is 90, the mark "1" and both loads give true; if 80 to 89 wins, the oldest is 80,
    // the mark "0" and both give false.
    const bool upper = stored.first() == u"90"_s;
    EXPECT_EQ(stored.first(), upper ? u"90"_s : u"80"_s);
    EXPECT_EQ(hasOlderMark(), upper ? u"1"_s : u"0"_s);
    EXPECT_EQ(a, upper);
    EXPECT_EQ(b, upper) << "the dropped load answers from the stored mark";
}

TEST_F(WindowTest, LoadOlderRaisesTheFetchError) {
    store(windowRange(100, 101));
    rig.http.enqueue("GET", u"/api/mirt/rooms/10/messages"_s, TestReply::error(500, u"boom"_s));
    EXPECT_THROW(await(rig.repo->loadOlder(10, 50)), ApiError);
    // A failed fetch must leave the mark unset, since a "0" written here would claim that the room
    // has no older messages.
    EXPECT_EQ(hasOlderMark(), std::nullopt);
}

TEST_F(WindowTest, FloorsOfTheWindow) {
    store(windowRange(1, 49));
    EXPECT_EQ(await(rig.repo->timelineFloor(10)), std::nullopt) << "49 stored: all is the window";

    store(windowRange(50, 200));
    // The window holds the 50 newest: of 1 to 200 these are 151 to 200, and the floor is the
    // lowest of them.
    EXPECT_EQ(await(rig.repo->timelineFloor(10)), u"151"_s);
    // One step adds the 50 messages below the floor, 101 to 150. From 30 only 29 remain, so the
    // step ends at 1, and from 1 there is nothing left to add.
    EXPECT_EQ(await(rig.repo->olderTimelineFloor(10, u"151"_s)), u"101"_s);
    EXPECT_EQ(await(rig.repo->olderTimelineFloor(10, u"30"_s)), u"1"_s) << "fewer remain: the oldest";
    EXPECT_EQ(await(rig.repo->olderTimelineFloor(10, u"1"_s)), std::nullopt);

    struct Case {
        QString floor, target;
        std::optional<QString> expected;
    };
    const QList<Case> cases{
        {u"151"_s, u"160"_s, u"101"_s},  // already inside: one step down
        {u"151"_s, u"120"_s, u"70"_s},   // 50 below the target
        {u"151"_s, u"20"_s, u"1"_s},     // fewer than 50 below it: the oldest
        {u"151"_s, u"1"_s, u"1"_s},      // nothing below it: the oldest, which lies below the floor
        {u"1"_s, u"0"_s, std::nullopt},  // nothing below the floor at all
    };
    // For a target below the floor the new floor leaves 50 messages of context under it: 120 gives
    // 70, with 70 to 119 below the target.
    for (const auto& c : cases) {
        EXPECT_EQ(await(rig.repo->timelineFloorFor(10, c.floor, c.target)), c.expected)
            << c.floor.toStdString() << " " << c.target.toStdString();
    }
}

TEST_F(WindowTest, HasOlderThanWindowAsksTheStoreOnlyOnceTheServerHasNoMore) {
    store(windowRange(1, 60));
    EXPECT_TRUE(await(rig.repo->hasOlderThanWindow(10, u"1"_s))) << "no mark: the server may have more";
    await(rig.db.setSync(MirtSyncKeys::hasOlder(10), u"0"_s));
    EXPECT_FALSE(await(rig.repo->hasOlder(10)));
    // With the mark at "0" only stored messages count: below 11 there are still 1 to 10, below 1
    // there are none. No floor means that everything stored is already in the window.
    EXPECT_TRUE(await(rig.repo->hasOlderThanWindow(10, u"11"_s)));
    EXPECT_FALSE(await(rig.repo->hasOlderThanWindow(10, u"1"_s)));
    EXPECT_FALSE(await(rig.repo->hasOlderThanWindow(10, std::nullopt)));
}

class FileUrlTest : public WindowTest {
protected:
    MirtMessageView withFile(const QString& id, qint64 expiresInMs) {
        auto m = msg(id, 10);
        MirtFileRef f;
        f.id = u"f"_s + id;
        f.kind = MirtFileKind::image;
        // The expiry is set in milliseconds against the rig's clock, so advancing that clock
        // brings it closer without real waiting.
        f.url = u"https://files.example/%1?sig=x&exp=%2"_s.arg(id).arg(rig.clock.nowMs() + expiresInMs);
        m.files = {f};
        return m;
    }
    // Reads the copy in the database, not the list given to the refresh. An unknown message or one
    // without files gives an empty string.
    QString storedUrl(const QString& id) {
        const auto m = await(rig.db.messageById(id));
        return m && !m->files.isEmpty() ? m->files.first().url : QString();
    }
    int fetches() { return int(rig.http.requestsTo(u"/api/mirt/rooms/10/messages"_s).size()); }

    static constexpr qint64 hour = 3'600'000;
};

TEST_F(FileUrlTest, OneRefreshAMinuteForMessagesExpiringWithinSixHours) {
    const auto shown = QList<MirtMessageView>{withFile(u"5"_s, hour), withFile(u"6"_s, 7 * hour),
                                              msg(u"7"_s, 10)};
    store(shown);
    const auto fresh = withFile(u"5"_s, 30 * 24 * hour);
    // The page also brings a new address for message 6, which makes it possible to see that only
    // the expiring message is updated.
    rig.servePage(10, {fresh, withFile(u"6"_s, 30 * 24 * hour)}, false);

    // Twice at once: the second joins the running refresh and adds nothing.
    auto a = rig.repo->refreshExpiredFileUrls(10, shown);
    auto b = rig.repo->refreshExpiredFileUrls(10, shown);
    await(std::move(a));
    await(std::move(b));
    EXPECT_EQ(fetches(), 1);
    // The bound is exclusive, so to have message 5 on the page the request asks before the next
    // id, 6.
    EXPECT_EQ(befores(), QStringList{u"6"_s}) << "the page ends with the only expiring message";
    EXPECT_EQ(storedUrl(u"5"_s), fresh.files.first().url);
    EXPECT_EQ(storedUrl(u"6"_s), shown[1].files.first().url) << "not expiring: left alone";

    rig.clock.advance(1000);
    await(rig.repo->refreshExpiredFileUrls(10, shown));
    EXPECT_EQ(fetches(), 1) << "tried less than a minute ago";

    // Together with the 1000 ms above this makes exactly 60,000 ms since the first try, the point
    // at which a retry is allowed.
    rig.clock.advance(59'000);
    await(rig.repo->refreshExpiredFileUrls(10, shown));
    EXPECT_EQ(fetches(), 2) << "a minute later the shown copy still expires: tried again";
    EXPECT_TRUE(rig.reported.isEmpty()) << rig.reported.join(u'\n').toStdString();
}

TEST_F(FileUrlTest, NothingToRefreshForUnsignedRecalledOrUsableAddresses) {
    auto unsignedFile = msg(u"5"_s, 10);
    unsignedFile.files = {MirtFileRef{}};
    unsignedFile.files[0].url = u"https://files.example/5"_s;
    auto recalled = withFile(u"6"_s, hour);
    recalled.recalledAt = u"2026-01-01T00:00:00.000Z"_s;
    // Each message is left out for its own reason: no expiry in the address, recalled although one
    // hour is left, and seven hours left against a limit of six.
    await(rig.repo->refreshExpiredFileUrls(10, {unsignedFile, recalled, withFile(u"7"_s, 7 * hour)}));
    EXPECT_EQ(fetches(), 0);
}

TEST_F(FileUrlTest, AFailedRefreshIsReportedAndRetriedAfterAMinute) {
    const auto shown = QList<MirtMessageView>{withFile(u"5"_s, hour)};
    store(shown);
    rig.http.enqueue("GET", u"/api/mirt/rooms/10/messages"_s, TestReply::error(500, u"boom"_s));
    // The await returns normally in spite of the 500: unlike loadOlder, the refresh hands its
    // error to the reporter and does not throw.
    await(rig.repo->refreshExpiredFileUrls(10, shown));
    EXPECT_EQ(rig.reported, QStringList{u"重抓聊天室 10 附件網址失敗"_s});

    rig.servePage(10, {withFile(u"5"_s, 30 * 24 * hour)}, false);
    // A failed try starts the one-minute wait just as a successful one does, so the clock has to
    // move before the second fetch can happen.
    rig.clock.advance(60'000);
    await(rig.repo->refreshExpiredFileUrls(10, shown));
    EXPECT_EQ(fetches(), 2);
    EXPECT_NE(storedUrl(u"5"_s), shown[0].files.first().url);
}

}  // namespace
}  // namespace chat_repo_test
