/*
 * Shows either the room list or an empty label, never both: render chooses by the width class of
 * the window and runs at construction, on resize and on show.
 */
#include "features/chats/chats_home.h"

#include "core/widgets/wide_layout.h"
#include "features/chats/chat_list_pane.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

ChatsHome::ChatsHome(QWidget* parent) : QWidget(parent) {
    setObjectName(u"ChatsHome"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _list = new ChatListPane(std::nullopt, this);
    _empty = new QLabel(this);
    _empty->setObjectName(u"chatsHomeEmpty"_s);
    layout->addWidget(_list);
    layout->addWidget(_empty);
    render();
}

void ChatsHome::resizeEvent(QResizeEvent*) { render(); }
// Asked again here, as the window around the page can change while it is hidden.
void ChatsHome::showEvent(QShowEvent*) { render(); }

void ChatsHome::render() {
    const bool wide = mirtIsWideWindow(this);
    _list->setVisible(!wide);
    _empty->setVisible(wide);
}
