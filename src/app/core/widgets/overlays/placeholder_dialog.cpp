/*
 * Fills a MirtDialog with one wrapped line of detail and a cancel button that ends it with
 * MirtDialogResult::no.
 */
#include "core/widgets/overlays/placeholder_dialog.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

MirtPlaceholderDialog::MirtPlaceholderDialog(QWidget* parent, const QString& key, const QString& title,
                                             const QString& detail)
    : MirtDialog(parent, key, title) {
    auto* line = new QLabel(detail, this);
    // Child names derive from key: "open" gives "openDetail" and "openCancel".
    line->setObjectName(key + u"Detail"_s);
    line->setWordWrap(true);
    body()->addWidget(line);
    auto* cancel = addButton(key + u"Cancel"_s, u"取消"_s, false, false);
    connect(cancel, &QPushButton::clicked, this, [this] { finish(MirtDialogResult::no); });
}
