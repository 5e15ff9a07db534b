/*
 * Runs the version check end to end against a local HTTP server, with a fake clock, a counting
 * preferences store and fake platform adapters put in through provider overrides. A test sets up
 * an answer, starts a manual or automatic check, then reads the snack bar text, the stored keys,
 * the providers and the visible dialogs. Service and test share one store and one clock, so a
 * stored check time can be compared with the clock to the millisecond. Checks start before they
 * are awaited, which lets tests act while a request is in flight. The host tests drive the timed
 * checks by moving the clock, and the last test uses the development back end as the release site.
 */
#include "core/providers/app_providers.h"
#include "devserver/dev_server.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/settings/version_check_host.h"
#include "features/update/version_providers.h"
#include "foundation/state/provider_container.h"
#include "support/await.h"
#include "support/console_capture.h"
#include "support/counting_preferences.h"
#include "support/fake_clock.h"
#include "support/fake_platform_adapters.h"
#include "support/test_http_server.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace {

const QString kReleasePath = u"/api/releases/12"_s;
constexpr qint64 kHour = 3'600'000;

// With an empty url the linux_url member is left out altogether, so the answer carries a version
// and no link.
TestReply releaseReply(const QString& version, const QString& url = {}) {
    QJsonObject data{{u"linux_version"_s, version}};
    if (!url.isEmpty()) data.insert(u"linux_url"_s, url);
    return TestReply::json(QJsonObject{{u"data"_s, data}});
}

// Looks through the application's top-level widgets by object name and skips hidden ones, so a
// closed dialog that still waits for deletion does not count. Gives null when nothing matches.
QWidget* shownTopLevel(const QString& name) {
    for (auto* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name && w->isVisible()) return w;
    }
    return nullptr;
}

// The clock, server and platform are declared before the container and so are destroyed after it.
// The container holds a plain pointer to the clock, which makes that order matter.
struct VersionRig {
    FakeClock clock;
    TestHttpServer server;
    FakePlatform platform;
    std::shared_ptr<CountingPreferences> store = std::make_shared<CountingPreferences>();
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<QWidget> page = std::make_unique<QWidget>();

    VersionRig() {
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            preferencesStoreProvider.overrideWithValue(std::shared_ptr<PreferencesStore>(store)),
            versionClockProvider.overrideWithValue(&clock),
            releaseSiteUrlProvider.overrideWithValue(server.url()),
            mirtPlatformAdaptersProvider.overrideWithValue(platform.adapters()),
        });
        page->resize(720, 520);
        page->show();
    }
    // The page goes first, while the container its widgets may read from is still there. A test
    // may have reset the page already; a second reset does nothing.
    ~VersionRig() {
        page.reset();
        container->dispose();
    }

    std::shared_ptr<VersionService> service() { return container->read(versionServiceProvider); }
    // Needs a live page, so it must not be called after a test has reset it. An empty string means
    // no bar is showing.
    QString notice() const {
        auto* bar = MirtSnackBarHost::nearest(page.get())->current();
        return bar ? bar->text() : QString();
    }
    // The service gets the same store object that the container was given, so what a check writes
    // shows up both in the providers and in the test's own reads.
    QCoro::Task<void> manual(QString local = u"1.0.0+1"_s) {
        return service()->checkManually(page.get(), std::move(local), store);
    }
    // Both halves are needed: the key can be there from the start when a test seeds it, and
    // checking() is also false before a check has begun.
    bool checkDone() { return store->values.contains(VersionService::lastCheckKey) && !service()->checking(); }
};

TEST(VersionService, ManualCheckStoresTheReleaseAndSaysUpToDate) {
    VersionRig rig;
    rig.server.enqueue("GET", kReleasePath, releaseReply(u"1.0.0+1"_s, u"/dl/velkin.deb"_s));
    await(rig.manual());
    EXPECT_EQ(rig.notice(), u"已是最新版本"_s);
    EXPECT_EQ(rig.store->values.value(VersionService::latestVersionKey).toString(), u"1.0.0+1"_s);
    // The answer gave the relative link /dl/velkin.deb; it comes out resolved against the release
    // site's address.
    EXPECT_EQ(rig.container->read(effectiveStoreUrlProvider), rig.server.url(u"/dl/velkin.deb"_s).toString());
    EXPECT_EQ(rig.store->values.value(VersionService::lastCheckKey).toLongLong(), rig.clock.nowMs());
    // The answer names no minimum system version, so no key is made for it.
    EXPECT_FALSE(rig.store->values.contains(VersionService::latestMinOsKey));
    // A client of its own: nothing of the session travels to the release site.
    const auto request = rig.server.requestsTo(kReleasePath).value(0);
    EXPECT_TRUE(request.header("authorization").isEmpty());
    EXPECT_FALSE(shownTopLevel(u"versionCheckingDialog"_s));
}

TEST(VersionService, FailedAnswerShowsTheFailureAndStoresNothing) {
    VersionRig rig;
    ConsoleCapture console;
    rig.server.enqueue("GET", kReleasePath, TestReply::error(503, u"busy"_s));
    await(rig.manual());
    EXPECT_EQ(rig.notice(), u"檢查更新失敗，請稍後再試"_s);
    EXPECT_TRUE(MirtSnackBarHost::nearest(rig.page.get())->current()->isError());
    EXPECT_TRUE(rig.store->values.isEmpty());
    // The empty map alone would not reveal a value that was written and then removed again, so the
    // running count of writes is checked too.
    EXPECT_EQ(rig.store->writes, 0);
    ASSERT_EQ(console.starting(u"版本檢查失敗："_s).size(), 1);
    // The log line carries the host and the status, while the user sees only the general notice.
    EXPECT_TRUE(console.starting(u"版本檢查失敗："_s)[0].contains(u"127.0.0.1 發佈項目 HTTP 503"_s));
    EXPECT_FALSE(rig.service()->checking());
}

TEST(VersionService, RedirectIsNotFollowed) {
    VersionRig rig;
    TestReply moved;
    moved.status = 302;
    moved.headers.append({"Location", rig.server.url(u"/elsewhere"_s).toEncoded()});
    rig.server.enqueue("GET", kReleasePath, moved);
    // The target would give a good answer with a newer version. If the redirect were followed, the
    // test would see it both in the request list and in a different notice.
    rig.server.on("GET", u"/elsewhere"_s, [](const TestRequest&) { return releaseReply(u"9.9.9"_s); });
    await(rig.manual());
    EXPECT_EQ(rig.notice(), u"檢查更新失敗，請稍後再試"_s);
    EXPECT_TRUE(rig.server.requestsTo(u"/elsewhere"_s).isEmpty());
}

TEST(VersionService, SilentServerTimesOutOnTheClock) {
    VersionRig rig;
    ConsoleCapture console;
    TestReply silent;
    // The server takes the request and sends nothing back, so only the clock can end this check.
    silent.never = true;
    rig.server.enqueue("GET", kReleasePath, silent);
    auto checking = rig.manual();
    // The clock may move only once the request has arrived; the advances below are meant to count
    // against a check that is already waiting.
    ASSERT_TRUE(waitUntil([&] { return rig.server.requestsTo(kReleasePath).size() == 1; }));
    EXPECT_TRUE(shownTopLevel(u"versionCheckingDialog"_s));
    // At 14 999 ms the check still runs, and a further 1 001 ms brings it to 16 000 ms, by which
    // time it has given up. The limit therefore lies between those two values.
    rig.clock.advance(14'999);
    EXPECT_TRUE(rig.service()->checking());
    rig.clock.advance(1'001);
    await(std::move(checking));
    EXPECT_EQ(rig.notice(), u"檢查更新逾時，請稍後再試"_s);
    EXPECT_EQ(console.starting(u"版本檢查逾時"_s).size(), 1);
    EXPECT_FALSE(rig.store->values.contains(VersionService::lastCheckKey));
    // The dialog may need some turns of the event loop to go away, hence the wait in place of a
    // direct check.
    EXPECT_TRUE(waitUntil([] { return !shownTopLevel(u"versionCheckingDialog"_s); }));
}

TEST(VersionService, AnswerWithoutThisPlatformRemovesTheStoredRelease) {
    VersionRig rig;
    ConsoleCapture console;
    // Seeds a complete earlier release, so that the test can tell removing the keys from simply
    // not writing them.
    rig.store->values.insert(VersionService::latestVersionKey, u"1.5.0"_s);
    rig.store->values.insert(VersionService::latestStoreUrlKey, u"https://x.example/apps"_s);
    rig.store->values.insert(VersionService::latestMinOsKey, u"13"_s);
    // Reading the provider before the check gives it a value to hold. The later nullopt then shows
    // that the check refreshed it, not just that the store was empty on a first read.
    EXPECT_EQ(rig.container->read(latestStoreVersionProvider), u"1.5.0"_s);
    // The answer is well formed but has macos_version only. That is treated as missing information
    // with a notice of its own, not as a failed request.
    rig.server.enqueue("GET", kReleasePath,
                       TestReply::json(QJsonObject{{u"data"_s, QJsonObject{{u"macos_version"_s, u"2.0.0"_s}}}}));
    await(rig.manual());
    EXPECT_EQ(rig.notice(), u"目前無法取得最新版本資訊，請稍後再試"_s);
    EXPECT_FALSE(rig.store->values.contains(VersionService::latestVersionKey));
    EXPECT_FALSE(rig.store->values.contains(VersionService::latestStoreUrlKey));
    EXPECT_FALSE(rig.store->values.contains(VersionService::latestMinOsKey));
    EXPECT_EQ(rig.container->read(latestStoreVersionProvider), std::nullopt);
    EXPECT_EQ(rig.container->read(effectiveStoreUrlProvider), std::nullopt);
    EXPECT_EQ(console.starting(u"127.0.0.1 發佈項目沒有 linux 版本資料"_s).size(), 1);
}

TEST(VersionService, SameAnswerTwiceWritesNothingAndProvidersStay) {
    VersionRig rig;
    int versionChanges = 0;
    auto watching = rig.container->listen(latestStoreVersionProvider,
                                          [&](const auto&, const auto&) { ++versionChanges; });
    // A standing handler and not a queued reply, because the same path is asked twice.
    rig.server.on("GET", kReleasePath, [](const TestRequest&) { return releaseReply(u"1.0.0"_s); });
    await(rig.manual());
    EXPECT_EQ(rig.container->read(storeCacheRevisionProvider), 1);
    EXPECT_EQ(rig.container->read(latestStoreVersionProvider), u"1.0.0"_s);
    EXPECT_EQ(versionChanges, 1);
    const int writes = rig.store->writes;  // three release keys and the check time
    // The three release keys count as writes even though this answer has only a version and no
    // link.
    EXPECT_EQ(writes, 4);

    // Gives the second check a time different from the first, so the one write expected below
    // stores a new value.
    rig.clock.advance(1000);
    await(rig.manual());
    EXPECT_EQ(rig.store->writes, writes + 1);  // the check time only
    EXPECT_EQ(rig.container->read(storeCacheRevisionProvider), 1);
    EXPECT_EQ(versionChanges, 1);
}

TEST(VersionService, LeavingThePageBeforeTheStoreStepWritesNoCheckTime) {
    VersionRig rig;
    // The reply is held at the server until release(), which leaves room to destroy the page while
    // the request is in flight.
    rig.server.enqueue("GET", kReleasePath, heldReply(releaseReply(u"3.0.0"_s)));
    auto checking = rig.manual();
    ASSERT_TRUE(waitUntil([&] { return rig.server.heldCount(kReleasePath) == 1; }));
    rig.page.reset();
    rig.server.release(kReleasePath);
    await(std::move(checking));
    EXPECT_FALSE(rig.service()->checking());
    // The release itself is stored without a page. What needs the page to be there is the rest:
    // the check time is not written and no dialog opens for 3.0.0, although it is newer than
    // 1.0.0+1.
    EXPECT_EQ(rig.store->values.value(VersionService::latestVersionKey).toString(), u"3.0.0"_s);
    EXPECT_FALSE(rig.store->values.contains(VersionService::lastCheckKey));
    EXPECT_FALSE(shownTopLevel(u"updateDialog"_s));
}

TEST(VersionService, UpdateDialogOpensTheDownloadPageAndHoldsManualChecks) {
    VersionRig rig;
    rig.server.on("GET", kReleasePath, [](const TestRequest&) { return releaseReply(u"2.0.0+7"_s, u"/dl/x"_s); });
    // Not awaited yet: the check stays open for as long as its dialog does, and the manual check
    // below must meet it in that state.
    auto automatic = rig.service()->checkForUpdates(rig.page.get(), u"1.0.0+1"_s, rig.store);
    ASSERT_TRUE(waitUntil([] { return shownTopLevel(u"updateDialog"_s) != nullptr; }));
    auto* dialog = shownTopLevel(u"updateDialog"_s);
    EXPECT_EQ(dialog->findChild<QLabel*>(u"updateDialogCurrent"_s)->text(), u"目前版本：1.0.0+1"_s);
    EXPECT_EQ(dialog->findChild<QLabel*>(u"updateDialogLatest"_s)->text(), u"最新版本：2.0.0+7"_s);
    EXPECT_TRUE(dialog->findChild<QLabel*>(u"updateDialogHint"_s)->text().startsWith(u"下載新版安裝套件"_s));
    // The answer has no notes, so the label for them is not created at all.
    EXPECT_FALSE(dialog->findChild<QLabel*>(u"updateDialogNotes"_s));

    // The second check ends at once with a notice and sends nothing, which is why the request
    // count stays at 1.
    await(rig.manual());
    EXPECT_EQ(rig.notice(), u"正在檢查更新"_s);
    EXPECT_EQ(rig.server.requestsTo(kReleasePath).size(), 1);

    auto* action = dialog->findChild<QPushButton*>(u"updateDialogAction"_s);
    EXPECT_EQ(action->text(), u"下載最新版"_s);
    // The click must come before the await, since it is what closes the dialog and lets the
    // automatic check finish.
    QTest::mouseClick(action, Qt::LeftButton);
    await(std::move(automatic));
    EXPECT_FALSE(rig.service()->checking());
    ASSERT_TRUE(waitUntil([&] { return rig.platform.urlOpener->opened.size() == 1; }));
    EXPECT_EQ(rig.platform.urlOpener->opened[0], rig.server.url(u"/dl/x"_s));
}

TEST(VersionService, OpenStoreOnlyHandsWebAddressesToTheBrowser) {
    VersionRig rig;
    // A file address is turned down before it reaches the opener. The call returns false, and the
    // notice names the release site's own host with /apps as the place to go.
    EXPECT_FALSE(await(rig.service()->openStore(rig.page.get(), u"file:///etc/passwd"_s)));
    EXPECT_TRUE(rig.platform.urlOpener->opened.isEmpty());
    EXPECT_EQ(rig.notice(), u"無法開啟下載頁面，請到 127.0.0.1/apps 下載最新版"_s);
    EXPECT_TRUE(await(rig.service()->openStore(rig.page.get(), u"https://velkin.example/apps"_s)));
    // An installer address on Linux opens in the browser too: nothing downloaded is run here.
    await(rig.service()->installWindowsUpdate(rig.page.get(), u"https://velkin.example/setup.exe"_s));
    EXPECT_EQ(rig.platform.urlOpener->opened,
              (QList<QUrl>{QUrl(u"https://velkin.example/apps"_s), QUrl(u"https://velkin.example/setup.exe"_s)}));
}

// The host: the first check 2 s after the shell shows, then the 24 h gate on the 6 h timer.
TEST(VersionCheckHost, FirstCheckAfterTwoSecondsThenOncePerDay) {
    VersionRig rig;
    // The last check is seeded one hour back, well inside the 24 h gate. The first check after
    // launch must run all the same.
    rig.store->values.insert(VersionService::lastCheckKey, rig.clock.nowMs() - kHour);
    rig.server.on("GET", kReleasePath, [](const TestRequest&) { return releaseReply(u"0.0.1"_s); });
    auto* host = new VersionCheckHost(*rig.container, 2000, 6 * kHour, rig.page.get());
    // One millisecond short of the 2000 ms delay nothing has run; the next advance by 1 reaches
    // it.
    rig.clock.advance(1999);
    EXPECT_FALSE(rig.service()->launchCheckDone());
    rig.clock.advance(1);
    // The seeded key makes checkDone() true from the start, so the stored time is also compared
    // with the clock to know that this check wrote it.
    ASSERT_TRUE(waitUntil([&] { return rig.checkDone() && rig.store->values.value(VersionService::lastCheckKey).toLongLong() == rig.clock.nowMs(); }));
    EXPECT_EQ(rig.server.requestsTo(kReleasePath).size(), 1);
    const qint64 firstCheck = rig.clock.nowMs();

    // The turns at 6, 12, 18 and 24 h all fall within a day of the check 2 s in.
    rig.clock.advance(6 * kHour - 2000);
    // Three more turns bring the clock to 24 h. The first check was at 2 s, so that turn comes 23
    // h 59 min 58 s after it and is still held back; the turn at 30 h is the first one past the
    // gate.
    for (int turn = 0; turn < 3; ++turn) rig.clock.advance(6 * kHour);
    rig.clock.advance(6 * kHour);  // 30 h
    ASSERT_TRUE(waitUntil([&] { return rig.server.requestsTo(kReleasePath).size() >= 2; }));
    ASSERT_TRUE(waitUntil([&] { return rig.checkDone() && rig.store->values.value(VersionService::lastCheckKey).toLongLong() > firstCheck; }));
    // The wait above accepts two or more requests. This exact count catches one sent by an earlier
    // turn.
    EXPECT_EQ(rig.server.requestsTo(kReleasePath).size(), 2);
    EXPECT_FALSE(shownTopLevel(u"updateDialog"_s));  // an automatic check says nothing without an update
    // Deleted here, while the rig's page, clock and container still exist.
    delete host;
}

TEST(VersionCheckHost, TurnInTheBackgroundChecksOnceOnReturn) {
    VersionRig rig;
    rig.server.on("GET", kReleasePath, [](const TestRequest&) { return releaseReply(u"0.0.1"_s); });
    // Hidden before the host is made, so its first turn already falls in the background.
    rig.platform.lifecycle->set(MirtAppLifecycleState::hidden);
    VersionCheckHost host(*rig.container, 2000, 6 * kHour, rig.page.get());
    rig.clock.advance(2000);
    // The turn that came due is remembered and not run. Going to inactive is not enough to release
    // it; resumed is.
    EXPECT_TRUE(host.pending());
    EXPECT_FALSE(rig.service()->launchCheckDone());
    rig.platform.lifecycle->set(MirtAppLifecycleState::inactive);
    EXPECT_TRUE(host.pending());
    rig.platform.lifecycle->set(MirtAppLifecycleState::resumed);
    EXPECT_FALSE(host.pending());
    ASSERT_TRUE(waitUntil([&] { return rig.checkDone(); }));
    // A second trip to the background with nothing pending must not start another check, so the
    // count stays at 1.
    rig.platform.lifecycle->set(MirtAppLifecycleState::hidden);
    rig.platform.lifecycle->set(MirtAppLifecycleState::resumed);
    EXPECT_FALSE(host.pending());
    EXPECT_EQ(rig.server.requestsTo(kReleasePath).size(), 1);
}

}  // namespace

namespace {

// The development back end's release site, as scripts/run points the client at it.
TEST(VersionServiceDevServer, ReleaseSetThroughTheControlInterface) {
    DevServerOptions options;
    options.releaseVersion = u"0.0.1"_s;
    DevServer dev(options);
    dev.start();
    VersionRig rig;
    // Replaces the container the rig built around its own server. The rig's service() reads from
    // the current container on each call, so manual() now asks the development back end.
    rig.container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        preferencesStoreProvider.overrideWithValue(std::shared_ptr<PreferencesStore>(rig.store)),
        versionClockProvider.overrideWithValue(&rig.clock),
        releaseSiteUrlProvider.overrideWithValue(dev.baseUrl()),
        mirtPlatformAdaptersProvider.overrideWithValue(rig.platform.adapters()),
    });
    // The release is 0.0.1 and the local version 1.0.0+1, so there is nothing newer to offer.
    await(rig.manual());
    EXPECT_EQ(rig.notice(), u"已是最新版本"_s);
    EXPECT_EQ(rig.container->read(effectiveStoreUrlProvider), dev.baseUrl().toString(QUrl::StripTrailingSlash) + u"/apps"_s);

    // Changes the release through the control interface, which is sent the server's control token.
    // The reply is declared after the network manager and so is destroyed before it.
    const auto put = [&](const QJsonObject& body) {
        QNetworkAccessManager network;
        QNetworkRequest request(dev.baseUrl().resolved(QUrl(u"/_dev/release"_s)));
        request.setRawHeader("x-dev-token", dev.controlToken().toLatin1());
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
        std::unique_ptr<QNetworkReply> reply(network.put(request, QJsonDocument(body).toJson()));
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    };
    put(QJsonObject{{u"version"_s, u"9.9.9+1"_s}, {u"url"_s, u"/apps"_s}});
    // With 9.9.9+1 on offer a manual check opens the same dialog as an automatic one, so again the
    // click has to come before the await.
    auto checking = rig.manual();
    ASSERT_TRUE(waitUntil([] { return shownTopLevel(u"updateDialog"_s) != nullptr; }));
    EXPECT_EQ(shownTopLevel(u"updateDialog"_s)->findChild<QLabel*>(u"updateDialogLatest"_s)->text(),
              u"最新版本：9.9.9+1"_s);
    QTest::mouseClick(shownTopLevel(u"updateDialog"_s)->findChild<QPushButton*>(u"updateDialogAction"_s), Qt::LeftButton);
    await(std::move(checking));
    ASSERT_TRUE(waitUntil([&] { return rig.platform.urlOpener->opened.size() == 1; }));
    EXPECT_EQ(rig.platform.urlOpener->opened[0].path(), u"/apps"_s);

    // Only a status is sent this time; the release address then answers 503 and the check reports
    // the ordinary failure.
    put(QJsonObject{{u"status"_s, 503}});
    rig.clock.advance(1000);
    await(rig.manual());
    EXPECT_EQ(rig.notice(), u"檢查更新失敗，請稍後再試"_s);
}

}  // namespace
