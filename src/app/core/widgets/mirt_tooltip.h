#pragma once

#include <QtCore/QString>

class QWidget;

// A tooltip shown on hover and, on desktops and touch screens alike, on a click; disabled
// controls show it too (Qt drops their mouse events before the widget sees them, not before an
// event filter). The text is also the control's accessible description.
void mirtSetTooltip(QWidget* widget, const QString& text);
