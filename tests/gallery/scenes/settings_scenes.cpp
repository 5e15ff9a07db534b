// The settings: the page signed in (staff, guest) and signed out, the status dialog with its
// error, the status badge with its menu open, the notify-mode dialog, the desktop section with a
// hot-key failure, and the blocked users (list, empty, failure).
#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "core/providers/app_providers.h"
#include "core/storage/token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "features/auth/providers/auth_provider.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/screenshot/screenshot_providers.h"
#include "features/screenshot/session/screenshot_hotkey.h"
#include "features/settings/blocked_users_screen.h"
#include "features/settings/mirt_my_status_badge.h"
#include "features/settings/settings_screen.h"
#include "features/settings/status/mirt_status_dialog.h"
#include "features/settings/tiles/desktop_settings_section.h"
#include "features/settings/tiles/notify_settings_tiles.h"
#include "foundation/async/spawn.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/provider_container.h"
#include "foundation/stream/stream.h"
#include "gallery.h"
#include "platform/preferences/preferences_store.h"
#include "support/fake_clock.h"
#include "support/test_http_server.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Keeps the token in memory. A token put in beforehand makes the session start signed in, and an
// empty one leaves it signed out.
class SettingsSceneTokens final : public TokenStorage {
public:
    std::optional<QString> token;
    QCoro::Task<std::optional<QString>> getToken() override { co_return std::optional<QString>(token); }
    QCoro::Task<void> saveToken(QString t) override {
        token = t;
        co_return;
    }
    QCoro::Task<void> deleteToken() override {
        token.reset();
        co_return;
    }
    // The token is the one thing stored here, so clearing everything equals deleting it.
    QCoro::Task<void> clearAll() override {
        token.reset();
        co_return;
    }
};

// A combination another program holds.
class SettingsSceneHotkeys final : public ScreenshotHotkeyBackend {
public:
    StreamController<std::monostate> presses;
    // Refuses whatever combination it is asked for and answers at once, so the failure is there
    // without waiting and does not depend on the machine.
    QCoro::Task<HotkeyRegisterResult> registerHotkey(qint64, qint64) override { co_return HotkeyRegisterResult{false, 1409}; }
    QCoro::Task<void> unregisterHotkey() override { co_return; }
    Stream<std::monostate> pressed() const override { return presses.stream(); }
};

// Holds what the container's providers use: the clock, the server and the token storage. The
// destructor body runs before the members are destroyed, so the container is disposed while all of
// them still exist.
struct SettingsScene {
    FakeClock clock;
    TestHttpServer server;
    std::shared_ptr<SettingsSceneTokens> tokens = std::make_shared<SettingsSceneTokens>();
    std::unique_ptr<ProviderContainer> container;
    ~SettingsScene() {
        if (container) container->dispose();
    }
};

// The reply of the profile request. The staff flag changes the access field and nothing else, so
// the staff and guest pages differ by that alone.
QJsonObject settingsSceneMe(bool staff) {
    QJsonObject user{{u"id"_s, 7}, {u"name"_s, u"林小美"_s}, {u"email"_s, u"mei@velkin.test"_s},
                     {u"state"_s, u"busy"_s}, {u"statusText"_s, u"開會中，下午三點後回覆"_s}};
    return QJsonObject{{u"user"_s, user}, {u"access"_s, staff ? u"staff"_s : u"guest"_s},
                       {u"notifyMode"_s, u"mention"_s}, {u"meetRoomNotify"_s, true}};
}

// signedIn: none for a signed-out page, else staff or not.
std::shared_ptr<SettingsScene> settingsScene(std::optional<bool> staff, std::vector<ProviderOverride> extra = {}) {
    auto scene = std::make_shared<SettingsScene>();
    // Asks whether a value is present, not whether it is true. A guest is a present false and gets
    // a token and a profile too. Only nullopt leaves both out.
    if (staff) {
        scene->tokens->token = u"gallery-token"_s;
        const QJsonObject me = settingsSceneMe(*staff);
        scene->server.on("GET", u"/api/mirt/me"_s, [me](const TestRequest&) { return TestReply::data(me); });
    }
    std::vector<ProviderOverride> o;
    auto prefs = std::make_shared<InMemoryPreferencesStore>();
    o.push_back(preferencesStoreProvider.overrideWithValue(std::shared_ptr<PreferencesStore>(prefs)));
    o.push_back(tokenStorageProvider.overrideWithValue(std::shared_ptr<TokenStorage>(scene->tokens)));
    // A plain pointer, because the scene owns the container and the container owns this override.
    // A shared pointer captured here would make a circle that keeps the scene alive for good.
    SettingsScene* raw = scene.get();
    o.push_back(apiClientProvider.overrideWith([raw](Ref) {
        ApiClientSettings s;
        s.baseUrl = raw->server.url();
        // The client is given the header directly, with the same token text that was put into the
        // storage above.
        s.defaultHeaders.set(u"Authorization"_s, u"Bearer gallery-token"_s);
        return std::make_shared<ApiClient>(s, raw->clock);
    }));
    o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
    o.push_back(appInfoProvider.overrideWith([](Ref) -> QCoro::Task<MirtAppInfo> {
        co_return MirtAppInfo{u"Velkin"_s, u"1.4.2"_s, u"318"_s};
    }));
    o.push_back(screenshotHotkeyBackendProvider.overrideWithValue(
        std::shared_ptr<ScreenshotHotkeyBackend>(std::make_shared<SettingsSceneHotkeys>())));
    // The blocked-user scenes pass overrides for providers that are not in the list above, so no
    // provider is overridden twice.
    for (auto& e : extra) o.push_back(std::move(e));
    scene->container = std::make_unique<ProviderContainer>(std::move(o));
    // The session settles before the picture.
    scene->container->notifier(authProvider);
    QElapsedTimer waited;
    waited.start();
    // The profile request needs the event loop to get its answer, so events are handled in slices
    // of up to 10 ms until the session has loaded. After 3 seconds the wait ends anyway, and the
    // page is built from whatever state there is.
    while (scene->container->read(authProvider).isLoading() && waited.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return scene;
}

// Lets a page fill the stage and returns it with its own type. The scene goes into the stage's
// list, because the pages hold on to a container that the scene owns.
template <class W>
W* settingsPlace(GalleryStage& stage, std::shared_ptr<SettingsScene> scene, W* page) {
    stage.keep.push_back(scene);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    return page;
}

// Draws the whole page: true for staff, false for a guest, nullopt for signed out.
void settingsPageScene(GalleryStage& stage, std::optional<bool> staff) {
    auto scene = settingsScene(staff);
    settingsPlace(stage, scene, new SettingsScreen(*scene->container, u"gallery-key"_s));
}

MirtUserView settingsBlockedUser(qint64 id, QString name, QString email) {
    MirtUserView u;
    u.id = id;
    u.name = std::move(name);
    u.email = std::move(email);
    return u;
}

// The blocked users as the server lists them, all still blocked here.
void blockedScene(GalleryStage& stage, std::optional<QList<MirtUserView>> users) {
    // Collects the ids, so that the profile below names exactly the listed users as blocked. With
    // nullopt the list stays empty.
    QList<qint64> ids;
    for (const auto& u : users.value_or(QList<MirtUserView>{})) ids.append(u.id);
    MirtMeRes me;
    me.user.id = 7;
    me.blockedUserIds = ids;
    // The same pending object goes to MirtBlocks and to its own provider, so both see one state.
    auto pending = std::make_shared<MirtBlockPending>();
    // User 7 is also the id in settingsSceneMe(), so the block state and the session belong to the
    // same person.
    auto blocks = std::make_shared<MirtBlocks>(nullptr, pending, 1, std::make_shared<qint64>(0), 7,
                                               AuthState::authenticated(me));
    std::vector<ProviderOverride> o;
    o.push_back(mirtBlocksProvider.overrideWith([blocks](Ref) { return blocks; }));
    o.push_back(mirtBlockPendingProvider.overrideWith([pending](Ref) { return pending; }));
    o.push_back(mirtBlockedUsersProvider.overrideWith([users](Ref) -> QCoro::Task<QList<MirtUserView>> {
        // Thrown inside a coroutine, so the error is stored in the task and the screen meets it as
        // a failed load.
        if (!users) throw MirtError(u"無法連線到伺服器"_s);
        co_return *users;
    }));
    auto scene = settingsScene(true, std::move(o));
    settingsPlace(stage, scene, new BlockedUsersScreen(*scene->container));
}

}  // namespace

GALLERY_SCENE(u"settings_staff"_s, QSize(560, 1900), [](GalleryStage& stage) { settingsPageScene(stage, true); });
GALLERY_SCENE(u"settings_guest"_s, QSize(560, 1000), [](GalleryStage& stage) { settingsPageScene(stage, false); });
GALLERY_SCENE(u"settings_signed_out"_s, QSize(560, 1500), [](GalleryStage& stage) {
    settingsPageScene(stage, std::nullopt);
});

// Shows the dialog with its error already raised.
GALLERY_SCENE(u"settings_status_dialog_error"_s, QSize(640, 520), [](GalleryStage& stage) {
    auto* dialog = new MirtStatusDialog(stage.root, MirtUserState::field, QString());
    // The emoji is a joined sequence of three code points, or 5 UTF-16 units. Forty of them look
    // like 40 characters but make 200 units, so the way the length is counted matters here.
    dialog->field()->setText(u"🧑‍💻"_s.repeated(40));
    // Clicked before ask() is started, so the refused text and its message are in place when the
    // dialog appears.
    dialog->findChild<QAbstractButton*>(u"saveStatusButton"_s)->click();
    mirtSpawn(dialog->ask());
});

GALLERY_SCENE(u"settings_status_badge_menu"_s, QSize(420, 520), [](GalleryStage& stage) {
    auto scene = settingsScene(true);
    stage.keep.push_back(scene);
    // The badge is a child of the root without a layout, so it has to be moved, shown and sized by
    // hand.
    auto* badge = new MirtMyStatusBadge(*scene->container, stage.root);
    badge->move(24, 20);
    badge->show();
    QCoreApplication::processEvents();
    // Sized after the pending events have been handled, so the size follows what the badge shows
    // by then.
    badge->adjustSize();
    // The click waits for the next turn of the event loop, when this function has returned. With
    // the badge as context object, the call is dropped if the badge is deleted first.
    QTimer::singleShot(0, badge, [badge] { badge->click(); });
});

GALLERY_SCENE(u"settings_notify_mode_dialog"_s, QSize(560, 360), [](GalleryStage& stage) {
    mirtSpawn(showNotifyModeDialog(stage.root));
});

GALLERY_SCENE(u"settings_desktop_hotkey_failed"_s, QSize(560, 520), [](GalleryStage& stage) {
    auto scene = settingsScene(true);
    auto* section = settingsPlace(stage, scene, new WindowsSettingsSection(*scene->container));
    Q_UNUSED(section);
    // settingsPlace() has just installed a QVBoxLayout on the root, which is what makes this
    // static cast valid. The stretch keeps the section at the top.
    static_cast<QVBoxLayout*>(stage.root->layout())->addStretch(1);
    // Tries to register the hot key through the backend that refuses, which brings up the failure
    // in the section.
    mirtSpawn(scene->container->notifier(screenshotHotkeyProvider)->sync());
});

// The third user has no name, so the row has to manage with the email address alone.
GALLERY_SCENE(u"settings_blocked_list"_s, QSize(480, 420), [](GalleryStage& stage) {
    blockedScene(stage, QList<MirtUserView>{settingsBlockedUser(31, u"陳怡君"_s, u"yijun@partner.test"_s),
                                            settingsBlockedUser(32, u"Lucas Wang"_s, u"lucas@velkin.test"_s),
                                            settingsBlockedUser(33, QString(), u"noname@partner.test"_s)});
});
GALLERY_SCENE(u"settings_blocked_empty"_s, QSize(480, 360), [](GalleryStage& stage) {
    blockedScene(stage, QList<MirtUserView>{});
});
// nullopt makes the provider throw, while the empty list of the scene before is a successful
// answer with nothing in it.
GALLERY_SCENE(u"settings_blocked_error"_s, QSize(480, 360), [](GalleryStage& stage) { blockedScene(stage, std::nullopt); });
