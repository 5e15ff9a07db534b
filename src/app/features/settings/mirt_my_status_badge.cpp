#include "features/settings/mirt_my_status_badge.h"

#include "core/config/theme/app_theme.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_presence_map.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "foundation/state/watch_scope.h"

#include <QtGui/QPainter>

using namespace Qt::StringLiterals;

MirtMyStatusBadge::MirtMyStatusBadge(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _scope(std::make_unique<WatchScope>(this, container, [this] { update(); })) {
    setObjectName(u"myStatusBadge"_s);
    setFixedSize(sizeHint());
}

MirtMyStatusBadge::~MirtMyStatusBadge() = default;

void MirtMyStatusBadge::paintEvent(QPaintEvent*) {
    const auto repository = _scope->watch(mirtChatRepositoryProvider);
    const auto statuses = _scope->watch(mirtPresenceMapProvider);
    if (!repository) return;
    const auto it = statuses.constFind(repository->myId());
    if (it == statuses.cend()) return;
    const auto color = mirtPresenceColor(this, it->presence());
    if (!color) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    MirtPresenceDot::paintDot(p, QRectF(1, 1, 12, 12), AppTheme::of(this).colors.surface, *color);
}
