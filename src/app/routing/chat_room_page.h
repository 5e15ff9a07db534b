#pragma once

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class ConversationPane;

// One room's page in the chat branch: the conversation, standing alone (own back control, no
// side panels) when the window is narrow.
class ChatRoomPage : public QWidget {
    Q_OBJECT
public:
    ChatRoomPage(qint64 roomId, std::optional<QString> msg, std::optional<QString> t,
                 std::function<void()> onBack, QWidget* parent = nullptr);

    void setJump(std::optional<QString> msg, std::optional<QString> t);
    ConversationPane* conversation() const { return _pane; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void render();

    qint64 _roomId;
    std::optional<QString> _msg;
    std::optional<QString> _t;
    std::function<void()> _onBack;
    ConversationPane* _pane = nullptr;
};
