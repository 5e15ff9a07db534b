#include "app_entry.h"
#include "foundation/async/run_blocking.h"
#include "foundation/async/spawn.h"
#include "foundation/channel/method_channel.h"
#include "quit_on_signal.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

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

    MethodChannelRegistry channels;
    QMainWindow window;
    window.setObjectName(u"mainWindow"_s);
    window.setWindowTitle(u"Velkin"_s);
    window.resize(1100, 720);

    // A log-out or Ctrl+C leaves the way closing the window does: the loop returns and the
    // window, with the app inside it, is torn down in order, so pending writes are finished.
    QuitOnSignal quitOnSignal([&window](int signal) {
        std::fprintf(stderr, "velkin: shutting down on signal %d\n", signal);
        window.close();
        QApplication::quit();  // also when closing only hides the window
    });

    HostContext host;
    host.window = &window;
    host.channels = &channels;
    host.launchedAsLoginItem = app.arguments().contains(u"--minimized"_s);
    mirtAppMain(host);
    const int status = QApplication::exec();
    mirtDrainBlockingWork();
    return status;
}
