#include "features/chat/views/rooms/chat_list_badges.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_tooltip.h"
#include "features/chat/views/rooms/room_tile_delegate.h"

#include <QtGui/QPainter>

using namespace Qt::StringLiterals;

MirtUnreadBadge::MirtUnreadBadge(qint64 count, bool quiet, bool mention, QWidget* parent)
    : QWidget(parent), _spec{count, quiet, mention} {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A mention badge is read in full, not as the shortened "@99+".
    setAccessibleName(mention ? QString::number(count) + u" 則提到你的未讀"_s : mirtUnreadLabel(count));
}

QSize MirtUnreadBadge::sizeHint() const { return mirtUnreadBadgeSize(_spec); }

void MirtUnreadBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    mirtPaintUnreadBadge(p, rect(), _spec, AppTheme::of(this));
}

MirtTemporaryRoomBadge::MirtTemporaryRoomBadge(bool archived, bool compact, QWidget* parent)
    : QWidget(parent), _archived(archived), _compact(compact) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const QString full = mirtTemporaryBadgeText(archived, false);
    setAccessibleName(full);
    if (drawnText() != full) mirtSetTooltip(this, full);
}

QString MirtTemporaryRoomBadge::drawnText() const { return mirtTemporaryBadgeText(_archived, _compact); }

QSize MirtTemporaryRoomBadge::sizeHint() const { return mirtTagBadgeSize(drawnText()); }

void MirtTemporaryRoomBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    mirtPaintTagBadge(p, rect(), drawnText(),
                      _archived ? MirtTagBadgeTone::archived : MirtTagBadgeTone::temporary,
                      AppTheme::of(this));
}

QuillowBadge::QuillowBadge(bool subtle, QWidget* parent) : QWidget(parent), _subtle(subtle) {
    setObjectName(u"quillowBadge"_s);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(u"Quillow"_s);
}

QSize QuillowBadge::sizeHint() const { return mirtTagBadgeSize(u"Quillow"_s); }

void QuillowBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    mirtPaintTagBadge(p, rect(), u"Quillow"_s,
                      _subtle ? MirtTagBadgeTone::quillowSubtle : MirtTagBadgeTone::quillow,
                      AppTheme::of(this));
}
