/*
 * Switches the chat branch between two layouts as the window crosses the wide limit, moving the
 * same child widget between them so its pages survive. A null _pane means the narrow layout, and
 * render acts only when that disagrees with the width, so repeated resize events cost little. The
 * selected room is kept in _selected even while there is no list, and the next list starts with
 * it.
 */
#include "routing/chats_layout.h"

#include "core/widgets/resizable_side_pane.h"
#include "core/widgets/wide_layout.h"
#include "features/chats/list/chat_list_pane.h"
#include "routing/chat_list_navigation.h"

#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

ChatsLayout::ChatsLayout(ProviderContainer& container, QWidget* child, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _child(child), _layout(new QVBoxLayout(this)) {
    setObjectName(u"ChatsLayout"_s);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->addWidget(_child);
    render();
}

void ChatsLayout::setSelectedRoomId(std::optional<qint64> roomId) {
    _selected = roomId;
    if (_list) _list->setSelectedRoomId(roomId);
}

void ChatsLayout::resizeEvent(QResizeEvent*) { render(); }
void ChatsLayout::showEvent(QShowEvent*) { render(); }

void ChatsLayout::render() {
    const bool wide = mirtIsWideWindow(this);
    auto* container = _container.get();
    if (!container) return;
    if (wide && !_pane) {
        _list = new ChatListPane(*container, _selected, mirtChatListNavigation(*container));
        _pane = new ResizableSidePane(*container,
                                      {.storageKey = u"chat_list_pane_width"_s,
                                       .defaultWidth = 340,
                                       .minWidth = 240,
                                       .maxWidth = 560,
                                       .minContentWidth = 360,
                                       .step = 20},
                                      _list, _child, this);
        _layout->addWidget(_pane);
        _child->show();
    } else if (!wide && _pane) {
        // The child must come back before the delete, since a widget destroys its children with
        // it. _list goes with the pane, so its pointer is cleared too.
        _pane->takeChild(this);
        _layout->addWidget(_child);
        _child->show();
        delete _pane;
        _pane = nullptr;
        _list = nullptr;
    }
}
