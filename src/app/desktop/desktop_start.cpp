#include "core/desktop/host_hooks.h"
#include "core/utils/error_reporter.h"
#include "desktop/desktop_shell.h"
#include "desktop/qt_desktop_platform.h"
#include "foundation/console/console.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QKeySequence>
#include <QtGui/QShortcut>
#include <QtWidgets/QMainWindow>

using namespace Qt::StringLiterals;

namespace {

// The one shell of the process; it goes with the host's window.
QPointer<DesktopShell>& desktopTheShell() {
    static QPointer<DesktopShell> shell;
    return shell;
}

// Runs `fn` once any part of the window has painted its first frame, or on the next turn when it
// is hidden (a login launch): the tray and D-Bus come up only after the first frame. The window's
// own paint may never come when its content covers it, so every widget's paint counts.
class DesktopFirstFrame final : public QObject {
public:
    DesktopFirstFrame(QWidget* window, std::function<void()> fn) : QObject(window), _window(window), _fn(std::move(fn)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~DesktopFirstFrame() override {
        if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !_fn || !watched->isWidgetType()) return false;
        if (static_cast<QWidget*>(watched)->window() != _window) return false;
        QTimer::singleShot(0, [fn = std::exchange(_fn, {})] { fn(); });
        deleteLater();
        return false;
    }

private:
    QWidget* _window;
    std::function<void()> _fn;
};

DesktopShellDeps desktopQtDeps(QMainWindow* window, MirtHostHooks* hooks) {
    DesktopShellDeps deps;
    deps.window = std::make_shared<QtDesktopWindow>(window);
    deps.screens = std::make_shared<QtDesktopScreens>();
    deps.createTray = [] { return mirtCreateQtTray(); };
    // exit(), not quit(): quit() first asks the windows to close, and the close request is ours.
    deps.exitProcess = [](int code) { QCoreApplication::exit(code); };
    const QPointer<QMainWindow> guarded(window);
    deps.afterFirstFrame = [guarded](std::function<void()> fn) {
        if (guarded && guarded->isVisible()) {
            new DesktopFirstFrame(guarded, std::move(fn));
        } else {
            QTimer::singleShot(0, std::move(fn));
        }
    };
    auto shortcut = std::make_shared<QPointer<QShortcut>>();
    deps.setQuitHandler = [guarded, hooks, shortcut](std::function<void()> handler) {
        delete shortcut->data();
        if (hooks) hooks->exitRequested = handler;
        if (!handler || !guarded) return;
        auto* quit = new QShortcut(QKeySequence::Quit, guarded.data());
        quit->setObjectName(u"desktopQuitShortcut"_s);
        quit->setContext(Qt::ApplicationShortcut);
        QObject::connect(quit, &QShortcut::activated, quit, handler);
        *shortcut = quit;
    };
    return deps;
}

}  // namespace

QCoro::Task<void> initDesktop(ProviderContainer& container, QWidget* widget, MirtHostHooks* hooks) {
    auto* window = qobject_cast<QMainWindow*>(widget);
    const QPointer<QWidget> guarded(widget);
    try {
        if (!window) throw MirtError(u"沒有主視窗"_s);
        if (!desktopTheShell()) {
            auto* shell = new DesktopShell(desktopQtDeps(window, hooks));
            shell->setParent(window);
            desktopTheShell() = shell;
        }
        QPointer<DesktopShell> shell = desktopTheShell();
        if (hooks) {
            hooks->closeRequested = [shell] {
                if (shell) shell->onWindowEvent(DesktopWindowEvent::close);
            };
        }
        auto init = shell->init(container);
        co_await std::move(init);
    } catch (...) {
        const auto error = std::current_exception();
        mirtPrint(u"[desktop] 初始化失敗："_s + ErrorReporter::scrub(ErrorReporter::errorText(error)) + u"\n"_s +
                  ErrorReporter::errorTypeName(error));
        try {
            if (guarded) guarded->show();
        } catch (...) {
        }
    }
}

QCoro::Task<void> bringAppToFront() {
    QPointer<DesktopShell> shell = desktopTheShell();
    if (!shell) co_return;
    auto front = shell->bringToFront();
    co_await std::move(front);
}

QCoro::Task<void> releaseDesktopApp() {
    QPointer<DesktopShell> shell = desktopTheShell();
    if (!shell) co_return;
    auto release = shell->releaseResources();
    co_await std::move(release);
}

void terminateDesktopApp() {
    if (auto shell = desktopTheShell()) {
        shell->terminate();
        return;
    }
    QCoreApplication::exit(0);
}
