#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QVariant>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class MethodChannelRegistry;
class X11Hotkey;

inline const QString kScreenshotHostChannelName = QStringLiteral("velkinapp/screenshot");

// The host's screenshot component on "velkinapp/screenshot": the main window's snapshot, the
// overlay it becomes over the captured screen and its restore, the capture of the screen under
// the pointer, and one global hot key. X11 through Qt's xcb platform; nothing is touched before
// the first call.
class ScreenshotHost : public std::enable_shared_from_this<ScreenshotHost> {
public:
    // What the last successful capture covered: the screen's logical frame and the image's size.
    struct Shot {
        QRect screenFrame;
        int pixelWidth = 0;
        int pixelHeight = 0;
    };

    explicit ScreenshotHost(MethodChannelRegistry& channels);
    ~ScreenshotHost();
    ScreenshotHost(const ScreenshotHost&) = delete;
    ScreenshotHost& operator=(const ScreenshotHost&) = delete;

    void setMainWindow(QWidget* window) { _window = window; }

    // Every call answered once: null, a value, MethodChannelError, or MethodNotImplemented for a
    // method it does not know. Missing or mistyped arguments take their defaults.
    QCoro::Task<QVariant> answer(QString method, QVariant arguments);

    const std::optional<Shot>& lastShot() const { return _lastShot; }
    bool overlayActive() const { return _overlayActive; }
    bool hasSavedState() const { return _saved.has_value(); }
    bool hotkeyRegistered() const;

private:
    struct Saved {
        QRect geometry;
        Qt::WindowFlags flags;
        Qt::WindowStates states;
        bool visible = false;
        bool minimized = false;
        std::optional<quint32> previousWindow;  // the window manager's active window, not ours
    };

    QVariant answerNow(const QString& method, const QVariant& arguments);
    QVariant snapshot();
    QVariant enterOverlay();
    QVariant showOverlay();
    QVariant restore(bool focusSelf, bool focusPrevious);
    QVariant bringToFront();
    QVariant monitors() const;
    QVariant registerHotkey(qint64 modifiers, qint64 vk);
    QVariant unregisterHotkey();
    void activate(QWidget* window) const;
    void sendHotkeyPress();
    static QCoro::Task<QVariant> capture(std::weak_ptr<ScreenshotHost> self);

    MethodChannelRegistry& _channels;
    QPointer<QWidget> _window;
    std::optional<Shot> _lastShot;
    std::optional<Saved> _saved;
    bool _overlayActive = false;
    std::unique_ptr<X11Hotkey> _hotkey;
};

// Puts `host` behind the host end of "velkinapp/screenshot", held weakly: once it is gone every
// call is not implemented. Null takes the handler away.
void mirtInstallScreenshotChannel(MethodChannelRegistry& registry, const std::shared_ptr<ScreenshotHost>& host);
