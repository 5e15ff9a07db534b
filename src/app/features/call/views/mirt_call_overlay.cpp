/*
 * Turns the call controller's state into up to three child widgets laid over the page. A state
 * change runs render(), which builds, feeds or deletes the children, places them through
 * relayout() and then queues syncBack() to take or release the back action. Notices arrive on a
 * separate listener, so a snackbar does not depend on a render. The copy in _state is what
 * syncBack() reads later, while onBack() asks the controller afresh.
 */
#include "features/call/views/mirt_call_overlay.h"

#include "core/providers/mirt_back_button.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/call/controller/mirt_call_controller_providers.h"
#include "features/call/screens/mirt_call_layer_nav.h"
#include "features/call/views/mirt_call_layer.h"
#include "features/call/views/mirt_call_overlay_parts.h"
#include "foundation/state/watch_scope.h"

#include <QtCore/QMetaObject>

using namespace Qt::StringLiterals;

namespace {
constexpr int kPillRight = 12;
constexpr int kPillTop = 64;
// Must match kPillShadow in mirt_call_overlay_parts.cpp, or the visible pill no longer ends
// kPillRight from the edge.
constexpr int kPillShadowInset = 8;  // the pill widget's shadow margin
constexpr int kLostTop = 8;
constexpr int kLostSide = 12;
}  // namespace

MirtCallOverlay::MirtCallOverlay(ProviderContainer& container, QWidget* parent)
    : MirtWrapperWidget(parent), _container(container.handle()) {
    setObjectName(u"callOverlay"_s);
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    QPointer<MirtCallOverlay> self(this);
    _notices = container.listen(
        mirtCallControllerProvider,
        [self](const auto&, const MirtCallState& next) {
            if (self) self->onNotice(next.notice);
        },
        false, [](std::exception_ptr) {});
    render();
}

MirtCallOverlay::~MirtCallOverlay() {
    _notices.cancel();
    _back.release();
}

void MirtCallOverlay::onNotice(const std::optional<MirtCallNotice>& notice) {
    if (!notice) return;
    // The same notice can come again with an unrelated state change; a snackbar needs a new id.
    if (_noticeId && *_noticeId == notice->id) return;
    _noticeId = notice->id;
    auto* host = MirtSnackBarHost::nearest(this);
    if (!host) return;
    host->show(MirtSnackBarSpec(notice->text, notice->error).withKey(u"callNotice"_s).withDuration(4000),
               MirtSnackBarMode::replace);
}

void MirtCallOverlay::render() {
    auto* c = _container.get();
    if (!c || !_scope) return;
    _state = _scope->watch(mirtCallControllerProvider);
    const auto& s = _state;
    // A connection that is not idle counts as a call even before there is a current one.
    const bool inCall = s.current || s.connState != MirtCallConnState::idle;

    if (inCall && s.minimized) {
        if (!_pill) {
            _pill = new MirtMiniCallPill(*c, this);
            _pill->show();
        }
        _pill->setCallState(s);
    } else if (_pill) {
        // Deleting clears the QPointer, so a later render sees no pill and builds a new one.
        delete _pill.data();
    }

    const bool lost = s.lostCall && !s.current && s.connState == MirtCallConnState::idle;
    if (lost && !_lost) {
        _lost = new MirtLostCallBanner(*c, this);
        _lost->show();
    } else if (!lost && _lost) {
        delete _lost.data();
    }

    if (mirtCallScreenShown(s)) {
        if (!_layer) {
            _layer = new MirtCallLayer(*c, this);
            _layer->show();
        }
        _layer->setCallState(s);
    } else if (_layer) {
        delete _layer.data();
    }
    relayout();

    // The back handler follows after the frame, never while the views are being built.
    if (!_syncQueued) {
        // One queued sync serves several renders in a row and reads the _state of the last.
        _syncQueued = true;
        QPointer<MirtCallOverlay> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (!self) return;
                self->_syncQueued = false;
                self->syncBack();
            },
            Qt::QueuedConnection);
    }
}

void MirtCallOverlay::relayout() {
    if (_pill) {
        const QSize s = _pill->sizeHint();
        // In a 400 px overlay with a 154 px hint, x is 400 - 12 + 8 - 154 = 242, so the painted
        // pill ends at 242 + 154 - 8 = 388. The y of 58 plus the pill's 6 px top inset gives 64.
        _pill->setGeometry(width() - kPillRight + kPillShadowInset - s.width(), kPillTop - kPillShadowInset + 2,
                           s.width(), s.height());
        _pill->raise();
    }
    if (_lost) {
        const int w = std::min(width() - 2 * kLostSide, _lost->sizeHint().width());
        _lost->setGeometry((width() - w) / 2, kLostTop, w, _lost->sizeHint().height());
        _lost->raise();
    }
    if (_layer) {
        _layer->setGeometry(rect());
        // Raised last, so the layer covers the pill and the banner.
        _layer->raise();
    }
}

void MirtCallOverlay::resizeEvent(QResizeEvent* event) {
    MirtWrapperWidget::resizeEvent(event);
    relayout();
}

void MirtCallOverlay::syncBack() {
    const bool modal = mirtCallScreenShown(_state);
    if (modal && !_back.held()) {
        auto* c = _container.get();
        if (!c) return;
        QPointer<MirtCallOverlay> self(this);
        _back.hold(*c, [self] { return self && self->onBack(); });
    } else if (!modal && _back.held()) {
        _back.release();
    }
}

bool MirtCallOverlay::onBack() {
    auto* c = _container.get();
    if (!c) return false;
    // Back undoes the innermost step first: a page in the layer, then the switch prompt, then the
    // call screen, which is minimised and not ended.
    if (_layer && _layer->nav()->canPop()) {
        _layer->nav()->pop();
        return true;
    }
    auto ctl = c->notifier(mirtCallControllerProvider);
    const auto& s = ctl->state();
    if (s.pendingSwitch) {
        ctl->cancelSwitch();
        return true;
    }
    if ((s.current || s.connState != MirtCallConnState::idle) && !s.minimized) {
        ctl->minimize();
        return true;
    }
    // An in-app offer takes the back action and does nothing with it, so the page below does not
    // move.
    return s.incoming.has_value() && !s.incomingSystemUi;
}

MirtCallLayer* MirtCallOverlay::layer() const { return _layer; }
