#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtCore/QString>

#include <functional>

class QWidget;

// What the desktop shell hears from the main window.
enum class DesktopWindowEvent { close, focus, restore, moved, resized, maximized, unmaximized };

// The main window as the desktop shell uses it. Every operation may throw; the shell guards
// each call.
class DesktopWindow {
public:
    virtual ~DesktopWindow() = default;
    // Events go to `handler` from now on (a close request no longer closes the window).
    virtual void setEventHandler(std::function<void(DesktopWindowEvent)> handler) = 0;
    // Leaves full screen, maximised and minimised states and sets the minimum size.
    virtual QCoro::Task<void> waitUntilReadyToShow(QSizeF minimumSize) = 0;
    virtual void show() = 0;
    virtual void focus() = 0;
    virtual void hide() = 0;
    virtual void maximize() = 0;
    virtual bool isMaximized() const = 0;
    virtual bool isMinimized() const = 0;
    // The normal bounds in logical pixels.
    virtual QRectF bounds() const = 0;
    virtual void setBounds(const QRectF& bounds) = 0;
    virtual void setSize(QSizeF size) = 0;
    virtual void center() = 0;
    // Replaces the whole UI with an empty view, so that every screen goes.
    virtual void unmountUi() = 0;
    // Completes after the window's next frame.
    virtual QCoro::Task<void> nextFrame() = 0;
    // Where a dialog opens; none when the UI is not up.
    virtual QWidget* dialogParent() const = 0;
};

// The displays' visible rectangles in logical pixels; throws when they cannot be read.
class DesktopScreens {
public:
    virtual ~DesktopScreens() = default;
    virtual QList<QRectF> displays() const = 0;
};

// An entry of the tray's menu: a key and a label, or a separator (empty key).
struct DesktopTrayItem {
    QString key;
    QString label;
};

// The tray icon with its menu. Creation throws when there is no tray on the desktop.
class DesktopTray {
public:
    virtual ~DesktopTray() = default;
    virtual void setMenu(const QList<DesktopTrayItem>& items) = 0;
    // Choices from the menu by key; none after destroy().
    virtual void setMenuHandler(std::function<void(QString)> handler) = 0;
    virtual void setTooltip(const QString& text) = 0;
    virtual void destroy() = 0;
};
