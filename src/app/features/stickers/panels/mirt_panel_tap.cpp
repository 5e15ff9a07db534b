/*
 * Provides the clickable areas used as tabs and grid cells. The base class handles the click and
 * the selected ground; the derived one adds a child that it centres on each resize and that leaves
 * the mouse to it.
 */
#include "features/stickers/panels/mirt_panel_tap.h"

#include "core/config/theme/app_theme.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

MirtPanelTap::MirtPanelTap(std::function<void()> onTap, QWidget* parent) : QWidget(parent), _onTap(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
}

void MirtPanelTap::setSelected(bool selected) {
    if (_selected == selected) return;
    _selected = selected;
    update();
}

void MirtPanelTap::paintEvent(QPaintEvent*) {
    if (!_selected) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::of(this).colors.secondaryContainer);
    p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 10, 10);
}

// Qt sends the release to the widget that was pressed, even when the pointer has left it, so the
// position check lets the user cancel by dragging away. The action comes last because it may make
// the panel replace this very widget.
void MirtPanelTap::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) _onTap();
}

MirtPanelCenterTap::MirtPanelCenterTap(QWidget* child, std::function<void()> onTap, QWidget* parent)
    : MirtPanelTap(std::move(onTap), parent), _child(child) {
    // The child must not be null, and it becomes owned by this area.
    child->setParent(this);
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MirtPanelCenterTap::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout sizes the child, so it has to bring its own size. A 36 by 36 cover in a 48 by 44
    // tab lands at (6, 4).
    const QSize s = _child->size();
    _child->move((width() - s.width()) / 2, (height() - s.height()) / 2);
}
