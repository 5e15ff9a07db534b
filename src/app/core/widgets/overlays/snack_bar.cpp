/*
 * Shows short notices along the bottom of a host widget, one at a time. A spec goes into
 * MirtSnackBarHost::show, which either queues it or drops the visible bar and presents the new
 * one; present builds the bar, wires its buttons and starts the timer. Timeout, action and close
 * button all lead to hideCurrent, which drops the bar and presents the next queued spec. _current,
 * _timer and _onClosed belong to the visible bar together, so dropCurrent has to run before
 * present sets them anew.
 */
#include "core/widgets/overlays/snack_bar.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_accessible.h"
#include "core/widgets/mirt_icons.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QPushButton>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
constexpr char kHostMark[] = "mirtSnackBarHost";
constexpr int kMargin = 16;
constexpr int kMaxWidth = 560;
constexpr int kMinWidth = 240;
}  // namespace

// The children are not in a layout: the constructor only reserves room for them through the
// label's margins, and place() positions them. A text source, when given, wins over spec.text.
MirtSnackBar::MirtSnackBar(const MirtSnackBarSpec& spec, QWidget* host)
    : QLabel(spec.textSource ? spec.textSource->text() : spec.text, host), _error(spec.error),
      _source(spec.textSource) {
    setObjectName(spec.key.isEmpty() ? u"snackBar"_s : spec.key);
    setAccessibleName(text());
    if (_source) {
        connect(_source.get(), &MirtSnackBarText::changed, this, [this](const QString& next) {
            setText(next);
            setAccessibleName(next);
            // The new text may wrap to another number of lines, so height and position are worked
            // out again.
            place();
        });
    }
    mirtSetAccessibleRole(this, QAccessible::AlertMessage);
    setWordWrap(true);
    setAttribute(Qt::WA_TranslucentBackground);
    const auto& theme = AppTheme::of(host);
    const QColor text = _error ? theme.colors.onError : theme.colors.onInverseSurface;
    setFont(theme.font(AppTextStyle::bodyMedium));
    QPalette p = palette();
    p.setColor(QPalette::WindowText, text);
    setPalette(p);
    int right = 16;
    if (!spec.actionLabel.isEmpty()) {
        _action = new QPushButton(spec.actionLabel, this);
        _action->setObjectName(objectName() + u"Action"_s);
        _action->setAccessibleName(spec.actionLabel);
        _action->setFlat(true);
        _action->setCursor(Qt::PointingHandCursor);
        _action->setFont(theme.font(AppTextStyle::labelLarge));
        const QColor actionColor = _error ? theme.colors.onError : theme.colors.inversePrimary;
        _action->setStyleSheet(u"QPushButton { color: %1; background: transparent; border: none;"
                               " padding: 0 12px; min-height: 36px; border-radius: 18px; }"
                               "QPushButton:hover { background: %2; }"_s
                                   .arg(actionColor.name(), QColor(actionColor.red(), actionColor.green(),
                                                                   actionColor.blue(), 30)
                                                                .name(QColor::HexArgb)));
        // Sized now because the right margin below depends on the button's width.
        _action->adjustSize();
        right = _action->width() + 16;
        connect(_action, &QPushButton::clicked, this, &MirtSnackBar::actionTriggered);
    }
    if (spec.lasting) {
        // Nothing takes a lasting notice away by itself: the user needs a way to.
        const QColor closeColor = _error ? theme.colors.onError : theme.colors.onInverseSurface;
        _close = new QPushButton(QString(QChar(0x2715)), this);
        _close->setObjectName(objectName() + u"Close"_s);
        _close->setAccessibleName(u"關閉"_s);
        _close->setToolTip(u"關閉"_s);
        _close->setFlat(true);
        _close->setCursor(Qt::PointingHandCursor);
        _close->setFixedSize(32, 32);
        _close->setStyleSheet(u"QPushButton { color: %1; background: transparent; border: none;"
                              " border-radius: 16px; }"
                              "QPushButton:hover { background: %2; }"_s
                                  .arg(closeColor.name(), QColor(closeColor.red(), closeColor.green(),
                                                                 closeColor.blue(), 30)
                                                              .name(QColor::HexArgb)));
        // With an 80 wide action the margin becomes 96 + 32 = 128, without one 16 + 32 + 4 = 52.
        // These sums must agree with the positions in place(), or the text would run under the
        // buttons.
        right += _close->width() + (_action ? 0 : 4);
        connect(_close, &QPushButton::clicked, this, &MirtSnackBar::closeTriggered);
    }
    int left = 16;
    if (!spec.iconName.isEmpty()) {
        _icon = new QLabel(this);
        _icon->setObjectName(objectName() + u"Icon"_s);
        _icon->setFixedSize(20, 20);
        _icon->setPixmap(MirtIcons::pixmap(spec.iconName, 20, text, devicePixelRatioF()));
        left += _icon->width() + 12;
    }
    setContentsMargins(left, 14, right, 14);
}

void MirtSnackBar::place() {
    auto* host = parentWidget();
    if (!host) return;
    // A host 800 wide gives 560, one of 400 gives 368. One of 200 gives 200, as the lower bound
    // shrinks with the host so that the bar is not wider than it.
    const int width = std::clamp(host->width() - 2 * kMargin, std::min(kMinWidth, host->width()), kMaxWidth);
    setFixedWidth(width);
    setFixedHeight(heightForWidth(width));
    move((host->width() - width) / 2, host->height() - height() - kMargin);
    // Buttons are set from the right edge inward: at width 560 the close button sits at 520 and an
    // 80 wide action at 440, or at 472 when there is no close button.
    int end = width - 8;
    if (_close) {
        end -= _close->width();
        _close->move(end, (height() - _close->height()) / 2);
    }
    if (_action) _action->move(end - _action->width(), (height() - _action->height()) / 2);
    if (_icon) _icon->move(16, (height() - _icon->height()) / 2);
}

void MirtSnackBar::paintEvent(QPaintEvent* event) {
    const auto& theme = AppTheme::of(parentWidget());
    {
        // The painter lives in its own block because it must end before QLabel::paintEvent opens
        // another one on the same widget.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // A soft shadow under the bar stands for its elevation.
        QColor shadow = theme.colors.shadow;
        shadow.setAlphaF(0.18f);
        p.setBrush(shadow);
        p.drawRoundedRect(QRectF(rect()).adjusted(0, 1, 0, 0), 4, 4);
        p.setBrush(_error ? theme.colors.error : theme.colors.inverseSurface);
        // Stops one pixel short of the bottom, leaving the shadow's last row visible.
        p.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -1), 4, 4);
    }
    QLabel::paintEvent(event);
}

MirtSnackBarHost::MirtSnackBarHost(QWidget* widget)
    : QObject(widget), _widget(widget), _clock(MirtClock::system().handle()) {
    setObjectName(u"mirtSnackBarHost"_s);
    // Lets eventFilter see the widget's resizes and keep the bar at its bottom edge.
    widget->installEventFilter(this);
}

MirtSnackBarHost::~MirtSnackBarHost() {
    // The callback captures this, so it must not fire after the host is gone.
    _timer.cancel();
    // The bar goes with its host.
    if (auto closed = std::exchange(_onClosed, nullptr)) closed();
}

MirtSnackBarHost* MirtSnackBarHost::of(QWidget* widget) {
    if (!widget) return nullptr;
    // Direct children only: a host belonging to some nested widget must not be taken for this
    // one's.
    if (auto* host = widget->findChild<MirtSnackBarHost*>(QString(), Qt::FindDirectChildrenOnly)) {
        return host;
    }
    return new MirtSnackBarHost(widget);
}

MirtSnackBarHost* MirtSnackBarHost::nearest(QWidget* context) {
    for (QWidget* w = context; w; w = w->parentWidget()) {
        if (w->property(kHostMark).toBool()) return of(w);
        // The walk ends at the window, so a dialog's notices stay in the dialog even if its parent
        // is marked.
        if (w->isWindow()) return of(w);
    }
    return nullptr;
}

void MirtSnackBarHost::markHost(QWidget* widget) {
    if (widget) widget->setProperty(kHostMark, true);
}

void MirtSnackBarHost::show(MirtSnackBarSpec spec, MirtSnackBarMode mode) {
    // Queue mode with nothing visible shows at once. Replace mode leaves the queue alone: waiting
    // notices follow after the new one.
    if (mode == MirtSnackBarMode::queue && _current) {
        _queue.push_back(std::move(spec));
        return;
    }
    dropCurrent();
    present(std::move(spec));
}

void MirtSnackBarHost::hideCurrent() {
    dropCurrent();
    if (_queue.empty()) return;
    auto next = std::move(_queue.front());
    _queue.pop_front();
    present(std::move(next));
}

void MirtSnackBarHost::dropCurrent() {
    _timer.cancel();
    if (auto* old = _current.data()) {
        // Cleared before anything else, so that the closing callback finds no current bar and a
        // second call does nothing.
        _current = nullptr;
        old->hide();
        old->setParent(nullptr);  // out of lookups by key at once
        // Deferred because this may run inside a click signal of the bar's own button.
        old->deleteLater();
        // Emptied before the call, so the callback runs at most once for a bar.
        if (auto closed = std::exchange(_onClosed, nullptr)) closed();
    }
}

void MirtSnackBarHost::present(MirtSnackBarSpec spec) {
    auto* bar = new MirtSnackBar(spec, _widget);
    _current = bar;
    _onClosed = spec.onClosed;
    if (spec.onAction) {
        connect(bar, &MirtSnackBar::actionTriggered, this, [this, bar, fn = spec.onAction] {
            // A bar already dropped may still exist until its deferred deletion; its signals must
            // not take away the notice that followed it.
            if (_current != bar) return;
            // Hidden before fn runs, so a notice that fn shows is not the one taken away.
            hideCurrent();
            fn();
        });
    } else {
        // An action button without a callback just closes the bar.
        connect(bar, &MirtSnackBar::actionTriggered, this, [this, bar] {
            if (_current == bar) hideCurrent();
        });
    }
    connect(bar, &MirtSnackBar::closeTriggered, this, [this, bar] {
        if (_current == bar) hideCurrent();
    });
    bar->place();
    bar->raise();
    bar->show();
    // No timer, so queued notices wait until the bar is closed or replaced.
    if (spec.lasting) return;
    // Time counts from being shown, not from being queued, so a waiting notice still gets its full
    // duration. A negative duration counts as 0.
    _timer = mirtClockOrSystem(_clock).timer(std::max(spec.durationMs, 0), [this] { hideCurrent(); });
}

bool MirtSnackBarHost::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed and passes on, so the widget still handles its own resize.
    if (watched == _widget && event->type() == QEvent::Resize && _current) _current->place();
    return QObject::eventFilter(watched, event);
}

void mirtShowSnackBar(QWidget* host, const QString& text, bool error, int durationMs,
                      const QString& key) {
    // A null host gives no MirtSnackBarHost, and nothing is shown.
    if (auto* h = MirtSnackBarHost::of(host)) {
        h->show(MirtSnackBarSpec(text, error).withDuration(durationMs).withKey(key),
                MirtSnackBarMode::replace);
    }
}
