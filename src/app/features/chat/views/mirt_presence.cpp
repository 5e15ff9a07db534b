/*
 * Works out how a user's presence reads and looks: which status applies, its one-line text, its
 * colour and a small dot painted in that colour. The text and colour functions hold no state, and
 * the dot asks for its colour at each paint, so it picks up the theme in force then.
 */
#include "features/chat/views/mirt_presence.h"

#include "core/config/theme/app_theme.h"

#include <QtGui/QPainter>

using namespace Qt::StringLiterals;

MirtUserStatus mirtStatusOf(const MirtUserView& user, const MirtUserStatuses& statuses) {
    const auto it = statuses.constFind(user.id);
    return it != statuses.cend() ? *it : MirtUserStatus::fromUser(user);
}

QString mirtPresenceLabel(MirtPresence presence) {
    switch (presence) {
    case MirtPresence::online: return u"上線中"_s;
    case MirtPresence::busy: return u"忙碌"_s;
    case MirtPresence::away: return u"離開"_s;
    case MirtPresence::work: return u"上班"_s;
    case MirtPresence::field: return u"外勤"_s;
    case MirtPresence::leave: return u"休假"_s;
    case MirtPresence::offline: return u"離線"_s;
    case MirtPresence::workOffline: return u"上班・離線"_s;
    case MirtPresence::fieldOffline: return u"外勤・離線"_s;
    case MirtPresence::leaveOffline: return u"休假・離線"_s;
    }
    // Reached only by a value outside the enum, which then reads as offline.
    return u"離線"_s;
}

QString mirtStatusLine(const MirtUserStatus& status) {
    if (status.statusText.isEmpty()) return mirtPresenceLabel(status.presence());
    // Only these three states put their label before the text: "A" reads "上班・A" at work, and just
    // "A" in the default case. The offline variants play no part here, since the state is tested
    // and not the presence.
    switch (status.state) {
    case MirtUserState::work: return u"上班・"_s + status.statusText;
    case MirtUserState::field: return u"外勤・"_s + status.statusText;
    case MirtUserState::leave: return u"休假・"_s + status.statusText;
    default: return status.statusText;
    }
}

std::optional<QColor> mirtPresenceColor(const QWidget* context, std::optional<MirtPresence> presence) {
    if (!presence) return std::nullopt;
    switch (*presence) {
    case MirtPresence::online: return QColor(0x00CA72);
    case MirtPresence::busy: return QColor(0xE44258);
    case MirtPresence::away: return QColor(0xFDAB3D);
    case MirtPresence::work:
    case MirtPresence::workOffline: return QColor(0x06B6D4);
    case MirtPresence::field:
    case MirtPresence::fieldOffline: return QColor(0x8B5CF6);
    case MirtPresence::leave:
    case MirtPresence::leaveOffline: return QColor(0xF472B6);
    // Offline leaves the switch to use the theme's outline colour, the one result that needs the
    // context.
    case MirtPresence::offline: break;
    }
    return AppTheme::of(context).colors.outline;
}

MirtPresenceDot::MirtPresenceDot(MirtPresence presence, int size, QWidget* parent)
    : QWidget(parent), _presence(presence), _size(size) {
    setFixedSize(size, size);
    setObjectName(u"presenceDot"_s);
}

void MirtPresenceDot::setPresence(MirtPresence presence) {
    // An unchanged presence skips the repaint.
    if (_presence == presence) return;
    _presence = presence;
    update();
}

void MirtPresenceDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& colors = AppTheme::of(this).colors;
    p.setPen(Qt::NoPen);
    p.setBrush(colors.surface);
    p.drawEllipse(QRectF(rect()));
    // Dereferenced without a check because mirtPresenceColor is empty only for an empty presence,
    // and a value is passed here.
    p.setBrush(*mirtPresenceColor(this, _presence));
    // The inset leaves the surface circle showing as the ring: a 12 px dot has an 8 px coloured
    // centre.
    p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
}
