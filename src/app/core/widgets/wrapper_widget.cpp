#include "core/widgets/wrapper_widget.h"

#include <QtWidgets/QVBoxLayout>

MirtWrapperWidget::MirtWrapperWidget(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void MirtWrapperWidget::setChild(QWidget* child) {
    if (child == _child) return;
    if (_child) delete _child.data();
    _child = child;
    if (child) layout()->addWidget(child);
}
