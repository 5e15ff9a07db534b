#pragma once

#include "desktop/desktop_platform.h"
#include "foundation/async/completer.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/provider_container.h"
#include "foundation/async/subscription.h"

#include <QCoro/QCoroTask>
#include <QtCore/QObject>

#include <functional>
#include <memory>
#include <optional>

class MirtClock;
class PreferencesStore;
class QWidget;
struct MirtHostHooks;

// What the shell is built over; every member has a working default except the window.
struct DesktopShellDeps {
    std::shared_ptr<DesktopWindow> window;
    std::shared_ptr<DesktopScreens> screens;
    // Throws when the desktop has no tray.
    std::function<std::shared_ptr<DesktopTray>()> createTray;
    MirtClock* clock = nullptr;
    // "釋放資料層": disposes the dependency container (default: the container given to init).
    std::function<void()> disposeContainer;
    // "等待資料庫關閉" (default: every chat database's closing).
    std::function<QCoro::Task<void>()> waitDatabasesClosed;
    // Ends the process with the code.
    std::function<void(int)> exitProcess;
    // Runs the function once the window has drawn its first frame (or soon, when hidden).
    std::function<void(std::function<void()>)> afterFirstFrame;
    // The application's exit requests (the host's end of the program, Ctrl+Q): the handler, or
    // none to stop listening.
    std::function<void(std::function<void()>)> setQuitHandler;
};

enum class DesktopCloseAction { hideToTray, exitApp };

// The app's presence on the desktop: the window's start-up, bounds and close button, the tray
// icon with its menu and unread tooltip, the launcher count, and the orderly exit. One for the
// process in the app; tests build their own.
class DesktopShell final : public QObject {
    Q_OBJECT
public:
    explicit DesktopShell(DesktopShellDeps deps);
    ~DesktopShell() override;

    // Only the first call does anything.
    QCoro::Task<void> init(ProviderContainer& container);
    QCoro::Task<void> bringToFront();
    QCoro::Task<void> exitApp();
    // The exit's release steps, once; the process goes on.
    QCoro::Task<void> releaseResources();
    void terminate();
    // The window's events, as DesktopWindow reports them.
    void onWindowEvent(DesktopWindowEvent event);
    // Completes once the deferred start-up work (tray, login entry, hot key) has run.
    QCoro::Task<void> deferredWork() const { return _deferred.future(); }

    bool trayUp() const { return _trayUp; }
    bool exiting() const { return _exiting; }
    bool pendingMaximize() const { return _pendingMaximize; }

private:
    QCoro::Task<void> initSteps(ProviderContainer& container);
    QCoro::Task<void> restoreBounds(bool launchedAtLogin);
    QList<QRectF> displays();
    QCoro::Task<void> saveBounds();
    void scheduleSaveBounds();
    bool screenshotActive();
    void applyPendingMaximize();
    void show();
    QCoro::Task<void> handleClose();
    QCoro::Task<void> showTrayHintOnce();
    QCoro::Task<void> runDeferredWork(bool launchedAtLogin);
    void initTray();
    void onRooms(const QList<struct MirtRoomView>& rooms);
    void setTooltip(const QString& text);
    void setDockBadge(qint64 count);
    void onTrayChoice(const QString& key);
    QCoro::Task<void> releaseStep(QString label, std::function<QCoro::Task<void>()> step);
    QCoro::Task<void> unmountUi();
    QCoro::Task<void> waitDatabases();
    std::shared_ptr<PreferencesStore> preferences() const { return _preferences; }
    template <class F>
    void guarded(const QString& failureText, F&& fn);

    DesktopShellDeps _deps;
    MirtClock* _clock;
    ProviderContainerHandle _container;
    std::shared_ptr<PreferencesStore> _preferences;
    std::shared_ptr<DesktopTray> _tray;
    bool _initialised = false;
    bool _trayUp = false;
    bool _exiting = false;
    bool _closing = false;
    bool _containerDisposed = false;
    bool _pendingMaximize = false;
    Completer<void> _deferred;
    std::optional<QString> _tooltip;
    std::optional<qint64> _badge;
    MirtTimer _saveTimer;
    Subscription _rooms;
};

// The shell's plain functions over the one shell of the process.
// Starts the shell over the host's window; never fails: a failure prints "[desktop] 初始化失敗："
// and shows the window. Fills the host's hooks (close request, end of the program).
QCoro::Task<void> initDesktop(ProviderContainer& container, QWidget* window, MirtHostHooks* hooks);
QCoro::Task<void> bringAppToFront();
QCoro::Task<void> releaseDesktopApp();
void terminateDesktopApp();
