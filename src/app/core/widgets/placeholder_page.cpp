/*
 * Centres the page's name between two stretches, with a second line below it that stays hidden
 * until setDetail() gets text.
 */
#include "core/widgets/placeholder_page.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

MirtPlaceholderPage::MirtPlaceholderPage(const QString& pageName, QWidget* parent)
    : QWidget(parent) {
    setObjectName(pageName);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    auto* title = new QLabel(pageName, this);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    _detail = new QLabel(this);
    _detail->setAlignment(Qt::AlignCenter);
    _detail->hide();
    layout->addWidget(_detail);
    layout->addStretch();
}

void MirtPlaceholderPage::setDetail(const QString& detail) {
    _detail->setText(detail);
    // An empty text hides the line again, so it takes no room under the name.
    _detail->setVisible(!detail.isEmpty());
}
