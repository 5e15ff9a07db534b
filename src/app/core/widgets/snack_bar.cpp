#include "core/widgets/snack_bar.h"

#include <QtCore/QTimer>
#include <QtWidgets/QLabel>

using namespace Qt::StringLiterals;

namespace {
constexpr char kSnackBarProperty[] = "mirtSnackBar";
}

void mirtShowSnackBar(QWidget* host, const QString& text, bool error, int durationMs,
                      const QString& key) {
    if (!host) return;
    for (auto* old : host->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!old->property(kSnackBarProperty).toBool()) continue;
        old->hide();
        old->setParent(nullptr);  // out of lookups by key at once
        old->deleteLater();
    }
    auto* bar = new QLabel(text, host);
    bar->setProperty(kSnackBarProperty, true);
    bar->setObjectName(key.isEmpty() ? u"snackBar"_s : key);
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
