/*
 * Shows the strip for a room's live call and runs the join started from it. A single render step
 * works out the whole appearance from watched providers; the watch scope runs it again on a
 * change, and the constructor and a room change run it directly before queuing a refresh of the
 * live call. The join is a coroutine that marks itself in a flag render reads, so it renders by
 * hand when it starts and when it ends. The container is reached through a handle that may come
 * back empty, in which case these steps do nothing.
 */
#include "features/call/views/mirt_active_call_banner.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "features/call/call_enabled.h"
#include "features/call/controller/mirt_call_controller_providers.h"
#include "features/call/views/mirt_call_buttons.h"
#include "features/call/views/mirt_start_call.h"
#include "foundation/async/spawn.h"
#include "foundation/state/watch_scope.h"
#include "foundation/text/text.h"

#include <QtCore/QMetaObject>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace {
// One line, cut at the end with an ellipsis.
class BannerLine final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // Paints in place of QLabel, so text() keeps the full sentence and only the drawn copy is
    // shortened to the present width. A wider strip therefore shows more again without the text
    // being set anew.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, width()));
    }
};
}  // namespace

MirtActiveCallBanner::MirtActiveCallBanner(ProviderContainer& container, qint64 roomId, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _roomId(roomId) {
    setObjectName(u"activeCallBanner"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 12, 6);
    row->setSpacing(10);
    _icon = new QLabel(this);
    row->addWidget(_icon);
    _text = new BannerLine(this);
    _text->setObjectName(u"activeCallText"_s);
    _text->setFont(AppTheme::of(this).font(AppTextStyle::bodyMedium));
    // With the horizontal hint ignored, a long sentence cannot force a minimum width on the row;
    // the label takes what is left over and the ellipsis does the rest.
    _text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(_text, 1);
    _join = new QPushButton(MirtIcons::icon(u"call"_s, Qt::white), u"加入通話"_s, this);
    _join->setObjectName(u"activeCallJoin"_s);
    _join->setCursor(Qt::PointingHandCursor);
    _join->setIconSize(QSize(18, 18));
    _join->setStyleSheet(u"QPushButton { color: white; background: %1; border: none; border-radius: 16px;"
                         " padding: 6px 14px; font-weight: 600; }"
                         "QPushButton:hover { background: %2; }"
                         "QPushButton:disabled { background: rgba(127,127,127,0.35); color: rgba(255,255,255,0.7); }"_s
                             .arg(mirtCallGreen().name(), mirtCallGreen().darker(115).name()));
    row->addWidget(_join);
    connect(_join, &QPushButton::clicked, this,
            [this] { mirtSpawn(join(QPointer<MirtActiveCallBanner>(this)), u"call join from banner"_s); });
    hide();
    // The scope has to exist before the first render, which returns at once without one.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
    queueRefresh();
}

MirtActiveCallBanner::~MirtActiveCallBanner() = default;

// The same id returns early, so repeated calls cost no refresh. A new id replaces the scope, which
// drops the watches made for the former room, and clears the joining mark so that a join begun
// there does not by itself keep the new room's button disabled.
void MirtActiveCallBanner::setRoomId(qint64 roomId) {
    if (roomId == _roomId) return;
    _roomId = roomId;
    _joining = false;
    auto* c = _container.get();
    if (!c) return;
    _scope = std::make_unique<WatchScope>(this, *c, [this] { render(); });
    render();
    queueRefresh();
}

void MirtActiveCallBanner::queueRefresh() {
    // Right after the present step, so that building the view never waits on the controller.
    QPointer<MirtActiveCallBanner> self(this);
    // The id is fixed when the refresh is queued. If the room goes from 5 to 7 before the event
    // loop runs, the call queued for 5 finds 7 in the banner and does nothing, and only the one
    // for 7 reaches the controller.
    const qint64 roomId = _roomId;
    QMetaObject::invokeMethod(
        this,
        [self, roomId] {
            if (!self || self->_roomId != roomId) return;
            auto* c = self->_container.get();
            if (!c) return;
            mirtSpawn(c->notifier(mirtCallControllerProvider)->refreshActive(roomId), u"call banner refresh"_s);
        },
        Qt::QueuedConnection);
}

// Takes its watches before deciding whether to hide, so a hidden strip is still woken when a call
// appears or calls are turned on.
void MirtActiveCallBanner::render() {
    if (!_container.get() || !_scope) return;
    const qint64 roomId = _roomId;
    const bool enabled = _scope->watch(mirtCallEnabledProvider);
    // The selector holds its own copy of the room id, so it depends neither on this stack frame
    // nor on a later change of the member.
    const bool here = _scope->watch(mirtCallControllerProvider, [roomId](const MirtCallState& s) {
        return s.current && s.current->roomId == roomId;
    });
    const bool connecting = _scope->watch(mirtCallControllerProvider, [](const MirtCallState& s) {
        return s.connState == MirtCallConnState::connecting;
    });
    const auto live = _scope->watch(mirtRoomActiveCallProvider(roomId));
    if (!enabled || here || !live) {
        // Zero stands for no call to join; join() returns on it, so a click that still arrives
        // after hiding starts nothing.
        _callId = 0;
        hide();
        return;
    }
    _callId = live->id;
    const bool video = live->kind == MirtCallKind::video;
    const QString kind = video ? u"視訊通話"_s : u"語音通話"_s;
    if (live->status == MirtCallStatus::ringing) {
        // The name is tested after cleaning and trimming, so one that has nothing left to show
        // gets the general word instead of a blank before the verb.
        const bool nameless = mirtCleanDisplayText(live->startedByName).trimmed().isEmpty();
        _fullText = (nameless ? u"有人"_s : mirtSafeDisplayText(live->startedByName)) + u" 發起了"_s + kind;
    } else {
        // With three participants in a voice call this reads 進行中的語音通話（3 人）.
        _fullText = u"進行中的"_s + kind + u"（"_s + QString::number(live->participants.size()) + u" 人）"_s;
    }
    _text->setText(_fullText);
    _text->setAccessibleName(_fullText);
    _icon->setPixmap(MirtIcons::pixmap(video ? u"videocam"_s : u"call"_s, 20, mirtCallGreen(), devicePixelRatioF()));
    // The banner's own flag covers the whole join action, while the connecting state also covers a
    // call begun elsewhere.
    _join->setEnabled(!_joining && !connecting);
    show();
}

// Static with a guarded pointer, because the banner may be destroyed while the join is awaited;
// the pointer is tested again before the members are touched. The joining mark is set before the
// first suspension, so a second click meanwhile returns at the first check.
QCoro::Task<void> MirtActiveCallBanner::join(QPointer<MirtActiveCallBanner> self) {
    if (!self || self->_joining || !self->_callId) co_return;
    auto* c = self->_container.get();
    // Asks for the connecting state at the moment of the click and does not rely on the button
    // having been disabled in time.
    if (!c || mirtCallConnecting(*c)) co_return;
    auto ctl = c->notifier(mirtCallControllerProvider);
    self->_joining = true;
    self->render();
    auto run = mirtRunCallAction(QPointer<QWidget>(self.data()), u"加入通話"_s, ctl->join(self->_callId));
    co_await std::move(run);
    if (!self) co_return;
    self->_joining = false;
    self->render();
}

void MirtActiveCallBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor wash = mirtCallGreen();
    // At 12 percent opacity the green only tints whatever background lies behind the strip.
    wash.setAlphaF(0.12f);
    p.fillRect(rect(), wash);
}
