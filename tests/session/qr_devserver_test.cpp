// QR login end to end against the development server: the desktop's panel shows a code, a
// signed-in phone reads it from the drawn image, approves, and the desktop's next poll signs in.
#include "session_fixture.h"

#include "features/qr_login/logic/qr_login_controller.h"
#include "features/qr_login/logic/qr_scan_controller.h"
#include "features/qr_login/views/qr_code_view.h"
#include "features/qr_login/views/qr_login_panel.h"
#include "features/qr_login/views/qr_scanner.h"
#include "support/dev_server_process.h"

#include <QtGui/QImage>
#include <QtWidgets/QLabel>

namespace {

class QrDevServerTest : public SessionFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(devServer.start({u"--seed"_s, QStringLiteral(VELKIN_DEVSERVER_TEAM)}))
            << devServer.error().toStdString();
        SessionFixture::SetUp();
    }
    void TearDown() override {
        panel.reset();
        if (phoneScanner) phoneScanner->dispose();
        SessionFixture::TearDown();
    }
    QUrl apiBaseUrl() const override { return devServer.url(); }

    // The signed-out desktop's login panel, once it shows its code.
    QrCodeView* desktopShowingCode() {
        EXPECT_TRUE(settled().isUnauthenticated());
        panel = std::make_unique<QrLoginPanel>(*container);
        QrCodeView* code = nullptr;
        waitUntil([&] { return (code = panel->findChild<QrCodeView*>(u"qrLoginCode"_s)); });
        return code;
    }
    // A second client, signed in as user on the server: the phone.
    std::shared_ptr<QrScanController> phoneOf(const QString& user) {
        ApiClientSettings s;
        s.baseUrl = devServer.url();
        phoneTokens = std::make_shared<CountingTokenStorage>();
        phoneClient = mirtCreateApiClient(s, phoneTokens, [] { return nullptr; }, clock);
        ApiOptions control;
        control.headers.set(u"x-dev-token"_s, devServer.controlToken());
        const auto session = await(phoneClient->post(
            u"/_dev/sessions"_s, QJsonObject{{u"user"_s, user}}, std::move(control)));
        phoneTokens->token = session.data.toObject().value(u"data"_s).toObject().value(u"token"_s).toString();
        return std::make_shared<QrScanController>(std::make_shared<MirtQrLoginApi>(phoneClient), clock);
    }

    DevServerProcess devServer{QStringLiteral(VELKIN_DEVSERVER_BIN)};
    std::shared_ptr<CountingTokenStorage> phoneTokens;
    std::shared_ptr<ApiClient> phoneClient;
    std::shared_ptr<QrScanController> phoneScanner;
    std::unique_ptr<QrLoginPanel> panel;
};

TEST_F(QrDevServerTest, APhoneReadsTheDrawnCodeApprovesAndTheDesktopSignsIn) {
    QrCodeView* code = desktopShowingCode();
    ASSERT_TRUE(code);

    phoneScanner = phoneOf(u"ben"_s);
    const auto read = qrTextInImage(code->grab().toImage());
    ASSERT_TRUE(read);
    ASSERT_EQ(phoneScanner->onCode(*read), QrCodeResult::accepted);
    ASSERT_TRUE(waitUntil([&] { return phoneScanner->state().phase == QrScanPhase::confirm; }));
    EXPECT_EQ(phoneScanner->state().details->deviceName, desktopDeviceName());
    EXPECT_EQ(phoneScanner->state().details->ip, u"127.0.0.1"_s);

    clock.advance(2000);  // the desktop's poll sees the scan
    ASSERT_TRUE(waitUntil([&] { return panel->findChild<QWidget*>(u"qrScannedBy"_s) != nullptr; }));
    EXPECT_TRUE(await(phoneScanner->approve()));
    clock.advance(2000);  // and then the approval with its token
    ASSERT_TRUE(waitUntil([&] { return container->read(authProvider).value().isAuthenticated(); }));
    EXPECT_EQ(container->read(authProvider).value().me()->user.name, u"Ben"_s);
    EXPECT_TRUE(tokens->token.has_value());
    EXPECT_NE(tokens->token, phoneTokens->token);
}

TEST_F(QrDevServerTest, APhoneThatCancelsLeavesTheDesktopRejected) {
    QrCodeView* code = desktopShowingCode();
    ASSERT_TRUE(code);
    phoneScanner = phoneOf(u"ben"_s);
    phoneScanner->onCode(code->text());
    await(phoneScanner->reject());  // sent once the running fetch is done
    clock.advance(2000);
    ASSERT_TRUE(waitUntil([&] {
        auto* message = panel->findChild<QLabel*>(u"qrLoginMessage"_s);
        return message && message->text() == u"已在手機上取消登入"_s;
    }));
    EXPECT_TRUE(container->read(authProvider).value().isUnauthenticated());
}

}  // namespace
