// A build with cloud options, started against the development server acting as the identity
// service and the crash-report collector.
#include "app.h"
#include "app_startup.h"
#include "core/storage/secure_token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "core_test_support.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "platform/cloud/configured_cloud_services.h"
#include "platform/preferences/preferences_store.h"
#include "platform/secure_storage/secure_store.h"
#include "support/dev_server_process.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Given to the server at launch and to the app as its apiKey, so both sides use the same value.
const QString kKey = u"dev-project-key"_s;
const QString kPassword = u"correct horse"_s;

// Finds the first descendant with this name that is really on screen, or null. Qt counts a widget
// as invisible while a parent is hidden, so one on a hidden page is passed over. The default type
// is enough to test for presence; name a subclass to click or type.
template <class W = QWidget>
W* visible(QWidget* root, const QString& name) {
    for (auto* w : root->findChildren<W*>(name)) {
        if (w->isVisible()) return w;
    }
    return nullptr;
}

// Runs the app inside the test process with a local server behind it. The error handlers and the
// environment variable belong to the whole process, so two of these must not be alive together.
// Adjust startup first, then call start() once.
struct CloudStartup {
    ConsoleCapture console;
    // Empties the error sink and keeps the former one, before anything else in this struct can
    // report, so the destructor can put it back.
    MirtErrorSink previousSink = mirtSetErrorSink({});
    DevServerProcess server{QStringLiteral(VELKIN_DEVSERVER_BIN)};
    QTemporaryDir temp;
    std::unique_ptr<QMainWindow> window = std::make_unique<QMainWindow>();
    AppStartup startup;

    CloudStartup() {
        // A non-fatal check, because the fatal kind returns from the function and cannot be used
        // in a constructor.
        EXPECT_TRUE(server.start({u"--seed"_s, QStringLiteral(VELKIN_DEVSERVER_TEAM),
                                  u"--cloud-identity"_s, kKey, u"--cloud-password"_s, kPassword}))
            << server.error().toStdString();
        qputenv("VELKIN_API_BASE_URL", server.url().toString().toUtf8());
        // Held in memory, so the run neither reads nor changes the preferences of the machine it
        // runs on.
        startup.openPreferences = [] { return std::make_shared<InMemoryPreferencesStore>(); };
        startup.cloud = std::make_shared<ConfiguredCloudServices>();
        startup.cloudOptions.apiKey = kKey;
        startup.cloudOptions.appId = u"1:desktop"_s;
        startup.cloudOptions.projectId = u"velkin-dev"_s;
        startup.cloudOptions.identityUrl = server.url(u"/identity/v1/"_s).toString();
        startup.cloudOptions.crashCollectorUrl = server.url(u"/collector/v1/reports"_s).toString();
        startup.tempDir = temp.path();
        // The signed-in user's chat database stays in the test's folder.
        startup.extraOverrides.push_back(mirtDatabaseOpenerProvider.overrideWithValue(
            [path = temp.path()](qint64 userId) { return MirtDatabase::forUser(userId, path); }));
        // Tokens likewise stay in memory, so each run begins signed out and leaves no credentials
        // behind.
        startup.extraOverrides.push_back(tokenStorageProvider.overrideWithValue(
            std::make_shared<SecureTokenStorage>(std::make_shared<InMemorySecureStore>())));
    }
    ~CloudStartup() {
        // The order matters: the window goes first, then the databases finish closing while the
        // temporary folder still exists. The members, that folder and the server among them, are
        // destroyed only after this body.
        window.reset();
        await(MirtDatabase::waitAllClosing());  // the repository's closing ends with the test
        mirtSetErrorSink(previousSink);
        mirtSetFrameworkErrorHandler({});
        mirtSetPlatformErrorHandler({});
        qunsetenv("VELKIN_API_BASE_URL");
    }
    void start() {
        HostContext host;
        // A borrowed pointer: this struct goes on owning the window and destroys it.
        host.window = window.get();
        // Moves startup away, so later changes to it have no effect and a second call would start
        // from a moved-from object.
        mirtAppStart(host, std::move(startup));
    }
    // Asks the server for the crash reports it has collected. A reply that is not JSON or has no
    // data array gives an empty array, so a caller can simply poll until something arrives.
    QJsonArray reports() {
        QNetworkAccessManager network;
        QNetworkRequest request(server.url(u"/_dev/cloud/reports"_s));
        request.setRawHeader("x-dev-token", server.controlToken().toLatin1());
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        waitUntil([&] { return reply->isFinished(); });
        return QJsonDocument::fromJson(reply->readAll()).object().value(u"data"_s).toArray();
    }
};

TEST(CloudStartup, OffersTheProvidersSignsInWithAPasswordAndReportsToTheCollector) {
    CloudStartup run;
    // Google's set-up fails with a credential in its text: the report must not carry it.
    run.startup.initializeGoogle = []() -> QCoro::Task<void> {
        throw MirtError(u"client rejected https://accounts.test/x?token=s3cr3t"_s);
        // Never reached, but it makes the lambda a coroutine: the error is then kept in the task
        // and appears when it is awaited, not at the call.
        co_return;
    };
    run.start();
    QWidget* root = run.window.get();
    ASSERT_TRUE(waitUntil([&] { return visible(root, u"passwordLoginButton"_s) != nullptr; }, 20000));
    EXPECT_TRUE(ErrorReporter::cloudServicesReady());
    // The button is offered even though the set-up behind it failed.
    EXPECT_TRUE(visible(root, u"googleLoginButton"_s));
    EXPECT_FALSE(visible(root, u"appleLoginButton"_s));

    // The non-fatal report of the failed set-up reached the collector, scrubbed.
    QJsonArray reports;
    // Each poll stores what it fetched, so the array that ends the wait is the one examined below.
    ASSERT_TRUE(waitUntil([&] { return !(reports = run.reports()).isEmpty(); }, 20000));
    const QJsonObject report = reports.first().toObject();
    EXPECT_EQ(report.value(u"reason"_s).toString(), u"GoogleSignIn 初始化失敗"_s);
    // The default is true, so a report without this field fails the check instead of passing as
    // non-fatal.
    EXPECT_EQ(report.value(u"fatal"_s).toBool(true), false);
    // Only the token's value is masked; the rest of the address stays readable in the report.
    EXPECT_EQ(report.value(u"errorText"_s).toString(),
              u"MirtError: client rejected https://accounts.test/x?token=***"_s);
    // Searches the whole collected text, so a copy of the secret in a field not checked by name is
    // found too.
    EXPECT_FALSE(QJsonDocument(reports).toJson().contains("s3cr3t"));

    // E-mail and password, through the identity service and the back end's exchange.
    visible<QPushButton>(root, u"passwordLoginButton"_s)->click();
    QLineEdit* email = nullptr;
    // The form appears some time after the click; the wait also keeps the pointer it found, and a
    // timeout ends the test before null is used.
    ASSERT_TRUE(waitUntil([&] { return (email = visible<QLineEdit>(root, u"passwordLoginEmailField"_s)); }));
    email->setText(u"ana@team.test"_s);
    visible<QLineEdit>(root, u"passwordLoginPasswordField"_s)->setText(kPassword);
    visible<QPushButton>(root, u"passwordLoginSubmitButton"_s)->click();
    EXPECT_TRUE(waitUntil([&] { return visible(root, u"MainShell"_s) != nullptr; }, 20000))
        << run.console.lines.join(u'\n').toStdString();
    EXPECT_TRUE(run.console.starting(u"[ErrorReporter]"_s).isEmpty());
}

// Drives the cloud services directly, with no server or window.
TEST(CloudStartup, WithoutACollectorOrWithABadAddressTheAppStartsAsConfiguredOrWithout) {
    // A collector address that is not http(s) stops the cloud app: the app runs without it.
    ConsoleCapture console;
    ConfiguredCloudServices cloud;
    CloudOptions options;
    options.apiKey = kKey;
    options.appId = u"1:desktop"_s;
    options.projectId = u"velkin-dev"_s;
    options.crashCollectorUrl = u"file:///tmp/reports"_s;
    EXPECT_THROW(await(cloud.initializeApp(options)), CloudServicesUnavailable);
    // A refused set-up leaves no half-made app, so the same object can be initialised again below.
    EXPECT_FALSE(cloud.hasApp());
    // A collector is optional: with no address at all, the same options are accepted.
    options.crashCollectorUrl.clear();
    await(cloud.initializeApp(options));
    EXPECT_TRUE(cloud.hasApp());
    // Push messaging is not offered on this platform.
    EXPECT_THROW(await(cloud.messaging()->deviceToken()), CloudServicesUnavailable);
}

}  // namespace
