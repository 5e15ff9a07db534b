#include "core/widgets/sections/mirt_expandable_section.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"

#include <QtCore/QEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

MirtExpandableSection::MirtExpandableSection(const QString& title, const QString& key, QWidget* body,
                                             bool expanded, QWidget* parent)
    : QWidget(parent), _body(body), _expanded(expanded) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* row = new QPushButton(this);
    row->setObjectName(key);
    row->setAccessibleName(title);
    row->setCheckable(false);
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    row->setMinimumHeight(48);
    _row = row;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(16, 0, 12, 0);
    auto* label = new QLabel(title, row);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setFont(AppTheme::of(this).font(AppTextStyle::titleSmall));
    _title = label;
    _chevron = new QLabel(row);
    _chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    rowLayout->addWidget(label, 1);
    rowLayout->addWidget(_chevron);
    layout->addWidget(row);

    if (_body) {
        _body->setParent(this);
        layout->addWidget(_body);
        _body->setVisible(_expanded);
    }
    connect(row, &QPushButton::clicked, this, [this] { setExpanded(!_expanded); });
    renderChevron();
}

void MirtExpandableSection::setExpanded(bool expanded) {
    if (expanded == _expanded) return;
    _expanded = expanded;
    if (_body) _body->setVisible(_expanded);
    renderChevron();
    Q_EMIT expandedChanged(_expanded);
}

void MirtExpandableSection::changeEvent(QEvent* event) {
    // A theme switch repaints the chevron in the new colours.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) renderChevron();
    QWidget::changeEvent(event);
}

void MirtExpandableSection::renderChevron() {
    if (!_title || !_chevron) return;  // a change event before the row is built
    const auto& colors = AppTheme::of(this).colors;
    // The kit's button colours reach a child label through the style sheet, not the palette.
    _title->setStyleSheet(u"color: %1; background: transparent;"_s.arg(colors.onSurface.name()));
    _chevron->setPixmap(MirtIcons::pixmap(_expanded ? u"expand_less"_s : u"expand_more"_s, 24,
                                          colors.onSurfaceVariant, devicePixelRatioF()));
    _row->setAccessibleDescription(_expanded ? u"已展開"_s : u"已收合"_s);
}
