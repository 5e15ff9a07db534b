#include "features/chat/views/conn_status_bar.h"

using namespace Qt::StringLiterals;

// A stand-in: no strip until the connection states are drawn.
ConnStatusBar::ConnStatusBar(ProviderContainer&, QWidget* parent) : QWidget(parent) {
    setObjectName(u"connStatusBar"_s);
    setFixedHeight(0);
}

ConnStatusBar::~ConnStatusBar() = default;
