// The bare baseline of the chat list's process-level cold start: a Qt widgets program that shows
// a plain 400×720 window and exits at its first paint, as the measured process exits at its
// list's, printing "phase <name> <ms since its start>".

#include "first_paint_exit.h"
#include "process_start_clock.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace {

class FirstPaintWindow final : public QWidget {
public:
    bool painted = false;

protected:
    void paintEvent(QPaintEvent*) override { painted = true; }
};

}  // namespace

int main(int argc, char** argv) {
    printPhase("main");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    FirstPaintWindow window;
    showAndExitAtFirstPaint(window);
}
