/*
 * Draws a thin progress bar, themed labels and a clickable settings row, with colours and fonts
 * from AppTheme. The bar's animation stores a phase and asks for a repaint at each step, and
 * painting turns the phase into a moving segment. The row lays out icon and texts from left to
 * right, and a switch or chevron is appended after them. Its text and icon colours are fixed by
 * recolour, which has to run again whenever the danger or enabled state changes, while the hover
 * tint is worked out at each paint.
 */
#include "features/room_info/room_info_widgets.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_switch.h"

#include <QtCore/QEvent>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

RoomInfoBusyBar::RoomInfoBusyBar(QWidget* parent) : QWidget(parent), _run(new QVariantAnimation(this)) {
    setFixedHeight(2);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _run->setStartValue(0.0);
    _run->setEndValue(1.0);
    _run->setDuration(1400);
    // A loop count of -1 repeats until stop is called, which hideEvent does.
    _run->setLoopCount(-1);
    connect(_run, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _phase = v.toReal();
        update();
    });
    // An explicit hide keeps the bar hidden when its parent is shown, until the bar itself is made
    // visible.
    hide();
}

void RoomInfoBusyBar::paintEvent(QPaintEvent*) {
    const auto& c = AppTheme::of(this).colors;
    QPainter p(this);
    QColor track = c.primary;
    track.setAlphaF(0.2f);
    p.fillRect(rect(), track);
    const qreal w = width();
    // The segment is half the bar wide and travels from just outside the left edge to just outside
    // the right one. At a width of 200 it covers -100 to 0 at phase 0, 50 to 150 at phase 0.5 and
    // 200 to 300 at phase 1, so the jump back to the start is not seen.
    const qreal start = (_phase * 1.5 - 0.5) * w;
    p.fillRect(QRectF(start, 0, w * 0.5, height()).intersected(QRectF(rect())), c.primary);
}

void RoomInfoBusyBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The animation runs only between show and hide, so a hidden bar causes no timer work.
    _run->start();
}

void RoomInfoBusyBar::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _run->stop();
}

RoomInfoSectionTitle::RoomInfoSectionTitle(const QString& text, QWidget* parent) : QLabel(text, parent) {
    const auto& theme = AppTheme::of(this);
    setFont(theme.font(AppTextStyle::labelLarge));
    setStyleSheet(u"color: %1;"_s.arg(theme.colors.primary.name()));
    setContentsMargins(16, 20, 16, 6);
}

RoomInfoTag::RoomInfoTag(const QString& text, bool highlighted, QWidget* parent) : QLabel(text, parent) {
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    setFont(theme.font(AppTextStyle::labelSmall));
    setStyleSheet(u"QLabel { background: %1; color: %2; border-radius: 8px; padding: 2px 8px; }"_s.arg(
        (highlighted ? c.primaryContainer : c.surfaceVariant).name(),
        (highlighted ? c.onPrimaryContainer : c.onSurfaceVariant).name()));
}

RoomInfoTile::RoomInfoTile(const QString& icon, const QString& title, const QString& subtitle, QWidget* parent)
    : QAbstractButton(parent), _iconName(icon) {
    const auto& theme = AppTheme::of(this);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(16, 10, 12, 10);
    _row->setSpacing(16);
    _icon = new QLabel(this);
    _icon->setFixedSize(24, 24);
    _row->addWidget(_icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    _title = new QLabel(title, this);
    _title->setFont(theme.font(AppTextStyle::bodyLarge));
    texts->addWidget(_title);
    _subtitle = new QLabel(subtitle, this);
    _subtitle->setFont(theme.font(AppTextStyle::bodySmall));
    _subtitle->setWordWrap(true);
    // A hidden label takes no space in the layout, so a row without a subtitle is only as high as
    // its title needs.
    _subtitle->setVisible(!subtitle.isEmpty());
    texts->addWidget(_subtitle);
    _row->addLayout(texts, 1);
    // The labels let mouse events through to the button beneath; otherwise a press on the text or
    // icon might not click the row.
    for (auto* label : {_icon, _title, _subtitle}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    recolour();
}

// Call this once per row: every call adds another connection from the row's click, and each of
// them clicks whichever switch was added last.
MirtSwitch* RoomInfoTile::addSwitch(const QString& key, bool on) {
    _switch = new MirtSwitch(key, this);
    _switch->setChecked(on);
    _switch->setAccessibleName(accessibleName());
    _row->addWidget(_switch, 0, Qt::AlignVCenter);
    connect(this, &QAbstractButton::clicked, _switch, [this] { _switch->click(); });
    return _switch;
}

void RoomInfoTile::addChevron() {
    auto* chevron = new QLabel(this);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    chevron->setPixmap(MirtIcons::pixmap(u"chevron_right"_s, 20, AppTheme::of(this).colors.onSurfaceVariant,
                                         devicePixelRatioF()));
    _row->addWidget(chevron, 0, Qt::AlignVCenter);
}

void RoomInfoTile::setDanger(bool danger) {
    _danger = danger;
    recolour();
}

void RoomInfoTile::recolour() {
    const auto& c = AppTheme::of(this).colors;
    // Dimmed while an action runs.
    const auto dim = [this](QColor colour) {
        // Reads the enabled state at the time of the call, so the colours are right only if
        // recolour runs after each change of it.
        if (!isEnabled()) colour.setAlphaF(0.45f);
        return colour;
    };
    const QColor main = dim(_danger ? c.error : c.onSurface);
    const QColor icon = dim(_danger ? c.error : c.onSurfaceVariant);
    // HexArgb keeps the alpha set by dim; the default name format would drop it and the row would
    // not look dimmed.
    _title->setStyleSheet(u"color: %1;"_s.arg(main.name(QColor::HexArgb)));
    _subtitle->setStyleSheet(u"color: %1;"_s.arg(dim(c.onSurfaceVariant).name(QColor::HexArgb)));
    _icon->setPixmap(MirtIcons::pixmap(_iconName, 24, icon, devicePixelRatioF()));
}

QSize RoomInfoTile::sizeHint() const { return layout()->sizeHint(); }

// Paints only the hover tint, as the child labels draw themselves. A disabled row gets no tint.
void RoomInfoTile::paintEvent(QPaintEvent*) {
    if (!underMouse() || !isEnabled()) return;
    QPainter p(this);
    QColor hover = AppTheme::of(this).colors.onSurface;
    hover.setAlphaF(0.05f);
    p.fillRect(rect(), hover);
}

void RoomInfoTile::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    // Qt sends this event also when a parent is enabled or disabled, so the row follows the state
    // of the page around it.
    if (event->type() == QEvent::EnabledChange) {
        recolour();
    }
}

void RoomInfoTile::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // The tint depends on underMouse, so entering and leaving must each ask for a repaint.
    update();
}

void RoomInfoTile::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    update();
}
