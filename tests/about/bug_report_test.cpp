/*
 * Tests bug reporting at three levels: the rules that read the service's answers, the form page
 * against an in-process DevServer, and the screen's gate over the session's provider. BugReportRig
 * builds the server, window and page and records what the page tells its callbacks; a test fills
 * in the form, submits, waits for a message and then asks the server what arrived.
 * BugReportGateTest queues the answers the session will get and checks whether a message or the
 * form is shown. The loading overlay is reached through static methods, so both set-ups hide it
 * when they end.
 */
#include "core/widgets/adapters/platform_adapters.h"
#include "devserver/dev_server.h"
#include "features/bug_report/bug_report_page.h"
#include "features/bug_report/bug_report_screen.h"
#include "features/bug_report/bug_report_service.h"
#include "session/session_fixture.h"
#include "support/await.h"
#include "support/console_capture.h"
#include "support/fake_clock.h"
#include "support/fake_platform_adapters.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace {

// The server and the page get the same key. It is also the text that the captured log lines are
// searched for.
const QString kBugReportKey = u"brk_Zx81yQ0pLmN4vB7cT2sR9wE5aK3dJ6"_s;

// Calls one of the dev server's control paths and gives the data member of the JSON answer.
QJsonValue devControlCall(DevServer& dev, const QByteArray& method, const QString& path,
                          const QJsonObject& body = {}) {
    QNetworkAccessManager network;
    QNetworkRequest request(dev.baseUrl().resolved(QUrl(path)));
    request.setRawHeader("x-dev-token", dev.controlToken().toLatin1());
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    // Declared after network, so the reply is destroyed first. The manager is its parent and would
    // otherwise delete it before the unique_ptr does so again.
    std::unique_ptr<QNetworkReply> reply(
        network.sendCustomRequest(request, method, method == "GET" ? QByteArray() : QJsonDocument(body).toJson()));
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    // An answer without data gives an undefined value, which toObject() and toArray() read as
    // empty, so a caller sees no entries.
    return QJsonDocument::fromJson(reply->readAll()).object().value(u"data"_s);
}

// Wraps a ready value in the task that clipboardImage has to return. The path is taken by value,
// so the coroutine holds its own copy.
QCoro::Task<std::optional<QString>> readyClipboardPath(std::optional<QString> path) { co_return path; }

// Finds a visible top-level window by its object name, or null. One that is hidden but not yet
// deleted does not count, so tests can wait for a dialog to go.
QWidget* shownBugReportWindow(const QString& name) {
    for (auto* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name && w->isVisible()) return w;
    }
    return nullptr;
}

// Writes a one-colour picture of 64 by 48 pixels and gives its path. Different colours make files
// with different contents.
QString picture(const QTemporaryDir& dir, const QString& name, const QColor& color = Qt::darkCyan) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(color);
    const QString path = dir.filePath(name);
    image.save(path, "PNG");
    return path;
}

// A running dev server and a shown bug report page wired to it. The page's callbacks capture this,
// so a rig must stay where it was built. devClock stands before dev because the server holds a
// pointer to it and has to be destroyed first.
struct BugReportRig {
    FakeClock devClock;
    std::unique_ptr<DevServer> dev;
    QTemporaryDir dir;
    FakePlatform platform;
    QStringList messages;  // "mode:text"
    bool connected = true;
    bool closed = false;
    int clipboardReads = 0;
    std::optional<QString> clipboardPath;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // Owned by window through its layout, so it dangles once window is reset.
    BugReportPage* page = nullptr;

    BugReportRig() {
        DevServerOptions options;
        options.bugReportKey = kBugReportKey;
        options.clock = &devClock;
        dev = std::make_unique<DevServer>(options);
        // The server is started before config() runs, since config() reads its base address.
        dev->start();
        auto* layout = new QVBoxLayout(window.get());
        page = new BugReportPage(config(), [this] { closed = true; });
        layout->addWidget(page);
        window->resize(640, 900);
        window->show();
        window->activateWindow();
        // The scroll area lays its form out a turn after it is shown.
        EXPECT_TRUE(waitUntil([&] {
            // Clicks need buttons that are laid out, and focus and shortcuts need an active
            // window, so no test starts before both are true.
            auto* submit = find<QPushButton>(u"bugReportSubmit"_s);
            return QApplication::activeWindow() == window.get() && submit->isVisible() && submit->width() > 0 &&
                   find<QPushButton>(u"bugReportTypeFeature"_s)->width() > 0;
        }));
    }
    ~BugReportRig() {
        // The window goes first, while the fields that the page's callbacks use still exist.
        // Events still queued are then run before the server and the adapters are destroyed.
        window.reset();
        BugReportScreen::hideLoading();
        drainEvents();
    }

    BugReportConfig config() {
        BugReportConfig c;
        c.project = u"Velkin"_s;
        c.apiKey = kBugReportKey;
        c.baseUrl = dev->baseUrl().toString(QUrl::StripTrailingSlash);
        c.onShowMessage = [this](QWidget* context, const QString& text, const QString& mode) {
            messages.append(mode + u':' + text);
            // Errors also open the real dialog; success and info messages are just recorded.
            if (mode == u"error"_s) BugReportScreen::showErrorDialog(context, text);
        };
        c.showLoading = &BugReportScreen::showLoading;
        c.hideLoading = &BugReportScreen::hideLoading;
        c.reporterName = u"林小美"_s;
        c.reporterEmail = u"mei@example.com"_s;
        c.clipboardImage = [this] {
            // Counted so that tests can show when the page leaves the clipboard's picture alone.
            ++clipboardReads;
            return readyClipboardPath(clipboardPath);
        };
        c.appInfo = MirtAppInfo{u"Velkin"_s, u"1.2.3"_s, u"45"_s};
        c.platform = platform.adapters();
        // Read at each call, so a test can cut the connection after the page is built.
        c.connectivity = [this] { return connected; };
        return c;
    }
    template <class W>
    W* find(const QString& key) const {
        return window->findChild<W*>(key);
    }
    // Each call replaces the fake picker's answer with one file, so two pictures take two calls.
    void addPicked(const QString& path) {
        platform.filePicker->files = {path};
        await(page->pickImage());
    }
    QJsonArray reports() {
        return devControlCall(*dev, "GET", u"/_dev/bug-reports"_s).toObject().value(u"reports"_s).toArray();
    }
    // Older messages stay in the list, so a test that waits for the same text twice must clear it
    // in between. The ASSERT here ends just this helper; the calling test goes on.
    void submitAndWaitFor(const QString& message) {
        QTest::mouseClick(find<QPushButton>(u"bugReportSubmit"_s), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return messages.contains(message); })) << messages.join(u" | ").toStdString();
    }
};

TEST(BugReportRules, ResultsOfTheServicesAnswers) {
    struct Case {
        int status;
        QByteArray body;
        bool success;
        QString code;
        QString message;
    };
    // Success takes the JSON bool true, so the text "true" fails. The service's own message is
    // used when it sends one, otherwise a default, which names the status for the 502. A body that
    // is not JSON gives the code "unknown", with status 200 as with 503.
    const Case cases[] = {
        {200, R"({"success": true, "message": "ok", "data": {"id": 4}})", true, {}, {}},
        {200, R"({"success": false, "message": "內部"})", false, u"server_error"_s, u"內部"_s},
        {200, R"({"success": "true"})", false, u"server_error"_s, u"伺服器回傳錯誤"_s},
        {500, R"({"message": "壞了"})", false, u"server_error"_s, u"壞了"_s},
        {502, R"([1, 2])", false, u"server_error"_s, u"伺服器錯誤 (502)"_s},
        {503, "<html>busy</html>", false, u"unknown"_s, u"發生錯誤: 回應不是 JSON"_s},
        {200, "", false, u"unknown"_s, u"發生錯誤: 回應不是 JSON"_s},
    };
    for (const auto& c : cases) {
        const auto result = bugReportResultOf(c.status, c.body);
        EXPECT_EQ(result.success, c.success) << c.body.constData();
        EXPECT_EQ(result.code, c.code) << c.body.constData();
        EXPECT_EQ(result.message, c.message) << c.body.constData();
    }
    // The result's data is the whole answer, so the id lies one level further down, inside the
    // answer's own data member.
    EXPECT_EQ(bugReportResultOf(200, R"({"success": true, "data": {"id": 4}})").data.value(u"data"_s)
                  .toObject().value(u"id"_s).toInt(), 4);

    // An upload address takes status 200, success true and a text url inside a data object. Each
    // of the four refusals below breaks one of these.
    EXPECT_EQ(bugReportUploadUrlOf(200, R"({"success": true, "data": {"url": "https://x/1.png"}})"),
              u"https://x/1.png"_s);
    EXPECT_FALSE(bugReportUploadUrlOf(201, R"({"success": true, "data": {"url": "https://x/1.png"}})"));
    EXPECT_FALSE(bugReportUploadUrlOf(200, R"({"success": false, "data": {"url": "https://x/1.png"}})"));
    EXPECT_FALSE(bugReportUploadUrlOf(200, R"({"success": true, "data": {"url": 5}})"));
    EXPECT_FALSE(bugReportUploadUrlOf(200, R"({"success": true, "data": "https://x/1.png"})"));

    BugReportConfig config;
    config.project = u"Velkin 桌面 #1"_s;
    // The space becomes %20 and each Chinese character its three UTF-8 bytes, while # is left as
    // it is.
    EXPECT_EQ(BugReportService(config).encodedProjectName(), u"Velkin%20%E6%A1%8C%E9%9D%A2%20#1"_s);
    // A name of blanks gives way to the email; a real name is trimmed.
    EXPECT_EQ(BugReportScreen::reporterName(u"  "_s, u"a@b.example"_s), u"a@b.example"_s);
    EXPECT_EQ(BugReportScreen::reporterName(u" 小美 "_s, u"a@b.example"_s), u"小美"_s);
}

TEST(BugReportPage, SubmitsHeadersAndBodyInTheServicesOrder) {
    // The captures begin before the rig is built, so lines written while the page opens are
    // searched too.
    LogCapture logs;
    ConsoleCapture console;
    BugReportRig rig;
    rig.find<QLineEdit>(u"bugReportTitle"_s)->setText(u"  登入後閃退 "_s);
    rig.find<QPlainTextEdit>(u"bugReportErrorMessage"_s)->setPlainText(u"  NullPointer at x "_s);
    rig.addPicked(picture(rig.dir, u"one.png"_s));
    rig.addPicked(picture(rig.dir, u"two.png"_s, Qt::darkMagenta));
    rig.submitAndWaitFor(u"success:回報已送出，感謝您的反饋！"_s);
    EXPECT_TRUE(rig.closed);
    EXPECT_TRUE(waitUntil([] { return BugReportScreen::loadingOverlay() == nullptr; }));

    const auto reports = rig.reports();
    ASSERT_EQ(reports.size(), 1);
    const auto arrived = reports[0].toObject();
    EXPECT_EQ(arrived.value(u"projectName"_s).toString(), u"Velkin"_s);
    // QJsonObject does not keep the order in which keys arrived, so the order is checked through
    // the server's separate list. Comparing arrays also catches a key too many or too few.
    EXPECT_EQ(arrived.value(u"keys"_s).toArray(),
              (QJsonArray{u"title"_s, u"description"_s, u"type"_s, u"project"_s, u"userAgent"_s,
                          u"screenSize"_s, u"language"_s, u"errorMessage"_s, u"images"_s,
                          u"reporterName"_s, u"reporterEmail"_s}));
    const auto report = arrived.value(u"report"_s).toObject();
    EXPECT_EQ(report.value(u"title"_s).toString(), u"登入後閃退"_s);
    // An untouched description is sent as an empty text. The key list above proves that it was
    // sent, since a missing key would read as empty here too.
    EXPECT_EQ(report.value(u"description"_s).toString(), QString());
    EXPECT_EQ(report.value(u"type"_s).toString(), u"bug"_s);
    EXPECT_EQ(report.value(u"errorMessage"_s).toString(), u"NullPointer at x"_s);
    // Version 1.2.3 and build 45 come from config(). What follows "linux " is not compared, as it
    // may differ between machines.
    EXPECT_TRUE(report.value(u"userAgent"_s).toString().startsWith(u"Velkin/1.2.3+45 (linux "_s));
    // This is the size the rig gave its window, not that of the monitor.
    EXPECT_EQ(report.value(u"screenSize"_s).toString(), u"640x900"_s);
    EXPECT_EQ(report.value(u"reporterEmail"_s).toString(), u"mei@example.com"_s);
    const auto images = report.value(u"images"_s).toArray();
    ASSERT_EQ(images.size(), 2);
    // The report carries addresses on the server, not the picture data.
    for (const auto& image : images) {
        EXPECT_TRUE(image.toString().startsWith(rig.dev->baseUrl().toString(QUrl::StripTrailingSlash) +
                                                u"/api/external/bug-reports/files/"_s));
    }
    // The client's lines; the in-process server's own request dumps are the other side's.
    for (const auto& line : logs.lines + console.lines) {
        if (line.startsWith(u"Request: QHttpServerRequest"_s)) continue;
        EXPECT_FALSE(line.contains(kBugReportKey)) << line.toStdString();
    }
}

TEST(BugReportPage, FeatureSendsNoErrorMessageAndFailedUploadsNoImages) {
    BugReportRig rig;
    rig.find<QLineEdit>(u"bugReportTitle"_s)->setText(u"想要深色圖示"_s);
    // Typed while the type is still bug, so the field holds text when the change to feature hides
    // it; that text must not be sent.
    rig.find<QPlainTextEdit>(u"bugReportErrorMessage"_s)->setPlainText(u"typed under bug"_s);
    QTest::mouseClick(rig.find<QPushButton>(u"bugReportTypeFeature"_s), Qt::LeftButton);
    EXPECT_EQ(rig.page->type(), u"feature"_s);
    EXPECT_FALSE(rig.find<QPlainTextEdit>(u"bugReportErrorMessage"_s)->isVisible());
    // Empty files: the service refuses each upload.
    for (const auto& name : {u"a.png"_s, u"b.png"_s}) {
        QFile file(rig.dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        rig.addPicked(file.fileName());
    }
    rig.submitAndWaitFor(u"success:回報已送出，感謝您的反饋！"_s);
    const auto arrived = rig.reports().at(0).toObject();
    // The keys must be absent, not merely empty. The report arrives although both uploads failed.
    EXPECT_FALSE(arrived.value(u"keys"_s).toArray().contains(u"errorMessage"_s));
    EXPECT_FALSE(arrived.value(u"keys"_s).toArray().contains(u"images"_s));
    EXPECT_EQ(arrived.value(u"report"_s).toObject().value(u"type"_s).toString(), u"feature"_s);
}

TEST(BugReportPage, RefusalsShowTheFailureNeverTheServicesText) {
    ConsoleCapture console;
    BugReportRig rig;
    rig.find<QLineEdit>(u"bugReportTitle"_s)->setText(u"標題"_s);
    // The refusal comes with status 200 and is told only by success false in the body. Its text
    // must reach the console once, while the dialog keeps to its general wording.
    devControlCall(*rig.dev, "POST", u"/_dev/bug-reports/refuse"_s,
                   QJsonObject{{u"status"_s, 200}, {u"success"_s, false}, {u"message"_s, u"內部訊息XYZ"_s}});
    rig.submitAndWaitFor(u"error:送出失敗，請稍後再試"_s);
    auto* dialog = shownBugReportWindow(u"bugReportErrorDialog"_s);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLabel*>(u"bugReportErrorDialogMessage"_s)->text(), u"送出失敗，請稍後再試"_s);
    EXPECT_EQ(dialog->findChild<QLabel*>(u"bugReportErrorDialogTitle"_s)->text(), u"送出失敗"_s);
    EXPECT_EQ(console.starting(u"submitReport 失敗: 內部訊息XYZ"_s).size(), 1);
    QTest::mouseClick(dialog->findChild<QPushButton*>(u"bugReportErrorDialogOk"_s), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([] { return !shownBugReportWindow(u"bugReportErrorDialog"_s); }));
    // After a refusal the page stays open and keeps what was typed, so the user can try again.
    EXPECT_FALSE(rig.closed);
    EXPECT_EQ(rig.find<QLineEdit>(u"bugReportTitle"_s)->text(), u"標題"_s);

    // The same error text is awaited again below; the old entry would end that wait at once.
    rig.messages.clear();
    // Now the failure is in the status: the report path answers 500.
    devControlCall(*rig.dev, "POST", u"/_dev/faults"_s,
                   QJsonObject{{u"status"_s, 500}, {u"path"_s, u"/api/external/bug-reports"_s},
                               {u"message"_s, u"內部訊息500"_s}});
    // A click on a disabled button does nothing, so the second attempt waits until the button is
    // enabled again.
    ASSERT_TRUE(waitUntil([&] { return rig.find<QPushButton>(u"bugReportSubmit"_s)->isEnabled(); }));
    rig.submitAndWaitFor(u"error:送出失敗，請稍後再試"_s);
    // Neither of the two attempts was kept as a report.
    EXPECT_TRUE(rig.reports().isEmpty());
}

TEST(BugReportPage, NoConnectionSendsNothing) {
    BugReportRig rig;
    rig.connected = false;
    rig.find<QLineEdit>(u"bugReportTitle"_s)->setText(u"標題"_s);
    rig.submitAndWaitFor(u"error:沒有網路連線"_s);
    ASSERT_TRUE(shownBugReportWindow(u"bugReportErrorDialog"_s));
    EXPECT_TRUE(rig.reports().isEmpty());
    // The list of requests is empty as well, so nothing was tried. The control call made by
    // reports() just before does not appear in it.
    EXPECT_TRUE(devControlCall(*rig.dev, "GET", u"/_dev/requests"_s).toArray().isEmpty());
}

TEST(BugReportPage, BlankTitleIsRefused) {
    BugReportRig rig;
    rig.find<QLineEdit>(u"bugReportTitle"_s)->setText(u"   "_s);
    // This refusal is shown in a label, not as a message, so submit() is awaited directly and the
    // checks below run once it has finished.
    await(rig.page->submit());
    auto* error = rig.find<QLabel>(u"bugReportTitleError"_s);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), u"請輸入標題"_s);
    EXPECT_FALSE(BugReportScreen::loadingOverlay());
    EXPECT_TRUE(rig.reports().isEmpty());
}

TEST(BugReportPage, ThreeScreenshotsAndTheShortcut) {
    BugReportRig rig;
    auto* title = rig.find<QLineEdit>(u"bugReportTitle"_s);
    title->setFocus();
    // Text on the clipboard belongs to the focused field: no screenshot is read.
    rig.platform.clipboard->textValue = u"copied words"_s;
    // The picture is there from the start, so the text is the one reason the first key press does
    // not paste it.
    rig.clipboardPath = picture(rig.dir, u"pasted.png"_s);
    QTest::keyClick(title, Qt::Key_V, Qt::ControlModifier);
    // Without text, the same keys paste the clipboard's picture.
    rig.platform.clipboard->textValue.clear();
    QTest::keyClick(title, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return rig.page->screenshots().size() == 1; }));
    // Two key presses but one read: the press made while the clipboard held text did not ask for a
    // picture.
    EXPECT_EQ(rig.clipboardReads, 1);
    // Shift+Ctrl+V is not the shortcut.
    QTest::keyClick(title, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);

    rig.addPicked(picture(rig.dir, u"two.png"_s));
    EXPECT_TRUE(rig.find<QPushButton>(u"bugReportPasteScreenshot"_s)->isVisible());
    // The clipboard still gives the first picture, so the same file is added a second time;
    // duplicates count towards the three.
    await(rig.page->pasteImage(false));
    ASSERT_EQ(rig.page->screenshots().size(), 3);
    // One read for the shortcut and one for this paste; the press with Shift added none.
    EXPECT_EQ(rig.clipboardReads, 2);
    // Thumbnails are numbered from 0, so number 2 is the third.
    EXPECT_TRUE(waitUntil([&] { return rig.find<QLabel>(u"bugReportThumbnail_2"_s) != nullptr; }));
    EXPECT_FALSE(rig.find<QPushButton>(u"bugReportPasteScreenshot"_s)->isVisible());
    EXPECT_FALSE(rig.find<QPushButton>(u"bugReportAddScreenshot"_s)->isVisible());

    QTest::keyClick(title, Qt::Key_V, Qt::ControlModifier);
    await(rig.page->pasteImage(false));  // the visible answer to a paste at three
    EXPECT_EQ(rig.messages.last(), u"info:最多可選擇 3 張截圖"_s);
    // At three screenshots the refusal comes before the clipboard is read, so the count stays at
    // 2.
    EXPECT_EQ(rig.clipboardReads, 2);
    EXPECT_EQ(rig.page->screenshots().size(), 3);

    // With two of three left there is room again, and the paste button must come back.
    QTest::mouseClick(rig.find<QPushButton>(u"bugReportRemove_0"_s), Qt::LeftButton);
    EXPECT_EQ(rig.page->screenshots().size(), 2);
    EXPECT_TRUE(waitUntil([&] { return rig.find<QPushButton>(u"bugReportPasteScreenshot"_s)->isVisible(); }));
    // Now the clipboard is read but holds no picture, which has a message of its own, different
    // from the one for a full list.
    rig.clipboardPath.reset();
    await(rig.page->pasteImage(false));
    EXPECT_EQ(rig.messages.last(), u"info:剪貼簿沒有圖片"_s);
}

// The gate, over the session's own provider.
class BugReportGateTest : public SessionFixture {
protected:
    // The overrides are added before the base set-up runs, so that it finds them in the list.
    // Connectivity is fixed to true, which keeps the tests independent of the machine's network.
    void SetUp() override {
        extraOverrides.push_back(mirtPlatformAdaptersProvider.overrideWithValue(platform.adapters()));
        extraOverrides.push_back(bugReportConnectivityProvider.overrideWithValue([] { return true; }));
        SessionFixture::SetUp();
    }
    void TearDown() override {
        // The screen was built on the fixture's container, so it is destroyed before the base
        // class tears down.
        screen.reset();
        BugReportScreen::hideLoading();
        SessionFixture::TearDown();
    }
    void open() {
        screen = std::make_unique<BugReportScreen>(*container, kBugReportKey, [this] { ++backs; });
        screen->resize(600, 800);
        screen->show();
    }
    // Gives an empty text when the label is absent or hidden, so one comparison covers both the
    // wording and whether the gate is showing.
    QString gateMessage() {
        auto* label = screen->findChild<QLabel*>(u"bugReportGateMessage"_s);
        return label && label->isVisible() ? label->text() : QString();
    }
    // The page must be visible, not just exist.
    bool formShown() {
        auto* page = screen->findChild<BugReportPage*>(u"bugReportPage"_s);
        return page && page->isVisible();
    }

    FakePlatform platform;
    std::unique_ptr<BugReportScreen> screen;
    int backs = 0;
};

TEST_F(BugReportGateTest, SignedOutSeesItsMessage) {
    // Unlike the tests below, this one sets no token, so the session settles as signed out.
    settled();
    open();
    EXPECT_TRUE(waitUntil([&] { return gateMessage() == u"請先登入後再回報問題"_s; }));
    EXPECT_FALSE(formShown());
}

TEST_F(BugReportGateTest, AccountWithoutEmailNeverSeesTheForm) {
    tokens->token = u"tok"_s;
    auto me = meJson(7, u"有名字"_s);
    // Replaces the user that meJson made with one whose email is two spaces.
    me.insert(u"user"_s, QJsonObject{{u"id"_s, 7}, {u"name"_s, u"有名字"_s}, {u"email"_s, u"  "_s}});
    server.enqueue("GET", u"/api/mirt/me"_s, TestReply::data(me));
    const auto state = settled();
    ASSERT_TRUE(state.isAuthenticated());
    // The session keeps the blanks as they came, so the gate itself must treat a blank email as
    // none.
    EXPECT_EQ(state.me()->user.email.toStdString(), "  ");
    open();
    EXPECT_TRUE(waitUntil([&] { return gateMessage() == u"帳號沒有設定 email，無法回報問題，請聯絡管理員"_s; }))
        << gateMessage().toStdString();
    EXPECT_FALSE(formShown());
}

TEST_F(BugReportGateTest, ForbiddenAccount) {
    tokens->token = u"tok"_s;
    // A 403 with this code settles as the forbidden state; the 500 in the next test leaves the
    // session in error.
    server.enqueue("GET", u"/api/mirt/me"_s, TestReply::error(403, u"沒有Velkin使用權限"_s, u"mirt-forbidden"_s));
    const auto state = settled();
    ASSERT_TRUE(state.isForbidden());
    open();
    EXPECT_TRUE(waitUntil([&] { return gateMessage() == u"此帳號沒有Velkin權限，無法回報問題，請聯絡管理員"_s; }));
}

TEST_F(BugReportGateTest, UnreadableSessionOffersARetryThatShowsTheForm) {
    tokens->token = u"tok"_s;
    server.enqueue("GET", u"/api/mirt/me"_s, TestReply::error(500, u"down"_s));
    auth();
    // The session ends in an error here, so the test waits for that and reads no state.
    ASSERT_TRUE(waitUntil([&] { return container->read(authProvider).hasError(); }));
    open();
    EXPECT_TRUE(waitUntil([&] { return gateMessage() == u"目前無法確認帳號身分，無法回報問題，請稍後再試"_s; }));
    // Queued before the click, so the retry has a good answer waiting for it.
    server.enqueue("GET", u"/api/mirt/me"_s, TestReply::data(meJson()));
    auto* retry = screen->findChild<QPushButton*>(u"bugReportRetryAuth"_s);
    ASSERT_TRUE(retry);
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return formShown(); }));
    // The message must be gone as well, not left standing beside the form.
    EXPECT_EQ(gateMessage(), QString());
}

TEST_F(BugReportGateTest, ClosingThePageDuringTheUploadsLeavesNoOverlay) {
    FakeClock devClock;
    DevServerOptions options;
    options.bugReportKey = kBugReportKey;
    options.clock = &devClock;
    DevServer dev(options);
    dev.start();
    // This test does not build the page's config as the rig does, so the server's address goes in
    // through the environment, before the screen is opened.
    qputenv("VELKIN_API_BASE_URL", dev.baseUrl().toEncoded());
    signedIn();
    open();
    ASSERT_TRUE(waitUntil([&] { return formShown(); }));
    auto* page = screen->findChild<BugReportPage*>(u"bugReportPage"_s);
    QTemporaryDir dir;
    platform.filePicker->files = {picture(dir, u"held.png"_s)};
    await(page->pickImage());
    page->findChild<QLineEdit*>(u"bugReportTitle"_s)->setText(u"標題"_s);
    // With its answer delayed by 60000 ms, the upload is still open when the screen is destroyed
    // below.
    devControlCall(dev, "POST", u"/_dev/faults"_s,
                   QJsonObject{{u"delayMs"_s, 60000}, {u"path"_s, u"/api/external/bug-reports/upload"_s}});
    QTest::mouseClick(page->findChild<QPushButton*>(u"bugReportSubmit"_s), Qt::LeftButton);
    // One held request shows that the upload has reached the server; closing the screen earlier
    // would not test an upload under way.
    ASSERT_TRUE(waitUntil([&] { return dev.heldRequests() == 1; }));
    ASSERT_TRUE(BugReportScreen::loadingOverlay());
    EXPECT_TRUE(BugReportScreen::loadingOverlay()->isVisible());
    // Destroys the page while its submit is waiting. The overlay must go although the upload has
    // not been answered.
    screen.reset();
    EXPECT_TRUE(waitUntil([] { return BugReportScreen::loadingOverlay() == nullptr; }));
    EXPECT_FALSE(shownBugReportWindow(u"bugReportLoading"_s));
    qunsetenv("VELKIN_API_BASE_URL");
}

}  // namespace
