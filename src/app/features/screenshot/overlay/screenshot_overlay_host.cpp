#include "features/screenshot/overlay/screenshot_overlay_host.h"

#include "core/providers/app_providers.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/screenshot/overlay/screenshot_overlay.h"
#include "features/screenshot/screenshot_providers.h"
#include "features/screenshot/session/screenshot_hotkey.h"
#include "features/screenshot/session/screenshot_session_providers.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

using namespace Qt::StringLiterals;

ScreenshotOverlayHost::ScreenshotOverlayHost(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container.handle()) {
    setObjectName(u"screenshotOverlayHost"_s);
    _desktop = container.read(isDesktopProvider);
    if (!_desktop) return;
    if (container.read(screenshotOnMacProvider)) {
        mirtSpawn(container.notifier(screenshotHotkeyProvider)->start(), u"screenshot hot key"_s);
    }
    _controller = container.notifier(screenshotControllerProvider);
    QPointer<ScreenshotOverlayHost> self(this);
    _stateSub = container.listen(screenshotControllerProvider,
                                 [self](const std::optional<ScreenshotSessionState>&, const ScreenshotSessionState& next) {
                                     if (self) self->onState(next);
                                 });
    _callSub = container.listen(screenshotIncomingCallProvider, [self](const std::optional<bool>&, const bool& ringing) {
        if (self && ringing && self->_controller) self->_controller->cancelForIncomingCall();
    });
    _lastNotice = _controller->state().notice.get();
}

ScreenshotOverlayHost::~ScreenshotOverlayHost() {
    _stateSub.cancel();
    _callSub.cancel();
}

void ScreenshotOverlayHost::setChild(QWidget* child) {
    if (child == _child) return;
    if (_child) delete _child.data();
    _child = child;
    if (child) {
        child->setParent(this);
        child->show();
        if (_overlay) _overlay->raise();
    }
    updateGeometry();
    placeChildren();
}

QSize ScreenshotOverlayHost::sizeHint() const { return _child ? _child->sizeHint() : QSize(0, 0); }

QSize ScreenshotOverlayHost::minimumSizeHint() const {
    // The window grows to the whole screen during the overlay; the page's minimum stays its own.
    return _child ? _child->minimumSizeHint() : QSize(0, 0);
}

void ScreenshotOverlayHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChildren();
}

void ScreenshotOverlayHost::placeChildren() {
    if (_idle) _rememberedSize = size();
    if (_child) {
        // The page keeps the size it had while idle: it must not reflow to the whole screen.
        _child->setGeometry(QRect(QPoint(0, 0), _idle || !_rememberedSize.isValid() ? size() : _rememberedSize));
    }
    if (_overlay) _overlay->setGeometry(rect());
}

void ScreenshotOverlayHost::onState(const ScreenshotSessionState& state) {
    _idle = state.phase == ScreenshotPhase::idle;
    if (state.frame && !_overlay) {
        showOverlay(state);
    } else if (!state.frame && _overlay) {
        dropOverlay();
    }
    placeChildren();
    const void* notice = state.notice.get();
    if (notice && notice != _lastNotice) {
        _lastNotice = notice;
        if (auto* snack = MirtSnackBarHost::nearest(parentWidget())) {
            snack->hideCurrent();
            snack->show(MirtSnackBarSpec(state.notice->text).withDuration(4000), MirtSnackBarMode::replace);
        }
    }
    _lastNotice = notice;
}

void ScreenshotOverlayHost::showOverlay(const ScreenshotSessionState& state) {
    auto* container = _container.get();
    if (!container || !state.frame) return;
    // The window is hidden by now (it becomes the overlay), so the application has no focus
    // widget; the window still knows which of its widgets had it.
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus->window() != window()) focus = window()->focusWidget();
    _rememberedFocus = focus && isAncestorOf(focus) ? focus : nullptr;
    ScreenshotOverlayParams params;
    params.image = state.frame->image;
    params.bytes = state.frame->bytes;
    params.monitors = state.frame->monitors;
    params.targetLabel = state.targetLabel;
    std::weak_ptr<ScreenshotController> weak = _controller;
    params.onCancel = [weak] {
        if (auto c = weak.lock()) c->cancel();
    };
    params.onOutput = [weak](ScreenshotOutputAction action, QByteArray png) {
        auto c = weak.lock();
        if (!c) return;
        if (action == ScreenshotOutputAction::copy) {
            c->finish(ScreenshotCopy{std::move(png)});
        } else {
            c->finish(ScreenshotSend{std::move(png)});
        }
    };
    params.onEscapeInterceptor = [weak](std::function<bool()> interceptor) {
        if (auto c = weak.lock()) c->setEscapeInterceptor(std::move(interceptor));
    };
    params.render = &screenshotRenderOffThread;
    params.macKeys = container->read(desktopPlatformProvider) == MirtDesktopPlatform::macos;
    params.onPainted = [weak] {
        if (auto c = weak.lock()) c->overlayPainted();
    };
    _overlay = new ScreenshotOverlay(std::move(params), this);
    _overlay->setGeometry(rect());
    _overlay->show();
    _overlay->raise();
    // Out of sight and out of the focus chain while the overlay is up.
    if (_child) _child->hide();
    _overlay->setFocus(Qt::OtherFocusReason);
    // A hidden window paints nothing until it is shown, and then the overlay is the first thing
    // it paints: waiting for a paint now would only run out the wait on every screenshot. The
    // session asks for the frame once it has published it, so say so on the next turn.
    if (!window()->isVisible()) {
        QTimer::singleShot(0, _overlay, [weak] {
            if (auto c = weak.lock()) c->overlayPainted();
        });
    }
}

void ScreenshotOverlayHost::dropOverlay() {
    ScreenshotOverlay* overlay = _overlay;
    _overlay = nullptr;
    overlay->hide();
    // It may be the one calling (its cancel button, its output).
    overlay->deleteLater();
    if (_child) _child->show();
    const QPointer<QWidget> focus = std::exchange(_rememberedFocus, nullptr);
    QPointer<ScreenshotOverlayHost> self(this);
    QTimer::singleShot(0, this, [self, focus] {
        if (!self || !focus || focus->window() != self->window() || !focus->isVisibleTo(focus->window())) return;
        focus->setFocus(Qt::OtherFocusReason);
    });
}
