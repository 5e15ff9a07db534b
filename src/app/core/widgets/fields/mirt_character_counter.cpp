/*
 * Shows how many characters a limited field holds against its limit, and builds the column that
 * stacks the field above that count. mirtLimitedField() attaches the limit that fits the field's
 * class, then creates a label listening to it. A changed count, palette or style leads to
 * render(), which takes text and colour afresh from the limit and the theme. The label holds the
 * limit weakly and stops updating once it has gone.
 */
#include "core/widgets/fields/mirt_character_counter.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/fields/mirt_character_limit.h"

#include <QtCore/QEvent>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

MirtCharacterCounter::MirtCharacterCounter(MirtCharacterLimit* limit, QWidget* parent)
    : QLabel(parent), _limit(limit) {
    setAlignment(Qt::AlignRight | Qt::AlignTop);
    setFont(AppTheme::of(this).font(AppTextStyle::bodySmall));
    connect(limit, &MirtCharacterLimit::countChanged, this, [this] { render(); });
    render();
}

QString MirtCharacterCounter::counterText(int count, int limit) { return u"%1/%2"_s.arg(count).arg(limit); }

void MirtCharacterCounter::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) render();
    QLabel::changeEvent(event);
}

void MirtCharacterCounter::render() {
    if (!_limit) return;
    const auto& colors = AppTheme::of(this).colors;
    // Reaching the limit is still fine: 10/10 keeps the normal colour, 11/10 takes the error
    // colour.
    const bool over = _limit->count() > _limit->limit();
    setText(counterText(_limit->count(), _limit->limit()));
    // A sheet sends the change events that bring us here again: set it only when it differs.
    const QString sheet = u"color: %1;"_s.arg((over ? colors.error : colors.onSurfaceVariant).name());
    if (styleSheet() != sheet) setStyleSheet(sheet);
}

QWidget* mirtLimitedField(QWidget* field, int limit, bool counter) {
    MirtCharacterLimit* attached = nullptr;
    if (auto* line = qobject_cast<QLineEdit*>(field)) attached = MirtCharacterLimit::attach(line, limit);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) attached = MirtCharacterLimit::attach(plain, limit);
    else if (auto* rich = qobject_cast<QTextEdit*>(field)) attached = MirtCharacterLimit::attach(rich, limit);
    Q_ASSERT(attached);
    // The column has no parent, so the caller must place or own it. Adding the field to the layout
    // makes it the column's child.
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(field);
    if (counter && attached) {
        auto* label = new MirtCharacterCounter(attached, column);
        label->setObjectName(field->objectName() + u"Counter"_s);
        label->setContentsMargins(0, 0, 4, 0);
        layout->addWidget(label);
    }
    return column;
}
