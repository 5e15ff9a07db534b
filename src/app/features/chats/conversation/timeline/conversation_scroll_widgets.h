#pragma once

#include <QtWidgets/QWidget>

#include <functional>

class QToolButton;

// The extended "有新訊息" button over the message list (key "newMessagesButton").
QToolButton* mirtNewMessagesButton(QWidget* parent);

// The chip at the top of the list while a jump pages back: a small spinner, "正在往前找原訊息…"
// and "取消" (keys "jumpProgress", "jumpCancel").
class ConversationJumpChip final : public QWidget {
    Q_OBJECT
public:
    ConversationJumpChip(std::function<void()> onCancel, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
