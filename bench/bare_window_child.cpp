// The bare baseline of the chat list's process-level cold start: a Qt widgets program that shows
// a plain 400×720 window and exits at its first paint, as the measured process exits at its
// list's, printing "phase <name> <ms since its start>".
// With --text the window sets one line of Chinese text in the system's default face; with --stay
// it keeps running after that paint (the memory baseline: its resident set is read from outside).

#include "first_paint_exit.h"
#include "process_start_clock.h"

#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace {

class FirstPaintWindow final : public QWidget {
public:
    bool painted = false;
    bool text = false;

protected:
    void paintEvent(QPaintEvent*) override {
        if (text) {
            QPainter p(this);
            p.drawText(QPoint(16, 40), QStringLiteral("登入帳號以繼續使用"));
        }
        painted = true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    printPhase("main");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    FirstPaintWindow window;
    const QStringList args = QCoreApplication::arguments();
    window.text = args.contains(QStringLiteral("--text"));
    if (!args.contains(QStringLiteral("--stay"))) showAndExitAtFirstPaint(window);
    window.resize(400, 720);
    window.show();
    while (!window.painted) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    printPhase("first paint");
    std::fflush(stdout);
    return app.exec();
}
