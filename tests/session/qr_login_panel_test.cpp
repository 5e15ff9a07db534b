/*
 * Drives the desktop's QR login panel, the login page around it and the password dialog against a
 * scripted server and a hand-moved clock. Panel tests script the replies first, because building
 * the panel sends the creation request; advancing the clock then fires the countdown and the
 * polls, whose answers change the labels the tests read by object name. A sign-in goes on from the
 * approved poll's token to a request for the user, and ends in the container's auth state and the
 * token storage. Since replies travel through the event loop, results are awaited with waitUntil
 * before they are checked.
 */
#include "session_fixture.h"

#include "features/auth/screens/login_screen.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/qr_login/logic/qr_login_controller.h"
#include "features/qr_login/views/qr_code_view.h"
#include "features/qr_login/views/qr_login_panel.h"
#include "support/await.h"

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

namespace {

QJsonObject created(const QString& id) {
    return QJsonObject{{u"id"_s, id}, {u"pollSecret"_s, u"secret-"_s + id},
                       {u"qr"_s, u"velkin://qr-login/"_s + id}, {u"expiresAt"_s, 1}};
}

// Status and expiresAt are inserted after extra is copied, so they replace entries of the same
// name in it.
TestReply pollReply(const QString& status, const QJsonObject& extra = {}) {
    QJsonObject data = extra;
    data.insert(u"status"_s, status);
    data.insert(u"expiresAt"_s, 1);
    return TestReply::data(data);
}

class QrLoginPanelTest : public SessionFixture {
protected:
    // The session's start is settled here, so that no test builds its panel while the signed-in
    // state is still being worked out.
    void SetUp() override {
        SessionFixture::SetUp();
        settled();
    }
    // The panel was built on a reference to the container, so it has to go before the fixture is
    // taken down.
    void TearDown() override {
        panel.reset();
        SessionFixture::TearDown();
    }
    // Gives null without a panel, and also when the named child exists but is not a W.
    template <class W = QWidget>
    W* find(const QString& key) const {
        return panel ? panel->findChild<W*>(key) : nullptr;
    }
    // A missing label, a hidden one and an empty one all read as an empty string, which lets the
    // waits use isEmpty() for both appearing and vanishing. The panel is not shown by these tests,
    // so isVisible() would be false; isVisibleTo() asks whether the label would show if the panel
    // did.
    QString text(const QString& key) const {
        auto* label = find<QLabel>(key);
        return label && label->isVisibleTo(panel.get()) ? label->text() : QString();
    }
    bool showsCodeOf(const QString& id) const {
        auto* code = find<QrCodeView>(u"qrLoginCode"_s);
        return code && code->text() == u"velkin://qr-login/"_s + id;
    }
    // Advances the clock one step and lets the requests it caused finish.
    void advance(qint64 ms) {
        clock.advance(ms);
        drainEvents(5);
    }
    // Counts what reached the server, so a poll that was started but has not arrived yet is
    // missing; tests wait for a rise in the count.
    int pollsOf(const QString& id) const {
        return int(server.requestsTo(u"/api/mirt/qr-login/"_s + id).size());
    }
    // Shows login L1, whose first poll approves it with token; the message the panel ends with.
    QString approvedWith(const QString& token) {
        // The creation and the poll are answered once each from the queue. Logout gets a standing
        // handler, as a failed sign-in revokes its token there. A test that needs an answer for
        // /api/mirt/me sets it up before calling this.
        server.enqueue("POST", u"/api/mirt/qr-login"_s, TestReply::data(created(u"L1"_s)));
        server.enqueue("GET", u"/api/mirt/qr-login/L1"_s, pollReply(u"approved"_s, {{u"token"_s, token}}));
        server.on("POST", u"/api/auth/logout"_s, [](const TestRequest&) { return TestReply::data(QJsonObject()); });
        panel = std::make_unique<QrLoginPanel>(*container);
        // EXPECT rather than ASSERT here and below: ASSERT returns without a value, which does not
        // compile in a function that returns a QString.
        EXPECT_TRUE(waitUntil([&] { return showsCodeOf(u"L1"_s); }));
        advance(2000);
        EXPECT_TRUE(waitUntil([&] { return !text(u"qrLoginMessage"_s).isEmpty(); }));
        return text(u"qrLoginMessage"_s);
    }

    std::unique_ptr<QrLoginPanel> panel;
};

TEST_F(QrLoginPanelTest, CreatesWaitsIsScannedAndSignsIn) {
    server.enqueue("POST", u"/api/mirt/qr-login"_s, TestReply::data(created(u"L1"_s)));
    panel = std::make_unique<QrLoginPanel>(*container);
    // The creation request is still unanswered because the event loop has not run, so there is no
    // code to show yet.
    EXPECT_FALSE(find(u"qrLoginCode"_s));
    ASSERT_TRUE(waitUntil([&] { return showsCodeOf(u"L1"_s); }));
    EXPECT_EQ(text(u"qrCountdown"_s), u"QR 碼將於 120 秒後失效"_s);
    const auto body = server.requestsTo(u"/api/mirt/qr-login"_s).first().json().toObject();
    EXPECT_EQ(body.value(u"platform"_s), u"macos"_s);

    server.enqueue("GET", u"/api/mirt/qr-login/L1"_s,
                   pollReply(u"scanned"_s, {{u"scannedBy"_s, QJsonObject{{u"name"_s, u"林小美"_s}}}}));
    // The two seconds are split: the first step shows one tick of the countdown, 120 to 119, and
    // the second reaches the first poll, which takes the scanned reply.
    advance(1000);
    EXPECT_EQ(text(u"qrCountdown"_s), u"QR 碼將於 119 秒後失效"_s);
    advance(1000);
    ASSERT_TRUE(waitUntil([&] { return find(u"qrScannedBy"_s) != nullptr; }));
    // U+2068 and U+2069 are the Unicode isolate marks; they keep the direction of the name's
    // characters from affecting the text around it.
    EXPECT_EQ(text(u"qrScannedByName"_s), QChar(0x2068) + u"林小美"_s + QChar(0x2069));
    EXPECT_EQ(text(u"qrScannedHint"_s), u"請在手機上確認登入"_s);
    EXPECT_EQ(server.requestsTo(u"/api/mirt/qr-login/L1"_s).first().header("x-qr-secret"),
              "secret-L1");

    server.enqueue("GET", u"/api/mirt/qr-login/L1"_s,
                   pollReply(u"approved"_s, {{u"token"_s, u"tok-qr"_s}}));
    // Queued before the clock moves, since the approval leads straight on to this request.
    server.enqueue("GET", u"/api/mirt/me"_s, TestReply::data(meJson()));
    advance(2000);
    ASSERT_TRUE(waitUntil([&] { return container->read(authProvider).value().isAuthenticated(); }));
    EXPECT_EQ(tokens->token, u"tok-qr"_s);
    // Logout is how a failed sign-in revokes its token, so a successful one must not reach it.
    EXPECT_TRUE(server.requestsTo(u"/api/auth/logout"_s).isEmpty());
}

// Replies are taken in queue order: the panel's own start gets the held L1, and the second start()
// gets L2 while L1 is still open. L1's late answer must then neither replace the code nor begin
// polling.
TEST_F(QrLoginPanelTest, RegeneratingTwiceShowsAndPollsOnlyTheSecondLogin) {
    server.enqueue("POST", u"/api/mirt/qr-login"_s, heldReply(TestReply::data(created(u"L1"_s))));
    server.enqueue("POST", u"/api/mirt/qr-login"_s, TestReply::data(created(u"L2"_s)));
    panel = std::make_unique<QrLoginPanel>(*container);
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(u"/api/mirt/qr-login"_s) == 1; }));
    panel->controller().start();
    ASSERT_TRUE(waitUntil([&] { return showsCodeOf(u"L2"_s); }));
    // The first login's answer arrives late and is handed to the abandoned attempt.
    server.release(u"/api/mirt/qr-login"_s);
    // Waiting for both creations to end proves that the late answer, or the abandonment of its
    // request, was dealt with before the code is checked again.
    ASSERT_TRUE(waitUntil([&] { return qrApi->events.count(u"create done"_s) == 2; }));
    drainEvents();
    EXPECT_TRUE(showsCodeOf(u"L2"_s));
    server.on("GET", u"/api/mirt/qr-login/L2"_s, [](const TestRequest&) { return pollReply(u"pending"_s); });
    advance(2000);
    ASSERT_TRUE(waitUntil([&] { return pollsOf(u"L2"_s) == 1; }));
    EXPECT_EQ(pollsOf(u"L1"_s), 0);
}

// The first poll, at 2 s, takes the queued 429 and later ones fall to the standing pending reply.
// The pause lasts until 7 s, so the steps to 4 s and 6 s send nothing and the step to 8 s sends
// one poll, whose success clears the warning.
TEST_F(QrLoginPanelTest, A429PollShowsTheWarningAndHoldsPollsFiveSeconds) {
    server.enqueue("POST", u"/api/mirt/qr-login"_s, TestReply::data(created(u"L1"_s)));
    TestReply limited = TestReply::error(429, u"slow down"_s);
    // Too long to wait out inside the client: the 429 reaches the controller.
    limited.headers.append(std::make_pair(QByteArray("Retry-After"), QByteArray("3600")));
    server.enqueue("GET", u"/api/mirt/qr-login/L1"_s, limited);
    server.on("GET", u"/api/mirt/qr-login/L1"_s, [](const TestRequest&) { return pollReply(u"pending"_s); });
    panel = std::make_unique<QrLoginPanel>(*container);
    ASSERT_TRUE(waitUntil([&] { return showsCodeOf(u"L1"_s); }));
    advance(2000);
    ASSERT_TRUE(waitUntil([&] { return !text(u"qrConnectionWarning"_s).isEmpty(); }));
    EXPECT_EQ(text(u"qrConnectionWarning"_s), u"連線不穩，持續重試中…"_s);
    // Later counts are compared with this one, so the test does not depend on how many requests
    // the 429 itself took.
    const int after429 = pollsOf(u"L1"_s);
    advance(2000);
    advance(2000);
    EXPECT_EQ(pollsOf(u"L1"_s), after429);
    advance(2000);  // past the 5 s pause
    ASSERT_TRUE(waitUntil([&] { return pollsOf(u"L1"_s) == after429 + 1; }));
    ASSERT_TRUE(waitUntil([&] { return text(u"qrConnectionWarning"_s).isEmpty(); }));
}

// The server approves the login, but the request for the user is refused with 401. The token is
// then of no use to the desktop, and it is handed to logout instead of being left valid.
TEST_F(QrLoginPanelTest, AFailedSignInShowsItsTextAndRevokesTheToken) {
    server.enqueue("GET", u"/api/mirt/me"_s, TestReply::error(401, u"bad"_s));
    EXPECT_EQ(approvedWith(u"tok-qr"_s), u"登入憑證無效或已過期，請重新登入"_s);
    EXPECT_EQ(find<QPushButton>(u"qrRegenerateButton"_s)->text(), u"重試"_s);
    // The message can appear before the logout request arrives, so this waits for it separately.
    ASSERT_TRUE(waitUntil([&] { return !server.requestsTo(u"/api/auth/logout"_s).isEmpty(); }));
    EXPECT_EQ(server.requestsTo(u"/api/auth/logout"_s).first().header("authorization"), "Bearer tok-qr");
    EXPECT_TRUE(container->read(authProvider).value().isUnauthenticated());
}

// The panel's removal (the login page going away) while its controller's creation, then its
// poll, is held by the server: the request is aborted, and nothing is published or reported.
TEST_F(QrLoginPanelTest, RemovalAbortsTheHeldCreationAndReportsNothing) {
    server.enqueue("POST", u"/api/mirt/qr-login"_s, heldReply(TestReply::data(created(u"L1"_s))));
    panel = std::make_unique<QrLoginPanel>(*container);
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(u"/api/mirt/qr-login"_s) == 1; }));
    // This extra reference keeps the controller alive past the panel, so its silence must come
    // from being disposed and not from being destroyed.
    auto controller = panel->controller().shared_from_this();
    int published = 0;
    auto sub = controller->changes().listen([&](const QrLoginViewState&) { ++published; });
    // Only lines added by the removal matter, so the console is compared with this copy and need
    // not be empty.
    const auto before = console.lines;

    panel.reset();  // disposes its controller
    ASSERT_TRUE(waitUntil([&] { return server.abandonedCount(u"/api/mirt/qr-login"_s) == 1; }));
    EXPECT_EQ(qrApi->events, (QStringList{u"create"_s, u"create done"_s}));  // ended at once
    EXPECT_EQ(published, 0);
    EXPECT_EQ(console.lines, before);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

// As with the held creation, but the code is already on show and one poll is in flight, so a
// repeating countdown and the polling have to be stopped as well.
TEST_F(QrLoginPanelTest, RemovalAbortsTheHeldPollAndReportsNothing) {
    server.enqueue("POST", u"/api/mirt/qr-login"_s, TestReply::data(created(u"L1"_s)));
    server.enqueue("GET", u"/api/mirt/qr-login/L1"_s, heldReply(pollReply(u"pending"_s)));
    panel = std::make_unique<QrLoginPanel>(*container);
    ASSERT_TRUE(waitUntil([&] { return showsCodeOf(u"L1"_s); }));
    advance(2000);
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(u"/api/mirt/qr-login/L1"_s) == 1; }));
    auto controller = panel->controller().shared_from_this();
    int published = 0;
    auto sub = controller->changes().listen([&](const QrLoginViewState&) { ++published; });
    const auto before = console.lines;

    panel.reset();
    ASSERT_TRUE(waitUntil([&] { return server.abandonedCount(u"/api/mirt/qr-login/L1"_s) == 1; }));
    EXPECT_EQ(published, 0);
    EXPECT_EQ(console.lines, before);
    EXPECT_EQ(clock.pendingTimers(), 0);  // the countdown and the poll timer went with it
}

// No Retry-After is added here, unlike in the poll test, and the wait gets a larger limit of 8000.
TEST_F(QrLoginPanelTest, ACreationRefusedWith429OffersARetry) {
    server.enqueue("POST", u"/api/mirt/qr-login"_s, TestReply::error(429, u"slow"_s));
    panel = std::make_unique<QrLoginPanel>(*container);
    ASSERT_TRUE(waitUntil([&] { return !text(u"qrLoginMessage"_s).isEmpty(); }, 8000));
    EXPECT_EQ(text(u"qrLoginMessage"_s), u"操作太頻繁，請稍後再試"_s);
}

// The largest QR code holds 2953 bytes, so even the shortest of the three long texts, with 8192
// letters after the prefix, cannot be drawn. The fourth is short enough but has a NUL inside, and
// must be refused too instead of being shown as L1 with its tail lost.
TEST_F(QrLoginPanelTest, TextNoCodeCanShowEndsInTheErrorState) {
    const QString prefix = u"velkin://qr-login/"_s;
    const QStringList texts = {prefix + QString(8 * 1024, u'a'), prefix + QString(200 * 1024, u'b'),
                               prefix + QString(4 * 1024 * 1024, u'c'),
                               prefix + u"L1"_s + QChar(0) + u"tail"_s};
    for (const QString& qr : texts) {
        // Each round reuses the id L1, so the requests of the round before are dropped to keep the
        // counts separate.
        server.clearRequests();
        QJsonObject answer = created(u"L1"_s);
        answer.insert(u"qr"_s, qr);
        server.enqueue("POST", u"/api/mirt/qr-login"_s, TestReply::data(answer));
        panel = std::make_unique<QrLoginPanel>(*container);
        ASSERT_TRUE(waitUntil([&] { return !text(u"qrLoginMessage"_s).isEmpty(); }));
        EXPECT_EQ(text(u"qrLoginMessage"_s), u"無法產生登入 QR 碼，請稍後再試"_s);
        EXPECT_EQ(find<QPushButton>(u"qrRegenerateButton"_s)->text(), u"重試"_s);
        EXPECT_FALSE(find(u"qrLoginCode"_s));
        // Twice the 2000 that brings a first poll elsewhere, so polling would have shown itself by
        // now.
        advance(4000);
        EXPECT_EQ(pollsOf(u"L1"_s), 0);  // a login nobody can scan is not polled
        // Assigning a new panel builds it before the old one is destroyed; resetting first keeps
        // two controllers from running side by side.
        panel.reset();
    }
}

// Five ticks take the countdown from 120 to 115, with pending polls among them, and the code's
// widget must be the same object afterwards.
TEST_F(QrLoginPanelTest, ATickRedrawsOnlyTheCountdown) {
    server.enqueue("POST", u"/api/mirt/qr-login"_s, TestReply::data(created(u"L1"_s)));
    server.on("GET", u"/api/mirt/qr-login/L1"_s, [](const TestRequest&) { return pollReply(u"pending"_s); });
    panel = std::make_unique<QrLoginPanel>(*container);
    ASSERT_TRUE(waitUntil([&] { return showsCodeOf(u"L1"_s); }));
    // A QPointer turns null when its widget is destroyed, so a rebuilt view fails the comparison
    // below even if it lands at the old address.
    QPointer<QrCodeView> code = find<QrCodeView>(u"qrLoginCode"_s);
    EXPECT_GT(code->modules(), 0);
    for (int i = 0; i < 5; ++i) advance(1000);
    EXPECT_EQ(find<QrCodeView>(u"qrLoginCode"_s), code.data());
    EXPECT_EQ(text(u"qrCountdown"_s), u"QR 碼將於 115 秒後失效"_s);
}

// The scanner's name and picture address come from the server's answer, so this covers both how
// they are displayed and what of them reaches the log. The picture fails with 404, and the
// repeated polls must neither rebuild the row nor fetch the picture again.
TEST_F(QrLoginPanelTest, TheScannerIsShownIsolatedAndItsFailingAvatarAskedForOnce) {
    server.enqueue("POST", u"/api/mirt/qr-login"_s, TestReply::data(created(u"L1"_s)));
    server.on("GET", u"/avatars/7/a.png"_s, [](const TestRequest&) { return TestReply::error(404, u"gone"_s); });
    // The query stands for a signed address; the log is searched for it at the end.
    const QString avatar = server.url(u"/avatars/7/a.png"_s).toString() + u"?Signature=s1"_s;
    const QJsonObject scanner{{u"name"_s, u"\u202Egnp.exe\u0007"_s}, {u"avatar"_s, avatar}};
    server.on("GET", u"/api/mirt/qr-login/L1"_s, [scanner](const TestRequest&) {
        return pollReply(u"scanned"_s, {{u"scannedBy"_s, scanner}});
    });
    panel = std::make_unique<QrLoginPanel>(*container);
    ASSERT_TRUE(waitUntil([&] { return showsCodeOf(u"L1"_s); }));
    advance(2000);
    ASSERT_TRUE(waitUntil([&] { return find(u"qrScannedBy"_s) != nullptr; }));
    auto* name = find<QLabel>(u"qrScannedByName"_s);
    // The override no longer turns "gnp.exe" into "exe.png", and nothing leaks past the name.
    EXPECT_EQ(name->text(), QChar(0x2068) + u"gnp.exe"_s + QChar(0x2069));
    // With QLabel's default automatic format, a name that looks like markup would be rendered as
    // rich text.
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    ASSERT_TRUE(waitUntil([&] { return !server.requestsTo(u"/avatars/7/a.png"_s).isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return !console.starting(u"[ErrorReporter] [Image]"_s).isEmpty(); }));

    // Ten more polls repeat the scanner, each sent only after the one before was handled.
    ASSERT_TRUE(waitUntil([&] { return qrApi->pollsDone == 1; }));
    // Polls 2 to 11 are counted when done, not when sent. Moving the clock again before the
    // previous poll ended could leave fewer than ten real repeats.
    for (int poll = 2; poll <= 11; ++poll) {
        clock.advance(QrLoginController::pollPeriodMs);
        ASSERT_TRUE(waitUntil([&] { return qrApi->pollsDone == poll; })) << poll;
    }
    EXPECT_EQ(find<QLabel>(u"qrScannedByName"_s), name);  // laid out once
    // Another view of the same address does not ask again.
    MirtAvatar again(u"x"_s, avatar, 20);
    // Checked right after construction, with no event loop run between: the failure is already
    // known for this address, query included.
    EXPECT_EQ(again.failedUrl(), server.url(u"/avatars/7/a.png"_s).toString() + u"?Signature=s1"_s);
    // A later picture through the same fetcher, its failure back: a second ask for the first,
    // from the polls or from the other view, would have reached the server before it.
    server.on("GET", u"/avatars/8/b.png"_s, [](const TestRequest&) { return TestReply::error(404, u"gone"_s); });
    MirtAvatar later(u"y"_s, server.url(u"/avatars/8/b.png"_s).toString(), 20);
    ASSERT_TRUE(waitUntil([&] { return !later.failedUrl().isEmpty(); }));
    EXPECT_EQ(server.requestsTo(u"/avatars/7/a.png"_s).size(), 1);
    // The report keeps the status, the server's base address and the last part of the path; the
    // folders become "…" and the query is gone.
    const QString log = console.lines.join(u'\n');
    EXPECT_FALSE(log.contains(u"Signature"_s)) << log.toStdString();
    EXPECT_FALSE(log.contains(u"/avatars/"_s)) << log.toStdString();
    EXPECT_TRUE(log.contains(u"statusCode: 404, "_s + server.url().toString(QUrl::StripTrailingSlash) +
                             u"/…/a.png"_s))
        << log.toStdString();
}

// A line break inside a header value would end the header and make "X-Injected: 1" one of its own.
// The user request is set to succeed, so the failure shown has to come from the token being
// refused and not from the server's answer.
TEST_F(QrLoginPanelTest, ATokenWithALineBreakFailsTheSignInAndIsNeverSent) {
    server.on("GET", u"/api/mirt/me"_s, [](const TestRequest&) { return TestReply::data(meJson()); });
    EXPECT_EQ(approvedWith(u"tok-qr\r\nX-Injected: 1"_s), u"登入憑證無效或已過期，請重新登入"_s);
    // Gives any request still on its way time to be recorded before the list is searched.
    drainEvents(10);
    EXPECT_FALSE(tokens->token.has_value());
    // Looks through the whole list, so a logout that tried to revoke this token would be caught as
    // well.
    for (const auto& request : server.requests()) {
        EXPECT_FALSE(request.headers.contains("x-injected")) << request.path.toStdString();
        EXPECT_FALSE(request.header("authorization").contains("tok-qr")) << request.path.toStdString();
    }
    EXPECT_TRUE(container->read(authProvider).value().isUnauthenticated());
}

// 機 takes one QString unit, so 60 of them are 60 units and stay whole once the blanks are trimmed.
// An emoji takes two, a surrogate pair: 61 make 122 units and come back as 30 whole ones, 60
// units, with no pair split.
TEST(DeviceName, LongNamesKeepTheirFirstThirtyCodePoints) {
    const QString sixty = QString(60, u'機');
    EXPECT_EQ(truncateDeviceName(u"  "_s + sixty + u" "_s), sixty);
    const QString emoji = QString::fromUtf8("😀").repeated(61);
    EXPECT_EQ(truncateDeviceName(emoji), QString::fromUtf8("😀").repeated(30));
}

using LoginScreenTest = SessionFixture;

// The page contains a QR panel that asks for a login by itself, hence the standing creation reply
// although no code is checked.
TEST_F(LoginScreenTest, WithoutCloudServicesOnlyTheQrSignInIsOffered) {
    server.on("POST", u"/api/mirt/qr-login"_s, [](const TestRequest&) { return TestReply::data(created(u"L1"_s)); });
    settled();
    LoginScreen page(*container);
    EXPECT_TRUE(page.findChild<QrLoginPanel*>());
    for (const auto& key : {u"googleLoginButton"_s, u"appleLoginButton"_s, u"passwordLoginButton"_s}) {
        EXPECT_FALSE(page.findChild<QWidget*>(key)) << key.toStdString();
    }
    EXPECT_TRUE(page.findChild<QLabel*>(u"loginVersionText"_s));
}

TEST_F(LoginScreenTest, WithCloudServicesGoogleAndThePasswordAreOfferedButNotAppleHere) {
    server.on("POST", u"/api/mirt/qr-login"_s, [](const TestRequest&) { return TestReply::data(created(u"L1"_s)); });
    settled();
    // Set before the page is built, because its buttons are looked up straight after construction.
    ErrorReporter::setCloudServicesReady(true);  // the console capture puts it back
    LoginScreen page(*container);
    EXPECT_TRUE(page.findChild<QrLoginPanel*>());
    EXPECT_EQ(page.findChild<QPushButton*>(u"googleLoginButton"_s)->text(), u"Google 登入"_s);
    EXPECT_EQ(page.findChild<QPushButton*>(u"passwordLoginButton"_s)->text(), u"使用帳號密碼登入"_s);
    EXPECT_FALSE(page.findChild<QWidget*>(u"appleLoginButton"_s));  // not a Mac App Store build
}

// The dialog is not opened; click() works on its hidden button, and result() tells whether the
// dialog accepted. Three blanks as the address are refused even with a password present. Then the
// address is trimmed, while a password of two blanks is accepted and returned unchanged, since
// blanks can be part of a password.
TEST(PasswordDialog, BlankFieldsAreRefusedAndThePasswordGoesAsTyped) {
    PasswordLoginDialog dialog(QString{});
    auto* email = dialog.findChild<QLineEdit*>(u"passwordLoginEmailField"_s);
    auto* password = dialog.findChild<QLineEdit*>(u"passwordLoginPasswordField"_s);
    auto* submit = dialog.findChild<QPushButton*>(u"passwordLoginSubmitButton"_s);
    auto* error = dialog.findChild<QLabel*>(u"passwordLoginError"_s);
    email->setText(u"   "_s);
    password->setText(u"pw"_s);
    submit->click();
    EXPECT_EQ(error->text(), u"請輸入電子郵件與密碼"_s);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    email->setText(u" mei@example.com "_s);
    password->setText(u"  "_s);
    submit->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.email(), u"mei@example.com"_s);
    EXPECT_EQ(dialog.password(), u"  "_s);
}

}  // namespace
