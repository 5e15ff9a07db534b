/*
 * Answers whether windows may use transparency, taking a pinned answer first and the platform's
 * second. On X11 it asks the server who owns the compositor's selection for the current screen,
 * which waits for two round trips; nothing is cached between calls.
 */
#include "core/widgets/mirt_translucency.h"

#include <QtCore/QByteArray>
#include <QtGui/QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

// An empty optional means no pin, so the platform is asked. The reference lets the setter and the
// query share one value.
std::optional<bool>& translucencyOverride() {
    static std::optional<bool> pinned;
    return pinned;
}

// The screen number of DISPLAY (":0.1" is screen 1), which names the compositor's selection.
int x11ScreenNumber() {
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    // Searched from the colon on, so dots in a host name don't count. ":0" has no dot after the
    // colon and means screen 0, as does an unset DISPLAY.
    const qsizetype dot = display.indexOf('.', colon + 1);
    if (colon < 0 || dot < 0) return 0;
    bool ok = false;
    const int screen = display.mid(dot + 1).toInt(&ok);
    return ok ? screen : 0;
}

// A compositing manager owns the selection _NET_WM_CM_S<screen> (EWMH) while it runs.
bool x11CompositorRunning(xcb_connection_t* connection) {
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(x11ScreenNumber());
    // The 0 lets the server create the atom if it doesn't exist yet; such a new selection simply
    // has no owner.
    const auto atomCookie = xcb_intern_atom(connection, 0, quint16(name.size()), name.constData());
    // xcb hands over replies allocated with malloc, so they are released with free. A failed
    // request gives null, which counts as no compositor.
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, atomCookie, nullptr), &std::free);
    if (!atom) return false;
    const auto ownerCookie = xcb_get_selection_owner(connection, atom->atom);
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, ownerCookie, nullptr), &std::free);
    return owner && owner->owner != XCB_NONE;
}

}  // namespace

bool mirtWindowsCanBeTranslucent() {
    if (const auto pinned = translucencyOverride()) return *pinned;
    const auto* app = qGuiApp;
    if (!app) return true;
    if (const auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>()) {
        if (xcb_connection_t* connection = x11->connection()) return x11CompositorRunning(connection);
        // On X11 without a connection the compositor can't be asked, so the answer is the opaque
        // one.
        return false;
    }
    return true;
}

void mirtSetWindowTranslucencyOverride(std::optional<bool> canBeTranslucent) {
    translucencyOverride() = canBeTranslucent;
}
