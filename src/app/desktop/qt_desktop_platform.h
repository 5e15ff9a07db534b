#pragma once

#include "desktop/desktop_platform.h"

#include <QtCore/QPointer>

class QMainWindow;

// The host's main window.
class QtDesktopWindow final : public DesktopWindow {
public:
    explicit QtDesktopWindow(QMainWindow* window);
    ~QtDesktopWindow() override;

    void setEventHandler(std::function<void(DesktopWindowEvent)> handler) override;
    QCoro::Task<void> waitUntilReadyToShow(QSizeF minimumSize) override;
    void show() override;
    void focus() override;
    void hide() override;
    void maximize() override;
    bool isMaximized() const override;
    bool isMinimized() const override;
    QRectF bounds() const override;
    void setBounds(const QRectF& bounds) override;
    void setSize(QSizeF size) override;
    void center() override;
    void unmountUi() override;
    QCoro::Task<void> nextFrame() override;
    QWidget* dialogParent() const override;

private:
    class Filter;
    QMainWindow* window() const;

    QPointer<QMainWindow> _window;
    QPointer<QObject> _filter;
};

// QGuiApplication's screens and their available geometry.
class QtDesktopScreens final : public DesktopScreens {
public:
    QList<QRectF> displays() const override;
};

// QSystemTrayIcon: a StatusNotifierItem where the desktop runs a watcher, the XEmbed tray
// otherwise. Throws when the desktop has neither.
std::shared_ptr<DesktopTray> mirtCreateQtTray();

// The tray's icon, drawn here so that it reads on light and dark panels.
QIcon mirtTrayIcon();
