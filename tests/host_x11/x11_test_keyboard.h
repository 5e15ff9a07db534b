#pragma once

#include <QtCore/QList>
#include <QtCore/QtGlobal>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <stdexcept>

// A second X client: types and points through XTest and grabs keys, as another program on the
// desktop would.
class X11TestKeyboard {
public:
    X11TestKeyboard() : _connection(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(_connection)) throw std::runtime_error("no X display");
        _root = xcb_setup_roots_iterator(xcb_get_setup(_connection)).data->root;
        _symbols = xcb_key_symbols_alloc(_connection);
    }
    ~X11TestKeyboard() {
        xcb_key_symbols_free(_symbols);
        xcb_disconnect(_connection);
    }
    X11TestKeyboard(const X11TestKeyboard&) = delete;
    X11TestKeyboard& operator=(const X11TestKeyboard&) = delete;

    xcb_keycode_t keycode(quint32 keysym) const {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(_symbols, keysym);
        const xcb_keycode_t code = codes ? *codes : 0;
        std::free(codes);
        if (!code) throw std::runtime_error("no key code");
        return code;
    }

    // Presses the keys in order and releases them in reverse; the server has taken them all
    // when this returns.
    void chord(const QList<quint32>& keysyms) {
        for (quint32 keysym : keysyms) fake(XCB_KEY_PRESS, keycode(keysym));
        for (qsizetype i = keysyms.size() - 1; i >= 0; --i) fake(XCB_KEY_RELEASE, keycode(keysyms[i]));
        sync();
    }

    // The pointer to a place on the root window, then a button pressed or released there.
    void moveTo(int x, int y) {
        xcb_test_fake_input(_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, _root, static_cast<int16_t>(x),
                            static_cast<int16_t>(y), 0);
        sync();
    }
    void button(bool down, quint8 number = 1) {
        fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, number);
        sync();
    }

    // A plain window of this client, mapped at geometry and given the keyboard focus, as another
    // program's window in front; gone with the client.
    xcb_window_t showFocusedWindow(int x, int y, int width, int height) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(_connection)).data;
        const xcb_window_t window = xcb_generate_id(_connection);
        const uint32_t white = screen->white_pixel;
        xcb_create_window(_connection, XCB_COPY_FROM_PARENT, window, _root, static_cast<int16_t>(x),
                          static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &white);
        xcb_map_window(_connection, window);
        sync();
        xcb_set_input_focus(_connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        sync();
        return window;
    }

    // A passive grab as another client holds one; false when it is taken already.
    bool grab(quint16 mask, quint32 keysym) {
        auto cookie = xcb_grab_key_checked(_connection, 1, _root, mask, keycode(keysym),
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = xcb_request_check(_connection, cookie);
        std::free(error);
        return error == nullptr;
    }
    void ungrab(quint16 mask, quint32 keysym) {
        xcb_ungrab_key(_connection, keycode(keysym), _root, mask);
        sync();
    }

private:
    void fake(quint8 type, xcb_keycode_t code) {
        xcb_test_fake_input(_connection, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    void sync() {
        std::free(xcb_get_input_focus_reply(_connection, xcb_get_input_focus(_connection), nullptr));
    }

    xcb_connection_t* _connection;
    xcb_window_t _root = 0;
    xcb_key_symbols_t* _symbols = nullptr;
};

// Keysyms the tests type.
inline constexpr quint32 kXkControl = 0xffe3;
inline constexpr quint32 kXkAlt = 0xffe9;
inline constexpr quint32 kXkShift = 0xffe1;
inline constexpr quint32 kXkNumLock = 0xff7f;
