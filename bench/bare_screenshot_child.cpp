// The bare baseline of the screenshot hot key: a widgets program that grabs Ctrl+Alt+S on the X
// root window and, at each press, grabs the screen and shows it in a frameless full-screen
// window. Prints "ready" once the key is its own, "frame <steady-clock ns>" when the window's
// first paint of a press has drawn the picture, and "hidden" once the window is gone again.

#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

void barePrint(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

class BareShotWindow final : public QWidget {
public:
    BareShotWindow() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    void showShot(QPixmap shot, QRect screen) {
        _shot = std::move(shot);
        _painted = false;
        setGeometry(screen);
        show();
        raise();
        activateWindow();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        {
            QPainter p(this);
            p.drawPixmap(rect(), _shot);
        }
        if (_painted) return;
        _painted = true;
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("frame %lld\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        std::fflush(stdout);
        QTimer::singleShot(0, this, [this] {
            hide();
            barePrint("hidden");
        });
    }

private:
    QPixmap _shot;
    bool _painted = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) return 1;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 's');
    const xcb_keycode_t code = codes ? *codes : 0;
    std::free(codes);
    xcb_key_symbols_free(symbols);
    if (!code) return 1;
    auto cookie = xcb_grab_key_checked(connection, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, code,
                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
        std::free(error);
        return 1;
    }
    BareShotWindow window;
    QSocketNotifier keys(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
    QObject::connect(&keys, &QSocketNotifier::activated, [&] {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const bool press = (event->response_type & 0x7f) == XCB_KEY_PRESS;
            std::free(event);
            if (!press) continue;
            QScreen* screen = QGuiApplication::primaryScreen();
            window.showShot(screen->grabWindow(0), screen->geometry());
        }
    });
    barePrint("ready");
    const int code_ = app.exec();
    xcb_disconnect(connection);
    return code_;
}
