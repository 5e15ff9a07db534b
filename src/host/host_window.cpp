#include "host_window.h"

#include "core/desktop/host_hooks.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QCloseEvent>

using namespace Qt::StringLiterals;

HostMainWindow::HostMainWindow(const MirtHostHooks& hooks) : _hooks(hooks) {
    setObjectName(u"mainWindow"_s);
    setWindowTitle(u"Velkin"_s);
    resize(1100, 720);
}

void HostMainWindow::activate() {
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void HostMainWindow::closeEvent(QCloseEvent* event) {
    if (_hooks.closeRequested) {
        // The app decides: hide to the tray, cancel a screenshot or quit in order.
        event->ignore();
        _hooks.closeRequested();
        return;
    }
    event->accept();
    QCoreApplication::exit(0);
}

void mirtHostExit(const MirtHostHooks& hooks, QWidget* window) {
    if (hooks.exitRequested) {
        hooks.exitRequested();
        return;
    }
    if (window) window->hide();
    // exit(), not quit(): quit() asks the windows to close first, which a window that hides
    // on close would refuse.
    QCoreApplication::exit(0);
}
