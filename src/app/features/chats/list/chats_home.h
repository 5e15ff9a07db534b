#pragma once

#include "features/chats/list/chat_list_pane.h"

#include <QtWidgets/QWidget>

class ProviderContainer;

// The empty conversation area of a wide window: an invitation to pick a room on the left.
class MirtEmptyConversation : public QWidget {
    Q_OBJECT
public:
    explicit MirtEmptyConversation(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The page of "/chats": in a wide window the empty conversation area (the room list stands
// beside it), in a narrow one the room list.
class ChatsHome : public QWidget {
    Q_OBJECT
public:
    ChatsHome(ProviderContainer& container, ChatListNavigation navigation, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void render();

    ChatListPane* _list = nullptr;
    MirtEmptyConversation* _empty = nullptr;
};
