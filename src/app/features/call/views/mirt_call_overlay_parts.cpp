/*
 * Draws the two small call widgets: the pill of a minimised call and the banner of a lost one. The
 * pill keeps a copy of the call state and works out its text in refresh(), which both
 * setCallState() and the one-second timer call; a change of length or mute also resizes it and
 * moves it back to its right edge. Its sizeHint() and paintEvent() use the same distances, so they
 * must change together. The banner holds no call state: its buttons act on the controller, and the
 * overlay deletes it once the state has no lost call.
 */
#include "features/call/views/mirt_call_overlay_parts.h"

#include "core/config/theme/app_theme.h"
#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_elevation.h"
#include "core/widgets/mirt_icons.h"
#include "features/call/controller/mirt_call_controller_providers.h"
#include "features/call/logic/mirt_call_rules.h"
#include "features/call/screens/mirt_call_screen_rules.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/mirt_error_text.h"
#include "foundation/async/spawn.h"

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

using namespace Qt::StringLiterals;

namespace {
const QColor kPillGreen(0x2E, 0x7D, 0x32);
constexpr int kPillHeight = 40;
// Margin around the pill that leaves room for the shadow inside the widget. The overlay's
// kPillShadowInset carries the same value.
constexpr int kPillShadow = 8;

QFont pillFont(const QWidget* w) {
    QFont f = AppTheme::of(w).font(AppTextStyle::labelLarge);
    f.setPixelSize(14);
    f.setWeight(QFont::DemiBold);
    return f;
}
}  // namespace

MirtMiniCallPill::MirtMiniCallPill(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container.handle()) {
    setObjectName(u"miniCall"_s);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(u"回到通話"_s);
    _clock = container.read(apiClientProvider)->clock().handle();
    // This widget paints nothing itself: paintEvent() draws the microphone mark and moves the
    // widget over it. It lets the mouse through, so a tap on the mark still reaches the pill.
    _muted = new QWidget(this);
    _muted->setObjectName(u"miniCallMuted"_s);
    _muted->setFixedSize(18, 18);
    _muted->setAttribute(Qt::WA_TransparentForMouseEvents);
    _muted->hide();
    QPointer<MirtMiniCallPill> self(this);
    // The guard covers a tick that comes after the pill is gone; the destructor also cancels the
    // timer.
    _tick = mirtClockOrSystem(_clock).periodic(1000, [self] {
        if (self) self->refresh();
    });
}

MirtMiniCallPill::~MirtMiniCallPill() { _tick.cancel(); }

void MirtMiniCallPill::setCallState(const MirtCallState& state) {
    _state = state;
    refresh();
}

void MirtMiniCallPill::refresh() {
    QDateTime now = mirtClockOrSystem(_clock).now();
    if (auto* c = _container.get()) {
        // The repository's server time is preferred, so the duration does not hang on the device's
        // clock. Without a container or a repository the app clock stands in.
        if (const auto repo = c->read(mirtChatRepositoryProvider)) now = repo->serverNow();
    }
    const qint64 elapsed = _state.current ? mirtCallElapsedSec(_state.current->startedAt, now) : 0;
    QString text = mirtCallStatusText(_state, elapsed);
    if (text.isEmpty()) text = u"通話中"_s;
    // Must be worked out before _text and the mark are updated below. The second test finds a mark
    // about to flip: hidden with the microphone off gives true == true, and shown with it on gives
    // false == false.
    const bool sizeChanged = text.size() != _text.size() || _muted->isHidden() == !_state.micOn;
    _text = text;
    _muted->setVisible(!_state.micOn);
    if (sizeChanged) {
        resize(sizeHint());
        if (parentWidget()) {
            // Keeps the right edge in place while the width changes, with the 12 of the overlay's
            // kPillRight. In a 1000 px parent a 160 px pill goes to 1000 - 12 - 160 + 8 = 836, so
            // its painted part ends at 988.
            move(parentWidget()->width() - 12 - width() + kPillShadow, y());
        }
    }
    update();
}

QSize MirtMiniCallPill::sizeHint() const {
    const QFontMetrics fm(pillFont(this));
    // Left padding, icon, gap, text, then gap and mark when muted, and right padding. An 80 px
    // text gives 14 + 20 + 8 + 80 + 16 = 138, or 162 when muted; the shadow margins add 16 more.
    const int w = 14 + 20 + 8 + fm.horizontalAdvance(_text) + (_state.micOn ? 0 : 6 + 18) + 16;
    return {w + 2 * kPillShadow, kPillHeight + 2 * kPillShadow};
}

void MirtMiniCallPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Sits 2 px above the middle, because the shadow falls downwards. Of the 56 px height, 6 stay
    // free above and 10 below, which leaves the 40 px pill.
    const QRectF pill = QRectF(rect()).adjusted(kPillShadow, kPillShadow - 2, -kPillShadow, -kPillShadow - 2);
    mirtPaintCardShadow(p, pill, pill.height() / 2, QColor(0, 0, 0), 6, 0.07f, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(underMouse() ? kPillGreen.lighter(110) : kPillGreen);
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    const bool video = _state.current && _state.current->kind == MirtCallKind::video;
    const QPixmap icon = MirtIcons::pixmap(video ? u"videocam"_s : u"phone_in_talk"_s, 20, Qt::white, devicePixelRatioF());
    qreal x = pill.left() + 14;
    // A pixmap made for a high-density screen has more pixels than it covers, so the centring uses
    // its device-independent height.
    p.drawPixmap(QPointF(x, pill.center().y() - icon.deviceIndependentSize().height() / 2), icon);
    x += 20 + 8;
    p.setFont(pillFont(this));
    p.setPen(Qt::white);
    const QFontMetrics fm(p.font());
    p.drawText(QRectF(x, pill.top(), fm.horizontalAdvance(_text) + 2, pill.height()), Qt::AlignVCenter, _text);
    x += fm.horizontalAdvance(_text) + 6;
    if (!_state.micOn) {
        const QPixmap mic = MirtIcons::pixmap(u"mic_off"_s, 18, QColor(0xFF, 0xCD, 0xD2), devicePixelRatioF());
        p.drawPixmap(QPointF(x, pill.center().y() - 9), mic);
        _muted->move(static_cast<int>(x), static_cast<int>(pill.center().y() - 9));
    }
}

void MirtMiniCallPill::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    // Letting go outside the pill does not open the call, so a press can be taken back by dragging
    // away.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    if (auto* c = _container.get()) c->notifier(mirtCallControllerProvider)->expand();
}

namespace {
// Takes the guarded pointer and the container handle by value, because the overlay can delete the
// banner while the rejoin is still running.
QCoro::Task<void> lostCallRejoin(QPointer<MirtLostCallBanner> banner, ProviderContainerHandle container) {
    auto* c = container.get();
    if (!c) co_return;
    auto ctl = c->notifier(mirtCallControllerProvider);
    std::exception_ptr failure;
    try {
        auto rejoining = ctl->rejoinLost();
        co_await std::move(rejoining);
    } catch (...) {
        failure = std::current_exception();
    }
    // The banner may have gone during the wait; the failure is then dropped here.
    if (failure && banner) showMirtError(banner, u"重新加入"_s, failure);
}
}  // namespace

MirtLostCallBanner::MirtLostCallBanner(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container.handle()) {
    setObjectName(u"lostCallBanner"_s);
    const auto& c = AppTheme::of(this).colors;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 8, 8, 8);
    row->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setPixmap(MirtIcons::pixmap(u"phone_missed"_s, 20, c.onInverseSurface, devicePixelRatioF()));
    row->addWidget(icon);
    _text = new QLabel(u"通話已中斷，對方仍在通話中"_s, this);
    _text->setObjectName(u"lostCallText"_s);
    _text->setFont(AppTheme::of(this).font(AppTextStyle::bodyMedium));
    QPalette pal = _text->palette();
    pal.setColor(QPalette::WindowText, c.onInverseSurface);
    _text->setPalette(pal);
    row->addWidget(_text, 1);
    _rejoin = new QPushButton(u"重新加入"_s, this);
    _rejoin->setObjectName(u"lostCallRejoin"_s);
    _rejoin->setCursor(Qt::PointingHandCursor);
    _rejoin->setStyleSheet(u"QPushButton { color: %1; background: transparent; border: none; padding: 6px 12px;"
                           " font-weight: 600; border-radius: 16px; }"
                           "QPushButton:hover { background: rgba(127,127,127,0.18); }"_s.arg(c.inversePrimary.name()));
    row->addWidget(_rejoin);
    _close = new QToolButton(this);
    _close->setObjectName(u"lostCallClose"_s);
    _close->setIcon(MirtIcons::icon(u"close"_s, c.onInverseSurface));
    _close->setIconSize(QSize(18, 18));
    _close->setAutoRaise(true);
    _close->setCursor(Qt::PointingHandCursor);
    _close->setAccessibleName(u"關閉"_s);
    row->addWidget(_close);
    connect(_rejoin, &QPushButton::clicked, this, [this] {
        mirtSpawn(lostCallRejoin(QPointer<MirtLostCallBanner>(this), _container), u"call rejoin lost"_s);
    });
    connect(_close, &QToolButton::clicked, this, [this] {
        // The banner does not close itself: the overlay deletes it when the controller's state no
        // longer has a lost call.
        if (auto* c = _container.get()) c->notifier(mirtCallControllerProvider)->dismissLost();
    });
}

QSize MirtLostCallBanner::sizeHint() const {
    // The height is fixed and the width stops at 560: a layout hint of 500 gives 524, one of 550
    // gives 560. The overlay narrows it further in a small window.
    return {std::min(560, QWidget::sizeHint().width() + 24), 56};
}

void MirtLostCallBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& c = AppTheme::of(this).colors;
    p.setPen(Qt::NoPen);
    p.setBrush(c.inverseSurface);
    // The half-pixel inset keeps the smoothed edge inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}
