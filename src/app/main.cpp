#include "app.h"
#include "app_startup.h"
#include "core/config/app_config.h"
#include "core/desktop/desktop_shell.h"
#include "core/notifications/notification_providers.h"
#include "core/providers/app_providers.h"
#include "core/utils/console.h"
#include "core/utils/crash_report_state_observer.h"
#include "core/utils/error_reporter.h"
#include "core/utils/framework_errors.h"
#include "features/auth/data/social_auth_service.h"
#include "features/auth/providers/auth_provider.h"
#include "features/buzz/buzz_providers.h"
#include "features/call/call_providers.h"
#include "features/chat/data/chat_repository_providers.h"
#include "features/meeting/data/meeting_temp_files.h"
#include "features/meeting/meeting_providers.h"
#include "features/screenshot/app_visibility.h"
#include "foundation/async/spawn.h"
#include "foundation/state/providers.h"
#include "features/chat/models/mirt_service_config.h"
#include "platform/cloud/configured_cloud_services.h"
#include "platform/preferences/preferences_store.h"
#include "routing/viewer_route.h"

#include <QtCore/QLibraryInfo>
#include <QtCore/QPointer>
#include <QtCore/QTranslator>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

using namespace Qt::StringLiterals;

namespace {

// Owns the run's container. A child of the host's window: it goes when the window goes,
// taking the root view down before the container it reads.
class AppRuntime final : public QObject {
public:
    AppRuntime(QObject* window, std::unique_ptr<ProviderContainer> container)
        : QObject(window), _container(std::move(container)) {}
    ~AppRuntime() override {
        delete _app.data();
        _container->dispose();
    }
    ProviderContainer& container() { return *_container; }
    void setApp(App* app) { _app = app; }

private:
    std::unique_ptr<ProviderContainer> _container;
    QPointer<App> _app;
};

// Step 1: the UI's locale and Qt's own texts for its standard components.
void initUiBindings() {
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan));
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QLocale(), u"qtbase"_s, u"_"_s,
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
    } else {
        delete translator;
    }
}

bool onUncaughtOutsideTheZone(std::exception_ptr error) {
    mirtSpawn(ErrorReporter::fatal(std::move(error), {}, u"未捕捉的非同步錯誤"_s));
    return true;
}

// Step 3: the cloud services and the global error hooks. Never fails.
QCoro::Task<void> initFirebase(std::shared_ptr<CloudServices> cloud, CloudOptions options) {
    std::exception_ptr failure;
    try {
        ErrorReporter::setCloudServices(cloud);
        co_await cloud->initializeApp(options);
        co_await cloud->crashReports()->setCollectionEnabled(true);
        mirtSetFrameworkErrorHandler(&ErrorReporter::onFrameworkError);
        mirtSetPlatformErrorHandler(&onUncaughtOutsideTheZone);
        ErrorReporter::setCloudServicesReady(true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    mirtSetFrameworkErrorHandler({});
    mirtSetPlatformErrorHandler({});
    ErrorReporter::setCloudServicesReady(false);
    mirtPrint(u"[main] Firebase 初始化失敗，改以無 Firebase 模式啟動："_s +
              ErrorReporter::scrub(ErrorReporter::errorText(failure)));
}

}  // namespace

AppStartup AppStartup::defaults() {
    AppStartup s;
    s.openPreferences = [] { return std::make_shared<QSettingsPreferencesStore>(); };
    s.cloud = std::make_shared<ConfiguredCloudServices>();
    s.cloudOptions = AppConfig::cloudOptions();
    s.initializeGoogle = [] { return SocialAuthService::initializeGoogle(); };
    return s;
}

QCoro::Task<void> mirtBootstrap(HostContext host, AppStartup startup) {
    QPointer<QMainWindow> window = host.window;

    initUiBindings();                                                     // 1
    auto preferences = startup.openPreferences();                         // 2
    mirtSetServiceAddresses({AppConfig::serviceWebUrl(), AppConfig::stickerStoreHost(),
                             AppConfig::stickerStoreShortHost()});
    co_await initFirebase(startup.cloud, startup.cloudOptions);           // 3
    if (ErrorReporter::cloudServicesReady() && startup.initializeGoogle) {  // 4
        try {
            co_await startup.initializeGoogle();
        } catch (...) {
            mirtSpawn(ErrorReporter::nonFatal(std::current_exception(), {},
                                              u"GoogleSignIn 初始化失敗"_s));
        }
    }
    // 5: Qt carries the date formats of every locale; nothing to load.
    mirtSpawn(mirtClearMeetingTempFiles(startup.tempDir), u"meeting temp sweep"_s);  // 6

    auto meetPlatform = std::make_shared<MirtMeetPlatformImpl>();          // 7
    std::vector<ProviderOverride> overrides;
    overrides.push_back(preferencesStoreProvider.overrideWithValue(preferences));
    // The sign-in code reaches the identity service with the options the cloud app started with.
    overrides.push_back(cloudOptionsProvider.overrideWithValue(startup.cloudOptions));
    overrides.push_back(
        mirtCallMediaFactoryProvider.overrideWithValue(MirtCallMediaFactory(&RoomCallMedia::create)));
    overrides.push_back(mirtCallPlatformProvider.overrideWith(
        [](Ref ref) -> std::shared_ptr<MirtCallPlatform> {
            return std::make_shared<MirtCallPlatformImpl>(ref.watch(mirtNotificationSinkProvider));
        }));
    overrides.push_back(mirtBuzzPlatformProvider.overrideWith(
        [](Ref ref) -> std::shared_ptr<MirtBuzzPlatform> {
            return std::make_shared<MirtBuzzPlatformImpl>(
                std::make_shared<MirtRinger>(u"mirt_buzz_ringer"_s),
                ref.watch(mirtNotificationSinkProvider));
        }));
    overrides.push_back(
        mirtMeetMediaFactoryProvider.overrideWithValue(MirtMeetMediaFactory(&RoomMeetMedia::create)));
    overrides.push_back(mirtMeetPlatformProvider.overrideWithValue(meetPlatform));
    // The chat repository hears "in front and no screenshot" from the screenshot tools above it.
    overrides.push_back(mirtAppVisibilityBinderProvider.overrideWithValue(
        MirtAppVisibilityBinder(&bindAppVisibility)));
    // The shared client's 401 and 403 hooks reach the session.
    overrides.push_back(mirtAuthSessionEventsOverride());
    // Media grids open the viewer through the router above them.
    overrides.push_back(mirtViewerRouteOverride());
    for (auto& extra : startup.extraOverrides) overrides.push_back(std::move(extra));
    auto container = std::make_unique<ProviderContainer>(
        std::move(overrides),
        std::vector<std::shared_ptr<ProviderObserver>>{std::make_shared<CrashReportStateObserver>()});
    if (!window) co_return;
    auto* runtime = new AppRuntime(window, std::move(container));

    co_await initDesktop(runtime->container(), window);                   // 8
    if (!window) co_return;
    co_await MirtPush::start(runtime->container());                       // 9
    if (!window) co_return;

    auto* app = new App(runtime->container());                            // 10
    runtime->setApp(app);
    window->setWindowTitle(u"Velkin"_s);
    window->setCentralWidget(app);
}

void mirtAppStart(HostContext& host, AppStartup startup) {
    ErrorReporter::setMainContext(true);
    ErrorReporter::installCaughtErrorSink();
    mirtSetErrorSink([](std::exception_ptr error, const QString&) {
        mirtSpawn(ErrorReporter::fatal(std::move(error), {}, u"Zone 未捕捉錯誤"_s));
    });
    mirtSpawn(mirtBootstrap(host, std::move(startup)), u"bootstrap"_s);
}

void mirtAppMain(HostContext& host) { mirtAppStart(host, AppStartup::defaults()); }
