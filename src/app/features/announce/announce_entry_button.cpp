/*
 * Draws a title bar button with a count badge in its top right corner and opens the announcements
 * page on a click. render() copies the watched pending count into _pending, and the tooltip, the
 * badge and the click target are derived from that one number, so they agree with each other.
 */
#include "features/announce/announce_entry_button.h"

#include "core/config/theme/app_theme.h"
#include "core/providers/mirt_page_navigator.h"
#include "core/widgets/mirt_icons.h"
#include "features/announce/state/announce_providers.h"
#include "foundation/state/watch_scope.h"

#include <QtGui/QPainter>

#include <algorithm>

using namespace Qt::StringLiterals;

QString mirtAnnounceBadgeText(int pending) {
    // Negative counts are treated like zero, and the empty text makes paintEvent() skip the badge.
    if (pending <= 0) return {};
    return pending >= 100 ? u"99+"_s : QString::number(pending);
}

AnnounceEntryButton::AnnounceEntryButton(ProviderContainer& container, QWidget* parent)
    : QToolButton(parent), _container(container.handle()) {
    setObjectName(u"announceEntryButton"_s);
    setIcon(MirtIcons::icon(u"campaign"_s));
    setIconSize(QSize(22, 22));
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(40, 40);
    connect(this, &QToolButton::clicked, this, [this] {
        auto* c = _container.get();
        if (!c) return;
        const auto nav = c->read(mirtPageNavigatorProvider);
        if (nav && nav->push) nav->push(_pending > 0 ? u"/announcements?tab=review"_s : u"/announcements"_s);
    });
    // The scope has to exist before the first render(), which returns early without it and would
    // leave the count unwatched.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

AnnounceEntryButton::~AnnounceEntryButton() = default;

QString AnnounceEntryButton::badgeText() const { return mirtAnnounceBadgeText(_pending); }

void AnnounceEntryButton::render() {
    if (!_scope || !_container.get()) return;
    _pending = _scope->watch(mirtAnnouncePendingCountProvider);
    const QString tip = _pending > 0 ? u"公告（"_s + QString::number(_pending) + u" 則待審核）"_s : u"公告"_s;
    setToolTip(tip);
    setAccessibleName(tip);
    update();
}

void AnnounceEntryButton::paintEvent(QPaintEvent* event) {
    QToolButton::paintEvent(event);
    const QString text = badgeText();
    if (text.isEmpty()) return;
    const auto& theme = AppTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f = theme.font(AppTextStyle::labelSmall);
    f.setBold(true);
    p.setFont(f);
    const int h = 16;
    // The badge is at least as wide as it is high, so a single digit sits in a circle. Text 20
    // pixels wide gives max(16, 28) = 28, and the badge then starts at x = 40 - 28 - 1 = 11.
    const int w = std::max(h, p.fontMetrics().horizontalAdvance(text) + 8);
    const QRectF badge(width() - w - 1, 2, w, h);
    p.setPen(QPen(theme.colors.surface, 1.5));
    p.setBrush(theme.colors.error);
    p.drawRoundedRect(badge, h / 2.0, h / 2.0);
    p.setPen(theme.colors.onError);
    p.drawText(badge, Qt::AlignCenter, text);
}
