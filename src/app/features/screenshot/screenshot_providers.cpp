/*
 * Wires the screenshot interfaces to the implementation for the running platform. The macOS flag
 * is asked first, then Linux, and Windows is what remains. Window, hot key and, where the client
 * supports it, capture all resolve to the same client object through its own provider, which
 * matters because a channel has room for one client's handler. The clipboard does not depend on
 * the platform.
 */
#include "features/screenshot/screenshot_providers.h"

#include "core/desktop/desktop_functions.h"
#include "core/desktop/host_channels.h"
#include "core/providers/app_providers.h"
#include "features/screenshot/screenshot_channel_clients.h"
#include "features/screenshot/system_screenshot_clipboard.h"

using namespace Qt::StringLiterals;

namespace {

// The in-process GDI capture exists only in the Windows build; elsewhere the Windows branch
// refuses to capture.
class WindowsCaptureStandIn final : public ScreenCapturer {
public:
    QCoro::Task<CapturedScreen> capture() override {
        throw MirtUnsupportedError(u"GDI capture is part of the Windows build only"_s);
        // Never reached, but it makes this function a coroutine, so the error travels in the task
        // and appears when it is awaited instead of being thrown at the call.
        co_return {};
    }
};

// The macOS flag wins over the desktop platform, and the platform is not looked at when the flag
// is set.
bool screenshotOnLinux(Ref ref) {
    return !ref.watch(screenshotOnMacProvider) &&
           ref.watch(desktopPlatformProvider) == MirtDesktopPlatform::linux;
}

}  // namespace

const Provider<bool> screenshotOnMacProvider(u"screenshotOnMacProvider"_s,
                                             [](Ref) { return false; });

// The three client providers differ only in type. Code should obtain a client through them and not
// construct its own, since a second client would compete for the channel's single handler.
const Provider<std::shared_ptr<MacosScreenshotChannel>> macosScreenshotChannelProvider(
    u"macosScreenshotChannelProvider"_s,
    [](Ref ref) { return std::make_shared<MacosScreenshotChannel>(*ref.watch(hostChannelsProvider)); });

const Provider<std::shared_ptr<WindowsScreenshotChannel>> windowsScreenshotChannelProvider(
    u"windowsScreenshotChannelProvider"_s,
    [](Ref ref) { return std::make_shared<WindowsScreenshotChannel>(*ref.watch(hostChannelsProvider)); });

const Provider<std::shared_ptr<LinuxScreenshotChannel>> linuxScreenshotChannelProvider(
    u"linuxScreenshotChannelProvider"_s,
    [](Ref ref) { return std::make_shared<LinuxScreenshotChannel>(*ref.watch(hostChannelsProvider)); });

// Watches the client's provider instead of making a client, so the pointer returned here shares
// ownership with the one the hot key provider hands out.
const Provider<std::shared_ptr<ScreenshotWindow>> screenshotWindowProvider(
    u"screenshotWindowProvider"_s, [](Ref ref) -> std::shared_ptr<ScreenshotWindow> {
        if (ref.watch(screenshotOnMacProvider)) return ref.watch(macosScreenshotChannelProvider);
        if (screenshotOnLinux(ref)) return ref.watch(linuxScreenshotChannelProvider);
        return ref.watch(windowsScreenshotChannelProvider);
    });

const Provider<std::shared_ptr<ScreenCapturer>> screenCapturerProvider(
    u"screenCapturerProvider"_s, [](Ref ref) -> std::shared_ptr<ScreenCapturer> {
        if (ref.watch(screenshotOnMacProvider)) return ref.watch(macosScreenshotChannelProvider);
        if (screenshotOnLinux(ref)) return ref.watch(linuxScreenshotChannelProvider);
        // The Windows client does not implement ScreenCapturer, so this branch needs a separate
        // object. It holds no state, and one instance serves every call.
        static const auto standIn = std::make_shared<WindowsCaptureStandIn>();
        return standIn;
    });

const Provider<std::shared_ptr<ScreenshotHotkeyBackend>> screenshotHotkeyBackendProvider(
    u"screenshotHotkeyBackendProvider"_s, [](Ref ref) -> std::shared_ptr<ScreenshotHotkeyBackend> {
        if (ref.watch(screenshotOnMacProvider)) return ref.watch(macosScreenshotChannelProvider);
        if (screenshotOnLinux(ref)) return ref.watch(linuxScreenshotChannelProvider);
        return ref.watch(windowsScreenshotChannelProvider);
    });

const Provider<std::shared_ptr<ScreenshotClipboard>> screenshotClipboardProvider(
    u"screenshotClipboardProvider"_s, [](Ref) -> std::shared_ptr<ScreenshotClipboard> {
        // Made on first use and kept until the process ends, whatever happens to the provider's
        // own value.
        static const auto clipboard = std::make_shared<SystemScreenshotClipboard>();
        return clipboard;
    });

namespace {
// Gives callers a task that is already finished, so they can await the callback even when there is
// no client to ask.
QCoro::Task<void> screenshotNoFront() { co_return; }
}  // namespace

const Provider<ScreenshotBringToFront> screenshotBringToFrontProvider(
    u"screenshotBringToFrontProvider"_s, [](Ref ref) -> ScreenshotBringToFront {
        if (ref.watch(screenshotOnMacProvider)) {
            // The callback may be stored for long, so it holds the client weakly; a strong pointer
            // would keep the client and its channel handler alive. Once the client is gone, a call
            // does nothing and still completes.
            std::weak_ptr<MacosScreenshotChannel> client = ref.watch(macosScreenshotChannelProvider);
            return [client]() -> QCoro::Task<void> {
                if (auto c = client.lock()) return c->bringToFront();
                return screenshotNoFront();
            };
        }
        if (screenshotOnLinux(ref)) {
            std::weak_ptr<LinuxScreenshotChannel> client = ref.watch(linuxScreenshotChannelProvider);
            return [client]() -> QCoro::Task<void> {
                if (auto c = client.lock()) return c->bringToFront();
                return screenshotNoFront();
            };
        }
        // The Windows client offers no bringToFront, so the desktop shell's activator is returned
        // as it is.
        return ref.watch(mirtWindowActivatorProvider);
    });
