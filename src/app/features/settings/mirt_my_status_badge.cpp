/*
 * Draws the user's own presence as a pill-shaped button and lets them change it. render() turns
 * the watched session, presence map and connection state into the dot, label and tooltip. A click
 * runs openMenu(), which waits for a choice, perhaps asks the text dialog, and ends in save().
 * _menuOpen and _saving keep these flows from overlapping, and after each wait the coroutines
 * check that the badge still exists before using it.
 */
#include "features/settings/mirt_my_status_badge.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/overlays/mirt_popup_menu.h"
#include "features/auth/providers/auth_provider.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_presence_map.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/avatar/mirt_presence.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/settings/status/mirt_status.h"
#include "features/settings/status/mirt_status_dialog.h"
#include "foundation/async/spawn.h"
#include "foundation/records/enum_table.h"
#include "foundation/state/provider_container.h"
#include "foundation/state/watch_scope.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace {

// Shares the menu's value space with the states' wire texts, so it must differ from all of them;
// openMenu() tests for it before reading the value as a state.
const QString kEditTextValue = u"_editText"_s;
constexpr int kBadgeDot = 10;

// The presence dot, a fixed-size circle whose new colour shows at the next repaint.
class BadgeDot final : public QWidget {
public:
    BadgeDot() { setFixedSize(kBadgeDot, kBadgeDot); }
    void setColor(const QColor& color) {
        _color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(_color);
        p.drawEllipse(QRectF(0, 0, kBadgeDot, kBadgeDot));
    }

private:
    QColor _color;
};

// Sized in device pixels but drawn in logical ones: at a ratio of 2 the pixmap is 40 by 40 pixels,
// while the painter still sees 20 by 20. The offset of 5 centres the dot, since (20 - 10) / 2 = 5.
QPixmap badgeMenuDot(const QColor& color, qreal dpr) {
    QPixmap pixmap(QSize(20, 20) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(5, 5, kBadgeDot, kBadgeDot));
    return pixmap;
}

}  // namespace

MirtMyStatusBadge::MirtMyStatusBadge(ProviderContainer& container, QWidget* parent)
    : QAbstractButton(parent), _container(container.handle()) {
    setObjectName(u"myStatusBadge"_s);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    const auto& theme = AppTheme::of(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 6, 0);
    row->setSpacing(6);
    _dot = new BadgeDot;
    row->addWidget(_dot, 0, Qt::AlignVCenter);
    _spinner = new MirtSpinner(kBadgeDot, 1.5, this);
    _spinner->hide();
    row->addWidget(_spinner, 0, Qt::AlignVCenter);
    _label = new QLabel;
    _label->setObjectName(u"myStatusLabel"_s);
    _label->setFont(theme.font(AppTextStyle::labelMedium));
    _label->setTextFormat(Qt::PlainText);
    row->addWidget(_label, 0, Qt::AlignVCenter);
    _arrow = new QLabel;
    _arrow->setFixedSize(18, 18);
    row->addWidget(_arrow, 0, Qt::AlignVCenter);
    // Mouse events pass through the children, so a click on the dot or label reaches the button
    // itself.
    for (QWidget* w : {_dot, static_cast<QWidget*>(_spinner), static_cast<QWidget*>(_label),
                       static_cast<QWidget*>(_arrow)}) {
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // A second click while the menu is open or a save runs is dropped, not queued.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_saving || _menuOpen) return;
        mirtSpawn(openMenu(this), u"status badge"_s);
    });
    // The scope must exist before render() runs, and render() writes to the widgets created above.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

MirtMyStatusBadge::~MirtMyStatusBadge() = default;

// Caps the width at 180 and keeps the height at 32 or more: contents of 210 by 24 give 180 by 32.
// The minimum hint returns the same size, so layouts do not squeeze the pill below it.
QSize MirtMyStatusBadge::sizeHint() const {
    const QSize inner = layout()->sizeHint();
    return {qMin(inner.width(), 180), qMax(32, inner.height())};
}

void MirtMyStatusBadge::render() {
    const auto session = _scope->watch(authProvider).valueOrNull();
    const auto statuses = _scope->watch(mirtPresenceMapProvider);
    const auto conn = _scope->watch(mirtConnStateProvider).valueOrNull();
    // Each result is fed back in with the next connection state, so the previous value must be
    // kept. This runs before the signed-out return, so the value keeps up while the badge is
    // hidden. Unset counts as connected below.
    _disconnected = mirtNextDisconnected(_disconnected, conn);
    const auto status = mirtMyStatus(session, statuses);
    setVisible(bool(status));
    // Clearing _shown makes shownPresence() report nothing while the badge is hidden.
    if (!status) {
        _shown.reset();
        return;
    }
    const MirtPresence presence = mirtMyBadgePresence(status->state, _disconnected.value_or(false));
    _shown = presence;
    const auto& c = AppTheme::of(this).colors;
    // A presence without a colour of its own falls back to the outline colour.
    static_cast<BadgeDot*>(_dot)->setColor(mirtPresenceColor(this, presence).value_or(c.outline));
    const QString label = mirtPresenceLabel(presence);
    _label->setText(label);
    _label->setStyleSheet(u"color: %1;"_s.arg(c.onSurface.name()));
    _arrow->setPixmap(MirtIcons::pixmap(u"keyboard_arrow_down"_s, 18, c.onSurfaceVariant, devicePixelRatioF()));
    QString tip = u"目前狀態："_s + label;
    if (!status->text.isEmpty()) tip += u"・"_s + status->text;
    setToolTip(tip + u"，點此變更"_s);
    // The accessible name takes the state and status text but leaves out the closing hint to
    // click, which only the tooltip carries.
    setAccessibleName(tip);
    // The label's width feeds sizeHint(), so the parent layout has to be told to ask again.
    updateGeometry();
}

// Exactly one of dot and spinner is visible after each call. Disabling the button blocks clicks
// during the save and also turns off the hover fill in paintEvent().
void MirtMyStatusBadge::setSaving(bool saving) {
    _saving = saving;
    _dot->setVisible(!saving);
    _spinner->setVisible(saving);
    setEnabled(!saving);
}

void MirtMyStatusBadge::paintEvent(QPaintEvent*) {
    const auto& c = AppTheme::of(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel border on whole pixels: at height 32 the box runs from
    // 0.5 to 31.5. A radius of half its height, 15.5, makes the ends round.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = c.onSurface;
    fill.setAlphaF(underMouse() && isEnabled() ? 0.06f : 0.0f);
    p.setBrush(fill);
    p.setPen(QPen(hasFocus() ? c.primary : c.outlineVariant, 1));
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
}

QCoro::Task<void> MirtMyStatusBadge::openMenu(QPointer<MirtMyStatusBadge> self) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    // Read once, not watched: the tick, the edit entry's wording and the dialog's initial text all
    // come from this one reading, even if the presence changes while the menu is open.
    const auto status = mirtMyStatus(container->read(authProvider).valueOrNull(), container->read(mirtPresenceMapProvider));
    if (!status) co_return;
    std::vector<MirtMenuEntry> entries;
    for (size_t i = 0; i < kMirtUserStateOrder.size(); ++i) {
        const MirtUserState s = kMirtUserStateOrder[i];
        // Sets a divider between the third and fourth states.
        if (i == 3) entries.push_back(MirtMenuEntry::divider());
        // The wire text serves twice: in the object name, by which the loop below finds the button
        // again, and as the value turned back into a state after the pick.
        entries.push_back(MirtMenuEntry::item(u"myStatusOption_"_s + mirtWireText(s), mirtUserStateLabel(s),
                                              QVariant(mirtWireText(s))));
    }
    entries.push_back(MirtMenuEntry::divider());
    entries.push_back(MirtMenuEntry::item(u"myStatusEditText"_s,
                                          status->text.isEmpty() ? u"設定狀態文字"_s : u"修改狀態文字"_s,
                                          QVariant(kEditTextValue), u"edit"_s));
    auto* menu = new MirtPopupMenu(self, std::move(entries), u"myStatusMenu"_s);
    const auto& c = AppTheme::of(self).colors;
    const qreal dpr = self->devicePixelRatioF();
    for (const MirtUserState s : kMirtUserStateOrder) {
        auto* item = menu->findChild<QPushButton*>(u"myStatusOption_"_s + mirtWireText(s));
        if (!item) continue;
        item->setIcon(QIcon(badgeMenuDot(mirtUserStateColor(s), dpr)));
        item->setIconSize(QSize(20, 20));
        if (s != status->state) continue;
        item->setAccessibleDescription(u"已選取"_s);
        // The stretch pushes the tick to the right edge, 12 pixels in. Like the badge's own
        // children, it lets clicks through to the entry.
        auto* mark = new QHBoxLayout(item);
        mark->setContentsMargins(0, 0, 12, 0);
        mark->addStretch(1);
        auto* check = new QLabel;
        check->setObjectName(u"myStatusCurrent"_s);
        check->setAttribute(Qt::WA_TransparentForMouseEvents);
        check->setPixmap(MirtIcons::pixmap(u"check"_s, 18, c.primary, dpr));
        mark->addWidget(check);
    }
    // Set before the wait so clicks in the meantime are ignored, and cleared right after it,
    // before any early return except the one for a destroyed badge.
    self->_menuOpen = true;
    auto picking = menu->popupAt(self->mapToGlobal(QPoint(0, self->height() + 4)));
    const auto picked = co_await std::move(picking);
    if (!self) co_return;
    self->_menuOpen = false;
    // No value means the menu closed without a choice.
    if (!picked || self->_saving) co_return;
    const QString value = picked->toString();
    if (value == kEditTextValue) {
        auto asking = showMirtStatusDialog(self, status->state, status->text);
        const auto edited = co_await std::move(asking);
        // The dialog is a second wait, so a cancelled edit, a destroyed badge and a save begun
        // meanwhile are all checked again.
        if (!edited || !self || self->_saving) co_return;
        auto saving = save(self, edited->first, edited->second);
        co_await std::move(saving);
        co_return;
    }
    const auto state = mirtEnumFromWire<MirtUserState>(value);
    if (!state) co_return;
    auto saving = save(self, *state, std::nullopt);
    co_await std::move(saving);
}

QCoro::Task<void> MirtMyStatusBadge::save(QPointer<MirtMyStatusBadge> self, MirtUserState state,
                                          std::optional<QString> text) {
    // Nothing suspends between this check and setSaving(true), so two calls on the GUI thread
    // cannot both get through.
    if (!self || self->_saving) co_return;
    self->setSaving(true);
    std::exception_ptr failure;
    try {
        auto saving = saveMirtStatus(self->_container, MirtSetStatusBody{state, std::move(text)});
        co_await std::move(saving);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    // The badge may be gone by now, and then the failure is dropped silently. Otherwise success
    // and a caught failure both end by enabling the button again.
    if (!self) co_return;
    if (failure) showMirtError(self, u"更新狀態"_s, failure);
    self->setSaving(false);
}
