#pragma once

#include "features/screenshot/screenshot_platform.h"
#include "foundation/channel/method_channel.h"

inline const QString kScreenshotChannelName = QStringLiteral("velkinapp/screenshot");

// The app's end of "velkinapp/screenshot". Each client answers every call the host makes with an
// empty success and turns each "onHotkey" into one press. Only one client may exist per channel:
// the channel has one handler, taken away when the client goes.
class ScreenshotChannelClient : public ScreenshotWindow, public ScreenshotHotkeyBackend {
public:
    ~ScreenshotChannelClient() override;
    ScreenshotChannelClient(const ScreenshotChannelClient&) = delete;
    ScreenshotChannelClient& operator=(const ScreenshotChannelClient&) = delete;

    QCoro::Task<WindowSnapshot> snapshot() override;
    QCoro::Task<void> hide() override;
    QCoro::Task<std::vector<PixelRect>> monitors() override;
    QCoro::Task<void> enterOverlay(PixelRect capture) override;
    QCoro::Task<void> showOverlay() override;
    QCoro::Task<void> restore(WindowRestorePlan plan) override;

    QCoro::Task<HotkeyRegisterResult> registerHotkey(qint64 modifiers, qint64 vk) override;
    QCoro::Task<void> unregisterHotkey() override;
    Stream<std::monostate> pressed() const override { return _presses.stream(); }

protected:
    // How a platform's host speaks: whether an empty snapshot map fails, whether enterOverlay
    // sends the capture rectangle, whether its refusals with a user text become
    // ScreenshotUnavailable.
    struct Dialect {
        bool emptySnapshotFails = false;
        bool overlaySendsRect = false;
        bool overlayRefusalsUnavailable = false;
    };
    ScreenshotChannelClient(MethodChannelRegistry& channels, Dialect dialect);

    QCoro::Task<CapturedScreen> captureOverChannel();
    QCoro::Task<void> bringToFrontOverChannel();

private:
    MethodChannel _channel;
    Dialect _dialect;
    StreamController<std::monostate> _presses;
};

// The macOS host: capture and the overlay through the refusal mapping, no rectangle sent.
class MacosScreenshotChannel final : public ScreenshotChannelClient, public ScreenCapturer {
public:
    explicit MacosScreenshotChannel(MethodChannelRegistry& channels);
    QCoro::Task<CapturedScreen> capture() override { return captureOverChannel(); }
    QCoro::Task<void> bringToFront() { return bringToFrontOverChannel(); }
};

// The Windows runner: window and hot key only (capture is in-process there).
class WindowsScreenshotChannel final : public ScreenshotChannelClient {
public:
    explicit WindowsScreenshotChannel(MethodChannelRegistry& channels);
};

// The X11 host of this build: window and hot key as the Windows runner takes them, capture and
// bring-to-front as the macOS host answers them; its overlay refusal ("unavailable") carries a
// user text too, so it is mapped as on macOS.
class LinuxScreenshotChannel final : public ScreenshotChannelClient, public ScreenCapturer {
public:
    explicit LinuxScreenshotChannel(MethodChannelRegistry& channels);
    QCoro::Task<CapturedScreen> capture() override { return captureOverChannel(); }
    QCoro::Task<void> bringToFront() { return bringToFrontOverChannel(); }
};
