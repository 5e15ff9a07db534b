#pragma once

#include "features/screenshot/overlay/screenshot_overlay.h"
#include "foundation/async/subscription.h"
#include "foundation/state/container_handle.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>

class ProviderContainer;
class ScreenshotController;
struct ScreenshotSessionState;

// The outermost layer around every page. While no session runs it shows its page as it is;
// during one it keeps the page laid out at its old size (the window grows to the whole screen),
// hides it behind the full-window overlay and wires the overlay to the controller. It also shows
// the session's notices, cancels a session when a call rings and gives the focus back after one.
class ScreenshotOverlayHost : public QWidget {
    Q_OBJECT
public:
    explicit ScreenshotOverlayHost(ProviderContainer& container, QWidget* parent = nullptr);
    ~ScreenshotOverlayHost() override;

    // Replaces the page (the old one is deleted).
    void setChild(QWidget* child);
    QWidget* child() const { return _child; }
    ScreenshotOverlay* overlay() const { return _overlay; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onState(const ScreenshotSessionState& state);
    void showOverlay(const ScreenshotSessionState& state);
    void dropOverlay();
    void placeChildren();

    ProviderContainerHandle _container;
    bool _desktop = false;
    std::shared_ptr<ScreenshotController> _controller;
    QPointer<QWidget> _child;
    QPointer<ScreenshotOverlay> _overlay;
    QPointer<QWidget> _rememberedFocus;
    QSize _rememberedSize;
    bool _idle = true;
    const void* _lastNotice = nullptr;
    Subscription _stateSub;
    Subscription _callSub;
};
