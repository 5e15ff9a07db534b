#pragma once

#include <QtGui/QAccessible>

class QWidget;

// Gives a kit widget the role that assistive tools should announce (a menu entry built from a
// push button is a menu item, a snack bar an alert).
void mirtSetAccessibleRole(QWidget* widget, QAccessible::Role role);
