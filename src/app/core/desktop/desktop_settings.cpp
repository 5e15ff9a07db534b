/*
 * Keeps three on/off settings as notifiers that start from the preferences store and write each
 * change back under their own key. Two of them simply set the state and then store it. The launch
 * setting first changes the login registration, through the host's channel or the registrar, and
 * only then takes over the result as state and stored value. The providers at the end wire the
 * notifiers to the store, the login item and the registrar.
 */
#include "core/desktop/desktop_settings.h"

#include "core/desktop/host_channels.h"
#include "core/providers/app_providers.h"
#include "foundation/channel/method_channel.h"
#include "foundation/errors/mirt_error.h"
#include "platform/preferences/preferences_store.h"

using namespace Qt::StringLiterals;

namespace {
const QString kSettingsDesktopChannel = u"velkinapp/desktop"_s;
}  // namespace

// The base class is initialised first, so the stored value is read through the parameter before it
// is moved into the member.
CloseToTray::CloseToTray(std::shared_ptr<PreferencesStore> store)
    : StateNotifier<bool>(store->getBool(key).value_or(true)), _store(std::move(store)) {}

QCoro::Task<void> CloseToTray::set(bool value) {
    setState(value);
    // The local copy keeps the store alive while the write is pending, even if the notifier is
    // destroyed meanwhile; no member is touched after the co_await.
    auto store = _store;
    auto write = store->setBool(key, value);
    co_await std::move(write);
}

TrayHintShown::TrayHintShown(std::shared_ptr<PreferencesStore> store)
    : StateNotifier<bool>(store->getBool(key).value_or(false)), _store(std::move(store)) {}

QCoro::Task<void> TrayHintShown::markShown() {
    setState(true);
    auto store = _store;
    auto write = store->setBool(key, true);
    co_await std::move(write);
}

QCoro::Task<bool> ChannelMacLoginItem::isEnabled() {
    MethodChannel channel(kSettingsDesktopChannel, *_registry);
    auto call = channel.invokeMethod(u"getLaunchAtLogin"_s);
    const QVariant answer = co_await std::move(call);
    // The type is checked because toBool() also converts other types: the string "true" would
    // otherwise count as enabled.
    co_return answer.typeId() == QMetaType::Bool && answer.toBool();
}

QCoro::Task<bool> ChannelMacLoginItem::setEnabled(bool enabled) {
    MethodChannel channel(kSettingsDesktopChannel, *_registry);
    auto call = channel.invokeMethod(u"setLaunchAtLogin"_s, enabled);
    const QVariant answer = co_await std::move(call);
    co_return answer.typeId() == QMetaType::Bool && answer.toBool();
}

void WindowsStartupRegistrar::enable() { throw MirtError(u"這個平台沒有 Windows 登錄機碼"_s); }
void WindowsStartupRegistrar::disable() { throw MirtError(u"這個平台沒有 Windows 登錄機碼"_s); }

// The quotes keep a path with blanks in one argument: C:\My Apps\a.exe becomes "C:\My Apps\a.exe"
// --minimized.
QString startupCommand(const QString& path) { return u"\""_s + path + u"\" --minimized"_s; }

LaunchAtStartup::LaunchAtStartup(std::shared_ptr<PreferencesStore> store,
                                 std::shared_ptr<MacLoginItem> loginItem,
                                 std::shared_ptr<StartupRegistrar> registrar, bool useLoginItem)
    : StateNotifier<bool>(store->getBool(key).value_or(false)),
      _store(std::move(store)),
      _loginItem(std::move(loginItem)),
      _registrar(std::move(registrar)),
      _useLoginItem(useLoginItem) {}

// The work runs in a static coroutine holding a weak reference, so a pending call neither uses a
// dead object nor prolongs its life. This needs the notifier to be owned by a shared_ptr.
QCoro::Task<void> LaunchAtStartup::set(bool enabled) { return apply(weak_from_this(), enabled); }

QCoro::Task<void> LaunchAtStartup::syncMacStatus() { return sync(weak_from_this()); }

QCoro::Task<void> LaunchAtStartup::apply(std::weak_ptr<LaunchAtStartup> self, bool enabled) {
    auto owner = self.lock();
    if (!owner) co_return;
    bool next = enabled;
    if (owner->_useLoginItem) {
        auto item = owner->_loginItem;
        // The strong reference is given up for the wait; the item has its own.
        owner.reset();
        auto change = item->setEnabled(enabled);
        // The host's answer counts, not the request: asking for true and getting false leaves the
        // setting off.
        next = co_await std::move(change);
        owner = self.lock();
        // If the notifier went away during the wait, the registration has changed but state and
        // stored value stay as they were.
        if (!owner || !owner->mounted()) co_return;
    } else if (enabled) {
        // An exception here leaves the coroutine before adopt() is reached.
        owner->_registrar->enable();
    } else {
        owner->_registrar->disable();
    }
    // A QCoro task starts running when called, so adopt() has set the state and copied the store
    // pointer by the time the owner is released.
    auto adopted = owner->adopt(next);
    owner.reset();
    co_await std::move(adopted);
}

QCoro::Task<void> LaunchAtStartup::sync(std::weak_ptr<LaunchAtStartup> self) {
    auto owner = self.lock();
    if (!owner) co_return;
    auto item = owner->_loginItem;
    owner.reset();
    auto read = item->isEnabled();
    const bool registered = co_await std::move(read);
    owner = self.lock();
    // An equal state ends here without a write; state true with a host answer of false goes on and
    // stores false.
    if (!owner || !owner->mounted() || owner->state() == registered) co_return;
    auto adopted = owner->adopt(registered);
    owner.reset();
    co_await std::move(adopted);
}

QCoro::Task<void> LaunchAtStartup::adopt(bool value) {
    setState(value);
    auto store = _store;
    auto write = store->setBool(key, value);
    co_await std::move(write);
}

const NotifierProvider<CloseToTray> closeToTrayProvider(u"closeToTrayProvider"_s, [](Ref ref) {
    return std::make_shared<CloseToTray>(ref.watch(preferencesStoreProvider));
});

const NotifierProvider<TrayHintShown> trayHintShownProvider(u"trayHintShownProvider"_s, [](Ref ref) {
    return std::make_shared<TrayHintShown>(ref.watch(preferencesStoreProvider));
});

const Provider<std::shared_ptr<MacLoginItem>> macLoginItemProvider(
    u"macLoginItemProvider"_s, [](Ref ref) -> std::shared_ptr<MacLoginItem> {
        // The item keeps only the registry's address, so the registry must outlive it.
        return std::make_shared<ChannelMacLoginItem>(*ref.watch(hostChannelsProvider));
    });

const Provider<std::shared_ptr<StartupRegistrar>> startupRegistrarProvider(
    u"startupRegistrarProvider"_s,
    [](Ref) -> std::shared_ptr<StartupRegistrar> { return std::make_shared<WindowsStartupRegistrar>(); });

const NotifierProvider<LaunchAtStartup> launchAtStartupProvider(
    u"launchAtStartupProvider"_s, [](Ref ref) {
        // The host keeps the login registration everywhere but on Windows.
        const bool loginItem = ref.watch(isMacDesktopProvider) ||
                               ref.watch(desktopPlatformProvider) != MirtDesktopPlatform::windows;
        return std::make_shared<LaunchAtStartup>(ref.watch(preferencesStoreProvider),
                                                 ref.watch(macLoginItemProvider),
                                                 ref.watch(startupRegistrarProvider), loginItem);
    });
