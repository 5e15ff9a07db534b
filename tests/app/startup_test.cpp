/*
 * Starts the app in-process and checks what start-up leaves behind: the nested view, the error
 * reporting, the provider overrides, the theme and the back action. A StartupRun supplies the
 * window, in-memory preferences and cloud services; a test adjusts run.startup first, then calls
 * start(), then waits for the view or for a fatal line, since neither is there when start()
 * returns. Later checks go through the app's ProviderContainer and the captured console lines. The
 * error sinks and handlers are process-wide, so a run has to give them up before the next test.
 * Two tests need no window: one reads a bare container, the other clears temporary folders.
 */
#include "app.h"
#include "app_startup.h"
#include "features/notifications/notification_providers.h"
#include "core/providers/app_providers.h"
#include "core/providers/mirt_back_button.h"
#include "core/utils/crash_report_state_observer.h"
#include "core_test_support.h"
#include "features/buzz/buzz_providers.h"
#include "features/call/call_providers.h"
#include "features/call/media/room_call_media.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/meeting/data/meeting_temp_files.h"
#include "features/meeting/media/room_meet_media.h"
#include "features/meeting/meeting_providers.h"
#include "features/screenshot/app_visibility.h"
#include "foundation/async/spawn.h"
#include "foundation/state/providers.h"
#include "platform/preferences/preferences_store.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// One start-up in a window of its own; puts the process-wide hooks back afterwards.
struct StartupRun {
    ReporterCapture console;
    // Setting an empty sink returns the one installed before, so this clears the hook and keeps
    // the old value for the destructor in one step.
    MirtErrorSink previousSink = mirtSetErrorSink({});
    MirtCaughtErrorSink previousCaughtSink = mirtSetCaughtErrorSink({});
    QTemporaryDir temp;
    std::unique_ptr<QMainWindow> window = std::make_unique<QMainWindow>();
    std::shared_ptr<InMemoryPreferencesStore> preferences =
        std::make_shared<InMemoryPreferencesStore>();
    // Runs as a member initialiser, so temp and preferences must stay declared above it. The
    // openPreferences lambda holds this, which ties it to the address of this StartupRun.
    AppStartup startup = [this] {
        AppStartup s;
        s.openPreferences = [this] { return preferences; };
        s.cloud = std::make_shared<UnavailableCloudServices>();
        s.tempDir = temp.path();
        return s;
    }();

    // The window owns the App as its central widget, so resetting it first ends the App before the
    // sinks change and before the other members are destroyed. The two sinks get their earlier
    // values back, while the framework and platform handlers are simply emptied.
    ~StartupRun() {
        window.reset();
        mirtSetErrorSink(previousSink);
        mirtSetCaughtErrorSink(previousCaughtSink);
        mirtSetFrameworkErrorHandler({});
        mirtSetPlatformErrorHandler({});
    }
    void start() {
        HostContext host;
        host.window = window.get();
        mirtAppStart(host, startup);
    }
    // Null until start-up has put an App in the window, which is why the tests poll it before
    // using it.
    App* app() const { return qobject_cast<App*>(window->centralWidget()); }
    QStringList fatals() const { return console.starting(u"[ErrorReporter] FATAL"_s); }
};

TEST(Startup, WithoutCloudServicesShowsTheRootViewInsideItsFourLayers) {
    StartupRun run;
    run.start();
    ASSERT_TRUE(waitUntil([&] { return run.app() != nullptr; }));

    EXPECT_TRUE(run.window->isVisible());
    EXPECT_EQ(run.window->windowTitle(), u"Velkin"_s);
    EXPECT_FALSE(ErrorReporter::cloudServicesReady());
    EXPECT_TRUE(ErrorReporter::isMainContext());
    EXPECT_EQ(run.console.lines.first(),
              u"[main] Firebase 初始化失敗，改以無 Firebase 模式啟動：未設定雲端服務選項"_s);
    EXPECT_TRUE(run.fatals().isEmpty());

    // Outermost first, each the parent of the next, the page innermost.
    QWidget* layer = run.app();
    // findChild searches only below the current layer, so each hit proves one more level of
    // nesting. If buzzOverlay sat beside callOverlay instead of inside it, the search from
    // callOverlay would return null.
    for (const auto& name : {u"screenshotOverlayHost"_s, u"shareListener"_s, u"callOverlay"_s,
                             u"buzzOverlay"_s, u"routerView"_s}) {
        auto* next = layer->findChild<QWidget*>(name);
        ASSERT_TRUE(next) << name.toStdString();
        EXPECT_TRUE(layer->isAncestorOf(next));
        layer = next;
    }

    // Reports now go to the console.
    mirtSpawn([]() -> QCoro::Task<void> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine: the
        // exception is stored in the task for mirtSpawn to find instead of leaving the call
        // expression.
        throw MirtError(u"late ?token=abc"_s);
        co_return;
    }());
    // Compared without a wait, so the report must be written by the time mirtSpawn returns. The
    // input token=abc must come out as token=***, and list equality also rules out a second fatal.
    EXPECT_EQ(run.fatals(),
              QStringList{u"[ErrorReporter] FATAL Zone 未捕捉錯誤 MirtError: late ?token=***"_s});

    // So do the handled failures of the layers below the core (reportChatError's).
    mirtReportCaught(std::make_exception_ptr(MirtError(u"壞了"_s)), {}, u"傳送失敗"_s);
    ASSERT_TRUE(
        waitUntil([&] { return run.console.lines.contains(u"[ErrorReporter] 傳送失敗 壞了"_s); }));
}

TEST(Startup, AFailingPreferencesStoreEndsStartUpWithOneFatalAndNoView) {
    StartupRun run;
    // Has to be replaced before start(), which hands startup to the app.
    run.startup.openPreferences = []() -> std::shared_ptr<PreferencesStore> {
        throw MirtError(u"settings unreadable"_s);
    };
    run.start();
    ASSERT_TRUE(waitUntil([&] { return !run.fatals().isEmpty(); }));
    // Gives a second report or a late view the chance to turn up, so that the two checks below
    // would notice either.
    drainEvents();
    EXPECT_EQ(run.fatals(),
              QStringList{u"[ErrorReporter] FATAL Zone 未捕捉錯誤 settings unreadable"_s});
    EXPECT_EQ(run.app(), nullptr);
}

TEST(Startup, AFailingGoogleSetUpIsOneNonFatalAndTheViewStillComes) {
    StartupRun run;
    auto cloud = std::make_shared<ReadyCloud>();
    cloud->app = false;
    run.startup.cloud = cloud;
    // Fails inside the task, as a real asynchronous set-up would, and not at the moment the
    // function is called.
    run.startup.initializeGoogle = []() -> QCoro::Task<void> {
        throw MirtError(u"no client id"_s);
        co_return;
    };
    run.start();
    ASSERT_TRUE(waitUntil([&] { return run.app() != nullptr; }));
    EXPECT_TRUE(ErrorReporter::cloudServicesReady());
    // With the cloud services ready, the failure goes to the crash recorder as
    // context|type|message. Comparing the whole list shows that nothing else was recorded.
    EXPECT_EQ(cloud->crash->records, QStringList{u"GoogleSignIn 初始化失敗|MirtError|no client id"_s});
}

TEST(Startup, TheContainerCarriesTheDesktopImplementations) {
    StartupRun run;
    run.start();
    ASSERT_TRUE(waitUntil([&] { return run.app() != nullptr; }));
    auto& container = run.app()->container();

    // Without the start-up overrides this provider yields MirtCallPlatformNoop, as the
    // bare-container test below shows, so the cast succeeds only if the override was applied.
    EXPECT_TRUE(std::dynamic_pointer_cast<MirtCallPlatformImpl>(container.read(mirtCallPlatformProvider)));
    EXPECT_TRUE(std::dynamic_pointer_cast<MirtMeetPlatformImpl>(container.read(mirtMeetPlatformProvider)));
    auto buzz = std::dynamic_pointer_cast<MirtBuzzPlatformImpl>(container.read(mirtBuzzPlatformProvider));
    ASSERT_TRUE(buzz);
    EXPECT_EQ(buzz->ringer()->playerId(), u"mirt_buzz_ringer"_s);
    EXPECT_EQ(buzz->notifications(), container.read(mirtNotificationSinkProvider));
    // The provider holds a factory; the trailing call builds one media object, whose type is then
    // checked.
    EXPECT_TRUE(std::dynamic_pointer_cast<RoomCallMedia>(container.read(mirtCallMediaFactoryProvider)()));
    EXPECT_TRUE(std::dynamic_pointer_cast<RoomMeetMedia>(container.read(mirtMeetMediaFactoryProvider)()));
    EXPECT_EQ(container.read(preferencesStoreProvider), run.preferences);

    // The chat repository's visibility follows the screenshot tools' rule.
    QList<bool> told;
    // The binder returns the function that ends the binding. Since told must equal exactly {false}
    // later, binding itself may not report a first value; only the change to an active screenshot
    // may.
    const auto unbind = container.read(mirtAppVisibilityBinderProvider)(
        container, [&told](bool visible) { told.append(visible); });
    container.notifier(screenshotActiveProvider)->set(true);
    EXPECT_EQ(told, QList<bool>{false});
    // The callback refers to told, which is destroyed before run, so the binding must end here and
    // not during the app's teardown.
    unbind();
}

TEST(Startup, WithoutOverridesTheStandInsAreInertOrFail) {
    ReporterCapture console;
    ProviderContainer container({}, {std::make_shared<CrashReportStateObserver>()});
    EXPECT_TRUE(std::dynamic_pointer_cast<MirtCallPlatformNoop>(container.read(mirtCallPlatformProvider)));
    EXPECT_TRUE(std::dynamic_pointer_cast<MirtBuzzPlatformNoop>(container.read(mirtBuzzPlatformProvider)));
    // Gives the message of the expected exception, or an empty string if the factory returns
    // normally, which then fails the comparison. An exception of another type escapes and fails
    // the test.
    const auto messageOf = [](auto factory) {
        try {
            factory();
        } catch (const MirtUnsupportedError& e) {
            return e.message();
        }
        return QString();
    };
    EXPECT_EQ(messageOf(container.read(mirtCallMediaFactoryProvider)), u"未設定通話媒體實作"_s);
    EXPECT_EQ(messageOf(container.read(mirtMeetMediaFactoryProvider)), u"未設定會議媒體實作"_s);

    EXPECT_THROW(container.read(preferencesStoreProvider), MirtUnsupportedError);
    drainEvents();
    // The prefix ends with a space after the provider's name, so a provider whose name merely
    // starts the same way is not counted.
    EXPECT_EQ(console.starting(u"[ErrorReporter] Provider 失敗：preferencesStoreProvider "_s).size(), 1)
        << console.lines.join(u'\n').toStdString();
}

TEST(RootView, ThemeFollowsTheDarkModeSettingOnly) {
    StartupRun run;
    // Stored before start(), so the first theme already comes from the setting.
    run.preferences->setBool(IsDarkMode::key, false);
    run.start();
    ASSERT_TRUE(waitUntil([&] { return run.app() != nullptr; }));
    auto* app = run.app();
    EXPECT_EQ(app->theme().brightness, AppBrightness::light);

    await(app->container().notifier(isDarkModeProvider)->set(true));
    // The awaited set() covers the setting itself; the event loop then has to run before the theme
    // is compared.
    drainEvents();
    EXPECT_EQ(app->theme().brightness, AppBrightness::dark);
    EXPECT_EQ(run.preferences->getBool(IsDarkMode::key), true);
    EXPECT_EQ(app->theme().colors.primary, AppTheme::dark().colors.primary);
}

// A field that uses Escape itself (clears its text), as a search field does.
class EscapeClearingField final : public QLineEdit {
public:
    int escapes = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() != Qt::Key_Escape) return QLineEdit::keyPressEvent(event);
        ++escapes;
        clear();
        // Qt offers an ignored key press to the parent widget; accepting it ends the delivery
        // here, so the app's back action never sees this Escape.
        event->accept();
    }
};

TEST(RootView, TheBackActionGoesToChildrenFirstThenToTheFallback) {
    StartupRun run;
    int fallbacks = 0;
    // Swaps in a dispatcher whose fallback only counts and returns true, so a back action that no
    // child takes shows up as a number.
    run.startup.extraOverrides.push_back(mirtRootBackButtonDispatcherProvider.overrideWith([&](Ref) {
        return std::make_shared<MirtRootBackButtonDispatcher>([&] {
            ++fallbacks;
            return true;
        });
    }));
    run.start();
    ASSERT_TRUE(waitUntil([&] { return run.app() != nullptr; }));
    auto* app = run.app();
    run.window->show();
    auto root = app->container().read(mirtRootBackButtonDispatcherProvider);

    int swallowed = 0;
    // Returning true consumes the action: Escape and the mouse's back button give swallowed 2 and
    // leave fallbacks at 0.
    auto handling = root->createChild([&] {
        ++swallowed;
        return true;
    });
    QTest::keyClick(app, Qt::Key_Escape);
    QTest::mouseClick(app, Qt::BackButton);
    EXPECT_EQ(swallowed, 2);
    EXPECT_EQ(fallbacks, 0);

    int passed = 0;
    auto passing = root->createChild([&] {
        ++passed;
        return false;
    });
    // Leaves passing as the one registered child. It returns false, so Alt+Left and the back
    // button each count twice, once in passed and once in fallbacks.
    root->forgetChild(handling);
    QTest::keyClick(app, Qt::Key_Left, Qt::AltModifier);
    QTest::mouseClick(app, Qt::BackButton);
    EXPECT_EQ(passed, 2);
    EXPECT_EQ(fallbacks, 2);

    auto* field = new EscapeClearingField;
    field->setParent(app);
    field->setText(u"查詢"_s);
    // A child added to a parent that is already visible stays hidden until it is shown.
    field->show();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(field->escapes, 1);  // the field had it, and kept it
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(passed, 2);
    EXPECT_EQ(fallbacks, 2);
    auto* plain = new QLineEdit(app);  // a field that does not use Escape passes it on
    plain->show();
    QTest::keyClick(plain, Qt::Key_Escape);
    // QLineEdit ignores Escape, so the key climbs to the app and raises the fallback count from 2
    // to 3.
    EXPECT_EQ(fallbacks, 3);
}

TEST(MeetingTempFiles, SweepsOnlyTheFourFoldersAndNeverFollowsLinks) {
    QTemporaryDir temp;
    QTemporaryDir outside;
    QDir root(temp.path());
    ASSERT_TRUE(root.mkpath(u"mirt-meet/chat/deep"_s));
    // The temporary QFile creates an empty file and closes it at once; with the deep folder it
    // makes the sweep delete recursively.
    QFile(root.filePath(u"mirt-meet/chat/deep/a.txt"_s)).open(QIODevice::WriteOnly);
    ASSERT_TRUE(root.mkpath(u"keep"_s));
    QFile kept(QDir(outside.path()).filePath(u"kept.txt"_s));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    // Puts a link where a swept folder would be, leading to a directory outside temp that holds
    // kept.txt.
    ASSERT_TRUE(QFile::link(outside.path(), root.filePath(u"mirt-rec"_s)));

    await(mirtClearMeetingTempFiles(temp.path()));

    EXPECT_FALSE(root.exists(u"mirt-meet"_s));
    // isSymLink() looks at the entry itself, whereas exists() would follow the link and answer for
    // its target.
    EXPECT_FALSE(QFileInfo(root.filePath(u"mirt-rec"_s)).isSymLink());  // the link is gone
    EXPECT_TRUE(QFile::exists(kept.fileName()));                          // its target is not
    EXPECT_TRUE(root.exists(u"keep"_s));
    await(mirtClearMeetingTempFiles(temp.path()));  // nothing there: nothing happens
}

}  // namespace
