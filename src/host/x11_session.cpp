/*
 * Finds the X connection Qt is using and its root window, and carries out small exchanges with the
 * X server and the window manager over it. A session is a borrowed pointer and a window id, put
 * together anew by each call of current(), so it owns nothing and must not be used after the
 * application has closed the connection. Lookups wait for the server's reply and turn a failure
 * into an empty, zero or false result.
 */
#include "x11_session.h"

#include <QtGui/QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

std::optional<X11Session> X11Session::current() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return std::nullopt;
    xcb_connection_t* connection = x11->connection();
    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem) return std::nullopt;
    return X11Session(connection, screens.data->root);
}

quint32 X11Session::atom(const char* name) const {
    // The 1 means only if it exists: a name no client has interned yields XCB_ATOM_NONE instead of
    // a new atom, which callers take as not supported.
    auto cookie = xcb_intern_atom(_connection, 1, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(_connection, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const quint32 atom = reply->atom;
    std::free(reply);
    return atom;
}

std::optional<quint32> X11Session::activeWindow() const {
    const quint32 active = atom("_NET_ACTIVE_WINDOW");
    if (active == XCB_ATOM_NONE) return std::nullopt;
    // The length counts 32-bit units, so 1 fetches a single window id.
    auto cookie = xcb_get_property(_connection, 0, _root, active, XCB_ATOM_WINDOW, 0, 1);
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(_connection, cookie, &error);
    // The error stays null on success, and free accepts null, so one call covers both outcomes.
    std::free(error);
    if (!reply) return std::nullopt;
    std::optional<quint32> window;
    if (reply->type == XCB_ATOM_WINDOW && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        quint32 value = 0;
        std::memcpy(&value, xcb_get_property_value(reply), sizeof value);
        // A stored 0 means that no window is active and is answered like an unset property.
        if (value != XCB_WINDOW_NONE) window = value;
    }
    std::free(reply);
    return window;
}

void X11Session::requestActivation(quint32 window) const {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("_NET_ACTIVE_WINDOW");
    if (event.type == XCB_ATOM_NONE) return;
    event.data.data32[0] = 2;  // source: a pager, which window managers do not treat as a steal
    event.data.data32[1] = XCB_CURRENT_TIME;
    // The message goes to the root window with these two masks because the window manager listens
    // there for them.
    xcb_send_event(_connection, 0, _root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(_connection);
}

bool X11Session::windowExists(quint32 window) const {
    auto cookie = xcb_get_window_attributes(_connection, window);
    // A gone window answers BadWindow: taken here, so Qt never logs it as an error.
    xcb_generic_error_t* error = nullptr;
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(_connection, cookie, &error);
    std::free(error);
    if (!reply) return false;
    std::free(reply);
    return true;
}
