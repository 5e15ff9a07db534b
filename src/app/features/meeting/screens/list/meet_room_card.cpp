/*
 * Builds a clickable card for one meet room in its constructor and paints the rounded frame behind
 * it. The room is read once and not kept: the labels, their colours and the spoken text are fixed
 * from then on, so a changed room needs a new card. The visible rows and the accessible name are
 * put together side by side, and a change to one usually needs the same change in the other. Only
 * the on-air flag and the open callback are stored, for painting and for clicks.
 */
#include "features/meeting/screens/list/meet_room_card.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "features/meeting/rooms/mirt_meet_booking_rules.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

QLabel* roomCardLabel(const QString& text, const QString& key, const QColor& ink, QWidget* parent, bool wrap = true) {
    auto* l = new QLabel(text, parent);
    if (!key.isEmpty()) l->setObjectName(key);
    l->setWordWrap(wrap);
    // WindowText is the palette role a QLabel draws its text with; the palette is a copy and has
    // to be set back.
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, ink);
    l->setPalette(p);
    return l;
}

}  // namespace

MeetRoomCard::MeetRoomCard(const MirtMeetRoom& room, const QDateTime& now, std::function<void()> onOpen, QWidget* parent)
    : QFrame(parent), _onOpen(std::move(onOpen)), _onAir(room.onAir) {
    setObjectName(u"meetRoomCard_"_s + room.code);
    setCursor(Qt::PointingHandCursor);
    const auto& c = AppTheme::of(this).colors;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    auto* mark = new QLabel(this);
    mark->setPixmap(MirtIcons::icon(u"meeting_room"_s, room.onAir ? c.error : c.primary).pixmap(28, 28));
    row->addWidget(mark, 0, Qt::AlignTop);

    auto* text = new QVBoxLayout;
    text->setSpacing(3);
    auto* name = roomCardLabel(room.name, {}, c.onSurface, this, false);
    QFont bold = name->font();
    bold.setWeight(QFont::DemiBold);
    bold.setPointSizeF(bold.pointSizeF() * 1.08);
    name->setFont(bold);
    text->addWidget(name);
    if (room.descr) text->addWidget(roomCardLabel(*room.descr, {}, c.onSurfaceVariant, this));

    QStringList spoken{u"會議室 "_s + room.name};
    if (room.onAir) {
        auto* status = roomCardLabel(u"● On Air　%1 人"_s.arg(room.liveCount), u"meetRoomOnAir_"_s + room.code, c.error, this, false);
        QFont strong = status->font();
        strong.setWeight(QFont::Bold);
        status->setFont(strong);
        text->addWidget(status);
        // The title wins when there is one; without it, a room this user can book reads as freely
        // used and another as merely in use.
        const QString current = room.currentTitle ? *room.currentTitle : room.canBook ? u"自由使用中"_s : u"使用中"_s;
        text->addWidget(roomCardLabel(current, u"meetRoomCurrent_"_s + room.code, c.onSurface, this));
        spoken << u"On Air，%1 人在裡面"_s.arg(room.liveCount) << u"目前會議："_s + current;
        if (!room.participants.isEmpty()) {
            QString people = room.participants.join(u"、"_s);
            // The total is added when more people are inside than are named: three names with a
            // count of 5 end in "等 5 人", three with a count of 3 stay bare.
            if (room.liveCount > room.participants.size()) people += u" 等 %1 人"_s.arg(room.liveCount);
            text->addWidget(roomCardLabel(people, u"meetRoomPeople_"_s + room.code, c.onSurfaceVariant, this));
        }
    } else {
        text->addWidget(roomCardLabel(u"○ 空閒"_s, u"meetRoomIdle_"_s + room.code, c.onSurfaceVariant, this, false));
        spoken << u"空閒"_s;
        if (room.nextBooking) {
            const QString next = u"下一個預約："_s + mirtMeetNextBookingText(*room.nextBooking, now);
            text->addWidget(roomCardLabel(next, u"meetRoomNext_"_s + room.code, c.onSurfaceVariant, this));
            spoken << next;
        }
    }
    row->addLayout(text, 1);
    setAccessibleName(spoken.join(u"，"_s));
}

void MeetRoomCard::mouseReleaseEvent(QMouseEvent* event) {
    // Letting go outside the card does nothing, so a press can be taken back by dragging away. An
    // empty callback is skipped, since calling an empty std::function throws.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onOpen) _onOpen();
}

void MeetRoomCard::paintEvent(QPaintEvent*) {
    const auto& c = AppTheme::of(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(_onAir ? c.error : c.outlineVariant, _onAir ? 1.5 : 1.0));
    p.setBrush(c.surfaceContainerLow);
    // The inset is half of the thicker 1.5 pen, which is drawn centred on the outline: on a 100 px
    // wide card the line runs at 0.75 and 99.25, so its outer edge just reaches 0 and 100 and is
    // not cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
}
