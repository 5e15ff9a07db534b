#pragma once

#include <QtCore/QString>

class QWidget;

// A notice along the bottom of host for 4 s; a new one replaces the one still shown. Its key
// (objectName) is "snackBar" unless given.
void mirtShowSnackBar(QWidget* host, const QString& text, bool error = false,
                      int durationMs = 4000, const QString& key = {});
