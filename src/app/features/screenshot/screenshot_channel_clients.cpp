/*
 * Turns screenshot operations into method-channel calls, decodes the replies into typed results,
 * and feeds hotkey calls from the other end into a stream. The client's methods are plain
 * functions that hand a copy of the channel, and any dialect flag they need, to a free coroutine,
 * which does the waiting. Platform classes add no calls of their own here; they only choose the
 * dialect, which decides how empty snapshots are decoded, whether the overlay call carries a
 * rectangle and whether its refusals are translated.
 */
#include "features/screenshot/screenshot_channel_clients.h"

#include "features/screenshot/screenshot_channel_replies.h"

#include <QtCore/QVariantMap>

using namespace Qt::StringLiterals;

namespace {

// Refusals that carry a text for the user; without a text they pass on unchanged.
bool screenshotRefusalForUser(const MethodChannelError& error) {
    const QString& code = error.code();
    // The code alone isn't enough: "unsupported" with an empty message stays a channel error,
    // since there would be nothing to show.
    return (code == u"permission-denied"_s || code == u"unsupported"_s || code == u"unavailable"_s) &&
           !error.message().isEmpty();
}

// The channel travels by value: nothing of the client is touched after the wait.
QCoro::Task<QVariant> screenshotInvoke(MethodChannel channel, QString method, QVariant arguments,
                                       bool mapRefusals) {
    auto call = channel.invokeMethod(method, arguments);
    // Without mapping, a channel error reaches the caller exactly as it was thrown.
    if (!mapRefusals) co_return co_await call;
    try {
        co_return co_await call;
    } catch (const MethodNotImplemented&) {
        // This handler stands first so that an unimplemented method keeps its own type and is
        // never tested as a refusal.
        throw;
    } catch (const MethodChannelError& error) {
        // Only the message survives the translation; the error code is dropped.
        if (screenshotRefusalForUser(error)) throw ScreenshotUnavailable(error.message());
        // A bare throw passes on the original exception object, with its type and code intact.
        throw;
    }
}

QCoro::Task<QVariant> screenshotClientAnswer(StreamSink<std::monostate> presses, QString method) {
    // Other method names are not an error: they get the same null answer and add nothing to the
    // stream.
    if (method == u"onHotkey"_s) presses.add({});
    co_return QVariant();
}

QCoro::Task<CapturedScreen> screenshotCapture(MethodChannel channel) {
    // Refusals are mapped here whatever the dialect says, so a capture denied with a text surfaces
    // as ScreenshotUnavailable on each platform.
    auto call = screenshotInvoke(channel, u"capture"_s, {}, true);
    const QVariant reply = co_await call;
    co_return capturedScreenFromNative(reply);
}

QCoro::Task<WindowSnapshot> screenshotSnapshot(MethodChannel channel, bool emptyFails) {
    // Calls the channel directly, so refusals are not translated; the same holds for the monitor
    // list and the hotkey registration.
    auto call = channel.invokeMethod(u"snapshot"_s);
    const QVariant reply = co_await call;
    // Whether an empty reply counts as a failure is left to the decoder, which gets the dialect's
    // flag.
    co_return windowSnapshotFromNative(reply, emptyFails);
}

QCoro::Task<std::vector<PixelRect>> screenshotMonitors(MethodChannel channel) {
    auto call = channel.invokeMethod(u"monitors"_s);
    const QVariant reply = co_await call;
    co_return monitorsFromNative(reply);
}

QCoro::Task<HotkeyRegisterResult> screenshotRegister(MethodChannel channel, qint64 modifiers, qint64 vk) {
    // Both numbers are sent as given; the caller must already use the values the other end
    // expects.
    auto call = channel.invokeMethod(u"registerHotkey"_s,
                                     QVariantMap{{u"modifiers"_s, modifiers}, {u"vk"_s, vk}});
    const QVariant reply = co_await call;
    co_return hotkeyResultFromNative(reply);
}

QCoro::Task<void> screenshotCall(MethodChannel channel, QString method, QVariant arguments,
                                 bool mapRefusals) {
    auto call = screenshotInvoke(channel, std::move(method), std::move(arguments), mapRefusals);
    // The reply is discarded, but waiting for it still lets the call's errors reach the caller.
    co_await call;
}

}  // namespace

ScreenshotChannelClient::ScreenshotChannelClient(MethodChannelRegistry& channels, Dialect dialect)
    : _channel(kScreenshotChannelName, channels, MethodChannelEnd::app), _dialect(dialect) {
    // The handler captures a sink instead of the client, so running it never goes through this
    // object.
    _channel.setMethodCallHandler([presses = _presses.sink()](QString method, QVariant) {
        return screenshotClientAnswer(presses, std::move(method));
    });
}

// Takes the handler off the channel, so calls arriving after destruction no longer feed this
// client's stream.
ScreenshotChannelClient::~ScreenshotChannelClient() { _channel.setMethodCallHandler({}); }

QCoro::Task<WindowSnapshot> ScreenshotChannelClient::snapshot() {
    return screenshotSnapshot(_channel, _dialect.emptySnapshotFails);
}

QCoro::Task<void> ScreenshotChannelClient::hide() { return screenshotCall(_channel, u"hide"_s, {}, false); }

QCoro::Task<std::vector<PixelRect>> ScreenshotChannelClient::monitors() {
    return screenshotMonitors(_channel);
}

QCoro::Task<void> ScreenshotChannelClient::enterOverlay(PixelRect capture) {
    // Stays a null variant when the dialect sends no rectangle. Otherwise a 1920 × 1080 capture at
    // the origin goes out as x 0, y 0, w 1920, h 1080.
    QVariant arguments;
    if (_dialect.overlaySendsRect) {
        arguments = QVariantMap{{u"x"_s, capture.x}, {u"y"_s, capture.y}, {u"w"_s, capture.width},
                                {u"h"_s, capture.height}};
    }
    return screenshotCall(_channel, u"enterOverlay"_s, arguments, _dialect.overlayRefusalsUnavailable);
}

QCoro::Task<void> ScreenshotChannelClient::showOverlay() {
    return screenshotCall(_channel, u"showOverlay"_s, {}, false);
}

QCoro::Task<void> ScreenshotChannelClient::restore(WindowRestorePlan plan) {
    // The two flags travel independently; no check here stops both from being set.
    return screenshotCall(_channel, u"restore"_s,
                          QVariantMap{{u"focusSelf"_s, plan.focusSelf}, {u"focusPrevious"_s, plan.focusPrevious}},
                          false);
}

QCoro::Task<HotkeyRegisterResult> ScreenshotChannelClient::registerHotkey(qint64 modifiers, qint64 vk) {
    return screenshotRegister(_channel, modifiers, vk);
}

QCoro::Task<void> ScreenshotChannelClient::unregisterHotkey() {
    return screenshotCall(_channel, u"unregisterHotkey"_s, {}, false);
}

QCoro::Task<CapturedScreen> ScreenshotChannelClient::captureOverChannel() {
    return screenshotCapture(_channel);
}

QCoro::Task<void> ScreenshotChannelClient::bringToFrontOverChannel() {
    return screenshotCall(_channel, u"bringToFront"_s, {}, false);
}

// The overlay call goes out without arguments, and a refusal that carries a text becomes
// ScreenshotUnavailable.
MacosScreenshotChannel::MacosScreenshotChannel(MethodChannelRegistry& channels)
    : ScreenshotChannelClient(channels, {.emptySnapshotFails = true,
                                         .overlaySendsRect = false,
                                         .overlayRefusalsUnavailable = true}) {}

// The overlay call carries the capture's rectangle, and its refusals stay channel errors even when
// they have a text.
WindowsScreenshotChannel::WindowsScreenshotChannel(MethodChannelRegistry& channels)
    : ScreenshotChannelClient(channels, {.emptySnapshotFails = false,
                                         .overlaySendsRect = true,
                                         .overlayRefusalsUnavailable = false}) {}

// Mixes the other two dialects: rectangle and empty-snapshot handling as on Windows, overlay
// refusals translated as on macOS.
LinuxScreenshotChannel::LinuxScreenshotChannel(MethodChannelRegistry& channels)
    : ScreenshotChannelClient(channels, {.emptySnapshotFails = false,
                                         .overlaySendsRect = true,
                                         .overlayRefusalsUnavailable = true}) {}
