#include "app.h"
#include "app_startup.h"
#include "core/config/app_config.h"
#include "desktop/desktop_shell.h"
#include "core/desktop/desktop_functions.h"
#include "core/desktop/host_channels.h"
#include "core/media/mirt_media_module.h"
#include "features/notifications/notification_providers.h"
#include "features/notifications/startup/mirt_push.h"
#include "core/providers/app_providers.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "core/utils/console.h"
#include "core/utils/crash_report_state_observer.h"
#include "core/utils/error_reporter.h"
#include "core/utils/framework_errors.h"
#include "features/auth/data/social_auth_service.h"
#include "features/auth/providers/auth_provider.h"
#include "features/buzz/buzz_providers.h"
#include "features/call/call_providers.h"
#include "features/call/media/room_call_media.h"
#include "features/call/views/call_record_card.h"
#include "features/chat/models/mirt_service_config.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/mirt_save_dialog.h"
#include "features/meeting/data/meeting_temp_files.h"
#include "features/meeting/media/room_meet_media.h"
#include "features/meeting/meeting_providers.h"
#include "features/meeting/screens/meeting_system_cards.h"
#include "features/screenshot/app_visibility.h"
#include "foundation/async/spawn.h"
#include "foundation/state/providers.h"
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

// The UI's locale (Traditional Chinese, Taiwan) and Qt's own texts for its standard components,
// first, so that anything start-up shows is already in the user's language.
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

// The cloud services and the global error hooks. Never fails: without cloud services the app
// runs on, reporting to its local log.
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

std::shared_ptr<const MirtSystemCards> mirtAppSystemCards(ProviderContainerHandle container) {
    auto cards = std::make_shared<MirtSystemCards>();
    mirtAddCallSystemCards(*cards, std::move(container));
    mirtAddMeetingSystemCards(*cards);
    return cards;
}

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

    initUiBindings();
    auto preferences = startup.openPreferences();
    mirtSetServiceAddresses({AppConfig::serviceWebUrl(), AppConfig::stickerStoreHost(),
                             AppConfig::stickerStoreShortHost()});
    // Error hooks before anything that could fail in the background.
    co_await initFirebase(startup.cloud, startup.cloudOptions);
    if (ErrorReporter::cloudServicesReady() && startup.initializeGoogle) {
        try {
            co_await startup.initializeGoogle();
        } catch (...) {
            mirtSpawn(ErrorReporter::nonFatal(std::current_exception(), {},
                                              u"GoogleSignIn 初始化失敗"_s));
        }
    }
    // Qt carries the date formats of every locale, so none are loaded here. A crashed meeting
    // may have left recordings in the temporary folders: swept without waiting.
    mirtSpawn(mirtClearMeetingTempFiles(startup.tempDir), u"meeting temp sweep"_s);

    // The container, with the platform services and the seams that lower areas declare and
    // higher ones fill.
    auto meetPlatform = std::make_shared<MirtMeetPlatformImpl>();
    std::vector<ProviderOverride> overrides;
    overrides.push_back(preferencesStoreProvider.overrideWithValue(preferences));
    // The host's channels (the screenshot tools call the host through them).
    if (host.channels) overrides.push_back(hostChannelsProvider.overrideWithValue(host.channels));
    // The sign-in code reaches the identity service with the options the cloud app started with.
    overrides.push_back(cloudOptionsProvider.overrideWithValue(startup.cloudOptions));
    // Rooms come from the media module, loaded when the first call joins one.
    mirtUseModuleMediaRooms();
    overrides.push_back(
        mirtCallMediaFactoryProvider.overrideWithValue(MirtCallMediaFactory(&RoomCallMedia::create)));
    overrides.push_back(mirtCallPlatformProvider.overrideWith(
        [](Ref ref) -> std::shared_ptr<MirtCallPlatform> {
            MirtCallPlatformImpl::Deps deps;
            deps.lifecycle = ref.watch(mirtPlatformAdaptersProvider)->lifecycle;
            deps.preferences = ref.watch(preferencesStoreProvider);
            return std::make_shared<MirtCallPlatformImpl>(ref.watch(mirtNotificationSinkProvider),
                                                          std::move(deps));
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
    // Saving files asks the user for a path through the platform's save dialog.
    overrides.push_back(mirtSaveDialogOverride());
    // The shared client's 401 and 403 hooks reach the session.
    overrides.push_back(mirtAuthSessionEventsOverride());
    // Media grids open the viewer through the router above them.
    overrides.push_back(mirtViewerRouteOverride());
    overrides.push_back(mirtRoomMediaCanSendOverride());
    // The back action the overlays do not take pops the router.
    overrides.push_back(mirtBackButtonRouteOverride());
    overrides.push_back(mirtShareRouteOverride());
    // The timeline draws the call and meeting cards those areas make.
    overrides.push_back(mirtSystemCardsProvider.overrideWith(
        [](Ref ref) { return mirtAppSystemCards(ref.container().handle()); }));
    // The areas below the desktop shell reach its plain functions through these.
    overrides.push_back(mirtWindowActivatorProvider.overrideWithValue(MirtWindowActivator(&bringAppToFront)));
    overrides.push_back(mirtDesktopReleaseProvider.overrideWithValue(MirtDesktopRelease(&releaseDesktopApp)));
    overrides.push_back(
        mirtDesktopTerminateProvider.overrideWithValue(MirtDesktopTerminate(&terminateDesktopApp)));
    for (auto& extra : startup.extraOverrides) overrides.push_back(std::move(extra));
    auto container = std::make_unique<ProviderContainer>(
        std::move(overrides),
        std::vector<std::shared_ptr<ProviderObserver>>{std::make_shared<CrashReportStateObserver>()});
    if (!window) co_return;
    auto* runtime = new AppRuntime(window, std::move(container));

    // The desktop shell and push registration read the container; each wait may outlive the
    // window.
    co_await initDesktop(runtime->container(), window, host.hooks);
    if (!window) co_return;
    co_await MirtPush::start(runtime->container());
    if (!window) co_return;

    auto* app = new App(runtime->container());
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
