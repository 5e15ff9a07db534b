/*
 * Builds the rows, headings and dividers of a settings list. A tile is a button whose children are
 * laid out in one horizontal row; most of them let the mouse through, so the button itself gets
 * hover and clicks. The setters change one part each and, where colour or icon is concerned, go
 * through recolour(), which derives the colours from the danger, enabled and busy flags. Enabling
 * or disabling the tile reaches recolour() through changeEvent().
 */
#include "features/settings/widgets/settings_tile.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/mirt_switch.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// A one-line label that cuts its text with an ellipsis instead of growing.
class SettingsElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;
    // A width of 0 keeps the text from widening the row; the label then gets whatever width the
    // layout has to give, and only its height follows the font.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        const QRect r = contentsRect();
        // Elided at paint time, so the cut follows each resize while text() keeps the whole
        // string.
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
    }
};

}  // namespace

SettingsSectionHeader::SettingsSectionHeader(const QString& text, QWidget* parent) : QLabel(text, parent) {
    const auto& theme = AppTheme::of(this);
    setFont(theme.font(AppTextStyle::labelLarge));
    setStyleSheet(u"color: %1;"_s.arg(theme.colors.primary.name()));
    setContentsMargins(16, 16, 16, 4);
}

SettingsDivider::SettingsDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(9);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SettingsDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // With the fixed height of 9 the line sits at y = 4, leaving 4 pixels free above and below it.
    p.fillRect(QRect(0, height() / 2, width(), 1), AppTheme::of(this).colors.outlineVariant);
}

SettingsTile::SettingsTile(const QString& key, const QString& icon, const QString& title, const QString& subtitle,
                           QWidget* parent)
    : QAbstractButton(parent), _iconName(icon) {
    setObjectName(key);
    const auto& theme = AppTheme::of(this);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(16, 10, 16, 10);
    _row->setSpacing(16);
    _icon = new QLabel(this);
    _icon->setFixedSize(24, 24);
    _icon->setVisible(!icon.isEmpty());
    _row->addWidget(_icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    _texts = texts;
    texts->setSpacing(2);
    _title = new QLabel(title, this);
    _title->setObjectName(key + u"Title"_s);
    _title->setFont(theme.font(AppTextStyle::bodyLarge));
    texts->addWidget(_title);
    _subtitle = new QLabel(subtitle, this);
    _subtitle->setObjectName(key + u"Subtitle"_s);
    _subtitle->setFont(theme.font(AppTextStyle::bodyMedium));
    _subtitle->setWordWrap(true);
    _subtitle->setVisible(!subtitle.isEmpty());
    texts->addWidget(_subtitle);
    // The stretch of 1 gives the texts the spare width, which pushes the spinner and later
    // trailing controls to the end.
    _row->addLayout(texts, 1);
    _spinner = new MirtSpinner(18, 2, this);
    _spinner->hide();
    _row->addWidget(_spinner, 0, Qt::AlignVCenter);
    for (QWidget* w : {static_cast<QWidget*>(_icon), static_cast<QWidget*>(_title),
                       static_cast<QWidget*>(_subtitle), static_cast<QWidget*>(_spinner)}) {
        // Otherwise a child could take the press meant for the button.
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    recolour();
}

void SettingsTile::setLeading(QWidget* widget) {
    // Deleted later rather than at once, so this may be called from one of the old widget's own
    // signals.
    if (_leading) _leading->deleteLater();
    _leading = widget;
    _icon->setVisible(!widget && !_iconName.isEmpty());
    if (!widget) return;
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The icon label keeps index 0 even when hidden, so index 1 is right behind it and before the
    // texts.
    _row->insertWidget(1, widget, 0, Qt::AlignVCenter);
}

void SettingsTile::setIcon(const QString& icon) {
    _iconName = icon;
    recolour();
}

void SettingsTile::setTitle(const QString& title) {
    _title->setText(title);
    // The button's own text is never set, so assistive tools depend on this name following the
    // title.
    setAccessibleName(title);
}

void SettingsTile::setSubtitle(const QString& subtitle) {
    _subtitle->setText(subtitle);
    _subtitle->setVisible(!subtitle.isEmpty());
}

// Swaps the wrapping label for an eliding one with the same text, font, object name and
// visibility. Pointers taken earlier from subtitleLabel() must not be kept past this call, as the
// old label is deleted.
void SettingsTile::setSubtitleOneLine() {
    auto* label = new SettingsElidedLabel(_subtitle->text(), this);
    label->setFont(_subtitle->font());
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // isHidden() reads the label's own flag; isVisible() would also be false just because the tile
    // is not shown yet.
    label->setVisible(!_subtitle->isHidden());
    label->setObjectName(_subtitle->objectName());
    // replaceWidget() hands back the old layout item, which the caller owns; the old label itself
    // is deleted separately.
    delete _texts->replaceWidget(_subtitle, label);
    _subtitle->deleteLater();
    _subtitle = label;
    recolour();
}

void SettingsTile::setDanger(bool danger) {
    _danger = danger;
    recolour();
}

// _busy has to be set before setEnabled(), because that call can run recolour() through
// changeEvent(), and recolour() skips the dimming only when it already sees the row as busy.
void SettingsTile::setBusy(bool busy) {
    _busy = busy;
    _spinner->setVisible(busy);
    if (_chevron) _chevron->setVisible(!busy);
    setEnabled(!busy);
}

MirtSwitch* SettingsTile::addSwitch(const QString& key, bool on) {
    _switch = new MirtSwitch(key, this);
    _switch->setChecked(on);
    _switch->setAccessibleName(accessibleName());
    _row->addWidget(_switch, 0, Qt::AlignVCenter);
    // A click beside the switch is passed on to it, so its own signals fire as if it had been
    // clicked directly. With the switch as context, the connection ends when the switch is
    // destroyed.
    connect(this, &QAbstractButton::clicked, _switch, [this] { _switch->click(); });
    return _switch;
}

void SettingsTile::addChevron() {
    _chevron = new QLabel(this);
    _chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    _chevron->setFixedSize(20, 20);
    _row->addWidget(_chevron, 0, Qt::AlignVCenter);
    recolour();
}

void SettingsTile::addTrailing(QWidget* widget) { _row->addWidget(widget, 0, Qt::AlignVCenter); }

void SettingsTile::recolour() {
    const auto& c = AppTheme::of(this).colors;
    const auto dim = [this](QColor colour) {
        // Disabled rows fade to 45% opacity; a busy row is disabled too but keeps its full
        // colours.
        if (!isEnabled() && !_busy) colour.setAlphaF(0.45f);
        return colour;
    };
    const QColor main = dim(_danger ? c.error : c.onSurface);
    const QColor icon = dim(_danger ? c.error : c.onSurfaceVariant);
    // HexArgb keeps the alpha in the name; the default format would drop it and the dimming with
    // it.
    _title->setStyleSheet(u"color: %1;"_s.arg(main.name(QColor::HexArgb)));
    _subtitle->setStyleSheet(u"color: %1;"_s.arg(dim(c.onSurfaceVariant).name(QColor::HexArgb)));
    if (!_iconName.isEmpty()) _icon->setPixmap(MirtIcons::pixmap(_iconName, 24, icon, devicePixelRatioF()));
    if (_chevron) {
        _chevron->setPixmap(MirtIcons::pixmap(u"chevron_right"_s, 20, dim(c.onSurfaceVariant), devicePixelRatioF()));
    }
}

// At least 56 high: a tallest item of 24 plus margins of 10 and 10 needs only 44 and is raised to
// 56, while a wrapped subtitle can make the row taller.
QSize SettingsTile::sizeHint() const { return layout()->sizeHint().expandedTo({0, 56}); }
QSize SettingsTile::minimumSizeHint() const { return layout()->minimumSize().expandedTo({0, 56}); }

void SettingsTile::paintEvent(QPaintEvent*) {
    // Only the hover tint is painted here; the children draw themselves on top of it.
    if (!underMouse() || !isEnabled()) return;
    QPainter p(this);
    QColor hover = AppTheme::of(this).colors.onSurface;
    hover.setAlphaF(0.05f);
    p.fillRect(rect(), hover);
}

void SettingsTile::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    // Also arrives when a parent is enabled or disabled, so the dimming follows that as well.
    if (event->type() == QEvent::EnabledChange) recolour();
}

void SettingsTile::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // The tint depends on underMouse(), so entering and leaving each ask for a repaint.
    update();
}

void SettingsTile::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    update();
}
