/*
 * Supplies what a form for a group room needs: a name check, the wire text of an archive time, a
 * coroutine that asks for that time, and the widget with two switches and a time row. A click in
 * the widget only goes out through a callback; the owner works out the new values, and setValues
 * brings switches, visible rows and label in line with them. The question for a time runs date
 * first, then time, and looks again at its widget after the waits, since the widget may be deleted
 * while a picker is open.
 */
#include "features/group/temporary_room_fields.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_switch.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chat/views/rooms/chat_list_format.h"

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

std::optional<QString> validateGroupName(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return u"請輸入群組名稱"_s;
    // Counted in code points, not in UTF-16 units: an emoji outside the basic plane takes two
    // units in a QString but counts as one here.
    if (trimmed.toUcs4().size() > 100) return u"群組名稱不可超過 100 字"_s;
    return std::nullopt;
}

QString mirtArchiveAtWire(const QDateTime& time) {
    // The format prints no zone, so the Z is appended by hand and is true only because of toUTC
    // before it. 08:30 at UTC+8 ends in T00:30:00.000Z.
    return time.toUTC().toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s) + u'Z';
}

namespace {

constexpr qint64 kArchiveDaySecs = 86'400;
// 3650 days of 86,400 seconds. Leap days are not added, so the last date offered falls a little
// before the same calendar day ten years on.
constexpr qint64 kArchiveRangeSecs = 315'360'000;

// The date, then the time; none when either is cancelled or the context goes meanwhile.
QCoro::Task<std::optional<QDateTime>> archiveDefaultPick(QPointer<QWidget> context, QDateTime initial,
                                                         std::shared_ptr<MirtDateTimePicker> picker,
                                                         MirtClock& clock) {
    const QDateTime deviceNow = clock.now().toLocalTime();
    const QDate first = deviceNow.date();
    const QDate last = deviceNow.addSecs(kArchiveRangeSecs).date();
    // The initial time comes from the caller's now or an earlier choice, while the range comes
    // from the device clock, so it can lie outside. If the device says 10 June and the initial
    // date is 9 June, the picker opens on 10 June.
    const QDate opening = std::clamp(initial.date(), first, last);
    auto pickingDate = picker->pickDate(context, opening, first, last);
    const std::optional<QDate> date = co_await std::move(pickingDate);
    // The QPointer turns null if the widget was deleted during the wait; the time picker must not
    // be opened on it then.
    if (!date || !context) co_return std::nullopt;
    auto pickingTime = picker->pickTime(context, QTime(initial.time().hour(), initial.time().minute()));
    const std::optional<QTime> time = co_await std::move(pickingTime);
    if (!time) co_return std::nullopt;
    // Seconds are dropped, so a choice means the start of its minute: 14:30 picked at 14:30:20
    // yields 14:30:00, which the caller's check then refuses as past.
    co_return QDateTime(*date, QTime(time->hour(), time->minute()), Qt::LocalTime);
}

}  // namespace

QCoro::Task<std::optional<QDateTime>> chooseMirtArchiveAt(QWidget* contextWidget, std::optional<QDateTime> current,
                                                          QDateTime now, std::shared_ptr<MirtDateTimePicker> picker,
                                                          MirtClock& clock) {
    // Taken before the first suspension, because the raw pointer could dangle after it.
    const QPointer<QWidget> context(contextWidget);
    if (!picker) co_return std::nullopt;
    // A current time equal to now or earlier counts as none. With now at 10 May 09:20 the pickers
    // then start from 11 May 09:20, given no clock change in between.
    const QDateTime initial =
        current && *current > now ? current->toLocalTime() : now.toLocalTime().addSecs(kArchiveDaySecs);
    auto picking = archiveDefaultPick(context, initial, std::move(picker), clock);
    const std::optional<QDateTime> picked = co_await std::move(picking);
    if (!picked || !context) co_return std::nullopt;
    // QDateTime compares moments, so the local picked time and a now held in UTC can be compared
    // directly.
    if (*picked > now) co_return picked;
    showMirtMessage(context, u"自動封存時間必須晚於現在"_s);
    co_return std::nullopt;
}

namespace {

// The archive-time row: its title over the time, an edit mark at the end; the whole row taps.
class ArchiveTimeTile final : public QAbstractButton {
public:
    ArchiveTimeTile(bool dense, QWidget* parent) : QAbstractButton(parent), _dense(dense) {
        setObjectName(u"archiveAtTile"_s);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(u"封存時間"_s);
    }
    void setValue(const QString& value) {
        _value = value;
        setAccessibleDescription(value);
        update();
    }
    const QString& value() const { return _value; }
    QSize sizeHint() const override { return {240, _dense ? 52 : 64}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = AppTheme::of(this);
        const auto& c = theme.colors;
        QPainter p(this);
        if (!isEnabled()) p.setOpacity(0.45);
        if (underMouse() && isEnabled()) {
            QColor hover = c.onSurface;
            hover.setAlphaF(0.05);
            p.fillRect(rect(), hover);
        }
        const int pad = _dense ? 4 : 16;
        // The extra 32 on the right keeps the text off the 22 pixel icon. At width 240 and pad 16
        // the text ends at 192 and the icon starts at 202.
        const QRect text = rect().adjusted(pad, 0, -pad - 32, 0);
        p.setFont(theme.font(_dense ? AppTextStyle::bodyMedium : AppTextStyle::bodyLarge));
        p.setPen(c.onSurface);
        p.drawText(QRect(text.left(), text.center().y() - 20, text.width(), 20), Qt::AlignLeft | Qt::AlignVCenter,
                   u"封存時間"_s);
        p.setFont(theme.font(AppTextStyle::bodySmall));
        p.setPen(c.primary);
        p.drawText(QRect(text.left(), text.center().y() + 1, text.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
                   _value);
        const qreal dpr = devicePixelRatioF();
        p.drawPixmap(QRect(width() - pad - 22, height() / 2 - 11, 22, 22),
                     MirtIcons::pixmap(u"schedule"_s, 22, c.onSurfaceVariant, dpr));
    }
    // The hover tint is read from underMouse while painting, so entering and leaving must each ask
    // for a repaint.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    bool _dense;
    QString _value;
};

// A row with its title (and a note under it) and a switch at the end; a click anywhere on the
// row works the switch.
class TemporaryFieldRow final : public QWidget {
public:
    TemporaryFieldRow(const QString& title, const QString& note, QAbstractButton* toggle, bool dense, QWidget* parent)
        : QWidget(parent), _toggle(toggle) {
        const auto& theme = AppTheme::of(this);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(dense ? 4 : 16, dense ? 4 : 8, dense ? 0 : 12, dense ? 4 : 8);
        row->setSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* heading = new QLabel(title, this);
        heading->setFont(theme.font(dense ? AppTextStyle::bodyMedium : AppTextStyle::bodyLarge));
        texts->addWidget(heading);
        if (!note.isEmpty()) {
            auto* sub = new QLabel(note, this);
            // Built from the toggle's object name, so the toggle has to be named before it is
            // handed to the row.
            sub->setObjectName(toggle->objectName() + u"Note"_s);
            sub->setWordWrap(true);
            sub->setFont(theme.font(AppTextStyle::bodySmall));
            sub->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurfaceVariant.name()));
            texts->addWidget(sub);
        }
        row->addLayout(texts, 1);
        toggle->setParent(this);
        row->addWidget(toggle, 0, Qt::AlignVCenter);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The position test lets the user cancel by dragging off the row before releasing. The
        // enabled test is needed because setFieldsEnabled disables the switch, not the row around
        // it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _toggle->isEnabled()) {
            _toggle->click();
        }
    }

private:
    QAbstractButton* _toggle;
};

}  // namespace

TemporaryRoomFields::TemporaryRoomFields(TemporaryRoomCallbacks callbacks, bool dense, QWidget* parent)
    : QWidget(parent), _callbacks(std::move(callbacks)), _dense(dense) {
    setObjectName(dense ? u"temporaryRoomFieldsDense"_s : u"temporaryRoomFields"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _temporarySwitch = new MirtSwitch(u"temporarySwitch"_s);
    _temporarySwitch->setAccessibleName(u"臨時編組"_s);
    connect(_temporarySwitch, &QAbstractButton::clicked, this, [this] {
        // The wanted value is the opposite of the last one handed to setValues, so it does not
        // depend on what the click did to the switch's own check mark.
        if (_callbacks.onTemporaryChanged) _callbacks.onTemporaryChanged(!_temporary);
    });
    column->addWidget(new TemporaryFieldRow(u"臨時編組"_s, {}, _temporarySwitch, dense, this));

    _autoSwitch = new MirtSwitch(u"autoArchiveSwitch"_s);
    _autoSwitch->setAccessibleName(u"自動封存"_s);
    connect(_autoSwitch, &QAbstractButton::clicked, this, [this] {
        if (_callbacks.onAutoArchiveChanged) _callbacks.onAutoArchiveChanged(!_archiveAt.has_value());
    });
    _autoRow = new TemporaryFieldRow(u"自動封存"_s, u"關閉時為永久；封存後成員仍可查看訊息，但不能再發言"_s, _autoSwitch,
                                     dense, this);
    column->addWidget(_autoRow);

    auto* tile = new ArchiveTimeTile(dense, this);
    // _timeTile and _timeRow point to the same object. setValues casts _timeTile back to
    // ArchiveTimeTile, so nothing else may be stored there.
    _timeTile = tile;
    connect(_timeTile, &QAbstractButton::clicked, this, [this] {
        if (_callbacks.onPickArchiveAt) _callbacks.onPickArchiveAt();
    });
    _timeRow = tile;
    _timeText = new QLabel(this);  // the shown time, for readers of the row's text
    _timeText->setObjectName(u"archiveAtText"_s);
    _timeText->hide();
    column->addWidget(_timeRow);
    // Must come last, since it touches the widgets created above; it starts the form with both
    // lower rows hidden.
    setValues(false, std::nullopt);
}

void TemporaryRoomFields::setValues(bool temporary, std::optional<QDateTime> archiveAt) {
    _temporary = temporary;
    _archiveAt = std::move(archiveAt);
    // setChecked emits toggled but not clicked, and the callbacks hang on clicked, so handing in
    // values does not call the owner back.
    _temporarySwitch->setChecked(temporary);
    _autoRow->setVisible(temporary);
    _autoSwitch->setChecked(_archiveAt.has_value());
    // An archive time may be kept while temporary is off; the row shows only when both are set,
    // and the time reappears once temporary is on again.
    _timeRow->setVisible(temporary && _archiveAt);
    const QString label = _archiveAt ? mirtArchiveTimeLabel(*_archiveAt) : QString();
    static_cast<ArchiveTimeTile*>(_timeTile)->setValue(label);
    _timeText->setText(label);
}

void TemporaryRoomFields::setFieldsEnabled(bool enabled) {
    _temporarySwitch->setEnabled(enabled);
    _autoSwitch->setEnabled(enabled);
    _timeTile->setEnabled(enabled);
}
