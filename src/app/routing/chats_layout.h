#pragma once

#include "foundation/state/container_handle.h"
#include <QtWidgets/QWidget>

#include <optional>

class ChatListPane;
class ProviderContainer;
class QVBoxLayout;
class ResizableSidePane;

// The chat branch's frame: in a wide window the room list in a resizable side pane beside the
// branch's pages, in a narrow one the pages alone.
class ChatsLayout : public QWidget {
    Q_OBJECT
public:
    ChatsLayout(ProviderContainer& container, QWidget* child, QWidget* parent = nullptr);

    void setSelectedRoomId(std::optional<qint64> roomId);
    // The side pane while the window is wide; null otherwise.
    ResizableSidePane* sidePane() const { return _pane; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void render();

    ProviderContainerHandle _container;  // null once the container has gone
    QWidget* _child;
    QVBoxLayout* _layout;
    ResizableSidePane* _pane = nullptr;
    ChatListPane* _list = nullptr;
    std::optional<qint64> _selected;
};
