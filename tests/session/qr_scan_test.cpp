/*
 * Drives the phone side of a QR login against a loopback HTTP server, first through the controller
 * alone and then through the whole page, offscreen. A code enters through onCode, or through the
 * callback the page hands to its camera factory; the scan reply leads to confirm or failed, and
 * approving or rejecting posts to the approve path. Both fixtures sign in first and share the fake
 * clock, the server's request log and the recording client's events, which tell a call that was
 * started from one that arrived. Replies are set up before the step that sends the request. The
 * last tests need no session: they read back a drawn code and build the default scanner without a
 * camera.
 */
#include "session_fixture.h"

#include "features/qr_login/data/mirt_qr_login_api.h"
#include "features/qr_login/logic/qr_scan_controller.h"
#include "features/qr_login/screens/qr_scan_screen.h"
#include "features/qr_login/views/qr_camera_error.h"
#include "features/qr_login/views/qr_code_view.h"
#include "support/await.h"

#include <QtMultimedia/QCameraDevice>
#include <QtMultimedia/QMediaDevices>
#include <QtGui/QImage>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

namespace {

// The id L1 ends this code and sits inside both paths below, so the three change together.
const QString kCode = u"velkin://qr-login/L1"_s;
const QString kScan = u"/api/mirt/qr-login/L1/scan"_s;
const QString kApprove = u"/api/mirt/qr-login/L1/approve"_s;

// The defaults are the values that the tests compare with. The cast picks QJsonValue's qint64
// constructor; a bare literal of this size is a long on some platforms, where the overloads would
// be ambiguous.
QJsonObject details(const QString& deviceName = u"MEI-PC"_s, const QString& ip = u"10.0.0.8"_s) {
    return QJsonObject{{u"deviceName"_s, deviceName}, {u"platform"_s, u"macos"_s}, {u"ip"_s, ip},
                       {u"createdAt"_s, qint64(1767225600000)}};
}

// One entry per logged request. toBool also gives false for a body without the field, so the
// length of the list matters as much as its values.
QList<bool> approvals(const TestHttpServer& server) {
    QList<bool> out;
    for (const auto& r : server.requestsTo(kApprove)) {
        out.append(r.json().toObject().value(u"approve"_s).toBool());
    }
    return out;
}

class QrScanControllerTest : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        signedIn();
        // By this read at the latest the container has built the recording client, so the tests
        // may use qrApi.
        scanner = std::make_shared<QrScanController>(container->read(mirtQrLoginApiProvider), clock);
    }
    void TearDown() override {
        // Goes before the fixture's own teardown, which expects no timer left on the clock. Three
        // tests have disposed the controller themselves by now, so a second dispose has to be
        // harmless.
        scanner->dispose();
        SessionFixture::TearDown();
    }
    QrScanPhase phase() const { return scanner->state().phase; }
    // A phase reached earlier counts too, so this is only meaningful after a step that has left
    // it, such as onCode moving to submitting at once.
    bool settlesIn(QrScanPhase p) {
        return waitUntil([&] { return phase() == p; });
    }
    // Reads the code and waits for the details.
    void confirmShown() {
        server.enqueue("POST", kScan, TestReply::data(details()));
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_EQ(scanner->onCode(kCode), QrCodeResult::accepted);
        ASSERT_TRUE(settlesIn(QrScanPhase::confirm));
    }

    std::shared_ptr<QrScanController> scanner;
};

// The wait belongs to one text and its end is inclusive. "hello" is reported at 0 and ignored at
// 2900, while "other" is new at 2900 and reported at once; at 5900, exactly 3000 later, "other" is
// reported again.
TEST_F(QrScanControllerTest, OtherTextsAreReportedOnceEveryThreeSecondsAndCodesOnlyWhileScanning) {
    EXPECT_EQ(scanner->onCode(u"hello"_s), QrCodeResult::notMirt);
    clock.advance(2900);
    EXPECT_EQ(scanner->onCode(u"hello"_s), QrCodeResult::ignored);
    EXPECT_EQ(scanner->onCode(u"other"_s), QrCodeResult::notMirt);
    clock.advance(3000);
    EXPECT_EQ(scanner->onCode(u"other"_s), QrCodeResult::notMirt);

    // Holding the reply keeps the fetch open, so the submitting phase can be examined for as long
    // as needed.
    server.enqueue("POST", kScan, heldReply(TestReply::data(details())));
    EXPECT_EQ(scanner->onCode(kCode), QrCodeResult::accepted);
    EXPECT_EQ(phase(), QrScanPhase::submitting);  // before any wait: one submission per code
    EXPECT_EQ(scanner->state().loginId, u"L1"_s);
    EXPECT_EQ(scanner->onCode(kCode), QrCodeResult::ignored);
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(kScan) == 1; }));
    server.release(kScan);
    ASSERT_TRUE(settlesIn(QrScanPhase::confirm));
    EXPECT_EQ(scanner->state().details->deviceName, u"MEI-PC"_s);
    // Past scanning even a foreign text gives ignored, not notMirt, so no hint appears over the
    // confirmation.
    EXPECT_EQ(scanner->onCode(u"velkin://qr-login/L2"_s), QrCodeResult::ignored);
    EXPECT_EQ(scanner->onCode(u"hello"_s), QrCodeResult::ignored);
    // L2 would have gone to another path, so this count covers only the two reads of L1; the
    // ignored result above covers L2.
    EXPECT_EQ(server.requestsTo(kScan).size(), 1);
}

TEST_F(QrScanControllerTest, FailuresOfTheFetchAndTheApprovalShowTheirTexts) {
    struct Case {
        // Picks the call that gets the reply: the approval after a good fetch, or the fetch
        // itself.
        bool approving;
        TestReply reply;
        QString text;
    };
    // 409 and 400 have one text per step. For 403 the server's message is shown untouched, leading
    // spaces included, unless it is blank or not a string, as with " \t" and 5, when the fixed
    // text steps in. A data array where an object is expected ends like a 400 of the fetch.
    const QList<Case> cases = {
        {false, TestReply::error(409, u"x"_s), u"這個 QR 碼已被其他帳號掃描或已處理，請在電腦上重新產生"_s},
        {true, TestReply::error(409, u"x"_s), u"這個登入要求已處理過，不需要再核准"_s},
        {false, TestReply::error(403, u" \t"_s), u"只有掃描這個 QR 碼的帳號可以核准登入，請重新掃描"_s},
        {true, TestReply::error(403, u"  只有掃描者可以核准"_s), u"  只有掃描者可以核准"_s},
        {true, TestReply::json(QJsonObject{{u"message"_s, 5}}, 403), u"只有掃描這個 QR 碼的帳號可以核准登入，請重新掃描"_s},
        {false, TestReply::error(404, u"x"_s), u"這個登入 QR 碼已失效，請在電腦上重新產生"_s},
        {true, TestReply::error(410, u"x"_s), u"登入 QR 碼已過期，請在電腦上重新產生"_s},
        {false, TestReply::error(503, u"x"_s), u"伺服器暫時無法使用，請稍後再試"_s},
        {false, TestReply::data(QJsonArray{}), u"無法讀取登入資訊，請稍後再試"_s},
        {false, TestReply::error(400, u"x"_s), u"無法讀取登入資訊，請稍後再試"_s},
        {true, TestReply::error(400, u"x"_s), u"核准失敗，請稍後再試"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // One controller serves all the cases, and only scanning accepts a code, so each case
        // first leaves the failed phase of the one before.
        scanner->rescan();
        if (c.approving) {
            confirmShown();
            server.enqueue("POST", kApprove, c.reply);
            EXPECT_FALSE(await(scanner->approve()));
            EXPECT_EQ(scanner->state().details->ip, u"10.0.0.8"_s);  // still shown with the text
        } else {
            server.enqueue("POST", kScan, c.reply);
            scanner->onCode(kCode);
            // onCode returns before the answer is in, so this branch has to wait; the other one
            // has awaited approve and is settled already.
            ASSERT_TRUE(settlesIn(QrScanPhase::failed));
        }
        EXPECT_EQ(phase(), QrScanPhase::failed);
        EXPECT_EQ(scanner->state().message, c.text);
        // The id survives the failure, which lets a later rejection still name the login.
        EXPECT_EQ(scanner->state().loginId, u"L1"_s);
    }
}

TEST_F(QrScanControllerTest, ALostConnectionDuringTheApprovalSendsTheUserToTheDesktop) {
    confirmShown();
    // The fixture's server is a reference to this object, so nothing below may touch it. The
    // teardown's own reset then finds a null pointer, which is fine.
    ownedServer.reset();  // nothing listens on the port any more
    EXPECT_FALSE(await(scanner->approve()));
    // A lost connection leaves open whether the approval arrived, so the text asks the user to
    // look at the computer instead of calling it failed.
    EXPECT_EQ(scanner->state().message, u"請查看電腦是否已登入，未登入請重新掃描"_s);
    scanner->rescan();
    scanner->onCode(kCode);
    ASSERT_TRUE(settlesIn(QrScanPhase::failed));
    EXPECT_EQ(scanner->state().message, u"無法連線到伺服器"_s);  // the shared client's text
}

TEST_F(QrScanControllerTest, ApprovingSendsTrueOnceAndALaterRejectionIsIgnored) {
    confirmShown();
    server.enqueue("POST", kApprove, TestReply::data(QJsonObject()));
    EXPECT_TRUE(await(scanner->approve()));
    EXPECT_EQ(phase(), QrScanPhase::approved);
    // Once approved, a further approval answers false and sends nothing, and the rejection after
    // it ends quietly; the single entry below proves both.
    EXPECT_FALSE(await(scanner->approve()));
    await(scanner->reject());
    EXPECT_EQ(approvals(server), QList<bool>{true});
}

TEST_F(QrScanControllerTest, ARejectionDuringTheFetchIsSentAfterItEvenWhenItFailed) {
    for (bool fetchFails : {false, true}) {
        SCOPED_TRACE(fetchFails);
        // The server and the controller live through both passes, so the log and the events are
        // emptied to count one pass at a time.
        server.clearRequests();
        scanner->rescan();
        server.enqueue(
            "POST", kScan,
            heldReply(fetchFails ? TestReply::error(500, u"x"_s) : TestReply::data(details())));
        server.on("POST", kApprove, [](const TestRequest&) { return TestReply::data(QJsonObject()); });
        qrApi->events.clear();
        scanner->onCode(kCode);
        // Not awaited yet: the rejection waits for the fetch, whose reply is held until the
        // release below, so awaiting it here would get stuck.
        auto rejection = scanner->reject();
        // Has to return while the first is still waiting, or the release would never be reached.
        await(scanner->reject());  // the second one finds the first under way
        ASSERT_TRUE(waitUntil([&] { return server.heldCount(kScan) == 1; }));
        server.release(kScan);
        await(std::move(rejection));
        // "scan done" is noted for an answer and for a failure alike, so both passes expect the
        // same order: the rejection starts only after the fetch has ended.
        EXPECT_EQ(qrApi->events, (QStringList{u"scan"_s, u"scan done"_s, u"approve false"_s}));
        EXPECT_EQ(approvals(server), QList<bool>{false});
    }
}

// No code has been read, so there is no login id to reject.
TEST_F(QrScanControllerTest, RejectingWhileScanningSendsNothing) {
    await(scanner->reject());
    EXPECT_EQ(phase(), QrScanPhase::scanning);
    EXPECT_TRUE(server.requestsTo(kApprove).isEmpty());
}

TEST_F(QrScanControllerTest, ARescanDropsTheEarlierFetchAndDisposalPublishesNothing) {
    server.enqueue("POST", kScan, heldReply(TestReply::data(details())));
    scanner->onCode(kCode);
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(kScan) == 1; }));
    // The release comes after the rescan, so the answer belongs to a submission already given up
    // and must not move the new scan to confirm.
    scanner->rescan();
    server.release(kScan);
    // Once the late answer is handed over, the abandoned submission has ended without a word.
    ASSERT_TRUE(waitUntil([&] { return qrApi->events.contains(u"scan done"_s); }));
    EXPECT_EQ(phase(), QrScanPhase::scanning);

    confirmShown();
    int published = 0;
    // Subscribed after the confirmation, so the count covers only the disposal and the rejection.
    auto sub = scanner->changes().listen([&](const QrScanViewState&) { ++published; });
    scanner->dispose();
    server.on("POST", kApprove, [](const TestRequest&) { return TestReply::data(QJsonObject()); });
    await(scanner->reject());  // the page is gone; its rejection still goes out
    EXPECT_EQ(approvals(server), QList<bool>{false});
    EXPECT_EQ(published, 0);
}

// The scanning side's disposal (the page closing) while its fetch, then its approval, is held by
// the server: each request is aborted, and nothing is published or reported.
TEST_F(QrScanControllerTest, DisposalAbortsTheHeldFetchAndReportsNothing) {
    server.enqueue("POST", kScan, heldReply(TestReply::data(details())));
    scanner->onCode(kCode);
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(kScan) == 1; }));
    int published = 0;
    auto sub = scanner->changes().listen([&](const QrScanViewState&) { ++published; });
    // A copy, so lines reported later show up as a difference.
    const auto before = console.lines;

    scanner->dispose();
    // The reply is never released, so the request can end only by the client dropping it.
    ASSERT_TRUE(waitUntil([&] { return server.abandonedCount(kScan) == 1; }));
    EXPECT_EQ(qrApi->events, (QStringList{u"scan"_s, u"scan done"_s}));  // ended at once
    EXPECT_EQ(published, 0);
    EXPECT_EQ(console.lines, before);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(QrScanControllerTest, DisposalAbortsTheHeldApprovalAndReportsNothing) {
    confirmShown();
    server.enqueue("POST", kApprove, heldReply(TestReply::data(QJsonObject())));
    // Kept as a task, since it cannot finish while the reply is held; the disposal is what ends
    // it.
    auto approval = scanner->approve();
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(kApprove) == 1; }));
    int published = 0;
    auto sub = scanner->changes().listen([&](const QrScanViewState&) { ++published; });
    const auto before = console.lines;

    scanner->dispose();
    ASSERT_TRUE(waitUntil([&] { return server.abandonedCount(kApprove) == 1; }));
    // The aborted approval finishes with false; an exception would surface in this await.
    EXPECT_FALSE(await(std::move(approval)));
    EXPECT_EQ(published, 0);
    EXPECT_EQ(console.lines, before);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

// The page, offscreen, with a stand-in camera that the test feeds.
class QrScanScreenTest : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        signedIn();
        // A standing handler instead of a queued reply, as leaving the page may send a rejection
        // in any of these tests.
        server.on("POST", kApprove, [](const TestRequest&) { return TestReply::data(QJsonObject()); });
        // The factory takes the place of the real camera. Each build replaces read and
        // retryCamera, so a test always feeds the newest view. The widget is returned without a
        // parent, and find sees it only once the page has put it into its own tree.
        page = std::make_unique<QrScanScreen>(
            *container, [this](QWidget*, QrCodeHandler onCode, std::function<void()> retry) {
                ++camerasBuilt;
                read = std::move(onCode);
                retryCamera = std::move(retry);
                auto* camera = new QWidget;
                camera->setObjectName(u"testCamera"_s);
                return camera;
            });
        // The page only asks to be closed; the tests play the navigator and call popped
        // themselves.
        QObject::connect(page.get(), &QrScanScreen::closeRequested, [this] { ++closes; });
        page->resize(400, 700);
    }
    void TearDown() override {
        // The page was built on the container, so it goes before the fixture disposes of that. One
        // test has reset it already, which leaves nothing to do here.
        page.reset();
        SessionFixture::TearDown();
    }
    template <class W = QWidget>
    W* find(const QString& key) const {
        return page->findChild<W*>(key);
    }
    // A missing label reads as an empty string, so comparing with a non-empty text also proves
    // that the label exists.
    QString text(const QString& key) const {
        auto* label = find<QLabel>(key);
        return label ? label->text() : QString();
    }
    // Needs the whole text to match, and looks at hidden labels too.
    bool showsText(const QString& text) const {
        for (auto* label : page->findChildren<QLabel*>()) {
            if (label->text() == text) return true;
        }
        return false;
    }
    void showConfirm(const QJsonObject& shown = details()) {
        server.enqueue("POST", kScan, TestReply::data(shown));
        read(kCode);
        ASSERT_TRUE(waitUntil([&] { return find(u"qrConfirmView"_s) != nullptr; }));
    }

    std::unique_ptr<QrScanScreen> page;
    QrCodeHandler read;
    std::function<void()> retryCamera;
    int camerasBuilt = 0;
    int closes = 0;
};

TEST_F(QrScanScreenTest, ReadsACodeShowsWhoAsksAndApproves) {
    EXPECT_TRUE(find(u"testCamera"_s));
    EXPECT_TRUE(showsText(u"將相機對準電腦版Velkin登入頁上的 QR 碼"_s));
    read(u"https://example.com"_s);
    EXPECT_EQ(text(u"qrNotMirtSnack"_s), u"這不是Velkin電腦版的登入 QR 碼"_s);

    // Empty strings stand for a desktop that sent neither name nor address; each gets its own
    // placeholder below.
    showConfirm(details(u""_s, u""_s));
    EXPECT_FALSE(find(u"testCamera"_s));
    EXPECT_TRUE(showsText(u"要登入電腦版Velkin嗎？"_s));
    EXPECT_TRUE(showsText(u"（未提供）"_s));
    EXPECT_TRUE(showsText(u"（未知）"_s));
    EXPECT_EQ(text(u"qrConfirmWarning"_s),
              u"只在你自己面前、你本人正在使用的電腦上核准。若有人傳 QR 碼給你掃，請勿核准。\n"
              u"核准後，那台電腦就能以你的帳號使用Velkin。"_s);
    EXPECT_EQ(find<QPushButton>(u"qrRejectButton"_s)->text(), u"取消"_s);

    auto* approve = find<QPushButton>(u"qrApproveButton"_s);
    EXPECT_EQ(approve->text(), u"確認登入"_s);
    approve->click();
    // The close follows the server's answer to the approval, so it is waited for, unlike the one
    // after a cancel.
    ASSERT_TRUE(waitUntil([&] { return closes == 1; }));
    EXPECT_EQ(approvals(server), QList<bool>{true});
    EXPECT_TRUE(showsText(u"已核准，請查看電腦是否已登入"_s));
    page->popped();  // the navigator's pop after the approval: a rejection would start at once
    // The event is noted as the call starts, before any network work, so a rejection would show
    // here without a wait.
    EXPECT_EQ(qrApi->events.count(u"approve false"_s), 0);
    EXPECT_EQ(approvals(server), QList<bool>{true});
}

TEST_F(QrScanScreenTest, CancelClosesAtOnceAndRejectsOnce) {
    // The desktop names itself: an override or markup in its name must not mislead.
    showConfirm(details(u"\u202Ecod.CP-IEM<b>x</b>\n"_s));
    // The override and the newline are gone, and the rest stands between U+2068 and U+2069, which
    // keep its direction from affecting the text around it. The <b> stays as typed.
    EXPECT_TRUE(showsText(QChar(0x2068) + u"cod.CP-IEM<b>x</b>"_s + QChar(0x2069)));
    EXPECT_TRUE(showsText(QChar(0x2068) + u"10.0.0.8"_s + QChar(0x2069)));
    // QLabel's default format guesses, and would render a name holding <b> as markup.
    for (auto* label : page->findChildren<QLabel*>()) {
        if (label->text().contains(u"CP-IEM"_s)) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    find<QPushButton>(u"qrRejectButton"_s)->click();
    EXPECT_EQ(closes, 1);
    page->popped();
    // Destroys the page while the rejection may still be on its way; the request has to reach the
    // server all the same.
    page.reset();
    // Each rejection is asked of the client at once: one was, the pop's found it under way.
    EXPECT_EQ(qrApi->events.count(u"approve false"_s), 1);
    ASSERT_TRUE(waitUntil([&] { return !server.requestsTo(kApprove).isEmpty(); }));
    EXPECT_EQ(approvals(server), QList<bool>{false});
}

TEST_F(QrScanScreenTest, AFailureOffersARescanAndLeavingRejects) {
    page->popped();  // leaving while scanning sends nothing
    server.enqueue("POST", kScan, TestReply::error(410, u"gone"_s));
    read(kCode);
    ASSERT_TRUE(waitUntil([&] { return find(u"qrScanError"_s) != nullptr; }));
    EXPECT_EQ(text(u"qrScanError"_s), u"登入 QR 碼已過期，請在電腦上重新產生"_s);
    find<QPushButton>(u"qrRescanButton"_s)->click();
    EXPECT_TRUE(find(u"testCamera"_s));
    // One camera from the constructor, one from the rescan.
    EXPECT_EQ(camerasBuilt, 2);
    // A rescan alone rejects nothing. The scan's round trip has also given a rejection from the
    // first pop time to arrive.
    EXPECT_TRUE(server.requestsTo(kApprove).isEmpty());

    server.enqueue("POST", kScan, TestReply::error(410, u"gone"_s));
    read(kCode);
    ASSERT_TRUE(waitUntil([&] { return find(u"qrScanError"_s) != nullptr; }));
    // The fetch failed, but the code's id is known, so leaving now sends a rejection, unlike the
    // pop during scanning.
    page->popped();
    ASSERT_TRUE(waitUntil([&] { return !server.requestsTo(kApprove).isEmpty(); }));
    EXPECT_EQ(approvals(server), QList<bool>{false});
}

TEST_F(QrScanScreenTest, ACameraRetryBuildsANewCameraView) {
    retryCamera();
    EXPECT_EQ(camerasBuilt, 2);
    EXPECT_TRUE(find(u"testCamera"_s));

    // Only a denied permission sends the user to the system settings; the other failure gets the
    // general text. Both offer the retry.
    for (auto failure : {QrCameraFailure::permissionDenied, QrCameraFailure::other}) {
        int retries = 0;
        QrCameraError error(failure, [&] { ++retries; });
        EXPECT_EQ(error.findChild<QLabel*>(u"qrCameraErrorText"_s)->text(),
                  failure == QrCameraFailure::permissionDenied
                      ? u"Velkin沒有相機權限，請到系統設定允許Velkin使用相機後按「重試」"_s
                      : u"無法開啟相機，請稍後再試"_s);
        error.findChild<QPushButton*>(u"qrCameraRetryButton"_s)->click();
        EXPECT_EQ(retries, 1);
    }
}

}  // namespace

namespace {

TEST(DefaultQrScanner, ReadsTheCodeThatTheLoginPanelDraws) {
    // Mixes upper and lower case, a digit, an underscore and a hyphen, so a change of case or a
    // dropped sign on the way would show.
    const QString content = u"velkin://qr-login/AbC_9-x"_s;
    QrCodeView code(content);
    code.resize(232, 232);
    // grab renders the widget without showing it, so no window is needed.
    const QImage shown = code.grab().toImage();
    EXPECT_EQ(qrTextInImage(shown), content);
    EXPECT_EQ(mirtQrIdFromContent(qrTextInImage(shown)), u"AbC_9-x"_s);
    QImage blank(232, 232, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels; the fill makes it truly blank.
    blank.fill(Qt::white);
    EXPECT_EQ(qrTextInImage(blank), std::nullopt);
}

TEST(DefaultQrScanner, WithoutACameraItShowsTheCameraErrorWithItsRetry) {
    // With a camera present the error view would not be what gets built.
    if (!QMediaDevices::videoInputs().isEmpty()) GTEST_SKIP() << "this machine has a camera";
    QWidget page;
    int retries = 0;
    // Declared after page and so destroyed before it; a child deleted first simply leaves its
    // parent, while the other order could delete it twice.
    std::unique_ptr<QWidget> view(defaultQrScanner(&page, [](const QString&) {}, [&] { ++retries; }));
    auto* text = view->findChild<QLabel*>(u"qrCameraErrorText"_s);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), u"無法開啟相機，請稍後再試"_s);
    view->findChild<QPushButton*>(u"qrCameraRetryButton"_s)->click();
    EXPECT_EQ(retries, 1);
}

}  // namespace
