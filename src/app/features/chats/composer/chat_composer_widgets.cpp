/*
 * Supplies the small widgets the composer's menus and bars are built from: a clickable menu row, a
 * one-line label that shortens its text, a scrolling list of rows and the icon buttons. A list is
 * filled with rows, then fitted to their height, and emptied before it is filled again. Colours
 * come from the theme or the caller, and the row and the label paint themselves from stored state,
 * so a change of that state asks for a repaint.
 */
#include "features/chats/composer/chat_composer_widgets.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"

#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

using namespace Qt::StringLiterals;

ComposerMenuRow::ComposerMenuRow(const AppThemeData& theme, const QString& key, QWidget* leading,
                                 const QString& title, const QString& subtitle, QWidget* parent)
    : QAbstractButton(parent), _theme(theme) {
    setObjectName(key);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    // The labels below show the title, and paintEvent never draws this text; it gives the button a
    // text of its own, which Qt also uses as its accessible name.
    setText(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(12);
    if (leading) {
        // The row takes ownership of the leading widget, which may be null.
        leading->setParent(this);
        // Mouse events pass through the children to the row, so a click on the icon or a label
        // still presses the button.
        leading->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(leading, 0, Qt::AlignVCenter);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setFont(theme.font(AppTextStyle::bodyMedium));
    titleLabel->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurface.name()));
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(titleLabel);
    if (!subtitle.isEmpty()) {
        auto* sub = new QLabel(subtitle, this);
        sub->setFont(theme.font(AppTextStyle::bodySmall));
        sub->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurfaceVariant.name()));
        sub->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(sub);
    }
    row->addLayout(texts, 1);
}

void ComposerMenuRow::paintEvent(QPaintEvent*) {
    // An idle row paints no background, which lets the menu's surface show. Pressed wins over
    // hovered when both hold.
    if (!_hovered && !isDown()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& c = _theme.colors;
    p.setPen(Qt::NoPen);
    p.setBrush(isDown() ? c.surfaceContainerHighest : c.surfaceContainerHigh);
    // The highlight is inset by 4 at the sides and 1 above and below: a 200 by 40 row gets a 192
    // by 38 shape.
    p.drawRoundedRect(QRectF(rect()).adjusted(4, 1, -4, -1), 8, 8);
}

void ComposerMenuRow::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ComposerMenuRow::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

ComposerElidedLabel::ComposerElidedLabel(QWidget* parent) : QWidget(parent) {
    // Ignoring the width hint keeps a long text from widening the layout. Since the height depends
    // on the font alone, setText needs only a repaint, not a new layout.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ComposerElidedLabel::setText(const QString& text) {
    _text = text;
    setToolTip(text);
    update();
}

void ComposerElidedLabel::setColor(const QColor& color) {
    _color = color;
    update();
}

QSize ComposerElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(_text), fontMetrics().height()};
}

QSize ComposerElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void ComposerElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(_color);
    // Line breaks become spaces before the text is shortened, so "a\nb" is drawn as "a b" on one
    // line. The tooltip keeps the original breaks.
    const QString line = QString(_text).replace(u'\n', u' ');
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(line, Qt::ElideRight, width()));
}

ComposerMenuList::ComposerMenuList(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    _rows = new QVBoxLayout(content);
    _rows->setContentsMargins(0, 4, 0, 4);
    _rows->setSpacing(0);
    setWidget(content);
    viewport()->setAutoFillBackground(false);
    content->setObjectName(u"menuRows"_s);
    // The menu's own surface shows through.
    setStyleSheet(u"QScrollArea { background: transparent; border: none; } #menuRows { background: transparent; }"_s);
}

void ComposerMenuList::clearRows() {
    while (QLayoutItem* item = _rows->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            // Out of the tree at once (so keys are gone), deleted once the click returns.
            row->hide();
            row->setParent(nullptr);
            row->deleteLater();
        }
        // takeAt hands over the layout item, and deleting it does not delete the widget it held,
        // which is why the row is released separately above.
        delete item;
    }
}

// Call this after the rows are added, since the height is fixed from what they need now. Three
// rows of 40 plus the margins of 4 above and below ask for 128; anything beyond kMaxHeight is
// reached by scrolling.
void ComposerMenuList::fit() {
    widget()->adjustSize();
    const int content = _rows->sizeHint().height();
    setFixedHeight(std::min(content, kMaxHeight));
}

QToolButton* composerButton(const QString& key, const QString& icon, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(key);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);  // the field keeps the caret
    button->setFixedSize(kComposerButtonSide, kComposerButtonSide);
    button->setIconSize(QSize(22, 22));
    button->setToolTip(tooltip);
    // Only the icon's name is stored here; the button has no picture until setComposerButtonIcon
    // is called.
    button->setProperty("mirtIcon", icon);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Sets the name and the picture together so they stay in step. The colour is applied at the time
// of the call, so a new theme needs another one.
void setComposerButtonIcon(QToolButton* button, const QString& icon, const QColor& color) {
    button->setProperty("mirtIcon", icon);
    button->setIcon(MirtIcons::icon(icon, color));
}
