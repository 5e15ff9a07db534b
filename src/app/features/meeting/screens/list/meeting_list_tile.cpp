/*
 * Builds and drives one row of the meeting list. The constructor reads the meeting once into child
 * widgets, so a changed meeting needs a new tile. A left press and its release are paired through
 * _pressed before the tap callback runs, while the button and context-menu events share the other
 * callback. Enter and leave events flip _hover, which paintEvent reads to lay a faint wash behind
 * the children.
 */
#include "features/meeting/screens/list/meeting_list_tile.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_tooltip.h"
#include "features/meeting/logic/mirt_meeting_texts.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// A one-line label that elides to its width.
class MeetingTileLine final : public QLabel {
public:
    MeetingTileLine(QString text, QWidget* parent) : QLabel(parent), _full(std::move(text)) {
        // Ignoring the width hint keeps a long title from forcing the row wider; the layout sets
        // the width and resizeEvent cuts the text to it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(_full);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Elides from _full rather than text(), which may already be shortened, so a widened line
        // gets its words back. The width passed on is at least 20 pixels, even for a line of width
        // 0.
        setText(fontMetrics().elidedText(_full, Qt::ElideRight, std::max(20, width())));
    }

private:
    QString _full;
};

// The round camera mark: filled while live, outlined otherwise.
class MeetingTileAvatar final : public QWidget {
public:
    MeetingTileAvatar(bool live, QWidget* parent) : QWidget(parent), _live(live) { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& c = AppTheme::of(this).colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset leaves a 38 by 38 circle in the 40 by 40 widget, so the outline, which reaches
        // 0.6 pixels past the edge, isn't clipped.
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (_live) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.primaryContainer);
        } else {
            p.setPen(QPen(c.outlineVariant, 1.2));
            p.setBrush(Qt::NoBrush);
        }
        p.drawEllipse(r);
        const QColor ink = _live ? c.onPrimaryContainer : c.onSurfaceVariant;
        MirtIcons::icon(u"videocam"_s, ink).paint(&p, rect().adjusted(10, 10, -10, -10));
    }

private:
    bool _live;
};

// The tip doubles as the accessible name, since a pixmap label has no text for a screen reader to
// speak. The parent owns the flag.
QLabel* meetingTileFlag(QWidget* parent, const QString& icon, const QString& tip, const QString& key, const QColor& ink) {
    auto* flag = new QLabel(parent);
    flag->setObjectName(key);
    flag->setPixmap(MirtIcons::icon(icon, ink).pixmap(14, 14));
    flag->setAccessibleName(tip);
    mirtSetTooltip(flag, tip);
    return flag;
}

}  // namespace

QString meetingListStatusText(const MirtMeetingView& m) {
    switch (m.status) {
    case MirtMeetingStatus::live:
        // A live meeting with a count of 0 shows the plain word instead of "0 人".
        return m.liveCount > 0 ? u"進行中・%1 人"_s.arg(m.liveCount) : u"進行中"_s;
    case MirtMeetingStatus::ended:
        return m.joinable ? u"可重新開始"_s : u"已結束"_s;
    case MirtMeetingStatus::scheduled:
        return u"已排程"_s;
    case MirtMeetingStatus::cancelled:
        return u"已取消"_s;
    case MirtMeetingStatus::unknown:
        break;
    }
    // Reached by unknown and by a value that matches no case.
    return u"未知"_s;
}

MeetingListTile::MeetingListTile(const MirtMeetingView& m, const QDateTime& now, const std::optional<QString>& roomLabel,
                                 std::function<void()> onTap, std::function<void()> onMore, QWidget* parent)
    : QWidget(parent), _onTap(std::move(onTap)), _onMore(std::move(onMore)) {
    setObjectName(u"meetingTile_"_s + m.code);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // Colours read here are fixed into the palettes and icons of the children, whereas the avatar
    // and the hover wash look up the theme at each paint.
    const auto& c = AppTheme::of(this).colors;
    const bool live = m.status == MirtMeetingStatus::live;

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 8, 10);
    row->setSpacing(14);
    row->addWidget(new MeetingTileAvatar(live, this), 0, Qt::AlignTop);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* title = new MeetingTileLine(m.title, this);
    QFont titleFont = title->font();
    // Scales the inherited size, so 10 pt becomes 10.8 pt. The font is set before the layout sizes
    // the line, because eliding measures with the current font.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.08);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    text->addWidget(title);

    QStringList parts;
    // The planned time wins over the actual start, and creation time is the last resort: a meeting
    // planned for 14:00 that began at 14:05 is listed under 14:00.
    const std::optional<QString> when = m.scheduledAt ? m.scheduledAt : m.startedAt ? m.startedAt : std::optional(m.createdAt);
    // An empty time is left out, so the joined line doesn't open with a separator.
    if (const QString t = mirtMeetingTimeText(when, now.toLocalTime()); !t.isEmpty()) parts.append(t);
    parts.append(mirtMeetingDurationText(m.durationMin));
    if (!m.hostName.isEmpty()) parts.append(u"主持人 "_s + m.hostName);
    auto* line1 = new MeetingTileLine(parts.join(u"・"_s), this);
    QPalette muted = line1->palette();
    muted.setColor(QPalette::WindowText, c.onSurfaceVariant);
    line1->setPalette(muted);
    text->addWidget(line1);
    if (roomLabel && !roomLabel->isEmpty()) {
        auto* line2 = new MeetingTileLine(u"聊天室："_s + *roomLabel, this);
        line2->setPalette(muted);
        text->addWidget(line2);
    }

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    auto* status = new QLabel(meetingListStatusText(m), this);
    status->setObjectName(u"meetingStatus_"_s + m.code);
    QPalette statusInk = status->palette();
    statusInk.setColor(QPalette::WindowText, live ? c.primary : c.outline);
    status->setPalette(statusInk);
    if (live) {
        QFont bold = status->font();
        bold.setWeight(QFont::Bold);
        status->setFont(bold);
    }
    statusRow->addWidget(status);
    if (m.hasPasscode) statusRow->addWidget(meetingTileFlag(this, u"lock"_s, u"需要密碼"_s, u"meetingFlagPass_"_s + m.code, c.outline));
    if (m.lobby) statusRow->addWidget(meetingTileFlag(this, u"access_time"_s, u"等候室"_s, u"meetingFlagLobby_"_s + m.code, c.outline));
    if (m.allowGuest) statusRow->addWidget(meetingTileFlag(this, u"people_outline"_s, u"開放訪客"_s, u"meetingFlagGuest_"_s + m.code, c.outline));
    statusRow->addStretch(1);
    text->addLayout(statusRow);
    // The text column takes the spare width; its lines ask for none themselves.
    row->addLayout(text, 1);

    auto* more = new QToolButton(this);
    more->setObjectName(u"meetingMore_"_s + m.code);
    more->setIcon(MirtIcons::icon(u"more_vert"_s, c.onSurfaceVariant));
    more->setIconSize(QSize(20, 20));
    more->setFixedSize(36, 36);
    more->setAutoRaise(true);
    more->setAccessibleName(u"更多操作"_s);
    mirtSetTooltip(more, u"更多操作"_s);
    // The button accepts its own left clicks, so they don't reach the tile's mouse handlers and
    // open the meeting as well.
    QObject::connect(more, &QToolButton::clicked, this, [this] {
        if (_onMore) _onMore();
    });
    row->addWidget(more, 0, Qt::AlignVCenter);
    setAccessibleName(m.title);
}

void MeetingListTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) _pressed = true;
    QWidget::mousePressEvent(event);
}

void MeetingListTile::mouseReleaseEvent(QMouseEvent* event) {
    // A tap needs a left press that began on the tile and a left release still inside it, so
    // dragging off before letting go cancels it.
    const bool tap = _pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    // Cleared on a release of whichever button and before the callback runs, so no stale press can
    // pair with a later release.
    _pressed = false;
    if (tap && _onTap) _onTap();
}

void MeetingListTile::contextMenuEvent(QContextMenuEvent*) {
    if (_onMore) _onMore();
}

void MeetingListTile::paintEvent(QPaintEvent*) {
    if (!_hover) return;
    QPainter p(this);
    QColor wash = AppTheme::of(this).colors.onSurface;
    wash.setAlphaF(0.05);
    p.fillRect(rect(), wash);
}

void MeetingListTile::enterEvent(QEnterEvent* event) {
    _hover = true;
    // The wash is drawn only in paintEvent, so a changed _hover shows up only after a repaint is
    // requested; leaveEvent does the same.
    update();
    QWidget::enterEvent(event);
}

void MeetingListTile::leaveEvent(QEvent* event) {
    _hover = false;
    update();
    QWidget::leaveEvent(event);
}
