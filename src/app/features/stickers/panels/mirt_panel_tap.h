#pragma once

#include <QtWidgets/QWidget>

#include <functional>

// A plain area that runs its action on a left click released inside it, with a rounded
// secondary-container ground while selected. The panels' tabs and grid cells.
class MirtPanelTap : public QWidget {
    Q_OBJECT
public:
    MirtPanelTap(std::function<void()> onTap, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> _onTap;
    bool _selected = false;
};

// A tap area that keeps one child centred in it; the child takes no mouse events.
class MirtPanelCenterTap final : public MirtPanelTap {
    Q_OBJECT
public:
    MirtPanelCenterTap(QWidget* child, std::function<void()> onTap, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* _child;
};
