#pragma once

#include <QtCore/QtGlobal>

#include <optional>

struct xcb_connection_t;

// The X11 display Qt's xcb platform talks to, for what Qt has no words for: the window
// manager's active window and activation requests (EWMH). Everything is a no-op elsewhere.
class X11Session {
public:
    // None unless the application runs on the xcb platform.
    static std::optional<X11Session> current();

    xcb_connection_t* connection() const { return _connection; }
    quint32 root() const { return _root; }

    // The window manager's _NET_ACTIVE_WINDOW; none without a window manager or when unset.
    std::optional<quint32> activeWindow() const;
    // Asks the window manager to activate `window` (as a pager would, so it is not refused as a
    // focus steal) and flushes.
    void requestActivation(quint32 window) const;
    bool windowExists(quint32 window) const;

private:
    X11Session(xcb_connection_t* connection, quint32 root) : _connection(connection), _root(root) {}
    quint32 atom(const char* name) const;

    xcb_connection_t* _connection;
    quint32 _root;
};
