#pragma once

#include <QtWidgets/QStyle>

class QLabel;
class QVBoxLayout;
class QWidget;

// Widgets the two QR pages share.

// Empties a layout the page renders into again.
void qrClearLayout(QVBoxLayout* layout);
// A centred, wrapping text; key becomes its objectName.
QLabel* qrCentredText(const QString& text, const QString& key = {});
// An indeterminate progress bar in place of a spinner.
QWidget* qrSpinner();
// One of the style's standard symbols, size by size pixels, centred.
QLabel* qrSymbol(QStyle::StandardPixmap which, const QWidget* context, int size = 120);
