#include "desktop/desktop_shell.h"

#include "core/desktop/desktop_settings.h"
#include "core/desktop/host_channels.h"
#include "core/providers/app_providers.h"
#include "core/utils/error_reporter.h"
#include "desktop/desktop_shell_rules.h"
#include "desktop/tray_hint_dialog.h"
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/screenshot/session/screenshot_hotkey.h"
#include "features/screenshot/session/screenshot_session_providers.h"
#include "foundation/async/spawn.h"
#include "foundation/channel/method_channel.h"
#include "foundation/clock/with_timeout.h"
#include "foundation/console/console.h"
#include "platform/preferences/preferences_store.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

const QString kShellChannel = u"velkinapp/desktop"_s;
const QString kBoundsX = u"win_bounds_x"_s;
const QString kBoundsY = u"win_bounds_y"_s;
const QString kBoundsW = u"win_bounds_w"_s;
const QString kBoundsH = u"win_bounds_h"_s;
const QString kBoundsDpr = u"win_bounds_dpr"_s;
const QString kMaximized = u"win_maximized"_s;

QString shellError(const std::exception_ptr& error) { return ErrorReporter::scrub(ErrorReporter::errorText(error)); }

void shellPrint(const QString& text, const std::exception_ptr& error) {
    mirtPrint(u"[desktop] "_s + text + shellError(error));
}

}  // namespace

DesktopShell::DesktopShell(DesktopShellDeps deps)
    : _deps(std::move(deps)), _clock(_deps.clock ? _deps.clock : &MirtClock::system()) {}

DesktopShell::~DesktopShell() {
    _saveTimer.cancel();
    _rooms.cancel();
    if (_deps.setQuitHandler) _deps.setQuitHandler({});
}

template <class F>
void DesktopShell::guarded(const QString& failureText, F&& fn) {
    try {
        fn();
    } catch (...) {
        shellPrint(failureText, std::current_exception());
    }
}

QCoro::Task<void> DesktopShell::init(ProviderContainer& container) {
    if (_initialised) co_return;
    _initialised = true;
    QPointer<DesktopShell> self(this);
    std::exception_ptr failure;
    try {
        auto steps = initSteps(container);
        co_await std::move(steps);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // A close request waits for the deferred work: a start-up that failed before it must not
    // leave the close button dead.
    if (self) _deferred.complete();
    std::rethrow_exception(failure);
}

QCoro::Task<void> DesktopShell::initSteps(ProviderContainer& container) {
    QPointer<DesktopShell> self(this);
    _container = container.handle();
    _preferences = container.read(preferencesStoreProvider);

    bool launchedAtLogin = false;
    try {
        MethodChannel channel(kShellChannel, *container.read(hostChannelsProvider));
        auto ask = channel.invokeMethod(u"launchedAtLogin"_s);
        const QVariant answer = co_await std::move(ask);
        launchedAtLogin = answer.typeId() == QMetaType::Bool && answer.toBool();
    } catch (...) {
        shellPrint(u"查詢是否由登入項目啟動失敗："_s, std::current_exception());
    }
    if (!self) co_return;

    _deps.window->setEventHandler([self](DesktopWindowEvent event) {
        if (self) self->onWindowEvent(event);
    });
    auto ready = _deps.window->waitUntilReadyToShow(kDesktopMinimumSize);
    co_await std::move(ready);
    if (!self) co_return;
    auto restore = restoreBounds(launchedAtLogin);
    co_await std::move(restore);
    if (!self) co_return;
    if (!launchedAtLogin) {
        _deps.window->show();
        _deps.window->focus();
    }
    if (_deps.setQuitHandler) {
        _deps.setQuitHandler([self] {
            if (self) mirtSpawn(self->exitApp(), u"desktop exit"_s);
        });
    }
    auto start = [self, launchedAtLogin] {
        if (self) mirtSpawn(self->runDeferredWork(launchedAtLogin), u"desktop deferred start"_s);
    };
    if (_deps.afterFirstFrame) {
        _deps.afterFirstFrame(start);
    } else {
        auto timer = std::make_shared<MirtTimer>();
        *timer = _clock->timer(0, [start, timer] { start(); });
    }
}

QCoro::Task<void> DesktopShell::runDeferredWork(bool launchedAtLogin) {
    QPointer<DesktopShell> self(this);
    if (_exiting) {
        _deferred.complete();
        co_return;
    }
    initTray();
    if (launchedAtLogin && !_trayUp) {
        auto front = bringToFront();
        co_await std::move(front);
        if (!self) co_return;
    }
    if (auto container = _container.get(); container && !_containerDisposed) {
        try {
            auto launch = container->notifier(launchAtStartupProvider);
            mirtSpawn([](std::shared_ptr<LaunchAtStartup> setting) -> QCoro::Task<void> {
                try {
                    auto sync = setting->syncMacStatus();
                    co_await std::move(sync);
                } catch (...) {
                    shellPrint(u"讀取登入項目狀態失敗："_s, std::current_exception());
                }
            }(launch), u"desktop login item"_s);
        } catch (...) {
            shellPrint(u"讀取登入項目狀態失敗："_s, std::current_exception());
        }
        // The tray's state is final here: a close request need not wait for the hot key, whose
        // registration with the desktop may take long.
        _deferred.complete();
        try {
            auto hotkey = container->notifier(screenshotHotkeyProvider);
            auto start = hotkey->start();
            co_await std::move(start);
        } catch (...) {
            shellPrint(u"啟動截圖快捷鍵失敗："_s, std::current_exception());
        }
        co_return;
    }
    _deferred.complete();
}

QList<QRectF> DesktopShell::displays() {
    try {
        if (!_deps.screens) return {};
        return _deps.screens->displays();
    } catch (...) {
        shellPrint(u"取得螢幕資訊失敗："_s, std::current_exception());
        return {};
    }
}

QCoro::Task<void> DesktopShell::restoreBounds(bool launchedAtLogin) {
    auto& window = *_deps.window;
    const auto x = _preferences->getDouble(kBoundsX);
    const auto y = _preferences->getDouble(kBoundsY);
    const auto w = _preferences->getDouble(kBoundsW);
    const auto h = _preferences->getDouble(kBoundsH);
    std::optional<QRectF> saved;
    if (x && y && w && h) saved = physicalToLogical(QRectF(*x, *y, *w, *h), 1.0);
    bool applied = false;
    if (const auto target = restorableBounds(saved, displays())) {
        guarded(u"還原視窗位置失敗："_s, [&] {
            window.setBounds(*target);
            applied = restorableBounds(window.bounds(), displays()).has_value();
        });
    }
    if (!applied) {
        guarded(u"還原視窗位置失敗："_s, [&] {
            window.setSize(kDesktopDefaultSize);
            window.center();
        });
    }
    if (_preferences->getBool(kMaximized).value_or(false)) {
        if (launchedAtLogin) {
            _pendingMaximize = true;
        } else {
            guarded(u"還原視窗位置失敗："_s, [&] { window.maximize(); });
        }
    }
    co_return;
}

bool DesktopShell::screenshotActive() {
    if (_containerDisposed) return false;
    auto* container = _container.get();
    if (!container || container->isDisposed()) return false;
    try {
        return container->read(screenshotControllerProvider).phase != ScreenshotPhase::idle;
    } catch (...) {
        return false;
    }
}

QCoro::Task<void> DesktopShell::saveBounds() {
    _saveTimer.cancel();
    if (screenshotActive()) co_return;
    QPointer<DesktopShell> self(this);
    auto preferences = _preferences;
    try {
        auto& window = *_deps.window;
        if (window.isMinimized()) co_return;
        const bool maximized = _pendingMaximize || window.isMaximized();
        auto writeMax = preferences->setBool(kMaximized, maximized);
        co_await std::move(writeMax);
        if (!self || maximized) co_return;
        const QRectF bounds = logicalToPhysical(_deps.window->bounds(), 1.0);
        if (bounds.left() >= bounds.right() || bounds.top() >= bounds.bottom()) co_return;
        const std::pair<QString, double> values[] = {
            {kBoundsX, bounds.left()}, {kBoundsY, bounds.top()}, {kBoundsW, bounds.width()},
            {kBoundsH, bounds.height()}, {kBoundsDpr, 1.0}};
        for (const auto& [key, value] : values) {
            auto write = preferences->setDouble(key, value);
            co_await std::move(write);
        }
    } catch (...) {
        shellPrint(u"記錄視窗位置失敗："_s, std::current_exception());
    }
}

void DesktopShell::scheduleSaveBounds() {
    if (screenshotActive()) return;
    QPointer<DesktopShell> self(this);
    _saveTimer = _clock->timer(kDesktopSaveDelayMs, [self] {
        if (self) mirtSpawn(self->saveBounds(), u"desktop bounds"_s);
    });
}

void DesktopShell::applyPendingMaximize() {
    if (!_pendingMaximize || _exiting || screenshotActive()) return;
    _pendingMaximize = false;
    guarded(u"視窗最大化失敗："_s, [&] { _deps.window->maximize(); });
}

void DesktopShell::onWindowEvent(DesktopWindowEvent event) {
    switch (event) {
    case DesktopWindowEvent::moved:
    case DesktopWindowEvent::resized:
    case DesktopWindowEvent::maximized:
    case DesktopWindowEvent::unmaximized:
        scheduleSaveBounds();
        break;
    case DesktopWindowEvent::focus:
    case DesktopWindowEvent::restore:
        applyPendingMaximize();
        break;
    case DesktopWindowEvent::close:
        mirtSpawn(handleClose(), u"desktop close"_s);
        break;
    }
}

QCoro::Task<void> DesktopShell::bringToFront() {
    if (_exiting || screenshotActive()) co_return;
    applyPendingMaximize();
    guarded(u"顯示視窗失敗："_s, [&] {
        _deps.window->show();
        _deps.window->focus();
    });
}

QCoro::Task<void> DesktopShell::handleClose() {
    if (_exiting || _closing) co_return;
    if (screenshotActive()) {
        if (auto* container = _container.get()) container->notifier(screenshotControllerProvider)->cancel();
        co_return;
    }
    QPointer<DesktopShell> self(this);
    _closing = true;
    std::exception_ptr failure;
    try {
        auto deferred = _deferred.future();
        co_await std::move(deferred);
        if (!self) co_return;
        bool closeToTray = true;
        if (auto* container = _container.get(); container && !_containerDisposed) {
            closeToTray = container->read(closeToTrayProvider);
        }
        const auto action = (closeToTray && _trayUp) ? DesktopCloseAction::hideToTray : DesktopCloseAction::exitApp;
        if (action == DesktopCloseAction::hideToTray) {
            auto hint = showTrayHintOnce();
            co_await std::move(hint);
            if (!self) co_return;
            auto save = saveBounds();
            co_await std::move(save);
            if (!self) co_return;
            if (!_exiting) _deps.window->hide();
        } else {
            _closing = false;
            auto exit = exitApp();
            co_await std::move(exit);
            co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    _closing = false;
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> DesktopShell::showTrayHintOnce() {
    auto* container = _container.get();
    if (!container || _containerDisposed) co_return;
    if (container->read(trayHintShownProvider)) co_return;
    QWidget* parent = _deps.window->dialogParent();
    if (!parent || !parent->isVisible()) co_return;
    const auto platform = container->read(desktopPlatformProvider);
    auto shown = TrayHintDialog::showFor(parent, platform);
    co_await std::move(shown);
    auto* after = _container.get();
    if (!after || after->isDisposed()) co_return;
    auto mark = after->notifier(trayHintShownProvider)->markShown();
    co_await std::move(mark);
}

void DesktopShell::initTray() {
    QPointer<DesktopShell> self(this);
    try {
        if (!_deps.createTray) throw MirtError(u"沒有系統匣"_s);
        _tray = _deps.createTray();
        _tray->setMenu({{u"show"_s, u"開啟Velkin"_s}, {}, {u"exit"_s, u"結束Velkin"_s}});
        _tray->setMenuHandler([self](QString key) {
            if (self) self->onTrayChoice(key);
        });
        _trayUp = true;
    } catch (...) {
        shellPrint(u"建立系統匣圖示失敗："_s, std::current_exception());
        if (_tray) {
            try {
                _tray->destroy();
            } catch (...) {
            }
        }
        _tray.reset();
        return;
    }
    setTooltip(u"Velkin"_s);
    auto* container = _container.get();
    if (!container || _containerDisposed) return;
    auto last = std::make_shared<std::optional<QList<MirtRoomView>>>();
    _rooms = container->listen(
        mirtRoomsProvider,
        [self, last](const std::optional<AsyncValue<QList<MirtRoomView>>>&, const AsyncValue<QList<MirtRoomView>>& next) {
            if (auto list = next.valueOrNull()) *last = *list;
            if (self && *last) self->onRooms(**last);
        },
        true, [](std::exception_ptr) {});
}

void DesktopShell::onRooms(const QList<MirtRoomView>& rooms) {
    const qint64 n = totalUnread(rooms);
    setTooltip(trayTooltip(n));
    setDockBadge(n);
}

void DesktopShell::setTooltip(const QString& text) {
    if (!_trayUp || !_tray || _tooltip == text) return;
    _tooltip = text;
    guarded(u"更新系統匣提示失敗："_s, [&] { _tray->setTooltip(text); });
}

void DesktopShell::setDockBadge(qint64 count) {
    if (_badge == count) return;
    _badge = count;
    auto* container = _container.get();
    if (!container || _containerDisposed) return;
    MethodChannelRegistry* registry = container->read(hostChannelsProvider);
    mirtSpawn([](MethodChannelRegistry* channels, qint64 n) -> QCoro::Task<void> {
        try {
            MethodChannel channel(kShellChannel, *channels);
            auto call = channel.invokeMethod(u"setDockBadge"_s, n);
            co_await std::move(call);
        } catch (...) {
            shellPrint(u"更新 Dock 未讀數失敗："_s, std::current_exception());
        }
    }(registry, count), u"desktop badge"_s);
}

void DesktopShell::onTrayChoice(const QString& key) {
    if (key == u"show"_s) mirtSpawn(bringToFront(), u"desktop show"_s);
    if (key == u"exit"_s) mirtSpawn(exitApp(), u"desktop exit"_s);
}

QCoro::Task<void> DesktopShell::exitApp() {
    if (_exiting) co_return;
    QPointer<DesktopShell> self(this);
    auto release = releaseResources();
    co_await std::move(release);
    if (!self) co_return;
    terminate();
}

QCoro::Task<void> DesktopShell::releaseStep(QString label, std::function<QCoro::Task<void>()> step) {
    try {
        auto run = step();
        co_await std::move(run);
    } catch (...) {
        mirtPrint(u"[desktop] 結束前釋放資源失敗（"_s + label + u"）："_s + shellError(std::current_exception()));
    }
}

QCoro::Task<void> DesktopShell::unmountUi() {
    QPointer<DesktopShell> self(this);
    auto frame = _deps.window->nextFrame();
    _deps.window->unmountUi();
    try {
        auto bounded = mirtWithTimeout(std::move(frame), 1000, *_clock);
        co_await std::move(bounded);
    } catch (const MirtTimeoutError&) {
        mirtPrint(u"[desktop] 結束前沒有等到下一個畫面，畫面可能尚未完全卸載"_s);
    }
}

QCoro::Task<void> DesktopShell::waitDatabases() {
    auto wait = _deps.waitDatabasesClosed ? _deps.waitDatabasesClosed() : MirtDatabase::waitAllClosing();
    try {
        auto bounded = mirtWithTimeout(std::move(wait), 3000, *_clock);
        co_await std::move(bounded);
    } catch (const MirtTimeoutError&) {
    }
}

QCoro::Task<void> DesktopShell::releaseResources() {
    if (_exiting) co_return;
    _exiting = true;
    QPointer<DesktopShell> self(this);
    auto steps = std::vector<std::pair<QString, std::function<QCoro::Task<void>()>>>{
        {u"保存視窗位置"_s, [self]() -> QCoro::Task<void> { return self->saveBounds(); }},
        {u"卸載畫面"_s, [self]() -> QCoro::Task<void> { return self->unmountUi(); }},
        {u"隱藏視窗"_s,
         [self]() -> QCoro::Task<void> {
             self->_deps.window->hide();
             return []() -> QCoro::Task<void> { co_return; }();
         }},
        {u"移除系統匣"_s,
         [self]() -> QCoro::Task<void> {
             if (self->_trayUp) {
                 self->_rooms.cancel();
                 auto tray = std::exchange(self->_tray, nullptr);
                 self->_trayUp = false;
                 if (tray) {
                     tray->setMenuHandler({});
                     tray->destroy();
                 }
             }
             return []() -> QCoro::Task<void> { co_return; }();
         }},
        {u"釋放資料層"_s,
         [self]() -> QCoro::Task<void> {
             self->_containerDisposed = true;
             self->_rooms.cancel();
             if (self->_deps.disposeContainer) {
                 self->_deps.disposeContainer();
             } else if (auto* container = self->_container.get()) {
                 container->dispose();
             }
             return []() -> QCoro::Task<void> { co_return; }();
         }},
        {u"等待資料庫關閉"_s, [self]() -> QCoro::Task<void> { return self->waitDatabases(); }},
    };
    for (auto& [label, step] : steps) {
        if (!self) co_return;
        auto run = releaseStep(label, step);
        co_await std::move(run);
    }
}

void DesktopShell::terminate() {
    _exiting = true;
    if (_deps.setQuitHandler) _deps.setQuitHandler({});
    if (_deps.exitProcess) _deps.exitProcess(0);
}
