#include "core/desktop/desktop_shell.h"

#include <QtWidgets/QWidget>

QCoro::Task<void> initDesktop(ProviderContainer&, QWidget* window) {
    // Window bounds, tray and close handling join here with the desktop shell; until then it
    // only shows the window, and a failure to show is ignored.
    try {
        if (window) window->show();
    } catch (...) {
    }
    co_return;
}
