#include "features/qr_login/views/qr_view_parts.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>

void qrClearLayout(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the tree at once (lookups by key see only the new state), deleted later
            // (it may be the button whose click got us here).
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

QLabel* qrCentredText(const QString& text, const QString& key) {
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    if (!key.isEmpty()) label->setObjectName(key);
    return label;
}

QWidget* qrSpinner() {
    auto* bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(96);
    return bar;
}

QLabel* qrSymbol(QStyle::StandardPixmap which, const QWidget* context, int size) {
    auto* label = new QLabel;
    label->setPixmap(context->style()->standardIcon(which).pixmap(size, size));
    label->setAlignment(Qt::AlignCenter);
    return label;
}
