#pragma once

#include <QtWidgets/QWidget>

class ChatListPane;
class QLabel;

// The page of "/chats": in a wide window an empty conversation area (the room list stands
// beside it), in a narrow one the room list. Stands in until the chat list subsystem builds it.
class ChatsHome : public QWidget {
    Q_OBJECT
public:
    explicit ChatsHome(QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void render();

    ChatListPane* _list = nullptr;
    QLabel* _empty = nullptr;
};
