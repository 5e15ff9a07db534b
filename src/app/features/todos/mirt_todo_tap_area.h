#pragma once

#include <QtGui/QMouseEvent>
#include <QtWidgets/QWidget>

#include <functional>

// A plain area that runs its action on a left click released inside it (rows and headers of
// the to-do lists, which hold labels rather than buttons).
class MirtTodoTapArea final : public QWidget {
public:
    explicit MirtTodoTapArea(std::function<void()> onTap, QWidget* parent = nullptr)
        : QWidget(parent), _onTap(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_StyledBackground);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QWidget::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) _onTap();
    }

private:
    std::function<void()> _onTap;
};
