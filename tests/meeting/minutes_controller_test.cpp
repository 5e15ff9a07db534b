// The minutes controller against a local server: load ordering and loadSeq, failed reloads,
// next session with the live session, the session actions' guards, and the export through the
// file exporter on a FakeClock.
#include "core/network/api_client.h"
#include "features/meeting/data/mirt_meeting_api.h"
#include "features/meeting/minutes/mirt_meet_minutes_controller.h"
#include "features/meeting/minutes/mirt_minutes_export.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/fake_platform_adapters.h"
#include "support/test_http_server.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Each controller test scripts the replies of a local HTTP server, opens a controller through a
// ProviderContainer, then checks the controller's state and the requests the server recorded.
// Replies are queued per path and used in order, so a test queues them before the call that sends
// the request. A held reply freezes a call midway, which lets a test look at loading or busy and
// start a second call. The export tests put another exporter into the fixture before the container
// is built and move a clock by hand to see the written folder removed. The last test stands apart
// and checks the rectangle of a widget.
const QString kMinCode = u"minutes001"_s;
const QString kMinBase = u"/api/mirt/meetings/minutes001"_s;

// An empty name leaves the key out altogether, so the reply reads as a session without a name; the
// rename test relies on this after clearing one.
QJsonObject minSession(qint64 n, bool live, const QString& name = {}) {
    QJsonObject o{{u"session"_s, n}, {u"live"_s, live}};
    if (!name.isEmpty()) o.insert(u"name"_s, name);
    return o;
}

// Minutes of session n of a meeting whose sessions are 1..count, the last one live.
QJsonObject minView(qint64 n, qint64 count = 3) {
    QJsonArray list;
    QJsonArray numbers;
    // The last number is the live one, so count has to grow along with n: minView(4, 4) shows live
    // session 4, while minView(4) would show a session missing from its own list 1..3.
    for (qint64 i = 1; i <= count; ++i) {
        list.append(minSession(i, i == count));
        numbers.append(i);
    }
    // sessionInfo repeats the entry of session n from the list. minView(1) gives session 1,
    // sessions [1, 2, 3] and a sessionInfo with live false.
    return QJsonObject{{u"code"_s, kMinCode}, {u"title"_s, u"週會"_s}, {u"session"_s, n},
                       {u"sessions"_s, numbers}, {u"sessionInfo"_s, minSession(n, n == count)},
                       {u"sessionList"_s, list}, {u"canNextSession"_s, true}, {u"canManageSessions"_s, true}};
}

class MinutesControllerTest : public ::testing::Test {
protected:
    // The default exporter keeps name and bytes in memory and reports success, so tests that are
    // not about files leave nothing on disk.
    void SetUp() override {
        client = std::make_shared<ApiClient>(ApiClientSettings{server.url()}, clock);
        exporter = [this](QString name, QByteArray bytes, std::optional<QRect>) -> QCoro::Task<bool> {
            exported.append({name, bytes});
            co_return true;
        };
    }
    // The subscription goes before the container it was made by, and both go while the client and
    // the server still exist.
    void TearDown() override {
        sub = {};
        container.reset();
    }
    // Reads exporter at the moment it runs. A test that wants another exporter has to set it
    // before the first open(), since a container already built is not built again.
    void build() {
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            mirtMeetingApiProvider.overrideWithValue(std::make_shared<MirtMeetingApi>(client)),
            mirtMinutesExporterProvider.overrideWithValue(exporter),
        });
    }
    // Listening comes first, so the controller has a listener for as long as sub is held. Opening
    // also starts the first load by itself, without a call to load().
    std::shared_ptr<MirtMeetMinutesController> open() {
        if (!container) build();
        sub = container->listen(mirtMeetMinutesControllerProvider(kMinCode), [](const auto&, const auto&) {});
        return container->notifier(mirtMeetMinutesControllerProvider(kMinCode));
    }
    // Session 3 is the live one in minView's default of three. The wait uses EXPECT because
    // gtest's ASSERT macros return without a value and do not compile in a function that returns
    // one; after a timeout the test goes on with a controller that is not loaded.
    std::shared_ptr<MirtMeetMinutesController> openLoaded(qint64 session = 3) {
        server.enqueue("GET", kMinBase + u"/minutes"_s, TestReply::data(minView(session)));
        auto c = open();
        EXPECT_TRUE(waitUntil([&] { return c->state().loaded; }));
        return c;
    }
    // Needs a built container: call build() or open() first.
    std::shared_ptr<MirtMeetLiveSessionNotifier> live() {
        return container->notifier(mirtMeetLiveSessionProvider(kMinCode));
    }
    // In order of arrival, the opening load at index 0; the counts in the tests include it.
    QList<TestRequest> minutesRequests() { return server.requestsTo(kMinBase + u"/minutes"_s); }

    FakeClock clock;
    TestHttpServer server;
    std::shared_ptr<ApiClient> client;
    MirtMinutesExporter exporter;
    QList<std::pair<QString, QByteArray>> exported;
    // Null until build(), which is how open() tells whether a test has built it already.
    std::unique_ptr<ProviderContainer> container;
    Subscription sub;
};

TEST_F(MinutesControllerTest, TwoQuickLoadsPublishOnlyTheSecond) {
    auto c = openLoaded();
    EXPECT_EQ(c->state().loadSeq, 1);
    EXPECT_FALSE(minutesRequests().first().query.hasQueryItem(u"session"_s));  // the current one
    // The held reply is queued first and so goes to load(1); load(2) gets the one behind it.
    server.enqueue("GET", kMinBase + u"/minutes"_s, heldReply(TestReply::data(minView(1))));
    server.enqueue("GET", kMinBase + u"/minutes"_s, TestReply::data(minView(2)));
    // Spawned, because awaiting a load whose reply is held would block before the test could
    // release it.
    mirtSpawn(c->load(1));
    // Without this wait load(2) might reach the server first and take the held reply.
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(kMinBase + u"/minutes"_s) == 1; }));
    EXPECT_TRUE(c->state().loading);
    await(c->load(2));
    // The answer for session 1 now comes after the one for session 2. A heldCount of 0 says just
    // that the server let go of it, so drainEvents gives the client its chance to handle it;
    // otherwise the checks could pass merely because it had not arrived.
    server.release(kMinBase + u"/minutes"_s);
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(kMinBase + u"/minutes"_s) == 0; }));
    drainEvents();
    EXPECT_EQ(c->state().view->session, 2);
    // The opening load made it 1 and load(2) made it 2; the overtaken load(1) does not count,
    // although its request was sent.
    EXPECT_EQ(c->state().loadSeq, 2);
    EXPECT_EQ(minutesRequests().at(1).query.queryItemValue(u"session"_s), u"1"_s);
}

TEST_F(MinutesControllerTest, FailedLoadsSayWhyAndAReloadKeepsTheMinutes) {
    server.enqueue("GET", kMinBase + u"/minutes"_s, TestReply::error(403, u"no"_s));
    auto c = open();
    // Waits on loadSeq because a failed load counts as well: the 403 takes it from 0 to 1.
    ASSERT_TRUE(waitUntil([&] { return c->state().loadSeq == 1; }));
    EXPECT_EQ(c->state().errorText, u"你沒有權限查看這場會議的記錄"_s);
    EXPECT_FALSE(c->state().notice.has_value());  // nothing shown yet: the page shows the text

    server.enqueue("GET", kMinBase + u"/minutes"_s, TestReply::data(minView(3)));
    await(c->refresh());
    // A load that succeeds clears the text of the failure before it.
    EXPECT_TRUE(c->state().errorText.isEmpty());
    server.enqueue("GET", kMinBase + u"/minutes"_s, TestReply::error(404, u"gone"_s));
    await(c->refresh());
    // The failed reload leaves session 3 in view. As there are minutes on screen now, the error is
    // told in a notice as well as in errorText.
    EXPECT_EQ(c->state().view->session, 3);
    EXPECT_EQ(c->state().errorText, u"找不到這場會議"_s);
    ASSERT_TRUE(c->state().notice.has_value());
    EXPECT_EQ(c->state().notice->text, u"找不到這場會議"_s);
    EXPECT_TRUE(c->state().notice->error);
    // Three loads ended: the 403, the good one and the 404.
    EXPECT_EQ(c->state().loadSeq, 3);
    // refresh() asks for the session in view by number, unlike the opening load, which names none.
    EXPECT_EQ(minutesRequests().last().query.queryItemValue(u"session"_s), u"3"_s);
}

TEST_F(MinutesControllerTest, NextSessionAnsweredAlreadyMovesThereEvenWhenTheRoomToldFirst) {
    auto c = openLoaded();
    server.enqueue("POST", kMinBase + u"/sessions/next"_s,
                   TestReply::data(QJsonObject{{u"session"_s, 4}, {u"previous"_s, 3}, {u"already"_s, true}}));
    // Taken by the load that apply() below sets off, not by nextSession().
    server.enqueue("GET", kMinBase + u"/minutes"_s, TestReply::data(minView(4, 4)));
    live()->apply(4, 3);  // the room announced it first: the page follows it
    ASSERT_TRUE(waitUntil([&] { return c->state().view->session == 4; }));
    // A second reply for session 4, for the load that nextSession() makes. Together with the
    // opening load and the one after apply() that gives the 3 requests counted below.
    server.enqueue("GET", kMinBase + u"/minutes"_s, TestReply::data(minView(4, 4)));
    // True although somebody else started the session: being answered "already" counts as success,
    // and the notice tells the difference.
    EXPECT_TRUE(await(c->nextSession()));
    const auto sent = server.requestsTo(kMinBase + u"/sessions/next"_s);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().json().toObject().value(u"session"_s).toInteger(), 4);  // the live one
    EXPECT_EQ(c->state().notice->text, u"已經有人開始新的一場，目前是第 4 場"_s);
    // The notifier already knew 4, so the page loaded it directly.
    EXPECT_EQ(minutesRequests().size(), 3);
    EXPECT_EQ(minutesRequests().last().query.queryItemValue(u"session"_s), u"4"_s);
    EXPECT_FALSE(c->state().busy);

    // Started here: the notifier takes it and the page follows.
    server.enqueue("POST", kMinBase + u"/sessions/next"_s,
                   TestReply::data(QJsonObject{{u"session"_s, 5}, {u"previous"_s, 4}, {u"already"_s, false}}));
    server.enqueue("GET", kMinBase + u"/minutes"_s, TestReply::data(minView(5, 5)));
    EXPECT_TRUE(await(c->nextSession()));
    EXPECT_EQ(c->state().notice->text, u"已開始第 5 場"_s);
    // local marks a session begun from this side, here by the call just made.
    EXPECT_TRUE(live()->state()->local);
    // The load follows from the notifier's change and may still be running when nextSession()
    // returns, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return c->state().view->session == 5; }));
    // One more than before: the page loads session 5 once, not once for the action and again for
    // the notifier.
    EXPECT_EQ(minutesRequests().size(), 4);
}

TEST_F(MinutesControllerTest, ControllerForAFixedSessionStays) {
    // Built by hand, since open() would listen to the controller that follows the live session.
    build();
    server.enqueue("GET", kMinBase + u"/minutes"_s, TestReply::data(minView(1)));
    sub = container->listen(mirtMeetSessionMinutesControllerProvider({kMinCode, 1}), [](const auto&, const auto&) {});
    auto c = container->notifier(mirtMeetSessionMinutesControllerProvider({kMinCode, 1}));
    ASSERT_TRUE(waitUntil([&] { return c->state().loaded; }));
    // A fixed controller names its session from the first request on.
    EXPECT_EQ(minutesRequests().first().query.queryItemValue(u"session"_s), u"1"_s);
    // The true shows that the notifier took the change to 6, so what follows is not a test of an
    // ignored announcement.
    EXPECT_TRUE(live()->apply(6, 5));
    server.enqueue("GET", kMinBase + u"/minutes"_s, TestReply::data(minView(1)));
    await(c->refresh());
    // Two requests are the opening load and the refresh; following session 6 would have added a
    // third.
    ASSERT_EQ(minutesRequests().size(), 2);
    EXPECT_EQ(minutesRequests().last().query.queryItemValue(u"session"_s), u"1"_s);
}

TEST_F(MinutesControllerTest, ActionsAreGuarded) {
    // Holding the first reply keeps the controller open without minutes, the state the first guard
    // is about.
    server.enqueue("GET", kMinBase + u"/minutes"_s, heldReply(TestReply::data(minView(3))));
    auto c = open();
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(kMinBase + u"/minutes"_s) == 1; }));
    EXPECT_FALSE(await(c->rename(u"x"_s)));  // no minutes yet
    server.release(kMinBase + u"/minutes"_s);
    ASSERT_TRUE(waitUntil([&] { return c->state().loaded; }));

    // Only the live session (3, shown) and an unknown one picked: nothing to send.
    EXPECT_FALSE(await(c->merge({3, 9})));
    // merge() drops the target session 3 itself and 9, which is not in the list 1..3. With no
    // source left it returns false before sending.
    EXPECT_EQ(server.requestsTo(kMinBase + u"/sessions/3/merge"_s).size(), 0);

    // One character past the limit of 100, refused with a notice and without a request.
    EXPECT_FALSE(await(c->rename(QString(101, u'名'))));
    EXPECT_EQ(c->state().notice->text, u"場次名稱最多 100 字"_s);
    EXPECT_TRUE(c->state().notice->error);
    EXPECT_EQ(server.requestsTo(kMinBase + u"/sessions/3"_s).size(), 0);

    // The reply has no "already" key; the action still ends in success below.
    server.enqueue("POST", kMinBase + u"/sessions/next"_s,
                   heldReply(TestReply::data(QJsonObject{{u"session"_s, 4}, {u"previous"_s, 3}})));
    server.enqueue("GET", kMinBase + u"/minutes"_s, TestReply::data(minView(4, 4)));
    // Shared with the coroutine that fills it in. Empty means that the call has not ended, which a
    // plain bool could not tell from a false result.
    auto first = std::make_shared<std::optional<bool>>();
    // c and first are passed as parameters because a coroutine keeps those in its frame. Captures
    // would live in the temporary lambda, which is gone once this statement ends while the call is
    // still waiting.
    mirtSpawn([](auto c, auto out) -> QCoro::Task<void> {
        auto task = c->nextSession();
        *out = co_await std::move(task);
    }(c, first));
    // busy is set before the call first waits, so it can be checked at once.
    EXPECT_TRUE(c->state().busy);
    EXPECT_FALSE(await(c->unmerge(1)));  // one action at a time
    EXPECT_EQ(server.requestsTo(kMinBase + u"/sessions/1/unmerge"_s).size(), 0);
    // Makes sure that the request is there before it is released.
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(kMinBase + u"/sessions/next"_s) == 1; }));
    server.release(kMinBase + u"/sessions/next"_s);
    ASSERT_TRUE(waitUntil([&] { return first->has_value(); }));
    // The first star opens the shared pointer, the second the optional.
    EXPECT_TRUE(**first);
    EXPECT_FALSE(c->state().busy);
}

TEST_F(MinutesControllerTest, MergeSplitAndRenameTellAndUpdate) {
    auto c = openLoaded();
    server.enqueue("POST", kMinBase + u"/sessions/3/merge"_s, TestReply::data(QJsonArray{minSession(3, true)}));
    server.enqueue("GET", kMinBase + u"/minutes"_s, TestReply::data(minView(3)));
    EXPECT_TRUE(await(c->merge({2, 1, 3})));
    // The picked {2, 1, 3} is sent as [1, 2]: sorted, and without the target 3. The notice lists
    // the sessions in the same order.
    EXPECT_EQ(server.requestsTo(kMinBase + u"/sessions/3/merge"_s).first().json().toObject().value(u"from"_s),
              QJsonValue(QJsonArray{1, 2}));
    EXPECT_EQ(c->state().notice->text, u"已將第 1 場、第 2 場併入本場"_s);
    // After a merge the session in view is loaded again, to show what was merged in.
    EXPECT_EQ(minutesRequests().last().query.queryItemValue(u"session"_s), u"3"_s);

    server.enqueue("POST", kMinBase + u"/sessions/3/merge"_s, TestReply::error(409, u"no"_s));
    EXPECT_FALSE(await(c->merge({1})));
    // Compares just the start, since the rest depends on the server's error.
    EXPECT_TRUE(c->state().notice->text.startsWith(u"合併場次失敗："_s)) << c->state().notice->text.toStdString();
    EXPECT_TRUE(c->state().notice->error);

    // The path names the session to split off, 1, while the reload afterwards is for session 3,
    // which stays in view.
    server.enqueue("POST", kMinBase + u"/sessions/1/unmerge"_s, TestReply::data(QJsonArray{}));
    server.enqueue("GET", kMinBase + u"/minutes"_s, TestReply::data(minView(3)));
    EXPECT_TRUE(await(c->unmerge(1)));
    EXPECT_EQ(c->state().notice->text, u"已拆回第 1 場"_s);

    // Remembered so that the end of the test can show that neither rename loads the minutes again.
    const int loads = minutesRequests().size();
    server.enqueue("PUT", kMinBase + u"/sessions/3"_s, TestReply::data(minSession(3, true, u"結論"_s)));
    EXPECT_TRUE(await(c->rename(u"  結論 "_s)));
    // The blanks around the name are cut off before it is sent.
    EXPECT_EQ(server.requestsTo(kMinBase + u"/sessions/3"_s).last().json().toObject().value(u"name"_s), u"結論"_s);
    EXPECT_EQ(c->state().view->sessionInfo->name, u"結論"_s);
    // The new name has to reach both copies, sessionInfo and the list. The list starts at session
    // 1, so index 2 is session 3.
    EXPECT_EQ(c->state().view->sessionList->at(2).name, u"結論"_s);
    EXPECT_EQ(c->state().notice->text, u"已更新場次名稱"_s);
    server.enqueue("PUT", kMinBase + u"/sessions/3"_s, TestReply::data(minSession(3, true)));
    EXPECT_TRUE(await(c->rename(u"   "_s)));
    // Blanks alone clear the name, and that is sent as an explicit null. isNull() is false for a
    // missing key, so leaving name out would fail here.
    EXPECT_TRUE(server.requestsTo(kMinBase + u"/sessions/3"_s).last().json().toObject().value(u"name"_s).isNull());
    EXPECT_EQ(c->state().notice->text, u"已清除場次名稱"_s);
    EXPECT_EQ(c->state().view->sessionInfo->name, std::nullopt);
    EXPECT_EQ(minutesRequests().size(), loads);  // patched, not reloaded
}

class MinutesExportTest : public MinutesControllerTest {
protected:
    // Call it before openLoaded(), which builds the container with the exporter of that moment.
    void useFileExporter(MirtDeliverFileFn deliver) {
        exporter = mirtMinutesFileExporter(true, dir.path(), clock, std::move(deliver));
    }
    // One entry per export whose folder still exists. A missing mirt-minutes folder gives an empty
    // list, and without NoDotAndDotDot the list would hold "." and ".." too.
    QStringList exportFolders() {
        return QDir(dir.filePath(u"mirt-minutes"_s)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
    QTemporaryDir dir;
};

TEST_F(MinutesExportTest, FileLandsInItsFolderUnderTheCleanedNameAndGoesAfter120Seconds) {
    QString delivered;
    useFileExporter([&](bool desktop, QString name, std::optional<QRect>, QString path,
                        std::optional<QString> mime) -> QCoro::Task<bool> {
        // EXPECT rather than ASSERT: the ASSERT macros use a plain return, which a coroutine may
        // not contain.
        EXPECT_TRUE(desktop);
        EXPECT_EQ(name, u"x.md"_s);
        EXPECT_EQ(mime, u"text/markdown"_s);
        delivered = path;
        co_return true;
    });
    auto c = openLoaded();
    TestReply reply;
    reply.body = "# 週會\n";
    // The server's name tries to climb two folders up; just its last part, x.md, may be used for
    // the file.
    reply.headers.append(std::pair<QByteArray, QByteArray>("Content-Disposition", "attachment; filename=\"../../x.md\""));
    server.enqueue("GET", kMinBase + u"/minutes/3/export.md"_s, reply);
    await(c->exportMinutes(std::nullopt));
    ASSERT_EQ(exportFolders().size(), 1);
    // The delivered path is <dir>/mirt-minutes/<folder>/x.md, so the "../../" had no effect.
    EXPECT_EQ(delivered, QDir(dir.filePath(u"mirt-minutes/"_s + exportFolders().first())).filePath(u"x.md"_s));
    QFile file(delivered);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("# 週會\n"));
    EXPECT_FALSE(c->state().notice.has_value());
    EXPECT_FALSE(c->state().exporting);
    // One millisecond short of two minutes the folder is still there; the next step reaches
    // 120,000 and removes it.
    clock.advance(119'999);
    EXPECT_EQ(exportFolders().size(), 1);
    clock.advance(1);
    EXPECT_TRUE(exportFolders().isEmpty());
}

TEST_F(MinutesExportTest, FailedDeliveryIsToldAndTheFolderStillGoes) {
    useFileExporter([](bool, QString, std::optional<QRect>, QString, std::optional<QString>) -> QCoro::Task<bool> {
        throw MirtError(u"磁碟已滿"_s);
        // Not reached, but it is what makes the lambda a coroutine. Without it the exception would
        // leave the call itself instead of coming out of the awaited task.
        co_return true;
    });
    auto c = openLoaded();
    TestReply plain;
    plain.body = "x";
    server.enqueue("GET", kMinBase + u"/minutes/3/export.md"_s, plain);
    await(c->exportMinutes(std::nullopt));
    ASSERT_TRUE(c->state().notice.has_value());
    EXPECT_TRUE(c->state().notice->text.startsWith(u"匯出會議記錄失敗："_s));
    EXPECT_TRUE(c->state().notice->error);
    // A failed delivery does not remove the folder early; it waits for the same 120 seconds.
    EXPECT_EQ(exportFolders().size(), 1);
    clock.advance(120'000);
    EXPECT_TRUE(exportFolders().isEmpty());
}

TEST_F(MinutesExportTest, CancelledSaveDialogShowsNoNoticeAndAPickedPlaceGetsTheFile) {
    auto picker = std::make_shared<FakeFilePicker>();
    useFileExporter([picker](bool desktop, QString name, std::optional<QRect> origin, QString path,
                             std::optional<QString> mime) {
        // A plain function that hands on the task, not a coroutine of its own, so the arguments
        // can be moved straight into the call.
        return mirtDeliverFile(picker, desktop, std::move(name), origin, std::move(path), std::move(mime));
    });
    auto c = openLoaded();
    TestReply reply;
    reply.body = "# 會議\n";
    // The extended form of the header carries the name percent-encoded in UTF-8; the picker is
    // expected to be offered it decoded, as 週會.md.
    reply.headers.append(std::pair<QByteArray, QByteArray>("Content-Disposition",
                                                           "attachment; filename*=UTF-8''%E9%80%B1%E6%9C%83.md"));
    server.enqueue("GET", kMinBase + u"/minutes/3/export.md"_s, reply);
    await(c->exportMinutes(std::nullopt));  // the picker answers none: cancelled
    EXPECT_EQ(picker->suggestedNames, QStringList{u"週會.md"_s});
    EXPECT_FALSE(c->state().notice.has_value());

    // Now the picker has an answer, and the exported bytes are expected at that place.
    picker->saveFile = dir.filePath(u"saved.md"_s);
    server.enqueue("GET", kMinBase + u"/minutes/3/export.md"_s, reply);
    await(c->exportMinutes(std::nullopt));
    QFile saved(*picker->saveFile);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("# 會議\n"));
    EXPECT_FALSE(c->state().notice.has_value());

    // No share sheet here: away from the desktop nothing is handed over.
    EXPECT_FALSE(await(mirtDeliverFile(picker, false, u"a.md"_s, std::nullopt, *picker->saveFile, std::nullopt)));
    // Lets the removal of the export folders come due while the fixture still exists.
    clock.advance(120'000);
}

TEST(MirtWidgetRect, OnlyALaidOutWidgetHasOne) {
    // QWidget needs a running QApplication. top is declared before child so that child is
    // destroyed first; a parent destroyed earlier would delete its child, which lives on the stack
    // here.
    QWidget top;
    top.resize(200, 100);
    QWidget child(&top);
    child.setGeometry(20, 10, 50, 30);
    const auto rect = mirtWidgetRect(&child);
    ASSERT_TRUE(rect.has_value());
    EXPECT_EQ(rect->size(), QSize(50, 30));
    // The corner is in screen coordinates: (20, 10) inside top, moved by wherever top lies.
    EXPECT_EQ(rect->topLeft(), top.mapToGlobal(QPoint(20, 10)));
    QWidget empty;
    // Needed because a widget that was never shown has a default size that is not empty.
    empty.resize(0, 0);
    EXPECT_EQ(mirtWidgetRect(&empty), std::nullopt);
    EXPECT_EQ(mirtWidgetRect(nullptr), std::nullopt);
}

}  // namespace
