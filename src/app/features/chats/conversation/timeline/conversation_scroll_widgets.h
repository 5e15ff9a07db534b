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

// A still ring in place of a spinner (keys set by the caller): the list waits on the clock, not on
// a timer of its own.
class ConversationSpinner final : public QWidget {
public:
    ConversationSpinner(int size, int stroke, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int _size;
    int _stroke;
};
