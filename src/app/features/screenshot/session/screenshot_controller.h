#pragma once

#include "features/screenshot/session/screenshot_session.h"
#include "foundation/async/completer.h"
#include "foundation/state/container_handle.h"
#include "foundation/state/state_notifier.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QObject;
class ScreenshotWindow;
struct ChatLocalAttachment;
struct ScreenshotTarget;

// Runs one screenshot session at a time, from its trigger (the hot key or the composer's button)
// to the delivery of its result: notes the main window's state, captures, decodes, turns the
// window into the overlay, waits for copy, send or cancel, puts the window back and delivers.
// Everything it uses is read from the container when it is used, so start-up or a test can
// replace any of it.
class ScreenshotController final : public StateNotifier<ScreenshotSessionState>,
                                   public std::enable_shared_from_this<ScreenshotController> {
public:
    // Answers whether it consumed Escape (the overlay closing its text entry).
    using EscapeInterceptor = std::function<bool()>;

    explicit ScreenshotController(ProviderContainerHandle container);
    ~ScreenshotController() override;

    // One whole session; completes once it and its delivery are over. A trigger during the overlay
    // only brings the overlay back; one during another session is ignored.
    QCoro::Task<void> start(ScreenshotTrigger trigger);
    // The first outcome of the open overlay wins; without one it does nothing.
    void finish(ScreenshotOutcome outcome);
    void cancel() { finish(ScreenshotCancelled{}); }
    // Ends a running session because a call rings: no notice, no delivery, the app comes forward.
    void cancelForIncomingCall();
    void setEscapeInterceptor(EscapeInterceptor interceptor) { _escapeInterceptor = std::move(interceptor); }
    // The overlay has drawn a frame; the window may be shown now.
    void overlayPainted();

    bool busy() const { return _busy; }
    const std::optional<WindowSnapshot>& snapshot() const { return _snapshot; }

    // The controller's global Escape: true when it took the key.
    bool handleEscape();

private:
    class EscapeFilter;

    void onDispose() override;
    bool alive() const { return mounted() && _container.get() != nullptr; }
    void publish(ScreenshotPhase phase, std::optional<ScreenshotFrame> frame, std::optional<QString> label);
    QCoro::Task<std::vector<PixelRect>> monitorsOf(std::shared_ptr<ScreenshotWindow> window, PixelRect capture);
    QCoro::Task<QImage> decode(CapturedScreen capture);
    QCoro::Task<void> waitNextFrame();
    QCoro::Task<void> notify(QString text);
    QCoro::Task<void> deliver(ScreenshotOutcome outcome);
    QCoro::Task<void> copy(QByteArray png, QString text);
    std::optional<QString> undeliverableText() const;
    void installEscape();
    void removeEscape();

    ProviderContainerHandle _container;
    std::optional<Completer<ScreenshotOutcome>> _pending;
    std::optional<Completer<void>> _painted;
    EscapeInterceptor _escapeInterceptor;
    bool _busy = false;
    bool _callCancel = false;
    std::shared_ptr<ScreenshotTarget> _target;
    std::optional<qint64> _targetRoomId;
    std::optional<WindowSnapshot> _snapshot;
    std::unique_ptr<QObject> _escapeFilter;
};

// "[screenshot] 還原視窗失敗：" with the error when a step fails; the session goes on.
QCoro::Task<void> screenshotQuietly(QCoro::Task<void> step);
