/*
 * Builds a column of spinner, text and retry button once, then shows or hides each part through
 * setState. Nothing here follows the list by itself: the owner passes the whole state on every
 * call, and a click on the button only runs the callback given at construction.
 */
#include "core/widgets/lists/mirt_list_state.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_spinner.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

MirtListState::MirtListState(const QString& keyPrefix, std::function<void()> retry, QWidget* parent)
    : QWidget(parent) {
    setObjectName(keyPrefix + u"State"_s);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(24, 24, 24, 24);
    _layout->setSpacing(12);
    _layout->addStretch();
    _spinner = new MirtSpinner(32, 3, this);
    _spinner->setObjectName(keyPrefix + u"Loading"_s);
    _layout->addWidget(_spinner, 0, Qt::AlignHCenter);
    _text = new QLabel(this);
    _text->setObjectName(keyPrefix + u"StateText"_s);
    _text->setAlignment(Qt::AlignCenter);
    _text->setWordWrap(true);
    _text->setFont(AppTheme::of(this).font(AppTextStyle::bodyLarge));
    _layout->addWidget(_text);
    _retry = new QPushButton(u"重試"_s, this);
    _retry->setObjectName(keyPrefix + u"Retry"_s);
    mirtStyleButton(_retry, MirtButtonStyle::tonal);
    connect(_retry, &QPushButton::clicked, this, std::move(retry));
    _layout->addWidget(_retry, 0, Qt::AlignHCenter);
    _layout->addStretch(2);
}

void MirtListState::setState(bool spinning, const QString& text, bool retry) {
    _spinner->setVisible(spinning);
    _text->setVisible(!text.isEmpty());
    _text->setText(text);
    const auto& c = AppTheme::of(this).colors;
    _text->setStyleSheet(u"color: %1;"_s.arg((retry ? c.error : c.onSurfaceVariant).name()));
    _retry->setVisible(retry);
}

void MirtListState::addBelow(QWidget* widget, Qt::Alignment alignment) {
    widget->setParent(this);
    // The last layout item is the closing stretch, so inserting before it keeps added widgets
    // under the retry button in call order. With the five items built above the index is 4, for
    // the next widget 5.
    _layout->insertWidget(_layout->count() - 1, widget, 0, alignment);
}
