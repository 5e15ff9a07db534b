// The measured process of the chat list's process-level cold start: a fresh process builds the
// container (a stored token, its account answered by the back end at the given address, every
// other request left open, no socket) and, once signed in, as the router then builds the chat
// list, shows the chat list pane at 400×720 in the app's fonts; its repository opens the cache in
// the given folder. It exits at the painted room list's first paint with rows, printing where
// the time went ("phase <name> <ms since its start>").
// Teardown is not part of a cold start, so the process ends there without it.
//   velkin_chat_list_cold_start_child http://127.0.0.1:PORT CACHE_DIR

#include "chat_list_cold_start.h"
#include "core/config/theme/app_theme.h"
#include "core/widgets/lists/keyed_list_view.h"
#include "features/chats/list/chat_list_pane.h"
#include "process_start_clock.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

int main(int argc, char** argv) {
    printPhase("main");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BASE_URL CACHE_DIR\n", argv[0]);
        return 2;
    }
    // As the app's root view does before any view is built: the text of every view below is set
    // in the app's fonts, not first in the platform's default and then again.
    AppTheme::installFonts();
    printPhase("application");
    const QUrl base(QString::fromLocal8Bit(argv[1]));
    const QString dir = QString::fromLocal8Bit(argv[2]);

    auto container = std::make_unique<ProviderContainer>(coldstart::overrides(base, dir));
    container->notifier(authProvider);
    // As the app's router does: the splash while the session loads, the chat list once signed in.
    while (container->read(authProvider).isLoading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    printPhase("signed in");
    auto page = std::make_unique<QWidget>();
    page->resize(coldstart::kWidth, coldstart::kHeight);
    auto* pane = new ChatListPane(*container, std::nullopt, ChatListNavigation{}, MirtClock::system(), page.get());
    pane->resize(page->size());
    auto* list = pane->findChild<MirtKeyedListView*>(u"chatList"_s);
    if (!list) {
        std::fprintf(stderr, "no chatList\n");
        return 1;
    }
    coldstart::PaintWatch watch(list, coldstart::kRooms);
    list->viewport()->installEventFilter(&watch);
    page->show();
    printPhase("pane shown");
    bool rowsIn = false;
    while (!watch.painted) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!rowsIn && list->model()->rowCount() >= coldstart::kRooms) {
            rowsIn = true;
            printPhase("rows in model");
        }
    }
    printPhase("rows painted");
    std::fflush(stdout);
    std::_Exit(0);
}
