/*
 * Serves screenshot calls by turning the main window into a full-screen overlay and back.
 * snapshot() stores the window's state in _saved and capture() stores the grabbed screen in
 * _lastShot; enterOverlay() and showOverlay() place the window by that shot, and restore() uses up
 * both. Only capture() waits, for a worker thread; the other calls finish inside answer(). The
 * channel handler, the hot key and a running capture hold the host weakly, so none of them keeps
 * it alive.
 */
#include "screenshot_host.h"

#include "foundation/async/run_blocking.h"
#include "foundation/async/spawn.h"
#include "foundation/channel/channel_values.h"
#include "foundation/channel/method_channel.h"
#include "screen_grab.h"
#include "x11_hotkey.h"
#include "x11_session.h"

#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>

using namespace Qt::StringLiterals;

namespace {

// The screen under the pointer, else the primary one; none without screens.
QScreen* screenshotTargetScreen() {
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) return screen;
    return QGuiApplication::primaryScreen();
}

// One of our own top-level windows.
bool screenshotOwnWindow(quint32 window) {
    for (QWindow* own : QGuiApplication::topLevelWindows()) {
        // handle() is tested first because winId() would create a native window for one that has
        // none yet.
        if (own->handle() && own->winId() == window) return true;
    }
    return false;
}

// The channel is a local of the coroutine, so it lives in its frame until the call has been
// answered.
QCoro::Task<void> screenshotSendPress(MethodChannelRegistry* channels) {
    MethodChannel channel(kScreenshotHostChannelName, *channels, MethodChannelEnd::host);
    auto call = channel.invokeMethod(u"onHotkey"_s);
    try {
        co_await call;
    } catch (const MethodChannelError&) {
        // Not awaited by design: an app that is not listening (yet) misses the press.
    }
}

QCoro::Task<QVariant> screenshotHostReady(QVariant value) { co_return value; }

// Rethrowing inside a coroutine stores the error in the task, so the caller meets it at co_await
// and not when calling answer(). The co_return is never reached, but it is what makes this
// function a coroutine.
QCoro::Task<QVariant> screenshotHostFailed(std::exception_ptr error) {
    std::rethrow_exception(error);
    co_return {};
}

}  // namespace

ScreenshotHost::ScreenshotHost(MethodChannelRegistry& channels) : _channels(channels) {}

// Defined here, where X11Hotkey is a complete type, because the unique_ptr member needs that to
// delete it.
ScreenshotHost::~ScreenshotHost() = default;

bool ScreenshotHost::hotkeyRegistered() const { return _hotkey && _hotkey->isRegistered(); }

QCoro::Task<QVariant> ScreenshotHost::answer(QString method, QVariant arguments) {
    if (method == u"capture"_s) return capture(weak_from_this());
    // Every other call is answered before this returns.
    try {
        return screenshotHostReady(answerNow(method, arguments));
    } catch (...) {
        return screenshotHostFailed(std::current_exception());
    }
}

QVariant ScreenshotHost::answerNow(const QString& method, const QVariant& arguments) {
    // Arguments that are not a map count as an empty one, so each lookup below falls back to its
    // default.
    const QVariantMap map = arguments.typeId() == QMetaType::QVariantMap ? arguments.toMap() : QVariantMap();
    if (method == u"snapshot"_s) return snapshot();
    if (method == u"hide"_s) {
        if (_window) _window->hide();
        return {};
    }
    if (method == u"monitors"_s) return monitors();
    if (method == u"enterOverlay"_s) return enterOverlay();
    if (method == u"showOverlay"_s) return showOverlay();
    if (method == u"restore"_s) {
        return restore(mirtChannelBool(map.value(u"focusSelf"_s), true),
                       mirtChannelBool(map.value(u"focusPrevious"_s), false));
    }
    if (method == u"bringToFront"_s) return bringToFront();
    if (method == u"registerHotkey"_s) {
        return registerHotkey(mirtChannelInteger(map.value(u"modifiers"_s), 0),
                              mirtChannelInteger(map.value(u"vk"_s), 0));
    }
    if (method == u"unregisterHotkey"_s) return unregisterHotkey();
    throw MethodNotImplemented(kScreenshotHostChannelName, method);
}

// Each call replaces the earlier saved state. Calling it while the overlay is up would save the
// overlay's own flags and geometry, and restore() would then bring those back.
QVariant ScreenshotHost::snapshot() {
    QWidget* window = _window;
    if (!window) return QVariantMap();
    Saved saved;
    if (const auto x11 = X11Session::current()) {
        const auto active = x11->activeWindow();
        // One of our own windows is not remembered, so restore() hands the focus only to another
        // program.
        if (active && !screenshotOwnWindow(*active)) saved.previousWindow = active;
    }
    saved.geometry = window->geometry();
    saved.flags = window->windowFlags();
    saved.states = window->windowState();
    saved.minimized = window->isMinimized();
    // A minimised window counts as visible, so restore() shows it minimised again and does not
    // leave it hidden.
    saved.visible = window->isVisible() || saved.minimized;
    _saved = saved;
    return QVariantMap{{u"visible"_s, saved.visible},
                       {u"minimized"_s, saved.minimized},
                       {u"maximized"_s, window->isMaximized()},
                       {u"topmost"_s, saved.flags.testFlag(Qt::WindowStaysOnTopHint)},
                       {u"foreground"_s, window->isVisible() && window->isActiveWindow()}};
}

// Prepares the overlay but leaves the window hidden; showOverlay() is the call that puts it on the
// screen.
QVariant ScreenshotHost::enterOverlay() {
    QWidget* window = _window;
    if (!window) return {};
    // Tested before anything changes, so a refused call leaves the window as it was.
    if (window->windowState().testFlag(Qt::WindowFullScreen)) {
        throw MethodChannelError(u"unavailable"_s, u"Velkin在全螢幕模式時無法截圖，請先離開全螢幕。"_s);
    }
    // The geometry alone moves the window to the captured screen: a QWindow moved to another
    // screen by hand is recreated behind the widget's back.
    QRect target = window->geometry();
    // The captured screen wins over the one under the pointer, which may have moved to another
    // screen since the grab.
    if (_lastShot) {
        target = _lastShot->screenFrame;
    } else if (QScreen* screen = screenshotTargetScreen()) {
        target = screen->geometry();
    }
    // Hidden first, so the changes of flags, state and geometry are not seen one by one.
    window->hide();
    window->setWindowFlags(window->windowFlags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window->setWindowState((window->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized)) |
                           Qt::WindowFullScreen);
    window->setGeometry(target);
    _overlayActive = true;
    return {};
}

QVariant ScreenshotHost::showOverlay() {
    QWidget* window = _window;
    if (!window) return {};
    window->show();
    activate(window);
    // Showing the window may have placed it elsewhere; the overlay has to cover exactly the screen
    // in the picture.
    if (_lastShot && window->geometry() != _lastShot->screenFrame) window->setGeometry(_lastShot->screenFrame);
    return {};
}

void ScreenshotHost::activate(QWidget* window) const {
    window->raise();
    window->activateWindow();
    // Hiding the window dropped it as the active widget window, but without a window manager X
    // may hand the focus straight back to the same native window, and Qt then reports no change.
    if (QGuiApplication::focusWindow() == window->windowHandle() && QApplication::activeWindow() != window) {
        QApplication::setActiveWindow(window);
    }
    // A window manager may refuse focus to a window that was just mapped; a pager's request it
    // honours.
    if (const auto x11 = X11Session::current(); x11 && window->windowHandle()) {
        x11->requestActivation(static_cast<quint32>(window->windowHandle()->winId()));
    }
}

// Works once per snapshot: the saved state is taken out first, so a second call, or one without a
// snapshot, changes nothing. With focusPrevious the other program is activated last, after our
// window is back, so it ends up with the focus request that counts.
QVariant ScreenshotHost::restore(bool focusSelf, bool focusPrevious) {
    QWidget* window = _window;
    if (!window || !_saved) return {};
    const Saved saved = *_saved;
    _saved.reset();
    _lastShot.reset();
    window->hide();
    _overlayActive = false;
    window->setWindowFlags(saved.flags);
    // The minimised bit is held back here and set again only after show(), in the branch for a
    // window that was minimised.
    window->setWindowState(saved.states & ~Qt::WindowMinimized);
    window->setGeometry(saved.geometry);
    if (saved.visible) {
        if (saved.minimized) {
            window->show();
            window->setWindowState(window->windowState() | Qt::WindowMinimized);
        } else if (focusSelf) {
            window->show();
            activate(window);
        } else {
            // Shows the window without taking the focus, then puts the attribute back so that
            // later show() calls behave as before.
            const bool quiet = window->testAttribute(Qt::WA_ShowWithoutActivating);
            window->setAttribute(Qt::WA_ShowWithoutActivating, true);
            window->show();
            window->setAttribute(Qt::WA_ShowWithoutActivating, quiet);
        }
    }
    if (focusPrevious) {
        const auto x11 = X11Session::current();
        // The other program may have closed its window since the snapshot, so the stored id is
        // checked before use.
        if (x11 && saved.previousWindow && x11->windowExists(*saved.previousWindow)) {
            x11->requestActivation(*saved.previousWindow);
        } else if (!saved.visible) {
            window->hide();
        }
    }
    return {};
}

QVariant ScreenshotHost::bringToFront() {
    QWidget* window = _window;
    if (!window) return {};
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    activate(window);
    return {};
}

QVariant ScreenshotHost::monitors() const {
    if (!_lastShot) return QVariantList();
    // One rectangle as left, top, width and height, in image pixels with the shot itself as
    // origin: a 3840 × 2160 capture gives 0, 0, 3840, 2160. Without a capture the list is empty.
    return QVariantList{0, 0, _lastShot->pixelWidth, _lastShot->pixelHeight};
}

QVariant ScreenshotHost::registerHotkey(qint64 modifiers, qint64 vk) {
    if (!_hotkey) {
        std::weak_ptr<ScreenshotHost> self = weak_from_this();
        // The host owns the hot key, so a shared pointer in this callback would form a cycle and
        // neither would be freed.
        _hotkey = std::make_unique<X11Hotkey>([self] {
            if (auto host = self.lock()) host->sendHotkeyPress();
        });
    }
    return _hotkey->registerHotkey(modifiers, vk);
}

QVariant ScreenshotHost::unregisterHotkey() {
    if (_hotkey) _hotkey->unregisterHotkey();
    return {};
}

// Started without waiting, so the hot key's callback returns before the app has answered.
void ScreenshotHost::sendHotkeyPress() { mirtSpawn(screenshotSendPress(&_channels), u"onHotkey"_s); }

// Static with a weak pointer, because the host may be destroyed during the wait; `this` could then
// dangle.
QCoro::Task<QVariant> ScreenshotHost::capture(std::weak_ptr<ScreenshotHost> self) {
    QRect frame;
    QImage image;
    {
        // This strong pointer ends with the block, before the wait below.
        auto host = self.lock();
        if (!host) throw MethodNotImplemented(kScreenshotHostChannelName, u"capture"_s);
        // Cleared first, so after a failed capture monitors() and the overlay don't use an older
        // shot.
        host->_lastShot.reset();
        if (QGuiApplication::platformName().startsWith(u"wayland"_s)) {
            throw MethodChannelError(u"unsupported"_s, u"這個桌面（Wayland）目前無法截圖，請改用 X11 工作階段。"_s);
        }
        QScreen* screen = screenshotTargetScreen();
        if (!screen) throw MethodChannelError(u"no-screen"_s, u"找不到螢幕"_s);
        // Logical coordinates, unlike the image: at a scale of 2 a frame of 1920 × 1080 goes with
        // 3840 × 2160 pixels. Shot keeps both.
        frame = screen->geometry();
        // Device pixels; X11 never draws the pointer into a grab.
        image = screen->grabWindow(0).toImage();
    }
    // The lambda holds its own QImage, so the worker does not depend on this frame's copy.
    auto repacking = mirtRunBlocking([image] { return mirtRepackBgra(image); });
    const std::optional<GrabbedPixels> pixels = co_await repacking;
    if (!pixels) throw MethodChannelError(u"capture-failed"_s, u"影像轉換失敗"_s);
    // If the host is gone only the record is skipped; the caller still gets the pixels.
    if (auto host = self.lock()) host->_lastShot = Shot{frame, pixels->width, pixels->height};
    co_return QVariantMap{{u"width"_s, pixels->width}, {u"height"_s, pixels->height}, {u"bytes"_s, pixels->bytes}};
}

namespace {
QCoro::Task<QVariant> screenshotHostAnswer(std::weak_ptr<ScreenshotHost> weak, QString method, QVariant arguments) {
    auto host = weak.lock();
    if (!host) throw MethodNotImplemented(kScreenshotHostChannelName, method);
    auto answering = host->answer(std::move(method), std::move(arguments));
    host.reset();  // held weakly across the wait
    co_return co_await answering;
}
}  // namespace

void mirtInstallScreenshotChannel(MethodChannelRegistry& registry, const std::shared_ptr<ScreenshotHost>& host) {
    MethodChannel channel(kScreenshotHostChannelName, registry, MethodChannelEnd::host);
    if (!host) {
        channel.setMethodCallHandler({});
        return;
    }
    std::weak_ptr<ScreenshotHost> weak = host;
    // A plain lambda that passes `weak` on as an argument: the coroutine keeps its own copy, so a
    // waiting call does not depend on captures that vanish when the handler is replaced.
    channel.setMethodCallHandler([weak](QString method, QVariant arguments) {
        return screenshotHostAnswer(weak, std::move(method), std::move(arguments));
    });
}
