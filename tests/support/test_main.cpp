#include "support/xvfb_display.h"

#include <QtCore/QDir>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <memory>

int main(int argc, char** argv) {
    // Tests of X11 features ask for a private X server of their own (VELKIN_TEST_XVFB=the
    // screen, e.g. 1440x900x24) and run on Qt's xcb platform there.
    std::unique_ptr<XvfbDisplay> xvfb;
    if (const QByteArray screen = qgetenv("VELKIN_TEST_XVFB"); !screen.isEmpty()) {
        xvfb = std::make_unique<XvfbDisplay>(screen);
        if (xvfb->display().isEmpty()) return 1;
        qputenv("DISPLAY", xvfb->display());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The build hands fixture and program paths relative to the executable's folder (see
    // velkin_test_paths), so a run started from anywhere finds them as CTest's run does.
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
