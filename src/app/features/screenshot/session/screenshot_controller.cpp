#include "features/screenshot/session/screenshot_controller.h"

#include "core/utils/error_reporter.h"
#include "features/chat/models/chat_message.h"
#include "features/screenshot/app_visibility.h"
#include "features/screenshot/screenshot_providers.h"
#include "features/screenshot/screenshot_targets.h"
#include "features/screenshot/session/screenshot_session_providers.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/spawn.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/clock/with_timeout.h"
#include "foundation/console/console.h"
#include "foundation/state/provider_container.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtGui/QKeyEvent>

using namespace Qt::StringLiterals;

// Sees every key before the focused control: an application event filter.
class ScreenshotController::EscapeFilter final : public QObject {
public:
    explicit EscapeFilter(ScreenshotController* owner) : _owner(owner) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape || !_owner->_pending) return QObject::eventFilter(watched, event);
        if (type == QEvent::ShortcutOverride) {
            // Claimed, so no shortcut takes it and the press itself arrives here.
            event->accept();
            return true;
        }
        return _owner->handleEscape();
    }

private:
    ScreenshotController* _owner;
};

namespace {

void screenshotPrintError(const QString& prefix, const std::exception_ptr& error) {
    mirtPrint(prefix + ErrorReporter::errorText(error));
}

QCoro::Task<void> screenshotReport(std::exception_ptr error, QString reason) {
    co_await ErrorReporter::nonFatal(std::move(error), QString(), std::move(reason));
}

template <class P>
auto screenshotRead(const ProviderContainerHandle& handle, const P& provider) {
    auto* container = handle.get();
    if (!container) throw MirtDisposedError(u"screenshot controller"_s);
    return container->read(provider);
}

}  // namespace

QCoro::Task<void> screenshotQuietly(QCoro::Task<void> step) {
    try {
        co_await std::move(step);
    } catch (...) {
        screenshotPrintError(u"[screenshot] 還原視窗失敗："_s, std::current_exception());
    }
}

ScreenshotController::ScreenshotController(ProviderContainerHandle container)
    : StateNotifier<ScreenshotSessionState>(ScreenshotSessionState{}), _container(std::move(container)) {}

ScreenshotController::~ScreenshotController() { removeEscape(); }

void ScreenshotController::onDispose() {
    removeEscape();
    _escapeInterceptor = {};
    // A session waiting on the overlay ends; its steps see the disposal and return.
    if (auto pending = std::exchange(_pending, std::nullopt)) pending->complete(ScreenshotCancelled{});
    if (auto painted = std::exchange(_painted, std::nullopt)) painted->complete();
}

void ScreenshotController::publish(ScreenshotPhase phase, std::optional<ScreenshotFrame> frame,
                                   std::optional<QString> label) {
    ScreenshotSessionState next;
    next.phase = phase;
    next.frame = std::move(frame);
    next.targetLabel = std::move(label);
    next.notice = state().notice;
    setState(std::move(next));
}

void ScreenshotController::finish(ScreenshotOutcome outcome) {
    if (_pending && !_pending->isCompleted()) {
        // Resumes the session at once; the overlay that called goes later.
        auto pending = *_pending;
        pending.complete(std::move(outcome));
    }
}

void ScreenshotController::cancelForIncomingCall() {
    if (!_busy) return;
    _callCancel = true;
    cancel();
}

void ScreenshotController::overlayPainted() {
    if (_painted) _painted->complete();
}

bool ScreenshotController::handleEscape() {
    if (!_pending) return false;
    if (_escapeInterceptor && _escapeInterceptor()) return true;
    cancel();
    return true;
}

void ScreenshotController::installEscape() {
    if (_escapeFilter || !QCoreApplication::instance()) return;
    _escapeFilter = std::make_unique<EscapeFilter>(this);
    QCoreApplication::instance()->installEventFilter(_escapeFilter.get());
}

void ScreenshotController::removeEscape() {
    if (!_escapeFilter) return;
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(_escapeFilter.get());
    _escapeFilter.reset();
}

QCoro::Task<void> ScreenshotController::start(ScreenshotTrigger trigger) {
    auto self = shared_from_this();
    if (!alive()) co_return;
    const auto window = screenshotRead(_container, screenshotWindowProvider);
    if (state().phase == ScreenshotPhase::overlay) {
        auto showing = screenshotQuietly(window->showOverlay());
        co_await std::move(showing);
        co_return;
    }
    if (_busy) co_return;
    _snapshot.reset();
    if (screenshotRead(_container, screenshotIncomingCallProvider)) {
        auto refusing = notify(u"來電中，無法截圖"_s);
        co_await std::move(refusing);
        co_return;
    }

    _busy = true;
    _callCancel = false;
    _target.reset();
    _targetRoomId.reset();
    const auto active = _container.get()->notifier(screenshotActiveProvider);
    active->set(true);
    publish(ScreenshotPhase::preparing, std::nullopt, std::nullopt);

    const ScreenshotTuning tuning = screenshotRead(_container, screenshotTuningProvider);
    MirtClockHandle clock = screenshotRead(_container, screenshotClockProvider)->handle();
    ScreenshotOutcome outcome = ScreenshotCancelled{};
    std::optional<QString> noticeText;
    QImage image;
    std::exception_ptr failure;
    bool ended = false;  // the call-cancel flag stopped the preparation
    try {
        auto snapshotting = window->snapshot();
        const WindowSnapshot snapshot = co_await std::move(snapshotting);
        if (!alive()) co_return;
        _snapshot = snapshot;
        if (trigger == ScreenshotTrigger::button && snapshot.visible && !snapshot.minimized) {
            auto hiding = window->hide();
            co_await std::move(hiding);
            if (!alive() || !clock.get()) co_return;
            auto pause = clock.get()->sleep(tuning.hideDelayMs);
            co_await std::move(pause);
            if (!alive()) co_return;
        }
        const auto capturer = screenshotRead(_container, screenCapturerProvider);
        auto capturing = capturer->capture();
        CapturedScreen capture = co_await std::move(capturing);
        if (!alive()) co_return;
        auto listing = monitorsOf(window, capture.rect);
        std::vector<PixelRect> monitors = co_await std::move(listing);
        if (!alive()) co_return;
        auto decoding = decode(capture);
        image = co_await std::move(decoding);
        if (!alive()) co_return;
        if (_callCancel) {
            ended = true;
        } else {
            auto entering = window->enterOverlay(capture.rect);
            co_await std::move(entering);
            if (!alive()) co_return;
            ended = _callCancel;
        }
        if (!ended) {
            _pending.emplace();
            const Completer<ScreenshotOutcome> pending = *_pending;
            installEscape();
            const auto registry = screenshotRead(_container, screenshotTargetRegistryProvider);
            std::optional<QString> label;
            if (auto target = registry ? registry->current() : nullptr; target && target->canSend && target->canSend()) {
                _target = target;
                _targetRoomId = target->roomId ? target->roomId() : 0;
                label = target->roomName ? target->roomName() : QString();
            }
            publish(ScreenshotPhase::overlay, ScreenshotFrame{image, capture.bytes, std::move(monitors)},
                    std::move(label));
            auto framing = waitNextFrame();
            co_await std::move(framing);
            if (!alive()) co_return;
            // A call or Escape during that frame ends the session before the overlay shows.
            if (!pending.isCompleted()) {
                auto showing = screenshotQuietly(window->showOverlay());
                co_await std::move(showing);
                if (!alive()) co_return;
            }
            outcome = co_await pending;
            if (!alive()) co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        outcome = ScreenshotCancelled{};
        try {
            std::rethrow_exception(failure);
        } catch (const ScreenshotUnavailable& unavailable) {
            mirtPrint(u"[screenshot] 無法截圖："_s + unavailable.message());
            noticeText = unavailable.message();
        } catch (...) {
            screenshotPrintError(u"[screenshot] 截圖失敗："_s, failure);
            mirtSpawn(screenshotReport(failure, u"截圖失敗"_s), u"screenshot report"_s);
            noticeText = u"截圖失敗，請再試一次"_s;
        }
        if (!alive()) co_return;
    }

    // Clean-up, in this order, whatever happened.
    removeEscape();
    _pending.reset();
    _escapeInterceptor = {};
    if (_snapshot) {
        auto hiding = screenshotQuietly(window->hide());
        co_await std::move(hiding);
        if (!alive()) co_return;
    }
    publish(ScreenshotPhase::restoring, std::nullopt, std::nullopt);
    if (_snapshot) {
        auto restoring = screenshotQuietly(window->restore(decideWindowRestore(*_snapshot)));
        co_await std::move(restoring);
        if (!alive()) co_return;
    }
    image = QImage();
    publish(ScreenshotPhase::idle, std::nullopt, std::nullopt);
    active->set(false);
    _busy = false;
    if (_callCancel) {
        const auto bringToFront = screenshotRead(_container, screenshotBringToFrontProvider);
        if (bringToFront) {
            auto bringing = screenshotQuietly(bringToFront());
            co_await std::move(bringing);
            if (!alive()) co_return;
        }
    }
    if (noticeText) {
        auto telling = notify(*noticeText);
        co_await std::move(telling);
        if (!alive()) co_return;
    }
    auto delivering = deliver(std::move(outcome));
    co_await std::move(delivering);
}

QCoro::Task<std::vector<PixelRect>> ScreenshotController::monitorsOf(std::shared_ptr<ScreenshotWindow> window,
                                                                     PixelRect capture) {
    std::vector<PixelRect> out;
    try {
        auto asking = window->monitors();
        const std::vector<PixelRect> monitors = co_await std::move(asking);
        for (const PixelRect& m : monitors) out.push_back(PixelRect{m.x - capture.x, m.y - capture.y, m.width, m.height});
    } catch (...) {
        screenshotPrintError(u"[screenshot] 取得螢幕清單失敗："_s, std::current_exception());
        out.clear();
    }
    co_return out;
}

QCoro::Task<QImage> ScreenshotController::decode(CapturedScreen capture) {
    const auto decoder = screenshotRead(_container, screenshotImageDecoderProvider);
    const ScreenshotTuning tuning = screenshotRead(_container, screenshotTuningProvider);
    MirtClock* clock = screenshotRead(_container, screenshotClockProvider);
    // A late image is dropped (and so released) by the time-out's forwarding; a late error too.
    auto decoding = mirtWithTimeout(decoder(std::move(capture)), tuning.decodeTimeoutMs, *clock, u"截圖解碼逾時"_s);
    co_return co_await std::move(decoding);
}

QCoro::Task<void> ScreenshotController::waitNextFrame() {
    const ScreenshotTuning tuning = screenshotRead(_container, screenshotTuningProvider);
    MirtClock* clock = screenshotRead(_container, screenshotClockProvider);
    _painted.emplace();
    Completer<void> painted = *_painted;
    auto limit = clock->timer(tuning.nextFrameMs, [painted]() mutable { painted.complete(); });
    co_await painted;
    if (_painted && *_painted == painted) _painted.reset();
}

QCoro::Task<void> ScreenshotController::notify(QString text) {
    if (!alive()) co_return;
    if (screenshotNoticeNeedsToast(_snapshot)) {
        // The app was not in front: the system says it.
        const auto toast = screenshotRead(_container, screenshotToastProvider);
        if (toast) {
            auto showing = screenshotQuietly(toast(text));
            co_await std::move(showing);
        }
        co_return;
    }
    ScreenshotSessionState next = state();
    next.notice = std::make_shared<const ScreenshotNotice>(std::move(text));
    setState(std::move(next));
}

std::optional<QString> ScreenshotController::undeliverableText() const {
    const QString noRoom = u"目前沒有可傳送的聊天室，已複製到剪貼簿"_s;
    const QString changed = u"聊天室已變更，未傳送，已複製到剪貼簿"_s;
    if (!_targetRoomId) return noRoom;
    if (!_target) return changed;
    const auto registry = screenshotRead(_container, screenshotTargetRegistryProvider);
    const auto current = registry ? registry->current() : nullptr;
    if (current != _target) return changed;
    const bool sameRoom = current->roomId && current->roomId() == *_targetRoomId;
    if (!sameRoom) return changed;
    const bool canSend = current->canSend && current->canSend();
    if (!canSend) return noRoom;
    return std::nullopt;
}

QCoro::Task<void> ScreenshotController::deliver(ScreenshotOutcome outcome) {
    if (std::holds_alternative<ScreenshotCancelled>(outcome)) co_return;
    if (const auto* copying = std::get_if<ScreenshotCopy>(&outcome)) {
        auto copied = copy(copying->png, u"已複製到剪貼簿"_s);
        co_await std::move(copied);
        co_return;
    }
    const QByteArray png = std::get<ScreenshotSend>(outcome).png;
    if (const auto text = undeliverableText()) {
        auto copied = copy(png, *text);
        co_await std::move(copied);
        co_return;
    }
    const auto target = _target;
    std::optional<QString> madePath;
    std::exception_ptr failure;
    try {
        const auto factory = screenshotRead(_container, screenshotAttachmentFactoryProvider);
        auto making = factory(png);
        ChatLocalAttachment attachment = co_await std::move(making);
        if (!alive()) co_return;
        madePath = attachment.path;
        // The user may have switched rooms while the file was written.
        if (const auto text = undeliverableText()) {
            QFile::remove(attachment.path);
            auto copied = copy(png, *text);
            co_await std::move(copied);
            co_return;
        }
        auto sending = target->send(attachment);
        co_await std::move(sending);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive()) co_return;
    try {
        std::rethrow_exception(failure);
    } catch (const ScreenshotSendRefused&) {
        mirtPrint(u"[screenshot] 輸入列未送出截圖"_s);
        if (madePath) QFile::remove(*madePath);
    } catch (...) {
        mirtSpawn(screenshotReport(failure, u"傳送截圖失敗"_s), u"screenshot report"_s);
    }
    auto copied = copy(png, u"傳送失敗，已複製到剪貼簿"_s);
    co_await std::move(copied);
}

QCoro::Task<void> ScreenshotController::copy(QByteArray png, QString text) {
    std::exception_ptr failure;
    try {
        const auto clipboard = screenshotRead(_container, screenshotClipboardProvider);
        auto writing = clipboard->writePng(std::move(png));
        co_await std::move(writing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive()) co_return;
    if (failure) {
        mirtSpawn(screenshotReport(failure, u"複製截圖失敗"_s), u"screenshot report"_s);
        text = u"無法複製到剪貼簿"_s;
    }
    auto telling = notify(std::move(text));
    co_await std::move(telling);
}
