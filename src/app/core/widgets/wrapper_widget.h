#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

// A view around one child that fills it; the base of the layers the root view puts around
// every page. Without a child it takes no space.
class MirtWrapperWidget : public QWidget {
    Q_OBJECT
public:
    explicit MirtWrapperWidget(QWidget* parent = nullptr);

    // Replaces the child (the old one is deleted); null leaves the wrapper empty.
    void setChild(QWidget* child);
    QWidget* child() const { return _child; }

private:
    QPointer<QWidget> _child;
};
