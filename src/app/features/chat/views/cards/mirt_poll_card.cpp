/*
 * Draws a poll as a card and turns clicks on it into votes, new options and closing. The card
 * keeps no votes of its own: render rebuilds its widgets from _params, and a changed poll arrives
 * through setParams. Votes, new options and closing go through run, which holds _busy during the
 * callback so that a second action cannot start. A timer redraws the card once its deadline
 * passes. Coroutines take a handle from _self before they wait and test it afterwards, since the
 * card may be destroyed in between.
 */
#include "features/chat/views/cards/mirt_poll_card.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/logic/tasks/mirt_poll_rules.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chat/views/mirt_rune_limit_formatter.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/spawn.h"
#include "foundation/records/wire_values.h"

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <cmath>

using namespace Qt::StringLiterals;

// A poll without votes gives 0 instead of dividing by zero. Shares are rounded one by one, so they
// need not add up to 100: three options with 1 of 3 votes each show 33, which makes 99.
qint64 mirtPollPercent(qint64 votes, qint64 total) {
    if (total <= 0) return 0;
    // std::round takes halves away from zero.
    return static_cast<qint64>(std::round(static_cast<double>(votes) / static_cast<double>(total) * 100.0));
}

namespace {

// An absent or unreadable time gives an empty string. Day and year are compared in local time.
// Seen on 2025/3/7, a time on that day reads "09:05" when sameDayShort is set and "3/7 09:05"
// otherwise, while one from the year before reads "2024/12/31 09:05".
QString pollTimeText(const std::optional<QString>& text, const QDateTime& now, bool sameDayShort) {
    if (!text) return {};
    const auto time = mirtParseTime(*text);
    if (!time) return {};
    const QDateTime local = time->toLocalTime();
    const QDateTime localNow = now.toLocalTime();
    if (sameDayShort && local.date() == localNow.date()) return local.toString(u"HH:mm"_s);
    if (local.date().year() == localNow.date().year()) return local.toString(u"M/d HH:mm"_s);
    return local.toString(u"yyyy/M/d HH:mm"_s);
}

// The #AARRGGBB form keeps the alpha, which #RRGGBB would lose.
QString colorCss(const QColor& c) { return c.name(QColor::HexArgb); }

// The label starts without a parent and gets one through the layout it is added to.
QLabel* pollLabel(const QString& text, const QFont& font, const QColor& color) {
    auto* label = new QLabel(text);
    label->setFont(font);
    label->setStyleSheet(u"color: %1; background: transparent;"_s.arg(colorCss(color)));
    return label;
}

QFont sizedFont(QFont font, int pixels, QFont::Weight weight = QFont::Normal) {
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// One option: mark, label, count, bar and share; painted except the count, which is a button of
// its own so that it opens the voters instead of voting.
class PollOptionRow final : public QAbstractButton {
public:
    // A snapshot taken by render; when the poll changes, the row is replaced rather than updated.
    struct Look {
        QString label;
        qint64 votes = 0;
        qint64 percent = 0;
        bool selected = false;
        bool winner = false;
        bool multi = false;
        bool votable = false;
    };

    PollOptionRow(Look look, QWidget* parent) : QAbstractButton(parent), _look(std::move(look)) {
        // Stays enabled when it cannot vote, so that its count still opens the voters.
        setProperty("votable", _look.votable);
        setCursor(_look.votable ? Qt::PointingHandCursor : Qt::ArrowCursor);
        setMinimumHeight(62);
        setAccessibleName(_look.label + u"，"_s + QString::number(_look.votes) + u" 票"_s);
        // Being checkable exposes the choice to accessibility tools; the visible mark is painted
        // from _look.
        setCheckable(true);
        setChecked(_look.selected);
        _count = new QPushButton(QString::number(_look.votes) + u" 票"_s, this);
        _count->setFlat(true);
        _count->setCursor(Qt::PointingHandCursor);
        _count->setMinimumSize(44, 32);
        // Without votes there is nobody to list, so the count does not react.
        _count->setEnabled(_look.votes > 0);
    }

    QPushButton* countButton() const { return _count; }
    QSize sizeHint() const override { return {300, 62}; }

protected:
    // The base class flips the check on a click, which would put it out of step with the painted
    // mark until the next render.
    void nextCheckState() override {}  // the poll that comes back decides
    // False keeps a mouse press from becoming a click on a row that cannot vote. The count is a
    // child widget with its own hit test, so it still reacts.
    bool hitButton(const QPoint& pos) const override { return _look.votable && QAbstractButton::hitButton(pos); }

    void resizeEvent(QResizeEvent*) override {
        // The row has no layout, so the count is placed by hand, 6 pixels from the right edge.
        // Measuring on resize takes in the font and style that render sets after construction. In
        // a row 300 wide, a count 50 wide starts at 244.
        const QSize hint = _count->sizeHint().expandedTo(QSize(44, 32));
        _count->setGeometry(width() - hint.width() - 6, 4, hint.width(), 32);
    }

    void paintEvent(QPaintEvent*) override {
        const auto& theme = AppTheme::of(this);
        const auto& c = theme.colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel inward puts the 1 pixel outline on whole pixels, where antialiasing does
        // not blur it.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor fill = c.primaryContainer;
        fill.setAlphaF(0.55F);
        p.setPen(QPen(_look.selected ? c.primary : c.outlineVariant, 1));
        p.setBrush(_look.selected ? fill : c.surface);
        p.drawRoundedRect(box, 8, 8);

        QColor markColor = _look.selected ? c.primary : c.onSurfaceVariant;
        // An option that cannot be voted for has a dimmed mark, but the user's own vote keeps its
        // full colour.
        if (!_look.selected && !_look.votable) markColor.setAlphaF(0.6F);
        const QRectF mark(12, 11, 18, 18);
        p.setPen(QPen(markColor, 2));
        p.setBrush(Qt::NoBrush);
        // Square marks stand for a poll with several choices, round ones for a single choice.
        if (_look.multi) {
            p.drawRoundedRect(mark.adjusted(1, 1, -1, -1), 3, 3);
            if (_look.selected) {
                p.setBrush(markColor);
                p.drawRoundedRect(mark.adjusted(1, 1, -1, -1), 3, 3);
                QPainterPath tick;
                tick.moveTo(mark.left() + 4.5, mark.center().y());
                tick.lineTo(mark.left() + 8, mark.bottom() - 5);
                tick.lineTo(mark.right() - 4, mark.top() + 5);
                p.setPen(QPen(c.onPrimary, 2));
                p.setBrush(Qt::NoBrush);
                p.drawPath(tick);
            }
        } else {
            p.drawEllipse(mark.adjusted(1, 1, -1, -1));
            if (_look.selected) {
                p.setPen(Qt::NoPen);
                p.setBrush(markColor);
                p.drawEllipse(mark.center(), 4.5, 4.5);
            }
        }

        const int textLeft = 40;
        const int countLeft = _count->geometry().left();
        QFont font = theme.font(AppTextStyle::bodyMedium);
        font.setWeight(_look.winner ? QFont::Bold : QFont::Normal);
        p.setFont(font);
        p.setPen(c.onSurface);
        // The label ends 4 pixels before the count: with the count at 244 it gets 244 - 40 - 4 =
        // 200 pixels, and a longer text is elided.
        const QRect labelRect(textLeft, 8, countLeft - textLeft - 4, 24);
        p.drawText(labelRect, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(font).elidedText(_look.label, Qt::ElideRight, labelRect.width()));

        // The 56 pixels on the right are left for the share: at a width of 300 the track runs from
        // 40 to 244 and the percentage's box starts at 248.
        const QRectF track(textLeft, 42, width() - textLeft - 56, 5);
        p.setPen(Qt::NoPen);
        p.setBrush(c.surfaceContainerHighest);
        p.drawRoundedRect(track, 3, 3);
        if (_look.percent > 0) {
            QRectF bar = track;
            // A small share still gets 5 pixels so that it can be seen; 1% of a 204 pixel track
            // would be about 2. A share that rounds to 0, such as 1 vote of 300, draws no bar.
            bar.setWidth(std::max(5.0, track.width() * static_cast<double>(_look.percent) / 100.0));
            p.setBrush(_look.selected ? c.primary : c.secondary);
            p.drawRoundedRect(bar, 3, 3);
        }
        p.setFont(sizedFont(theme.font(AppTextStyle::labelSmall), 11));
        p.setPen(c.onSurfaceVariant);
        p.drawText(QRectF(width() - 52, 34, 44, 20), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(_look.percent) + u'%');
    }

private:
    Look _look;
    QPushButton* _count;
};

// Names as small chips, wrapped over as many lines as needed.
class PollChipFlow final : public QWidget {
public:
    explicit PollChipFlow(QStringList names, QWidget* parent = nullptr) : QWidget(parent), _names(std::move(names)) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    bool hasHeightForWidth() const override { return true; }
    // Measures with the same code that paints, so the height asked for matches the lines drawn.
    int heightForWidth(int width) const override { return layoutChips(width, nullptr); }
    QSize sizeHint() const override { return {320, heightForWidth(320)}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        layoutChips(width(), &p);
    }

private:
    // Places chips from left to right and starts a new line when the next would not fit; without a
    // painter it just measures. At a width of 320, chips of 150, 150 and 100 would start at 0, 156
    // and 312. The third would end at 412, so it moves to y = 32, and the height returned is 58.
    int layoutChips(int width, QPainter* p) const {
        const auto& theme = AppTheme::of(this);
        const QFont font = theme.font(AppTextStyle::labelMedium);
        const QFontMetrics fm(font);
        constexpr int gap = 6;
        constexpr int chipHeight = 26;
        int x = 0;
        int y = 0;
        if (p) {
            p->setRenderHint(QPainter::Antialiasing);
            p->setFont(font);
        }
        for (const auto& name : _names) {
            // The 20 pixels are padding, 10 on either side, and must match the text inset and the
            // elision width below. A name too long for one line gets the full width and is elided.
            const int w = std::min(width, fm.horizontalAdvance(name) + 20);
            if (x > 0 && x + w > width) {
                x = 0;
                y += chipHeight + gap;
            }
            if (p) {
                const QRectF chip(x + 0.5, y + 0.5, w - 1, chipHeight - 1);
                p->setPen(QPen(theme.colors.outlineVariant, 1));
                p->setBrush(theme.colors.surfaceContainerLow);
                p->drawRoundedRect(chip, 8, 8);
                p->setPen(theme.colors.onSurface);
                p->drawText(chip.adjusted(10, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft,
                            fm.elidedText(name, Qt::ElideRight, w - 20));
            }
            x += w + gap;
        }
        // y is the top of the last line, so that line's own height is still to be added.
        return _names.isEmpty() ? 0 : y + chipHeight;
    }

    QStringList _names;
};

// A quarter arc that says something is running; the card is redrawn when it ends.
class PollBusyRing final : public QWidget {
public:
    explicit PollBusyRing(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(14, 14); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(AppTheme::of(this).colors.primary, 1.5, Qt::SolidLine, Qt::RoundCap));
        // Angles are in sixteenths of a degree. The arc starts at twelve o'clock and, the span
        // being negative, runs clockwise for 270 degrees, leaving a quarter open.
        p.drawArc(QRectF(1, 1, 12, 12), 90 * 16, -270 * 16);
    }
};

// The longest new option, in code points.
constexpr int kPollCardOptionLimit = 100;

// The rule's answer to a "新增", kept in last so that the error line can outlive later edits.
QCoro::Task<QString> pollOptionError(MirtPollView poll, QString text, std::shared_ptr<QString> last) {
    *last = mirtValidatePollOption(poll, text).value_or(QString());
    // Empty means the rule had no complaint, and storing it also wipes the error of an earlier
    // try. The caller gets a copy, as last is still read by the dialog's edit handler.
    co_return QString(*last);
}

}  // namespace

// The date stays even when the deadline is today, unlike in the activity text.
QString mirtPollDeadlineText(const std::optional<QString>& deadline, const QDateTime& now) {
    return pollTimeText(deadline, now, false);
}

// Activity from today shows its time alone, such as "09:05".
QString mirtPollActivityText(const std::optional<QString>& activityAt, const QDateTime& now) {
    return pollTimeText(activityAt, now, true);
}

MirtPollCard::MirtPollCard(MirtPollCardParams params, MirtClock& clock, QWidget* parent)
    : QFrame(parent), _params(std::move(params)), _clock(clock.handle()), _layout(new QVBoxLayout(this)) {
    _layout->setContentsMargins(12, 10, 12, 10);
    _layout->setSpacing(8);
    setMinimumWidth(280);
    setMaximumWidth(420);
    render();
    armDeadline();
}

// Ends the handles before the members go, so that a coroutine resumed later finds its handle false
// and leaves the card alone.
MirtPollCard::~MirtPollCard() { _self.end(); }

// A clock function given in the params goes before the card's own clock. The deadline timer still
// runs on the latter.
QDateTime MirtPollCard::now() const { return _params.now ? _params.now() : mirtClockOrSystem(_clock).now(); }

void MirtPollCard::setParams(MirtPollCardParams params) {
    // Must be worked out before the move below overwrites the old poll. When neither value
    // changed, the running timer is still right and is left alone.
    const bool rearm = params.poll.deadline != _params.poll.deadline || params.poll.closed != _params.poll.closed;
    _params = std::move(params);
    // _busy is not reset here, so a poll that arrives while an action runs is drawn with its rows
    // and buttons still locked.
    render();
    if (rearm) armDeadline();
}

void MirtPollCard::armDeadline() {
    // Cancelled before the early returns, so that a poll now closed or without a deadline does not
    // keep its old timer.
    _deadlineTimer.cancel();
    const QDateTime at = now();
    if (mirtPollIsClosed(_params.poll, at) || !_params.poll.deadline) return;
    const auto deadline = mirtParseTime(*_params.poll.deadline);
    // An unreadable deadline sets no timer; the card then changes at the next render from another
    // cause.
    if (!deadline) return;
    // Redraws into the closed form without new data; one extra millisecond lands past it.
    _deadlineTimer = mirtClockOrSystem(_clock).timer(at.msecsTo(*deadline) + 1, [this] { render(); });
}

void MirtPollCard::render() {
    // Old widgets leave the card at once (a key is found once), and go when the event loop
    // allows: one of them may be the button whose click is being handled.
    const auto retire = [](QWidget* w) {
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
    };
    // takeAt hands over the layout item but not its widget, so the two are disposed of separately.
    // The clearing goes one level down, which is enough for the header, footer and action rows; a
    // layout nested deeper would need its own pass.
    while (auto* item = _layout->takeAt(0)) {
        if (auto* w = item->widget()) retire(w);
        if (auto* l = item->layout()) {
            while (auto* inner = l->takeAt(0)) {
                if (auto* w = inner->widget()) retire(w);
                delete inner;
            }
        }
        // For a row this item is the nested layout itself, so it must go after its own items have
        // been taken out.
        delete item;
    }
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    const auto& poll = _params.poll;
    const QString& id = _params.messageId;
    // One reading of the clock serves the whole redraw, so the badge, the winner and the buttons
    // agree on whether the poll is closed.
    const QDateTime at = now();
    const bool closed = mirtPollIsClosed(poll, at);
    // A pending message, or one without an id, shows its poll but offers no actions.
    const bool live = !_params.pending && !id.isEmpty();
    // Each action needs a live message, a callback to carry it out and the consent of the poll
    // rules; a missing callback just hides or locks its control.
    const bool canVote = live && _params.onVote && mirtPollCanVote(poll, _params.myUserId, at);
    const bool canAdd = live && _params.onAddOption && mirtPollCanAddOption(poll, _params.myUserId, at);
    const bool canClose = live && _params.onClose &&
                          mirtPollCanClose(poll, _params.myUserId, _params.mayManage, at, _params.directRoom);
    const QList<QString> mine = mirtPollMyVotes(poll, _params.myUserId);
    const qint64 total = mirtPollTotal(poll);
    qint64 top = 0;
    for (const auto& option : poll.options) top = std::max<qint64>(top, option.voters.size());

    setObjectName(u"pollCard_"_s + id);
    setAccessibleName(u"投票："_s + poll.question);

    auto* header = new QHBoxLayout;
    header->setSpacing(4);
    auto* icon = new QLabel;
    icon->setPixmap(MirtIcons::pixmap(u"poll"_s, 16, c.primary));
    header->addWidget(icon);
    header->addWidget(pollLabel(u"投票"_s, sizedFont(theme.font(AppTextStyle::labelMedium), 12, QFont::DemiBold), c.primary));
    header->addWidget(pollLabel(poll.multi ? u"・可複選"_s : u"・單選"_s,
                                sizedFont(theme.font(AppTextStyle::labelMedium), 12), c.onSurfaceVariant));
    header->addStretch(1);
    if (closed) {
        auto* badge = pollLabel(u"已結束"_s, sizedFont(theme.font(AppTextStyle::labelSmall), 11, QFont::DemiBold),
                                c.onSurfaceVariant);
        badge->setObjectName(u"pollClosedBadge"_s);
        badge->setStyleSheet(u"color: %1; background: %2; border-radius: 8px; padding: 1px 8px;"_s.arg(
            colorCss(c.onSurfaceVariant), colorCss(c.surfaceContainerHighest)));
        header->addWidget(badge);
    } else {
        const QString text = poll.deadline ? u"截止 "_s + mirtPollDeadlineText(poll.deadline, at) : u"不截止"_s;
        auto* deadline = pollLabel(text, sizedFont(theme.font(AppTextStyle::labelMedium), 12), c.onSurfaceVariant);
        deadline->setObjectName(u"pollDeadline"_s);
        header->addWidget(deadline);
    }
    _layout->addLayout(header);

    auto* question = pollLabel(poll.question, theme.font(AppTextStyle::titleSmall), c.onSurface);
    question->setWordWrap(true);
    _layout->addWidget(question);

    for (const auto& option : poll.options) {
        PollOptionRow::Look look;
        look.label = option.label;
        look.votes = option.voters.size();
        look.percent = mirtPollPercent(look.votes, total);
        look.selected = mine.contains(option.id);
        // Winners are marked once the poll is closed, and ties share the mark: with 3, 3 and 1
        // votes the first two win. Without the test on top, a poll nobody voted in would mark
        // every option.
        look.winner = closed && top > 0 && look.votes == top;
        look.multi = poll.multi;
        // A running action locks the rows, but their counts still open the voters.
        look.votable = canVote && !_busy;
        auto* row = new PollOptionRow(look, this);
        // An option without an id is named by its label, so that such rows can still be told
        // apart.
        row->setObjectName(u"pollOption_"_s + (option.id.isEmpty() ? option.label : option.id));
        row->countButton()->setObjectName(u"pollVoters_"_s + option.id);
        row->countButton()->setFont(sizedFont(theme.font(AppTextStyle::labelMedium), 12));
        row->countButton()->setStyleSheet(u"QPushButton { color: %1; background: transparent; border: none; }"_s.arg(
            colorCss(look.votes >= 1 ? c.primary : c.onSurfaceVariant)));
        // The handlers need their own copy, since option refers into _params, which setParams may
        // replace while the row exists.
        const QString optionId = option.id;
        connect(row, &QAbstractButton::clicked, this, [this, optionId] { tapOption(optionId); });
        connect(row->countButton(), &QPushButton::clicked, this, [this, optionId] { showVoters(optionId); });
        _layout->addWidget(row);
    }

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    const QFont small = sizedFont(theme.font(AppTextStyle::labelMedium), 12);
    // Both forms carry the same object name, so a lookup finds the line whether or not anyone has
    // voted.
    if (total > 0) {
        auto* count = new QPushButton(QString::number(total) + u" 人已投票・查看名單"_s);
        count->setFlat(true);
        count->setCursor(Qt::PointingHandCursor);
        count->setFont(small);
        count->setStyleSheet(u"QPushButton { color: %1; background: transparent; border: none; padding: 0; }"_s.arg(
            colorCss(c.primary)));
        connect(count, &QPushButton::clicked, this, [this] { showVoters(std::nullopt); });
        count->setObjectName(u"pollVoterCount_"_s + id);
        footer->addWidget(count);
    } else {
        auto* none = pollLabel(u"尚無人投票"_s, small, c.onSurfaceVariant);
        none->setObjectName(u"pollVoterCount_"_s + id);
        footer->addWidget(none);
    }
    footer->addStretch(1);
    // An absent or unreadable activity time comes back empty, and the line is left out.
    if (const QString activity = mirtPollActivityText(poll.activityAt, at); !activity.isEmpty()) {
        auto* label = pollLabel(u"最後活動 "_s + activity, small, c.onSurfaceVariant);
        label->setObjectName(u"pollActivity_"_s + id);
        footer->addWidget(label);
    }
    if (_busy) {
        auto* ring = new PollBusyRing;
        ring->setObjectName(u"pollBusy"_s);
        footer->addWidget(ring);
    }
    _layout->addLayout(footer);

    if (canAdd || canClose) {
        auto* actions = new QHBoxLayout;
        actions->setSpacing(4);
        if (canAdd) {
            auto* add = new QPushButton(MirtIcons::icon(u"add"_s, c.primary), u"新增選項"_s);
            add->setObjectName(u"pollAddOption"_s);
            mirtStyleButton(add, MirtButtonStyle::text);
            add->setEnabled(!_busy);
            // The click handler cannot wait, so the coroutine is spawned and goes on after the
            // handler returns.
            connect(add, &QPushButton::clicked, this, [this] { mirtSpawn(addOption(), u"poll add option"_s); });
            actions->addWidget(add);
        }
        if (canClose) {
            auto* close = new QPushButton(MirtIcons::icon(u"stop_circle"_s, c.error), u"結束投票"_s);
            close->setObjectName(u"pollClose"_s);
            mirtStyleButton(close, MirtButtonStyle::textDestructive);
            close->setEnabled(!_busy);
            connect(close, &QPushButton::clicked, this, [this] { mirtSpawn(closePoll(), u"poll close"_s); });
            actions->addWidget(close);
        }
        actions->addStretch(1);
        _layout->addLayout(actions);
    }
}

void MirtPollCard::tapOption(const QString& optionId) {
    if (!_params.onVote) return;
    // The callback receives the whole list of chosen options after the tap, not just the option
    // that was tapped.
    const QList<QString> next =
        mirtPollToggle(_params.poll, mirtPollMyVotes(_params.poll, _params.myUserId), optionId);
    // Copied so that the action does not depend on _params, which may be replaced while the vote
    // is running.
    auto vote = _params.onVote;
    mirtSpawn(run(u"投票"_s, [vote, next]() { return vote(next); }), u"poll vote"_s);
}

// Runs one action at a time with the card locked. Both parameters are taken by value, so they live
// in the coroutine's frame until the action ends, along with what the action captured. The poll
// itself is not changed here: new votes show when setParams brings them.
QCoro::Task<void> MirtPollCard::run(QString label, std::function<QCoro::Task<void>()> action) {
    // A second action is dropped, not queued. This can happen when a dialog is confirmed while a
    // vote is still running.
    if (_busy) co_return;
    _busy = true;
    render();
    const auto self = _self.handle();
    // Captures a failure as a value, so that the code below is reached and _busy is cleared after
    // an error too.
    auto running = mirtCapture(action());
    const auto outcome = co_await std::move(running);
    // The failure is reported even if the card is gone, but the message needs the card as its
    // parent and so waits for the handle test.
    if (outcome.error) {
        reportChatError(outcome.error, QString(), label + u"失敗"_s);
        if (self) showMirtError(this, label, outcome.error);
    }
    if (!self) co_return;
    // Cleared before the redraw, which reads it to unlock the rows and drop the ring.
    _busy = false;
    render();
}

QCoro::Task<void> MirtPollCard::addOption() {
    if (!_params.onAddOption) co_return;
    const auto self = _self.handle();
    // The dialog checks against the poll as it was when opened; the copy stays valid if setParams
    // replaces _params meanwhile.
    const MirtPollView poll = _params.poll;
    // Shared between the submit check, which writes it, and the edit handler, which reads it; both
    // hold it for as long as they exist.
    const auto lastError = std::make_shared<QString>();
    auto* dialog = new MirtTextFieldDialog(this, MirtTextFieldSpec{
        .title = u"新增選項"_s,
        .initialText = {},
        .placeholder = u"選項內容"_s,
        .actionLabel = u"新增"_s,
        .maxCodePoints = kPollCardOptionLimit,
        .allowEmpty = true,
        .helperText = {},
        .actionKey = {},
        .key = u"pollAddOptionDialog"_s,
        .onSubmit = [poll, lastError](QString text) { return pollOptionError(poll, std::move(text), lastError); },
    });
    // The kit's keys, renamed to the ones this dialog is known by.
    if (auto* field = dialog->findChild<QLineEdit*>(u"pollAddOptionDialogField"_s)) {
        // The name looked up is the dialog's key plus "Field". If no such field is found, the
        // renaming, the limit and the lasting error line are all skipped.
        field->setObjectName(u"pollAddOptionInput"_s);
        // Typing stops at the limit instead of running past it into a refusal.
        mirtAttachRuneLimit(field, kPollCardOptionLimit);
        // The kit clears the error line on each edit; here it stands until the next "新增".
        QPointer<MirtTextFieldDialog> shown(dialog);
        // Has to run after the kit's own clearing of the line. Qt calls slots in the order they
        // were connected, so connecting this one earlier could let the clearing win.
        connect(field, &QLineEdit::textChanged, dialog, [shown, lastError] {
            if (shown && !lastError->isEmpty()) shown->setError(*lastError);
        });
    }
    if (auto* submit = dialog->findChild<QWidget*>(u"pollAddOptionDialogAction"_s)) submit->setObjectName(u"pollAddOptionSubmit"_s);
    // The text is read after the wait, when the dialog may already have been deleted; the guard
    // then turns null.
    QPointer<MirtTextFieldDialog> guard(dialog);
    auto asking = dialog->ask();
    const MirtDialogResult answer = co_await std::move(asking);
    // The card's handle is tested before anything else, as _params and run below belong to the
    // card.
    if (!self || answer != MirtDialogResult::yes || !guard) co_return;
    // Outer blanks are not sent: "  Tea " is added as "Tea".
    const QString text = guard->text().trimmed();
    auto add = _params.onAddOption;
    auto running = run(u"新增選項"_s, [add, text]() { return add(text); });
    co_await std::move(running);
}

// Asks for confirmation first, then hands the callback to run. Unlike addOption it reads nothing
// from the dialog after the wait, so it needs no guard on it.
QCoro::Task<void> MirtPollCard::closePoll() {
    if (!_params.onClose) co_return;
    const auto self = _self.handle();
    auto* dialog = new MirtConfirmDialog(this, MirtConfirmSpec{
        .title = u"結束投票"_s,
        .message = u"結束後所有人都不能再投票或改票，確定要結束嗎？"_s,
        .actionLabel = u"結束"_s,
        .destructive = true,
        .key = u"pollCloseDialog"_s,
        .onConfirm = {},
        .actionKey = {},
    });
    if (auto* yes = dialog->findChild<QWidget*>(u"pollCloseDialogAction"_s)) yes->setObjectName(u"pollCloseConfirm"_s);
    auto asking = dialog->ask();
    const MirtDialogResult answer = co_await std::move(asking);
    // Any answer but yes leaves the poll open, and the card may have gone while the question was
    // showing.
    if (!self || answer != MirtDialogResult::yes) co_return;
    auto close = _params.onClose;
    auto running = run(u"結束投票"_s, [close]() { return close(); });
    co_await std::move(running);
}

// Without a value in only, the sheet lists all options; with one, those with that id. Its texts
// are built once from the current poll, so an open sheet does not follow later votes.
void MirtPollCard::showVoters(std::optional<QString> only) {
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    auto* content = new QWidget;
    content->setObjectName(u"pollVotersSheet"_s);
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(20, 8, 20, 20);
    list->setSpacing(10);
    auto* title = pollLabel(_params.poll.question, theme.font(AppTextStyle::titleMedium), c.onSurface);
    title->setWordWrap(true);
    list->addWidget(title);
    for (const auto& option : _params.poll.options) {
        if (only && option.id != *only) continue;
        list->addWidget(pollLabel(option.label + u"（"_s + QString::number(option.voters.size()) + u" 票）"_s,
                                  sizedFont(theme.font(AppTextStyle::bodyMedium), 14, QFont::DemiBold), c.primary));
        // An option without votes gets a line saying so instead of an empty chip area.
        if (option.voters.isEmpty()) {
            list->addWidget(pollLabel(u"沒有人投這個選項"_s, sizedFont(theme.font(AppTextStyle::bodySmall), 13),
                                      c.onSurfaceVariant));
            continue;
        }
        QStringList names;
        for (const auto& voter : option.voters) {
            // Without a known user id no name is marked as the user's own.
            names.append(_params.myUserId && voter.id == *_params.myUserId ? voter.name + u"（你）"_s : voter.name);
        }
        list->addWidget(new PollChipFlow(names));
    }
    list->addStretch(1);
    MirtBottomSheetSpec spec;
    // Limits the sheet to 70% of the window's height, such as 560 pixels of 800. Multiplying
    // before dividing keeps the integer result from losing precision.
    if (auto* top = window()) spec.maxHeight = top->height() * 7 / 10;
    mirtSpawn(MirtBottomSheet::show(this, content, spec), u"poll voters"_s);
}
