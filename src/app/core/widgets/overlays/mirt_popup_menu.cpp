/*
 * Builds a menu from a list of entries, shows it as a popup window and hands its answer to a
 * waiting coroutine. show makes the menu; popupAt places it, shows it and waits on the future of
 * _result. A click on an item, Return, Escape and the window being hidden all end in that one
 * completer, where the first answer counts: pick and dismiss complete it before they close the
 * window, and hideEvent answers nothing only if there is no answer yet. The menu deletes itself
 * once hidden, so a caller has only the value to deal with.
 */
#include "core/widgets/overlays/mirt_popup_menu.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_accessible.h"
#include "core/widgets/mirt_elevation.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_translucency.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
constexpr int kShadow = 8;  // room around the panel for its shadow
constexpr int kMenuRadius = 8;
}  // namespace

MirtMenuEntry MirtMenuEntry::item(QString key, QString text, QVariant value, QString icon,
                                  bool enabled, bool destructive) {
    MirtMenuEntry e;
    e.key = std::move(key);
    e.text = std::move(text);
    e.value = std::move(value);
    e.icon = std::move(icon);
    e.enabled = enabled;
    e.destructive = destructive;
    return e;
}

MirtMenuEntry MirtMenuEntry::divider() {
    MirtMenuEntry e;
    e.kind = Kind::divider;
    return e;
}

MirtMenuEntry MirtMenuEntry::custom(QString key, std::function<QWidget*(MirtPopupMenu&)> make) {
    MirtMenuEntry e;
    e.kind = Kind::custom;
    e.key = std::move(key);
    e.makeWidget = std::move(make);
    return e;
}

// Entries are laid out in the order given. The margins leave _shadow on each side and 8 more above
// and below, so the first entry starts 16 down with a shadow and 9 down without.
MirtPopupMenu::MirtPopupMenu(QWidget* parent, std::vector<MirtMenuEntry> entries, const QString& key)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      _translucent(mirtWindowsCanBeTranslucent()),
      _shadow(_translucent ? kShadow : 1) {  // else room for the border line
    setObjectName(key);
    setAccessibleName(u"選單"_s);
    mirtSetAccessibleRole(this, QAccessible::PopupMenu);
    setAttribute(Qt::WA_TranslucentBackground, _translucent);
    setAttribute(Qt::WA_DeleteOnClose);
    const auto& theme = AppTheme::of(parent);
    setPalette(theme.palette());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(_shadow, _shadow + 8, _shadow, _shadow + 8);
    layout->setSpacing(0);
    for (const auto& entry : entries) {
        switch (entry.kind) {
        case MirtMenuEntry::Kind::divider: {
            auto* line = new QFrame;
            line->setObjectName(u"menuDivider"_s);
            line->setFixedHeight(1);
            line->setStyleSheet(u"background: %1; border: none;"_s.arg(theme.colors.outlineVariant.name()));
            layout->addSpacing(8);
            layout->addWidget(line);
            layout->addSpacing(8);
            break;
        }
        case MirtMenuEntry::Kind::custom: {
            // The factory runs during construction, before the menu is placed or shown. A missing
            // factory or a null widget adds nothing, and the widget stays out of _items, so
            // moveFocus does not step to it.
            QWidget* w = entry.makeWidget ? entry.makeWidget(*this) : nullptr;
            if (!w) break;
            if (!entry.key.isEmpty()) w->setObjectName(entry.key);
            layout->addWidget(w);
            break;
        }
        case MirtMenuEntry::Kind::item: layout->addWidget(entryButton(entry)); break;
        }
    }
    // The limits are meant for the panel, so the shadow's room is added on both sides: 216 to 336
    // with a shadow of 8, 202 to 322 with 1.
    setMinimumWidth(200 + 2 * _shadow);
    setMaximumWidth(320 + 2 * _shadow);
}

// A menu destroyed without having been hidden still answers nothing, so the coroutine in popupAt
// is not left waiting.
MirtPopupMenu::~MirtPopupMenu() { _result.complete(std::nullopt); }

QPushButton* MirtPopupMenu::entryButton(const MirtMenuEntry& entry) {
    const auto& c = AppTheme::of(this).colors;
    auto* button = new QPushButton(entry.text);
    button->setObjectName(entry.key);
    button->setAccessibleName(entry.text);
    mirtSetAccessibleRole(button, QAccessible::MenuItem);
    button->setEnabled(entry.enabled);
    button->setFont(AppTheme::of(this).font(AppTextStyle::labelLarge));
    const QColor text = entry.destructive ? c.error : c.onSurface;
    if (!entry.icon.isEmpty()) {
        button->setIcon(MirtIcons::icon(entry.icon, entry.destructive ? c.error : c.onSurfaceVariant));
        button->setIconSize(QSize(20, 20));
    }
    // Both tints are made by alpha, which only the HexArgb form carries into the style sheet;
    // plain name() would drop it and give a solid color.
    QColor hover = c.onSurface;
    hover.setAlphaF(0.08f);
    QColor disabled = c.onSurface;
    disabled.setAlphaF(0.38f);
    button->setStyleSheet(u"QPushButton { text-align: left; border: none; border-radius: 0;"
                          " padding: 0 12px; min-height: 48px; background: transparent; color: %1; }"
                          "QPushButton:hover, QPushButton:focus { background: %2; }"
                          "QPushButton:disabled { color: %3; }"_s
                              .arg(text.name(), hover.name(QColor::HexArgb),
                                   disabled.name(QColor::HexArgb)));
    button->setCursor(Qt::PointingHandCursor);
    // Copied because entry refers to the constructor's list, which is gone by the time of the
    // click.
    const QVariant value = entry.value;
    connect(button, &QPushButton::clicked, this, [this, value] { pick(value); });
    // Disabled entries are left out, so the first focus and the arrow steps land only on entries
    // that can be picked.
    if (entry.enabled) _items.push_back(button);
    return button;
}

QCoro::Task<std::optional<QVariant>> MirtPopupMenu::show(QWidget* parent, QPoint globalPos,
                                                        std::vector<MirtMenuEntry> entries,
                                                        QString key) {
    auto* menu = new MirtPopupMenu(parent, std::move(entries), key);
    return menu->popupAt(globalPos);
}

QCoro::Task<std::optional<QVariant>> MirtPopupMenu::popupAt(QPoint globalPos) {
    // Taken before the menu shows, and kept in the coroutine's own frame, so the wait does not
    // depend on the menu still existing.
    auto waiting = _result.future();
    adjustSize();
    // The panel's corner, not the shadow's, sits at the point; flipped left or up near the
    // screen's edges.
    QPoint topLeft = globalPos - QPoint(_shadow, _shadow);
    if (const QScreen* screen = QGuiApplication::screenAt(globalPos)) {
        const QRect area = screen->availableGeometry();
        // With an area ending at 1919, a width of 216 and a shadow of 8, a point at x 1900 would
        // reach 2108; the flip gives 1692, which puts the panel's right edge at 1900 again.
        if (topLeft.x() + width() > area.right()) topLeft.rx() = globalPos.x() - width() + _shadow;
        if (topLeft.y() + height() > area.bottom()) topLeft.ry() = globalPos.y() - height() + _shadow;
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires; a menu larger than the screen is held at the left or top edge.
        topLeft.rx() = std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - width()));
        topLeft.ry() = std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() - height()));
    }
    move(topLeft);
    QFrame::show();
    if (!_items.empty()) _items.front()->setFocus(Qt::PopupFocusReason);
    co_return co_await std::move(waiting);
}

void MirtPopupMenu::pick(const QVariant& value) {
    if (_result.isCompleted()) return;
    // Must come before close(): closing hides the window, and hideEvent would otherwise answer
    // nothing in place of the value.
    _result.complete(value);
    close();
}

void MirtPopupMenu::dismiss() {
    if (_result.isCompleted()) return;
    _result.complete(std::nullopt);
    close();
}

void MirtPopupMenu::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    // A click outside closes a popup without asking; the menu answers nothing then.
    if (!_result.isCompleted()) _result.complete(std::nullopt);
    // Deferred, since hiding may happen inside the click of one of the menu's own buttons, which
    // has to return first.
    deleteLater();
}

void MirtPopupMenu::moveFocus(int step) {
    if (_items.empty()) return;
    auto it = std::find(_items.begin(), _items.end(), focusWidget());
    // With no item focused, Down starts at -1 and lands on 0, while Up starts at 0 and wraps to
    // the last. With three items, Up from 0 gives (-1 + 3) % 3 = 2 and Down from 2 gives 3 % 3 =
    // 0.
    int index = it == _items.end() ? (step > 0 ? -1 : 0) : static_cast<int>(it - _items.begin());
    const int count = static_cast<int>(_items.size());
    index = ((index + step) % count + count) % count;
    _items[static_cast<size_t>(index)]->setFocus(Qt::TabFocusReason);
}

void MirtPopupMenu::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape: dismiss(); return;
    case Qt::Key_Down: moveFocus(1); return;
    case Qt::Key_Up: moveFocus(-1); return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Goes through click(), so an item answers by the same path as with the mouse. Focus on
        // anything but an enabled push button makes the key do nothing.
        if (auto* b = qobject_cast<QPushButton*>(focusWidget()); b && b->isEnabled()) b->click();
        return;
    default: QFrame::keyPressEvent(event);
    }
}

void MirtPopupMenu::paintEvent(QPaintEvent*) {
    const auto& c = AppTheme::of(this).colors;
    QPainter p(this);
    if (!_translucent) {
        p.fillRect(rect(), c.surfaceContainer);
        p.setPen(c.outlineVariant);
        // A one-pixel outline reaches one pixel past the given size, so the rectangle is made
        // smaller to keep the right and bottom lines inside the widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The same inset as _shadow in this branch; it has to match the layout's margins, or entries
    // would lie over the shadow.
    const QRectF panel = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
    mirtPaintCardShadow(p, panel, kMenuRadius, c.shadow, kShadow, 0.035f, 2);
    p.setBrush(c.surfaceContainer);
    p.setPen(QPen(c.outlineVariant, 0.5));
    p.drawRoundedRect(panel, kMenuRadius, kMenuRadius);
}
