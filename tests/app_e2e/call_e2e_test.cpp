// The whole client on a private X server with the headless call peer: the app started as the
// host starts it (signed in as ana, its devserver and Janus on 127.0.0.1, the microphone a tone),
// the conversation with ben open. ben calls; the incoming panel names him; a click on "接聽"
// through XTest opens the call screen; each side hears the other's tone; a click on the hang-up
// button returns to the conversation, which shows the finished call's card.
#include "media_room_rig.h"

#include "app.h"
#include "app_startup.h"
#include "core/media/mirt_media_module.h"
#include "core/storage/token_storage_provider.h"
#include "core_test_support.h"
#include "features/auth/providers/auth_provider.h"
#include "features/call/call_providers.h"
#include "features/call/controller/mirt_call_controller_providers.h"
#include "features/call/media/mirt_audio_engine_gate.h"
#include "features/call/media/room_call_media.h"
#include "features/call/screens/mirt_call_round_button.h"
#include "features/call/platform/mirt_call_platform.h"
#include "features/chat/data/db_files/user_data_cleaner.h"
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "host_x11/x11_test_keyboard.h"
#include "platform/preferences/preferences_store.h"
#include "routing/app_router.h"
#include "routing/routes.h"
#include "support/await.h"
#include "support/call_peer.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// What the client's call media heard, per track sid.
struct ClientHeard {
    QString identity;
    CallPeerTone tone;
};

class CallX11E2ETest : public ::testing::Test {
protected:
    CallX11E2ETest() : ben(peerOptions(u"ben"_s, 660)) {}

    ~CallX11E2ETest() override {
        // The app and its media rooms go before the X server does: a GStreamer teardown still
        // running on a display that vanished ends the process in Xlib.
        window.reset();
        drainEvents();
        if (const auto* module = mirtMediaModule()) module->waitForMediaWorker();
        await(MirtDatabase::waitAllClosing());
        mirtSetErrorSink(previousSink);
        mirtSetCaughtErrorSink(previousCaughtSink);
        mirtSetFrameworkErrorHandler({});
        mirtSetPlatformErrorHandler({});
        if (previousBase.isNull()) qunsetenv("VELKIN_API_BASE_URL");
        else qputenv("VELKIN_API_BASE_URL", previousBase);
    }

    CallPeer::Options peerOptions(const QString& user, double hz) {
        CallPeer::Options o;
        o.baseUrl = e2e.rig->server->baseUrl();
        o.controlToken = e2e.rig->server->controlToken();
        o.user = user;
        o.clock = &e2e.rig->clock;
        o.toneHz = hz;
        return o;
    }

    // The client as the host starts it, in a window of 1280 × 800.
    void startClient() {
        qputenv("VELKIN_API_BASE_URL", e2e.rig->server->baseUrl().toString().toUtf8());
        AppStartup startup;
        startup.openPreferences = [] { return std::make_shared<InMemoryPreferencesStore>(); };
        startup.cloud = std::make_shared<UnavailableCloudServices>();
        startup.tempDir = temp.path();
        auto& extra = startup.extraOverrides;
        extra.push_back(tokenStorageProvider.overrideWithValue(std::shared_ptr<TokenStorage>(tokens)));
        const QString dir = temp.path();
        extra.push_back(mirtDatabaseOpenerProvider.overrideWithValue(
            [dir](qint64 userId) { return MirtDatabase::forUser(userId, dir); }));
        extra.push_back(mirtUserDataCleanerProvider.overrideWithValue(
            [dir](qint64 userId) { return MirtDatabase::deleteFilesFor(userId, dir); }));
        // The ringer and the system's call screen are the desktop's; the peer's platform records them.
        extra.push_back(mirtCallPlatformProvider.overrideWithValue(std::shared_ptr<MirtCallPlatform>(platform)));
        const auto heardMap = heard;
        extra.push_back(mirtCallMediaFactoryProvider.overrideWithValue(
            MirtCallMediaFactory([heardMap]() -> std::shared_ptr<MirtCallMedia> {
                MirtMediaTestSources sources;
                sources.toneHz = 440;
                sources.onOutput = [heardMap](const QString& identity, const QString& sid, double dbfs, double hz) {
                    auto& h = (*heardMap)[sid];
                    h.identity = identity;
                    h.tone = CallPeerTone{dbfs, hz, h.tone.readings + 1};
                };
                auto rooms = [sources](const MediaRoomOptions& o) {
                    return std::unique_ptr<MediaRoom>(mirtMediaModule()->createRoom(o, &sources));
                };
                return std::make_shared<RoomCallMedia>(MirtAudioEngineGate::create(false, {}), rooms);
            })));
        window = std::make_unique<QMainWindow>();
        window->resize(1280, 800);
        window->move(0, 0);
        HostContext host;
        host.window = window.get();
        mirtAppStart(host, std::move(startup));
    }
    App* app() const { return window ? qobject_cast<App*>(window->centralWidget()) : nullptr; }

    bool clientHears(const QString& identity, double hz) const {
        for (const auto& h : *heard) {
            if (h.identity == identity && h.tone.dbfs > -30.0 && std::abs(h.tone.hz - hz) < 15.0) return true;
        }
        return false;
    }
    QWidget* shown(const QString& key) const {
        for (auto* w : window->findChildren<QWidget*>(key)) {
            if (w->isVisible()) return w;
        }
        return nullptr;
    }
    // Clicks the middle of the widget on the X server, once its window draws it.
    void click(QWidget* w) {
        ASSERT_TRUE(w);
        const QPoint at = w->mapToGlobal(w->rect().center());
        mouse.moveTo(at.x(), at.y());
        mouse.button(true);
        mouse.button(false);
    }
    // The screen as the X server shows it, kept when VELKIN_E2E_SHOTS names a folder.
    void shot(const QString& name) {
        const QString dir = qEnvironmentVariable("VELKIN_E2E_SHOTS");
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        QGuiApplication::primaryScreen()->grabWindow(0).save(dir + u'/' + name + u".png"_s);
    }

    ReporterCapture console;
    MirtErrorSink previousSink = mirtSetErrorSink({});
    MirtCaughtErrorSink previousCaughtSink = mirtSetCaughtErrorSink({});
    QByteArray previousBase = qgetenv("VELKIN_API_BASE_URL");
    QTemporaryDir temp;
    MediaRoomE2E e2e;
    CallPeer ben;
    std::shared_ptr<CallPeerPlatform> platform = std::make_shared<CallPeerPlatform>();
    std::shared_ptr<QHash<QString, ClientHeard>> heard = std::make_shared<QHash<QString, ClientHeard>>();
    X11TestKeyboard mouse;
    std::shared_ptr<FakeTokenStorage> tokens = std::make_shared<FakeTokenStorage>();
    std::unique_ptr<QMainWindow> window;
};

TEST_F(CallX11E2ETest, ThePeerCallsTheUserAnswersByClickHearsAndHangsUpBackToTheConversation) {
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s);
    ASSERT_TRUE(mirtMediaModule());
    ASSERT_TRUE(ben.signIn());
    startClient();
    ASSERT_TRUE(waitUntil([&] { return app() != nullptr; }, 20000)) << console.lines.join(u'\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));

    // Signed in as a new install would be once its QR code was approved, and online before the
    // room is opened and the call placed.
    ASSERT_TRUE(waitUntil([&] { return !app()->container().read(authProvider).isLoading(); }));
    await(app()->container().notifier(authProvider)->signInWithToken(
        e2e.rig->http->tokenFor(u"ana"_s, e2e.rig->server->controlToken())));
    const bool online = waitUntil(
        [&] { return app()->container().read(mirtConnStateProvider).valueOrNull() == MirtConnState::connected; },
        20000);
    shot(u"0-start"_s);
    ASSERT_TRUE(online) << console.lines.join(u'\n').toStdString();
    constexpr qint64 room = 20;  // ana and ben
    app()->container().read(appRouterProvider)->router().go(Routes::chatRoom(room));
    const bool opened = waitUntil([&] { return shown(u"ConversationPane"_s) != nullptr; }, 20000);
    shot(u"0-conversation"_s);
    ASSERT_TRUE(opened);

    ben.startCall(room, MirtCallKind::voice);
    ASSERT_TRUE(ben.state().current);
    const qint64 callId = ben.state().current->id;

    ASSERT_TRUE(waitUntil([&] { return shown(u"incomingCall"_s) != nullptr; }, 20000));
    auto* caller = window->findChild<QLabel*>(u"incomingCaller"_s);
    ASSERT_TRUE(caller);
    EXPECT_EQ(caller->text(), u"Ben"_s);
    EXPECT_EQ(window->findChild<QLabel*>(u"incomingKind"_s)->text(), u"語音來電…"_s);
    auto* accept = qobject_cast<MirtCallRoundButton*>(shown(u"incomingAccept"_s));
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->label(), u"接聽"_s);
    drainEvents();
    shot(u"1-incoming"_s);
    click(accept);

    ASSERT_TRUE(waitUntil([&] { return shown(u"callScreen"_s) != nullptr; }, 20000));
    EXPECT_FALSE(shown(u"incomingCall"_s));
    const QString anaId = u"u:%1"_s.arg(e2e.rig->ids.value(u"ana"_s));
    EXPECT_TRUE(waitUntil([&] { return clientHears(ben.identity(), 660) && ben.hears(anaId, 440); }, 30000))
        << "ana heard ben: " << clientHears(ben.identity(), 660) << "; ben heard ana at "
        << ben.heardFrom(anaId).hz << " Hz, " << ben.heardFrom(anaId).dbfs << " dBFS";
    drainEvents();
    shot(u"2-call-screen"_s);

    click(shown(u"callHangup"_s));
    ASSERT_TRUE(waitUntil([&] { return shown(u"callScreen"_s) == nullptr; }, 20000));
    EXPECT_TRUE(shown(u"ConversationPane"_s));
    // The server ends the call once both have left; the conversation shows its card.
    ASSERT_TRUE(waitUntil([&] { return !ben.state().current || ben.state().peerLeft; }, 20000));
    if (ben.state().current) ben.hangUp();
    const QString card = u"callRecord_%1"_s.arg(callId);
    EXPECT_TRUE(waitUntil([&] { return shown(card) != nullptr; }, 20000));
    drainEvents();
    shot(u"3-after-hang-up"_s);
}

}  // namespace
