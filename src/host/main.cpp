#include "app_entry.h"
#include "core/desktop/host_hooks.h"
#include "foundation/async/run_blocking.h"
#include "foundation/async/spawn.h"
#include "foundation/channel/method_channel.h"
#include "host_services.h"
#include "host_window.h"
#include "quit_on_signal.h"
#include "single_instance.h"

#include <QtWidgets/QApplication>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Hands exceptions that escape an event handler to the app's platform-error handler; what it
// does not handle keeps Qt's default treatment.
class VelkinApplication final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            if (mirtHandlePlatformError(std::current_exception())) return false;
            throw;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    VelkinApplication app(argc, argv);
    QApplication::setApplicationName(u"Velkin"_s);
    QApplication::setOrganizationName(u"Velkin"_s);
    QGuiApplication::setDesktopFileName(u"velkin"_s);
    // The window's close request goes to the app, which may keep running in the tray.
    QApplication::setQuitOnLastWindowClosed(false);

    // A second start brings the running program forward and ends here.
    SingleInstance instance(SingleInstance::defaultSocketPath());
    if (instance.claim() == SingleInstance::Claim::handedOver) return 0;

    MethodChannelRegistry channels;
    HostServices services(channels, {app.arguments(), {}, {}});
    MirtHostHooks hooks;
    HostMainWindow window(hooks);
    services.setMainWindow(&window);
    instance.setOnActivate([&window] { window.activate(); });

    // A log-out or Ctrl+C ends the program through the app's exit sequence, never through the
    // window's close request, which may only hide the window.
    QuitOnSignal quitOnSignal([&hooks, &window](int signal) {
        std::fprintf(stderr, "velkin: shutting down on signal %d%s\n", signal,
                     hooks.exitRequested ? "" : " before the app took over");
        mirtHostExit(hooks, &window);
    });

    HostContext host;
    host.window = &window;
    host.channels = &channels;
    host.hooks = &hooks;
    host.launchedAsLoginItem = services.launchedAtLogin();
    mirtAppMain(host);
    const int status = QApplication::exec();
    mirtDrainBlockingWork();
    return status;
}
