#pragma once

#include "foundation/state/container_handle.h"
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class ConversationPane;
class ProviderContainer;

// One room's page in the chat branch: the conversation, standing alone (own back control, no
// side panels) when the window is narrow.
class ChatRoomPage : public QWidget {
    Q_OBJECT
public:
    // onBack leaves the room; onPush opens a location on top of it, onGo in its place.
    ChatRoomPage(ProviderContainer& container, qint64 roomId, std::optional<QString> msg,
                 std::optional<QString> t, std::function<void()> onBack,
                 std::function<void(QString)> onPush, std::function<void(QString)> onGo = {},
                 QWidget* parent = nullptr);

    void setJump(std::optional<QString> msg, std::optional<QString> t);
    ConversationPane* conversation() const { return _pane; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void render();

    ProviderContainerHandle _container;  // null once the container has gone
    qint64 _roomId;
    std::optional<QString> _msg;
    std::optional<QString> _t;
    std::function<void()> _onBack;
    std::function<void(QString)> _onPush;
    std::function<void(QString)> _onGo;
    ConversationPane* _pane = nullptr;
};
