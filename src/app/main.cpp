#include "app_entry.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>

using namespace Qt::StringLiterals;

void mirtAppMain(HostContext& host) {
    auto* placeholder = new QLabel(u"Velkin"_s);
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setObjectName(u"appRoot"_s);
    host.window->setCentralWidget(placeholder);
    host.window->show();
}
