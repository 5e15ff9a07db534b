/*
 * Shows a coloured strip with the connection state and slides it open or shut. A provider
 * subscription feeds apply(), which maps the state to text and colours through mirtConnStrip, sets
 * the target height and starts the timers; tick() then moves the bar's height and turns the
 * progress ring. The bar is only a window onto the strip, which keeps its full height and is
 * re-centred whenever the bar's size changes. Time comes from the clock given at construction, so
 * the animation follows that clock.
 */
#include "features/chat/views/conn_status_bar.h"

#include "core/widgets/mirt_icons.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "foundation/state/provider_container.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int kMarkSize = 14;
constexpr int kStripPadding = 6;
constexpr qint64 kFrameMs = 16;
// The ring needs fewer frames than the resize: 1000 / 50 gives 20 steps a turn, 18 degrees each.
constexpr qint64 kSpinFrameMs = 50;
constexpr qint64 kSpinTurnMs = 1000;

// A small progress ring or the cloud-off icon, in the strip's text colour.
class ConnStatusMark final : public QWidget {
public:
    explicit ConnStatusMark(QWidget* parent) : QWidget(parent) { setFixedSize(kMarkSize, kMarkSize); }

    void set(bool offline, QColor color) {
        _offline = offline;
        _color = std::move(color);
        update();
    }
    void setAngle(int degrees) {
        _angle = degrees;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (_offline) {
            p.drawPixmap(rect(), MirtIcons::pixmap(u"cloud_off"_s, kMarkSize, _color, devicePixelRatioF()));
            return;
        }
        QPen pen(_color, 2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // The inset leaves room for half of the 2 pixel pen, so the round stroke is not cut at the
        // widget's edge; the ring itself is 14 - 3 = 11 pixels wide.
        const QRectF ring = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise; the minus makes the
        // ring turn clockwise. The arc covers 270 degrees, and its gap makes the turning visible.
        p.drawArc(ring, -_angle * 16, 270 * 16);
    }

private:
    bool _offline = false;
    QColor _color;
    int _angle = 0;
};

// The strip's coloured surface; its size is its own, the bar around it clips it.
class ConnStatusStrip final : public QWidget {
public:
    using QWidget::QWidget;
    void setBackground(QColor color) {
        _background = std::move(color);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), _background); }

private:
    QColor _background;
};

}  // namespace

// No value means no strip, which is the case when connected. The last field selects the mark: true
// for the cloud icon, false for the turning ring.
std::optional<MirtConnStrip> mirtConnStrip(MirtConnState state, const AppColorScheme& c) {
    switch (state) {
    case MirtConnState::connecting:
        return MirtConnStrip{u"連線中…"_s, c.secondaryContainer, c.onSecondaryContainer, false};
    case MirtConnState::reconnecting:
        return MirtConnStrip{u"連線中斷，重新連線中…"_s, c.tertiaryContainer, c.onTertiaryContainer, false};
    case MirtConnState::offline:
        return MirtConnStrip{u"目前離線，訊息會在連線後送出"_s, c.errorContainer, c.onErrorContainer, true};
    case MirtConnState::connected: return std::nullopt;
    }
    return std::nullopt;
}

ConnStatusBar::ConnStatusBar(ProviderContainer& container, QWidget* parent)
    : ConnStatusBar(container, MirtClock::system(), parent) {}

ConnStatusBar::ConnStatusBar(ProviderContainer& container, MirtClock& clock, QWidget* parent)
    : QWidget(parent), _clock(clock.handle()) {
    setObjectName(u"connStatusBar"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The bar starts closed and takes no height until a state calls for a strip.
    setFixedHeight(0);
    auto* strip = new ConnStatusStrip(this);
    // apply() and tick() cast _strip and _mark back with static_cast, so these members must keep
    // holding the types created here.
    _strip = strip;
    _strip->setObjectName(u"connStatusStrip"_s);
    auto* row = new QHBoxLayout(_strip);
    row->setContentsMargins(12, kStripPadding, 12, kStripPadding);
    row->setSpacing(8);
    _mark = new ConnStatusMark(_strip);
    _mark->setObjectName(u"connStatusMark"_s);
    row->addWidget(_mark, 0, Qt::AlignVCenter);
    _label = new QLabel(_strip);
    _label->setObjectName(u"connStatusText"_s);
    _label->setTextFormat(Qt::PlainText);
    _label->setFont(AppTheme::of(this).font(AppTextStyle::bodySmall));
    row->addWidget(_label, 1);
    _strip->hide();

    const QPointer<ConnStatusBar> self(this);
    _watch = container.listen(
        mirtConnStateProvider,
        [self](const auto&, const AsyncValue<MirtConnState>& next) {
            // A failure keeps the last state on screen.
            if (self && next.hasValue()) self->apply(*next.valueOrNull());
        },
        true);
}

ConnStatusBar::~ConnStatusBar() = default;

// isHidden() reads the strip's own flag, so the text is reported even while the window around it
// is not shown.
QString ConnStatusBar::text() const { return _strip->isHidden() ? QString() : _label->text(); }

// An unchanged state returns early, so a repeated value does not restart the animation.
void ConnStatusBar::apply(std::optional<MirtConnState> state) {
    if (state == _state) return;
    _state = state;
    const auto& theme = AppTheme::of(this);
    const auto strip = state ? mirtConnStrip(*state, theme.colors) : std::nullopt;
    if (strip) {
        static_cast<ConnStatusStrip*>(_strip)->setBackground(strip->background);
        static_cast<ConnStatusMark*>(_mark)->set(strip->offline, strip->foreground);
        QPalette palette = _label->palette();
        palette.setColor(QPalette::WindowText, strip->foreground);
        _label->setPalette(palette);
        _label->setText(strip->text);
        _strip->setAccessibleName(strip->text);
        _strip->show();
        // Measured after the text is set, because the strip's height follows from the label and
        // the padding.
        _target = _strip->sizeHint().height();
    } else {
        // The strip disappears at once; what shrinks afterwards is the empty bar.
        _strip->hide();
        _target = 0;
    }
    setAccessibleName(strip ? strip->text : QString());
    _spinning = strip && !strip->offline;
    updateSpin();
    placeStrip();
    // With the height already right and no resize running there is nothing to animate. During a
    // resize the target may have changed, so the run is started again.
    if (qRound(_height) == _target && !_resize.isActive()) return;
    // Constant speed from wherever the size is now.
    _fromHeight = _height;
    _startMs = mirtClockOrSystem(_clock).nowMs();
    if (!_resize.isActive()) _resize = mirtClockOrSystem(_clock).periodic(kFrameMs, [this] { tick(); });
    // The frames need not land on the end; this one does.
    _resizeEnd = mirtClockOrSystem(_clock).timer(kResizeMs, [this] { tick(); });
}

// Both timers call this, and each part checks its own timer, so a spin frame during a resize also
// moves the height.
void ConnStatusBar::tick() {
    const qint64 now = mirtClockOrSystem(_clock).nowMs();
    if (_spin.isActive()) {
        // The angle comes from the clock and not from a frame count, so late frames do not slow
        // the ring: 250 ms into a turn is 250 * 360 / 1000 = 90 degrees.
        static_cast<ConnStatusMark*>(_mark)->setAngle(static_cast<int>((now % kSpinTurnMs) * 360 / kSpinTurnMs));
    }
    if (!_resize.isActive()) return;
    // The clamp keeps a late frame from passing the target. Half way from 0 to 30 the height is
    // 15.
    const qreal t = std::clamp(static_cast<qreal>(now - _startMs) / kResizeMs, 0.0, 1.0);
    _height = _fromHeight + (_target - _fromHeight) * t;
    setFixedHeight(qRound(_height));
    placeStrip();
    if (t >= 1.0) {
        _resize.cancel();
        _resizeEnd.cancel();
    }
}

void ConnStatusBar::updateSpin() {
    // The ring's timer runs only while there is a ring to turn and the bar is visible; showEvent
    // and hideEvent call this again because visibility changes the answer.
    if (_spinning && isVisible()) {
        if (!_spin.isActive()) _spin = mirtClockOrSystem(_clock).periodic(kSpinFrameMs, [this] { tick(); });
    } else {
        _spin.cancel();
    }
}

void ConnStatusBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateSpin();
}

void ConnStatusBar::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateSpin();
}

void ConnStatusBar::placeStrip() {
    const int stripHeight = _strip->sizeHint().height();
    // While the bar is lower than the strip, y is negative and both edges are cut alike: a bar of
    // 10 around a strip of 30 gives y = -10.
    _strip->setGeometry(0, (height() - stripHeight) / 2, width(), stripHeight);
}

// The width is left to the expanding size policy; the height follows the running animation.
QSize ConnStatusBar::sizeHint() const { return {0, qRound(_height)}; }

void ConnStatusBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeStrip();
}

void ConnStatusBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A theme switch recolours the strip.
    if (event->type() == QEvent::PaletteChange && _state) apply(std::exchange(_state, std::nullopt));
}
