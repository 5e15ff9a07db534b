#include "app_entry.h"
#include "foundation/channel/method_channel.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

using namespace Qt::StringLiterals;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Velkin"_s);
    QApplication::setOrganizationName(u"Velkin"_s);

    MethodChannelRegistry channels;
    QMainWindow window;
    window.setObjectName(u"mainWindow"_s);
    window.setWindowTitle(u"Velkin"_s);
    window.resize(1100, 720);

    HostContext host;
    host.window = &window;
    host.channels = &channels;
    host.launchedAsLoginItem = app.arguments().contains(u"--minimized"_s);
    mirtAppMain(host);
    return QApplication::exec();
}
