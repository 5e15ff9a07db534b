#include "core/widgets/snack_bar.h"

#include <QtCore/QTimer>
#include <QtWidgets/QLabel>

using namespace Qt::StringLiterals;

void mirtShowSnackBar(QWidget* host, const QString& text, bool error, int durationMs) {
    if (!host) return;
    if (auto* old = host->findChild<QLabel*>(u"snackBar"_s, Qt::FindDirectChildrenOnly)) {
        old->hide();
        old->deleteLater();
    }
    auto* bar = new QLabel(text, host);
    bar->setObjectName(u"snackBar"_s);
    bar->setWordWrap(true);
    bar->setMargin(12);
    bar->setStyleSheet(error ? u"background:#B3261E;color:white;border-radius:4px;"_s
                             : u"background:#323232;color:white;border-radius:4px;"_s);
    const int width = std::min(host->width() - 32, 560);
    bar->setFixedWidth(std::max(width, 200));
    bar->adjustSize();
    bar->move((host->width() - bar->width()) / 2, host->height() - bar->height() - 16);
    bar->raise();
    bar->show();
    QTimer::singleShot(durationMs, bar, [bar] { bar->deleteLater(); });
}
