#include "desktop/qt_desktop_platform.h"

#include "foundation/async/completer.h"
#include "foundation/errors/mirt_error.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtGui/QWindowStateChangeEvent>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>

using namespace Qt::StringLiterals;

class QtDesktopWindow::Filter final : public QObject {
public:
    Filter(QObject* parent, std::function<void(DesktopWindowEvent)> handler)
        : QObject(parent), _handler(std::move(handler)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != parent()) return false;
        switch (event->type()) {
        case QEvent::Move:
            _handler(DesktopWindowEvent::moved);
            break;
        case QEvent::Resize:
            _handler(DesktopWindowEvent::resized);
            break;
        case QEvent::WindowActivate:
            _handler(DesktopWindowEvent::focus);
            break;
        case QEvent::WindowStateChange: {
            const auto* change = static_cast<QWindowStateChangeEvent*>(event);
            const auto now = static_cast<QWidget*>(watched)->windowState();
            if (change->oldState().testFlag(Qt::WindowMinimized) && !now.testFlag(Qt::WindowMinimized)) {
                _handler(DesktopWindowEvent::restore);
            }
            if (now.testFlag(Qt::WindowMaximized) != change->oldState().testFlag(Qt::WindowMaximized)) {
                _handler(now.testFlag(Qt::WindowMaximized) ? DesktopWindowEvent::maximized
                                                           : DesktopWindowEvent::unmaximized);
            }
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    std::function<void(DesktopWindowEvent)> _handler;
};

QtDesktopWindow::QtDesktopWindow(QMainWindow* window) : _window(window) {}

QtDesktopWindow::~QtDesktopWindow() { delete _filter.data(); }

QMainWindow* QtDesktopWindow::window() const {
    if (!_window) throw MirtError(u"主視窗已關閉"_s);
    return _window.data();
}

void QtDesktopWindow::setEventHandler(std::function<void(DesktopWindowEvent)> handler) {
    delete _filter.data();
    auto* filter = new Filter(window(), std::move(handler));
    window()->installEventFilter(filter);
    _filter = filter;
}

QCoro::Task<void> QtDesktopWindow::waitUntilReadyToShow(QSizeF minimumSize) {
    auto* w = window();
    w->setWindowState(Qt::WindowNoState);
    w->setMinimumSize(minimumSize.toSize());
    co_return;
}

void QtDesktopWindow::show() {
    auto* w = window();
    if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
}

void QtDesktopWindow::focus() {
    window()->raise();
    window()->activateWindow();
}

void QtDesktopWindow::hide() { window()->hide(); }
void QtDesktopWindow::maximize() { window()->showMaximized(); }
bool QtDesktopWindow::isMaximized() const { return window()->isMaximized(); }
bool QtDesktopWindow::isMinimized() const { return window()->isMinimized(); }

QRectF QtDesktopWindow::bounds() const {
    auto* w = window();
    return QRectF(w->isMaximized() ? w->normalGeometry() : w->geometry());
}

void QtDesktopWindow::setBounds(const QRectF& bounds) { window()->setGeometry(bounds.toRect()); }
void QtDesktopWindow::setSize(QSizeF size) { window()->resize(size.toSize()); }

void QtDesktopWindow::center() {
    auto* w = window();
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = w->geometry();
    frame.moveCenter(screen->availableGeometry().center());
    w->move(frame.topLeft());
}

void QtDesktopWindow::unmountUi() {
    auto* empty = new QWidget;
    empty->setObjectName(u"desktopUnmounted"_s);
    empty->setFixedSize(0, 0);
    window()->setCentralWidget(empty);
}

namespace {

// Completes the completer at the watched widget's next paint.
class DesktopPaintWatch final : public QObject {
public:
    DesktopPaintWatch(QWidget* widget, Completer<void> done) : QObject(widget), _done(std::move(done)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            // After the paint has been handled: the frame is out.
            auto done = _done;
            QTimer::singleShot(0, [done]() mutable { done.complete(); });
            deleteLater();
        }
        return false;
    }

private:
    Completer<void> _done;
};

}  // namespace

QCoro::Task<void> QtDesktopWindow::nextFrame() {
    // A hidden window draws nothing, and nothing of it is left on screen to wait for.
    auto* w = window();
    if (!w->isVisible()) co_return;
    Completer<void> done;
    new DesktopPaintWatch(w, done);
    w->update();
    co_await done;
}

QWidget* QtDesktopWindow::dialogParent() const {
    if (!_window || !_window->isVisible() || !_window->centralWidget()) return nullptr;
    return _window.data();
}

QList<QRectF> QtDesktopScreens::displays() const {
    QList<QRectF> out;
    for (QScreen* screen : QGuiApplication::screens()) {
        QRect visible = screen->availableGeometry();
        if (visible.isEmpty()) visible = screen->geometry();
        out.append(QRectF(visible));
    }
    return out;
}

QIcon mirtTrayIcon() {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal s = size;
        // A teal badge with a light rim reads on dark and light panels alike.
        QRectF disc(s * 0.04, s * 0.04, s * 0.92, s * 0.92);
        p.setPen(QPen(QColor(0xF2, 0xFB, 0xF9), std::max(1.0, s / 16)));
        p.setBrush(QColor(0x00, 0x79, 0x6B));
        p.drawEllipse(disc);
        // A speech bubble inside.
        QPainterPath bubble;
        const QRectF body(s * 0.24, s * 0.27, s * 0.52, s * 0.36);
        bubble.addRoundedRect(body, s * 0.1, s * 0.1);
        QPainterPath tail;
        tail.moveTo(s * 0.34, s * 0.60);
        tail.lineTo(s * 0.30, s * 0.76);
        tail.lineTo(s * 0.48, s * 0.62);
        tail.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPath(bubble.united(tail));
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

namespace {

class QtDesktopTray final : public DesktopTray {
public:
    QtDesktopTray() : _menu(new QMenu), _icon(new QSystemTrayIcon) {
        _menu->setObjectName(u"trayMenu"_s);
        _icon->setIcon(mirtTrayIcon());
        _icon->setContextMenu(_menu.data());
        QObject::connect(_icon.data(), &QSystemTrayIcon::activated, _icon.data(),
                         [menu = _menu](QSystemTrayIcon::ActivationReason reason) {
                             // A press on the icon opens the menu; the context click does by itself.
                             if (menu && reason == QSystemTrayIcon::Trigger) menu->popup(QCursor::pos());
                         });
        _icon->show();
    }
    ~QtDesktopTray() override { destroy(); }

    void setMenu(const QList<DesktopTrayItem>& items) override {
        _menu->clear();
        for (const auto& item : items) {
            if (item.key.isEmpty()) {
                _menu->addSeparator();
                continue;
            }
            auto* action = _menu->addAction(item.label);
            action->setObjectName(u"tray_"_s + item.key);
            QObject::connect(action, &QAction::triggered, _menu.data(), [this, key = item.key] {
                if (_handler) _handler(key);
            });
        }
    }
    void setMenuHandler(std::function<void(QString)> handler) override { _handler = std::move(handler); }
    void setTooltip(const QString& text) override {
        if (_icon) _icon->setToolTip(text);
    }
    void destroy() override {
        _handler = {};
        if (_icon) _icon->hide();
        delete _icon.data();
        delete _menu.data();
    }

private:
    QPointer<QMenu> _menu;
    QPointer<QSystemTrayIcon> _icon;
    std::function<void(QString)> _handler;
};

}  // namespace

std::shared_ptr<DesktopTray> mirtCreateQtTray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) throw MirtError(u"桌面沒有系統匣"_s);
    return std::make_shared<QtDesktopTray>();
}
