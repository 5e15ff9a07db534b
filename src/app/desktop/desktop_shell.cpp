#include "desktop/desktop_shell.h"

#include "core/desktop/host_hooks.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

namespace {

// exit(), not quit(): quit() first asks the windows to close, and the close request is ours.
void desktopQuitInOrder(const QPointer<QWidget>& window) {
    if (window) window->hide();
    QCoreApplication::exit(0);
}

}  // namespace

QCoro::Task<void> initDesktop(ProviderContainer&, QWidget* window, MirtHostHooks* hooks,
                              bool launchedAtLogin) {
    // Window bounds, the tray and hiding on close join here with the desktop shell; until then
    // a close quits, and a login launch stays hidden. A failure to show is ignored.
    if (hooks) {
        const QPointer<QWidget> guarded(window);
        hooks->closeRequested = [guarded] { desktopQuitInOrder(guarded); };
        hooks->exitRequested = [guarded] { desktopQuitInOrder(guarded); };
    }
    try {
        if (window && !launchedAtLogin) window->show();
    } catch (...) {
    }
    co_return;
}
