/*
 * Runs installer downloads against a local HTTP server, the download dialog against a scripted
 * transfer, and the Windows update flow with fakes for the platform and the transfer. Failures
 * travel as exceptions: downloadError turns a thrown one into a value that the error text and
 * reporting functions can take. The dialog and update tests hold the task they start without
 * awaiting it, act on the visible widgets or the scripted transfer, and await the task last to
 * read how the flow ended.
 */
#include "core/widgets/overlays/snack_bar.h"
#include "features/update/installer_download.h"
#include "features/update/installer_download_dialog.h"
#include "features/update/version_service.h"
#include "foundation/async/completer.h"
#include "platform/preferences/preferences_store.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/fake_platform_adapters.h"
#include "support/test_http_server.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace {

// Size must be at least 2, because the first two bytes are overwritten with the MZ mark that the
// installer check looks for.
QByteArray executableBytes(int size) {
    QByteArray bytes(size, 'x');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    return bytes;
}

// A null result means the download succeeded, so callers can test it like a bool. The default
// token is a fresh one that nobody cancels.
std::exception_ptr downloadError(TestHttpServer& server, const QString& path, const QString& target,
                                 std::function<void(qint64, qint64)> progress = {}, CancelToken token = {}) {
    try {
        await(downloadInstaller(server.url(path).toString(), target, std::move(progress), token), 10000);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Returns null until the dialog is up, so callers poll with waitUntil before using the pointer.
// The visibility test keeps a hidden dialog from an earlier test from matching.
QWidget* shownInstallerDialog() {
    for (auto* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == u"installerDownloadDialog"_s && w->isVisible()) return w;
    }
    return nullptr;
}

TEST(InstallerDownload, PlacesACompleteExecutable) {
    TestHttpServer server;
    QTemporaryDir dir;
    TestReply reply;
    reply.body = executableBytes(300'000);
    server.enqueue("GET", u"/dl/setup.exe"_s, reply);
    const QString target = dir.filePath(u"setup-1.exe"_s);
    qint64 lastReceived = 0;
    EXPECT_FALSE(downloadError(server, u"/dl/setup.exe"_s, target, [&](qint64 r, qint64) { lastReceived = r; }));
    EXPECT_EQ(QFileInfo(target).size(), 300'000);
    // The last progress call has to carry the full byte count, not merely some value close to the
    // end.
    EXPECT_EQ(lastReceived, 300'000);
    EXPECT_FALSE(QFileInfo::exists(target + u".part"_s));
}

TEST(InstallerDownload, RefusalsLeaveNoPartialFile) {
    TestHttpServer server;
    QTemporaryDir dir;
    TestReply moved;
    moved.status = 302;
    // The redirect target serves a valid executable, so following it would make the download
    // succeed and also leave a request on record.
    moved.headers.append(std::make_pair(QByteArray("Location"), server.url(u"/dl/real.exe"_s).toEncoded()));
    server.enqueue("GET", u"/dl/moved.exe"_s, moved);
    server.on("GET", u"/dl/real.exe"_s, [](const TestRequest&) {
        TestReply r;
        r.body = executableBytes(1000);
        return r;
    });
    TestReply page;
    // The repeated page is 1960 bytes under a normal success status, so it can only be refused for
    // its content.
    page.body = QByteArray("<!DOCTYPE html><html><body>Not here</body></html>").repeated(40);
    page.headers.append(std::make_pair(QByteArray("Content-Type"), QByteArray("text/html")));
    server.enqueue("GET", u"/dl/page.exe"_s, page);

    const struct {
        QString path;
        QString text;
        bool reported;
    } cases[] = {
        {u"/dl/moved.exe"_s, u"伺服器回應錯誤（HTTP 302）"_s, true},
        {u"/dl/page.exe"_s, u"下載的檔案不是安裝程式"_s, true},
        {u"/dl/missing.exe"_s, u"伺服器回應錯誤（HTTP 404）"_s, true},
    };
    // No reply is set up for missing.exe, which is how the 404 case arises. The cases share one
    // target path, so each must leave it clear for the next.
    for (const auto& c : cases) {
        const QString target = dir.filePath(u"x.exe"_s);
        const auto error = downloadError(server, c.path, target);
        ASSERT_TRUE(error) << c.path.toStdString();
        EXPECT_EQ(describeDownloadError(error), c.text);
        EXPECT_EQ(shouldReportDownloadError(error), c.reported);
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_FALSE(QFileInfo::exists(target + u".part"_s)) << c.path.toStdString();
    }
    EXPECT_TRUE(server.requestsTo(u"/dl/real.exe"_s).isEmpty());  // the redirect was not followed

    // Starting and then destroying a server yields an address where nothing listens any more. The
    // address has to be read before the reset, and downloadError can't be used here because it
    // needs a live server.
    auto gone = std::make_unique<TestHttpServer>();
    const QString goneAddress = gone->url(u"/dl/any.exe"_s).toString();
    gone.reset();
    std::exception_ptr refused;
    try {
        await(downloadInstaller(goneAddress, dir.filePath(u"y.exe"_s), {}, CancelToken()), 10000);
    } catch (...) {
        refused = std::current_exception();
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(describeDownloadError(refused), u"無法連線到伺服器，請確認網路後再試"_s);
    // A refused connection is a network condition on the user's side, so it is explained to the
    // user but not reported.
    EXPECT_FALSE(shouldReportDownloadError(refused));
}

TEST(InstallerDownload, CancelAtFortyPercentLeavesNothing) {
    TestHttpServer server;
    QTemporaryDir dir;
    TestReply big;
    // 16 MiB is 16777216 bytes, so the whole-number percentage first reaches 40 at 6710887
    // received bytes, well before the end.
    big.body = executableBytes(16 * 1024 * 1024);
    server.enqueue("GET", u"/dl/big.exe"_s, big);
    const QString target = dir.filePath(u"big.exe"_s);
    CancelToken token;
    const auto error = downloadError(server, u"/dl/big.exe"_s, target, [&](qint64 received, qint64 total) {
        // The total check avoids dividing by zero while the size is unknown. Cancelling this local
        // token reaches the download because copies of a token share their state.
        if (total > 0 && received * 100 / total >= 40) token.cancel(u"使用者取消下載"_s);
    }, token);
    ASSERT_TRUE(error);
    EXPECT_FALSE(shouldReportDownloadError(error));
    // Listing the whole directory catches the target, its .part file and a leftover under some
    // other name.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST(InstallerFolder, ResetEmptiesWithoutFollowingLinks) {
    QTemporaryDir dir;
    QTemporaryDir outside;
    QFile keep(outside.filePath(u"keep.txt"_s));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    const QString folder = installerUpdateFolder(dir.path());
    ASSERT_TRUE(QDir().mkpath(folder + u"/nested"_s));
    // The link sits one level down, so the recursive delete has to meet it. Removing the link
    // itself is right; descending through it would delete keep.txt.
    QFile::link(outside.path(), folder + u"/nested/link"_s);
    QFile old(folder + u"/old.exe"_s);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    resetInstallerFolder(folder);
    // Hidden and System are included so that dot files and broken links also count as leftovers.
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_TRUE(QFileInfo::exists(outside.filePath(u"keep.txt"_s)));
    // Masks out the owner's bits: the group must not be able to read the folder, and others must
    // have no access at all.
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                 QFileDevice::WriteOther | QFileDevice::ExeOther),
              QFileDevice::Permissions());

    // A link in the folder's place is replaced, never entered.
    QDir(folder).removeRecursively();
    // The real folder was removed just before, since a link can't be created over an existing
    // path.
    ASSERT_TRUE(QFile::link(outside.path(), folder));
    resetInstallerFolder(folder);
    EXPECT_FALSE(QFileInfo(folder).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside.filePath(u"keep.txt"_s)));
}

// A download the test drives by hand.
struct ScriptedDownload {
    // Empty until the download function has been called, so a test must wait for the dialog before
    // reporting progress.
    std::function<void(qint64, qint64)> progress;
    CancelToken token;
    // Ends the transfer: complete lets it succeed, completeError makes it throw inside the
    // awaiting code.
    Completer<bool> done;
    int started = 0;

    // The returned function captures this, so the ScriptedDownload must outlive whatever runs it.
    // It ignores both the address and the target path, so no network or file is touched.
    InstallerDownloadFn fn() {
        return [this](QString, QString, std::function<void(qint64, qint64)> p, CancelToken t) -> QCoro::Task<void> {
            ++started;
            progress = std::move(p);
            token = t;
            return wait(done);
        };
    }
    // Takes the completer by value so the coroutine frame owns its copy, which still shares state
    // with done. The lambda in fn is not a coroutine itself, so no suspended code depends on the
    // lambda's captures.
    static QCoro::Task<void> wait(Completer<bool> done) {
        co_await done;
    }
};

TEST(InstallerDownloadDialog, ShowsProgressFailureAndTheBrowserWayOut) {
    QWidget window;
    window.resize(720, 520);
    window.show();
    ScriptedDownload download;
    // Not awaited yet: the task finishes only once a button is pressed, and the test has to do
    // that itself.
    auto showing = InstallerDownloadDialog::show(&window, u"https://velkin.example/x.exe"_s, u"/tmp/x.exe"_s, download.fn());
    ASSERT_TRUE(waitUntil([] { return shownInstallerDialog() != nullptr; }));
    auto* dialog = shownInstallerDialog();
    EXPECT_EQ(download.started, 1);
    // 5242880 is 5 × 1024 × 1024, half of the total, hence 5.0 MB and 50%.
    download.progress(5'242'880, 10'485'760);
    EXPECT_EQ(dialog->findChild<QLabel*>(u"installerDownloadProgressText"_s)->text(), u"5.0 MB / 10.0 MB（50%）"_s);
    QTest::keyClick(dialog, Qt::Key_Escape);  // only its buttons close it
    EXPECT_TRUE(dialog->isVisible());

    // The failure reaches the dialog through the awaited task, so its new state is polled for
    // rather than expected at once.
    download.done.completeError(std::make_exception_ptr(InstallerDownloadException(u"下載不完整，請稍後再試"_s)));
    ASSERT_TRUE(waitUntil([&] { return dialog->findChild<QPushButton*>(u"installerDownloadBrowser"_s)->isVisible(); }));
    EXPECT_EQ(dialog->findChild<QLabel*>(u"installerDownloadDialogTitle"_s)->text(), u"下載更新失敗"_s);
    // Only the start is compared, because further text follows the blank line.
    EXPECT_TRUE(dialog->findChild<QLabel*>(u"installerDownloadError"_s)->text().startsWith(u"下載不完整，請稍後再試\n\n"_s));
    QTest::mouseClick(dialog->findChild<QPushButton*>(u"installerDownloadBrowser"_s), Qt::LeftButton);
    EXPECT_EQ(await(std::move(showing)), InstallerDownloadResult::openDownloadPage);
}

TEST(InstallerDownloadDialog, CancelStopsTheTransfer) {
    QWidget window;
    window.show();
    ScriptedDownload download;
    auto showing = InstallerDownloadDialog::show(&window, u"https://velkin.example/x.exe"_s, u"/tmp/x.exe"_s, download.fn());
    ASSERT_TRUE(waitUntil([] { return shownInstallerDialog() != nullptr; }));
    QTest::mouseClick(shownInstallerDialog()->findChild<QPushButton*>(u"installerDownloadCancel"_s), Qt::LeftButton);
    EXPECT_EQ(await(std::move(showing)), InstallerDownloadResult::cancelled);
    // The result only shows that the dialog closed. The token is what tells the transfer to stop,
    // so it is checked separately.
    EXPECT_TRUE(download.token.isCancelled());
    EXPECT_EQ(download.token.reason(), u"使用者取消下載"_s);
}

TEST(InstallerUpdate, WindowsFlowDownloadsThenOpensTheBrowserAndHoldsASecondAttempt) {
    QTemporaryDir dir;
    FakeClock clock;
    FakePlatform platform;
    ScriptedDownload download;
    VersionServiceSettings settings;
    // The settings hold a plain pointer to the clock, which is declared before the service and
    // therefore destroyed after it.
    settings.clock = &clock;
    settings.site = QUrl(u"https://velkin.example"_s);
    settings.opener = platform.urlOpener;
    // Set explicitly so the Windows path runs whatever system the tests are on.
    settings.platform = MirtDesktopPlatform::windows;
    settings.download = download.fn();
    settings.updateFolder = installerUpdateFolder(dir.path());
    auto service = std::make_shared<VersionService>(settings);
    QWidget window;
    window.resize(720, 520);
    window.show();
    const QString address = u"https://velkin.example/dl/Velkin%20Setup.exe"_s;
    // Stays pending because the scripted transfer has not finished, which keeps downloading() true
    // for the second attempt.
    auto installing = service->installWindowsUpdate(&window, address);
    ASSERT_TRUE(waitUntil([] { return shownInstallerDialog() != nullptr; }));
    EXPECT_TRUE(service->downloading());

    // The second call completes on its own while the first is still open: it shows a notice and
    // starts no transfer, so the count stays at 1.
    await(service->installWindowsUpdate(&window, address));
    EXPECT_EQ(MirtSnackBarHost::nearest(&window)->current()->text(), u"正在下載更新"_s);
    EXPECT_EQ(download.started, 1);

    // Must come before the await below, which would otherwise wait on a transfer that nothing
    // ends.
    download.done.complete(true);
    await(std::move(installing));
    EXPECT_FALSE(service->downloading());
    // Nothing downloaded is run by this build: the browser gets the address instead.
    EXPECT_EQ(platform.urlOpener->opened, QList<QUrl>{QUrl(address)});
}

}  // namespace
