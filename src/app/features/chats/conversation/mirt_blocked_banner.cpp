/*
 * Builds the strip's widgets once and leaves what changes to render(), which sets the button's
 * state and the theme colours. The constructor and setPeer() call render() directly, and the watch
 * scope gets it as its callback for changes in the pending requests. The peer fields are the
 * shared state: render() reads the id, and the click handler reads both.
 */
#include "features/chats/conversation/mirt_blocked_banner.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "features/chat/providers/mirt_blocks.h"
#include "foundation/state/watch_scope.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

MirtBlockedBanner::MirtBlockedBanner(ProviderContainer& container,
                                     std::function<void(QString, qint64)> onUnblock, QWidget* parent)
    : QWidget(parent), _onUnblock(std::move(onUnblock)) {
    setObjectName(u"blockedBanner"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 8, 6);
    row->setSpacing(8);
    auto* icon = new QLabel;
    icon->setObjectName(u"blockedBannerIcon"_s);
    row->addWidget(icon);
    auto* text = new QLabel(u"你已封鎖此人"_s);
    text->setObjectName(u"blockedBannerText"_s);
    row->addWidget(text, 1);
    _button = new QPushButton(u"解除封鎖"_s);
    _button->setObjectName(u"blockedBannerUnblock"_s);
    mirtStyleButton(_button, MirtButtonStyle::text);
    // Name and id are read at click time, so the handler gets the peer set last. An id of 0 means
    // no peer has been set, and the click does nothing.
    connect(_button, &QPushButton::clicked, this, [this] {
        if (_onUnblock && _peerId) _onUnblock(_peerName, _peerId);
    });
    row->addWidget(_button);
    // The scope has to exist before the first render(), which watches through it; _button must be
    // set by then too.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

// Defined here, where WatchScope is a complete type, because the unique_ptr in the header sees
// only a forward declaration.
MirtBlockedBanner::~MirtBlockedBanner() = default;

void MirtBlockedBanner::setPeer(qint64 peerId, QString peerName) {
    _peerId = peerId;
    _peerName = std::move(peerName);
    render();
}

void MirtBlockedBanner::render() {
    const qint64 peer = _peerId;
    // Reduces the set of pending ids to one bool for this peer. The id is captured by value, so
    // the selector does not depend on the member changing later.
    const bool pending =
        _scope->watch(mirtBlockPendingProvider, [peer](const QSet<qint64>& ids) { return ids.contains(peer); });
    _button->setEnabled(!pending);
    // Colours are taken from the theme on each render, not once in the constructor.
    if (auto* text = findChild<QLabel*>(u"blockedBannerText"_s)) {
        QPalette pal = text->palette();
        pal.setColor(QPalette::WindowText, AppTheme::of(this).colors.onErrorContainer);
        text->setPalette(pal);
    }
    if (auto* icon = findChild<QLabel*>(u"blockedBannerIcon"_s)) {
        icon->setPixmap(MirtIcons::pixmap(u"block"_s, 18, AppTheme::of(this).colors.error, devicePixelRatioF()));
    }
}

void MirtBlockedBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const auto& c = AppTheme::of(this).colors;
    // Falls back to a neutral surface colour when the theme defines no error container.
    p.fillRect(rect(), c.errorContainer.isValid() ? c.errorContainer : c.surfaceContainerHigh);
}
