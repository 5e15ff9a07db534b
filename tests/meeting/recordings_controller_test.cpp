// The recordings controller against a local server with held replies: load ordering, the first
// opening, transcripts fetched once per version, search, retry single-flight and expired audio.
#include "core/network/api_client.h"
#include "features/meeting/data/mirt_meeting_api.h"
#include "features/meeting/list/mirt_meetings_controller.h"
#include "features/meeting/recordings/mirt_recordings_controller.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/test_http_server.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString kRecCode = u"abcdefghij"_s;
// The meeting code is spelled out again inside this path, so it has to change together with
// kRecCode; otherwise the controller asks for a path that has no reply set up.
const QString kRecBase = u"/api/mirt/meetings/abcdefghij"_s;

// A negative count leaves the segmentCount key out, which is not the same as 0: recJson(1, -1)
// says nothing about segments, while recJson(1, 0) says there are none to fetch.
QJsonObject recJson(qint64 id, int segments, const QString& updatedAt = u"2026-03-01T10:00:00Z"_s) {
    QJsonObject o{{u"id"_s, id}, {u"status"_s, u"done"_s}, {u"updatedAt"_s, updatedAt}, {u"hasAudio"_s, true}};
    if (segments >= 0) o.insert(u"segmentCount"_s, segments);
    return o;
}

// Builds one segment per line with starts five apart, so the lines "a" and "b" start at 0 and 5.
// The default updatedAt equals the one in recJson, so a list row and its detail count as the same
// version unless a test passes another.
QJsonObject recDetail(qint64 id, const QStringList& lines, const QString& updatedAt = u"2026-03-01T10:00:00Z"_s) {
    QJsonArray transcript;
    for (int i = 0; i < lines.size(); ++i) transcript.append(QJsonObject{{u"start"_s, i * 5}, {u"text"_s, lines[i]}});
    return QJsonObject{{u"id"_s, id}, {u"status"_s, u"done"_s}, {u"updatedAt"_s, updatedAt}, {u"transcript"_s, transcript}};
}

// Members are destroyed from the bottom up, so the subscription goes before its container, and
// both go before the server and the clock that the client was built on. Keep that order when
// adding members.
class RecordingsControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A standing handler, in contrast to the replies that tests queue with enqueue: it answers
        // the meeting request however many loads a test makes.
        server.on("GET", kRecBase, [](const TestRequest&) {
            return TestReply::data(QJsonObject{{u"code"_s, kRecCode}, {u"title"_s, u"週會"_s}, {u"hostId"_s, 7}});
        });
        client = std::make_shared<ApiClient>(ApiClientSettings{server.url()}, clock);
        // The overridden own id 7 equals the hostId in the meeting reply above, which is why the
        // first test can expect isHost to be true.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            mirtMeetingApiProvider.overrideWithValue(std::make_shared<MirtMeetingApi>(client)),
            mirtMeetingMeIdProvider.overrideWithValue(std::optional<qint64>(7)),
        });
    }
    void TearDown() override { sub.reset(); }

    // Watches the family member (keeping it alive) and answers its controller.
    std::shared_ptr<MirtRecordingsController> open() {
        // The new listen call runs before the assignment frees the previous subscription. Calling
        // open() twice without resetting sub would therefore overlap the two watches, and the
        // controller would be carried over instead of starting again.
        sub = std::make_unique<Subscription>(
            container->listen(mirtRecordingsControllerProvider(kRecCode), [](const auto&, const auto&) {}));
        return container->notifier(mirtRecordingsControllerProvider(kRecCode));
    }
    const MirtRecordingsState& stateOf(const std::shared_ptr<MirtRecordingsController>& c) { return c->state(); }
    int requestsTo(const QString& path) { return server.requestsTo(path).size(); }

    FakeClock clock;
    TestHttpServer server;
    std::shared_ptr<ApiClient> client;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<Subscription> sub;
};

TEST_F(RecordingsControllerTest, OvertakenLoadIsDroppedEvenWhenItAnswersLast) {
    // Queued replies are used in order: the load started by open() takes the held one with a
    // single row, and the explicit load() takes the one with two rows.
    server.enqueue("GET", kRecBase + u"/recordings"_s, heldReply(TestReply::data(QJsonArray{recJson(1, 0)})));
    server.enqueue("GET", kRecBase + u"/recordings"_s, TestReply::data(QJsonArray{recJson(2, 0), recJson(3, 0)}));
    auto c = open();
    // Waiting for the held request proves that the first load has used up the held reply. Without
    // this, the load() below could receive it, and its await would have nothing to release it.
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(kRecBase + u"/recordings"_s) == 1; }));
    EXPECT_TRUE(c->state().loading);
    await(c->load());
    EXPECT_EQ(c->state().list.size(), 2);
    EXPECT_TRUE(c->state().isHost);
    EXPECT_EQ(c->state().meeting->title, u"週會"_s);
    server.release(kRecBase + u"/recordings"_s);
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(kRecBase + u"/recordings"_s) == 0; }));
    // A held count of 0 only says that the server has let the reply go. The event loop must still
    // run so that the client can take it in before the list is checked again.
    drainEvents();
    EXPECT_EQ(c->state().list.size(), 2);
    // Id 2 heads the newer reply. Had the late one been applied, the list would be the single row
    // with id 1.
    EXPECT_EQ(c->state().list.first().id, 2);
    EXPECT_FALSE(c->state().loading);
}

TEST_F(RecordingsControllerTest, FirstListOpensTheFocusedRecordingOrNothing) {
    struct Case {
        std::optional<qint64> focus;
        QSet<qint64> opened;
        int transcriptFetches;
    };
    // Without a focus the first row opens, with focus 2 that row opens, and focus 9 is not in the
    // list, so nothing opens and no transcript is requested.
    for (const Case& k : {Case{std::nullopt, {1}, 1}, Case{2, {2}, 1}, Case{9, {}, 0}}) {
        SCOPED_TRACE(k.focus.value_or(0));
        // The server is shared by the three cases, so its request log is emptied to let the fetch
        // count start from zero.
        server.clearRequests();
        server.on("GET", kRecBase + u"/recordings"_s,
                  [](const TestRequest&) { return TestReply::data(QJsonArray{recJson(1, 2), recJson(2, 1)}); });
        server.on("GET", kRecBase + u"/recordings/1"_s,
                  [](const TestRequest&) { return TestReply::data(recDetail(1, {u"a"_s, u"b"_s})); });
        server.on("GET", kRecBase + u"/recordings/2"_s,
                  [](const TestRequest&) { return TestReply::data(recDetail(2, {u"c"_s})); });
        auto c = open();
        // The focus is given right after opening, before waitUntil lets the first list arrive,
        // because that first list is what decides which recording opens.
        c->focus(k.focus);
        // Being loaded is not enough here: the list can be in while the transcript of the opened
        // row is still on its way.
        ASSERT_TRUE(waitUntil([&] { return c->state().loaded && c->state().transcriptLoading.isEmpty(); }));
        drainEvents();
        EXPECT_EQ(c->state().expanded, k.opened);
        EXPECT_EQ(requestsTo(kRecBase + u"/recordings/1"_s) + requestsTo(kRecBase + u"/recordings/2"_s),
                  k.transcriptFetches);
        // Later loads open nothing by themselves.
        await(c->load());
        EXPECT_EQ(c->state().expanded, k.opened);
        sub.reset();  // disposed: the next case starts afresh
        drainEvents();
    }
}

TEST_F(RecordingsControllerTest, TranscriptIsFetchedOncePerVersion) {
    // Both handlers capture this variable by reference, so one assignment later in the test moves
    // the list row and the detail to the new version together.
    QString version = u"2026-03-01T10:00:00Z"_s;
    server.on("GET", kRecBase + u"/recordings"_s,
              [&](const TestRequest&) { return TestReply::data(QJsonArray{recJson(5, 0), recJson(6, 2, version)}); });
    server.on("GET", kRecBase + u"/recordings/6"_s,
              [&](const TestRequest&) { return TestReply::data(recDetail(6, {u"Hello hello"_s, u"bye"_s}, version)); });
    auto c = open();
    ASSERT_TRUE(waitUntil([&] { return c->state().loaded; }));
    EXPECT_EQ(c->state().expanded, QSet<qint64>{5});  // the first; it has no segments, so no fetch
    EXPECT_EQ(requestsTo(kRecBase + u"/recordings/5"_s), 0);

    c->setExpanded(6, true);
    c->setExpanded(6, true);  // twice quickly: one request
    ASSERT_TRUE(waitUntil([&] { return c->state().transcriptOf(c->state().list.at(1)).has_value(); }));
    EXPECT_EQ(requestsTo(kRecBase + u"/recordings/6"_s), 1);
    EXPECT_EQ(c->state().list.at(1).segmentCount, 2);
    EXPECT_EQ(c->state().list.at(1).transcript, std::nullopt);  // kept in the cache, not the list

    // Matching ignores letter case and counts occurrences, not lines: "Hello hello" gives two for
    // HELLO and "bye" gives none.
    c->setQuery(u"HELLO"_s);
    EXPECT_EQ(c->state().matchCount(), 2);
    c->setQuery(QString());
    c->setExpanded(6, false);
    c->setExpanded(6, true);
    // Gives a needless request the time to reach the server, so that the count below would show
    // it.
    drainEvents();
    EXPECT_EQ(requestsTo(kRecBase + u"/recordings/6"_s), 1);  // still the same version

    version = u"2026-03-01T11:00:00Z"_s;
    await(c->load());  // the new version is open, so it is fetched again
    // Waits for the version of the cached transcript and not merely for its presence, since an
    // entry for 6 may still be there from the earlier version.
    ASSERT_TRUE(waitUntil([&] { return c->state().transcripts.value(6).updatedAt == version; }));
    EXPECT_EQ(requestsTo(kRecBase + u"/recordings/6"_s), 2);
}

TEST_F(RecordingsControllerTest, SearchFetchesEverythingButLeavesTheOpenSet) {
    // Row 3 has no segments and no detail handler, so the search must get by without requesting
    // its transcript.
    server.on("GET", kRecBase + u"/recordings"_s,
              [](const TestRequest&) { return TestReply::data(QJsonArray{recJson(1, 1), recJson(2, 1), recJson(3, 0)}); });
    server.on("GET", kRecBase + u"/recordings/1"_s,
              [](const TestRequest&) { return TestReply::data(recDetail(1, {u"aaaa"_s})); });
    server.on("GET", kRecBase + u"/recordings/2"_s,
              [](const TestRequest&) { return TestReply::data(recDetail(2, {u"xaay"_s})); });
    auto c = open();
    ASSERT_TRUE(waitUntil([&] { return c->state().loaded && c->state().transcriptLoading.isEmpty(); }));
    drainEvents();
    // Opening fetched the first row alone. This zero is the starting point that shows it is the
    // later search that brings in transcript 2.
    EXPECT_EQ(requestsTo(kRecBase + u"/recordings/2"_s), 0);

    c->setQuery(u"   "_s);  // blanks: stored, no search, no fetch
    EXPECT_EQ(c->state().query, u"   "_s);
    EXPECT_FALSE(c->state().searching());
    drainEvents();
    EXPECT_EQ(requestsTo(kRecBase + u"/recordings/2"_s), 0);

    c->setQuery(u"aa"_s);
    // Occurrences do not overlap: "aaaa" holds "aa" at 0 and 2, "xaay" holds one more, which makes
    // 3. Overlapping matches would give 4.
    ASSERT_TRUE(waitUntil([&] { return c->state().matchCount() == 3; }));
    // While a search runs, isOpen answers true even for recording 3, which has no segments and is
    // not in the expanded set.
    EXPECT_TRUE(c->state().isOpen(3));
    c->setExpanded(2, true);  // during a search: fetched already, the open set stays
    EXPECT_EQ(c->state().expanded, QSet<qint64>{1});
    c->setQuery(QString());
    // With the query cleared, isOpen goes back to the expanded set, which still holds just 1
    // because the setExpanded call during the search did not add 2.
    EXPECT_FALSE(c->state().isOpen(2));
    EXPECT_EQ(c->state().matchCount(), 0);
}

TEST_F(RecordingsControllerTest, RetryIsSingleFlightAndFailuresAreNotices) {
    server.on("GET", kRecBase + u"/recordings"_s, [](const TestRequest&) {
        QJsonObject failed = recJson(1, -1);
        // Replaces the "done" that recJson put in, since insert overwrites an existing key.
        failed.insert(u"status"_s, u"failed"_s);
        failed.insert(u"retryable"_s, true);
        return TestReply::data(QJsonArray{failed, recJson(2, 0)});
    });
    // The first retry is held so that the test can look at the state while it runs; the second,
    // queued below, is refused with 429.
    server.enqueue("POST", kRecBase + u"/recordings/1/retry"_s,
                   heldReply(TestReply::data(QJsonObject{{u"id"_s, 1}, {u"status"_s, u"processing"_s},
                                                         {u"updatedAt"_s, u"2026-03-01T12:00:00Z"_s}})));
    server.enqueue("POST", kRecBase + u"/recordings/1/retry"_s,
                   TestReply::error(429, u"too soon"_s, u"mirt-meeting-rec-retry-cooldown"_s));
    auto c = open();
    ASSERT_TRUE(waitUntil([&] { return c->state().loaded; }));

    // Held through a shared pointer because the coroutine writes the result after the call that
    // started it has returned.
    auto first = std::make_shared<std::optional<bool>>();
    // The lambda takes its values as parameters and captures nothing. Parameters are copied into
    // the coroutine frame, whereas captures would live in the temporary lambda object, which is
    // gone once this statement ends.
    mirtSpawn([](auto c, auto out) -> QCoro::Task<void> {
        auto task = c->retry(1);
        *out = co_await std::move(task);
    }(c, first));
    // Checked without waiting: retrying must be set before the first suspension, because that is
    // what makes the next call see a retry in progress.
    EXPECT_EQ(c->state().retrying, 1);
    EXPECT_FALSE(await(c->retry(2)));  // another runs: nothing sent
    EXPECT_EQ(requestsTo(kRecBase + u"/recordings/2/retry"_s), 0);
    // The request has to be at the server before it can be released, and nothing so far guarantees
    // that it has arrived.
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(kRecBase + u"/recordings/1/retry"_s) == 1; }));
    server.release(kRecBase + u"/recordings/1/retry"_s);
    ASSERT_TRUE(waitUntil([&] { return first->has_value(); }));
    EXPECT_TRUE(**first);
    EXPECT_EQ(c->state().retrying, std::nullopt);
    // The list handler keeps answering "failed" for this row, so the new status comes from the
    // reply to the retry itself.
    EXPECT_EQ(c->state().list.first().status, MirtMeetingRecStatus::processing);
    ASSERT_TRUE(c->state().notice.has_value());
    EXPECT_EQ(c->state().notice->text, u"已重新排入處理，完成後會更新逐字稿與摘要"_s);
    EXPECT_FALSE(c->state().notice->error);

    EXPECT_FALSE(await(c->retry(1)));
    // The text is chosen by the error code and not copied from the reply, whose own message was
    // "too soon".
    EXPECT_EQ(c->state().notice->text, u"無法重試：重試太頻繁，請稍後再試"_s);
    EXPECT_TRUE(c->state().notice->error);
    // One notice came from the accepted retry and one from the refused one. The retry(2) that was
    // turned away locally raised none, or this would be 3.
    EXPECT_EQ(c->state().notice->seq, 2);
    EXPECT_EQ(c->state().retrying, std::nullopt);

    c->markAudioGone(2);
    EXPECT_FALSE(c->state().list.at(1).hasAudio);
}

TEST_F(RecordingsControllerTest, FailedLoadKeepsTheListAndSaysWhy) {
    server.enqueue("GET", kRecBase + u"/recordings"_s, TestReply::data(QJsonArray{recJson(1, 0)}));
    server.enqueue("GET", kRecBase + u"/recordings"_s, TestReply::error(403, u"no"_s));
    auto c = open();
    // The first reply must be taken before load() is called again; otherwise the newer load could
    // overtake it and there would be no list to keep.
    ASSERT_TRUE(waitUntil([&] { return c->state().loaded; }));
    await(c->load());
    // The 403 is turned into a fixed sentence for the user; the server's "no" does not appear.
    EXPECT_EQ(c->state().errorText, u"你不是這場會議的主持人或聊天室成員，無法查看錄音"_s);
    EXPECT_EQ(c->state().list.size(), 1);
    EXPECT_FALSE(c->state().loading);
}

}  // namespace
