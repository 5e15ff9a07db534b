/*
 * Grabs one key combination on the X11 root window and runs a callback when it is pressed.
 * Registering turns a virtual key into a keysym, the keysym into a keycode of the current keyboard
 * map, and grabs that keycode once per state of Caps Lock and Num Lock. A complete grab is
 * remembered in _grab, which the native event filter compares with incoming key presses and which
 * unregistering uses to let the key go. The filter goes in with the first successful registration
 * and stays until destruction.
 */
#include "x11_hotkey.h"

#include "x11_session.h"

#include <QtCore/QCoreApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr quint32 kNumLockKeysym = 0xff7f;

// The modifier bit Num Lock sits on in this keyboard map (usually Mod2), or 0.
quint16 x11NumLockMask(xcb_connection_t* connection, xcb_key_symbols_t* symbols) {
    // The library allocates this list and ends it with XCB_NO_SYMBOL; the caller frees it.
    xcb_keycode_t* numLock = xcb_key_symbols_get_keycode(symbols, kNumLockKeysym);
    if (!numLock) return 0;
    quint16 mask = 0;
    auto cookie = xcb_get_modifier_mapping(connection);
    if (xcb_get_modifier_mapping_reply_t* reply = xcb_get_modifier_mapping_reply(connection, cookie, nullptr)) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
        // The reply is a flat table of eight rows in bit order, Shift first and Mod5 last. With 4
        // codes per modifier, Mod2 is row 4 and starts at index 16; a match there gives 1 << 4 =
        // 0x10.
        const int perModifier = reply->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8 && !mask; ++modifier) {
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t code = codes[modifier * perModifier + i];
                for (const xcb_keycode_t* n = numLock; *n != XCB_NO_SYMBOL; ++n) {
                    if (code != 0 && code == *n) mask = static_cast<quint16>(1u << modifier);
                }
            }
        }
        std::free(reply);
    }
    std::free(numLock);
    return mask;
}

// X compares the modifiers of a grab exactly, so each lock state needs a grab of its own. With Num
// Lock on Mod2 the result is 0, 0x02, 0x10 and 0x12; without a Num Lock bit only the first two.
std::vector<quint16> x11LockVariants(quint16 numLock) {
    std::vector<quint16> variants{0, XCB_MOD_MASK_LOCK};
    if (numLock) {
        variants.push_back(numLock);
        variants.push_back(static_cast<quint16>(numLock | XCB_MOD_MASK_LOCK));
    }
    return variants;
}

void x11Ungrab(const X11Session& x11, quint8 keycode, quint16 mask, const std::vector<quint16>& variants) {
    for (quint16 variant : variants) {
        xcb_ungrab_key(x11.connection(), keycode, x11.root(), static_cast<uint16_t>(mask | variant));
    }
    // The requests are only buffered until here; the flush sends them now.
    xcb_flush(x11.connection());
}

}  // namespace

X11Hotkey::X11Hotkey(std::function<void()> onPressed) : _onPressed(std::move(onPressed)) {}

X11Hotkey::~X11Hotkey() {
    unregisterHotkey();
    // The application object may be gone before this one, so it is tested before use.
    if (_filtering && QCoreApplication::instance()) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

// Keysyms of these characters equal their Latin-1 codes, so no table is needed: 'Q' (0x51) becomes
// 0x71, '7' stays 0x37. The 0 for other keys makes registerHotkey refuse them.
quint32 X11Hotkey::keysymOfVirtualKey(qint64 vk) {
    // Latin letters map to their lower-case keysyms, digits to themselves.
    if (vk >= 'A' && vk <= 'Z') return static_cast<quint32>(vk - 'A' + 'a');
    if (vk >= '0' && vk <= '9') return static_cast<quint32>(vk);
    return 0;
}

// Flags 3 (Alt and Ctrl) give 0x08 | 0x04 = 0x0c. Bits beyond these three are ignored.
quint16 X11Hotkey::maskOfModifiers(qint64 modifiers) {
    quint16 mask = 0;
    if (modifiers & 1) mask |= XCB_MOD_MASK_1;
    if (modifiers & 2) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & 4) mask |= XCB_MOD_MASK_SHIFT;
    return mask;
}

qint64 X11Hotkey::registerHotkey(qint64 modifiers, qint64 vk) {
    unregisterHotkey();
    const auto x11 = X11Session::current();
    if (!x11) return kNotSupported;
    const quint32 keysym = keysymOfVirtualKey(vk);
    if (!keysym) return kInvalidParameter;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(x11->connection());
    if (!symbols) return kInvalidParameter;
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
    // The list is null when no key carries the keysym. X keycodes start at 8, so 0 can stand for
    // none.
    const quint8 keycode = codes && *codes != XCB_NO_SYMBOL ? *codes : 0;
    std::free(codes);
    const quint16 numLock = x11NumLockMask(x11->connection(), symbols);
    xcb_key_symbols_free(symbols);
    if (!keycode) return kInvalidParameter;

    const quint16 mask = maskOfModifiers(modifiers);
    const auto variants = x11LockVariants(numLock);
    std::vector<quint16> taken;
    for (quint16 variant : variants) {
        // The asynchronous modes keep pointer and keyboard events flowing while the key is down; a
        // synchronous grab would freeze them until the client allows more.
        auto cookie = xcb_grab_key_checked(x11->connection(), 1, x11->root(),
                                           static_cast<uint16_t>(mask | variant), keycode,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // Checked one by one: another client's grab answers BadAccess to this request only.
        if (xcb_generic_error_t* error = xcb_request_check(x11->connection(), cookie)) {
            const bool held = error->error_code == XCB_ACCESS;
            std::free(error);
            // Undoes only the variants grabbed so far: if the third is refused, the first two are
            // released and no partial grab remains.
            x11Ungrab(*x11, keycode, mask, taken);
            return held ? kAlreadyRegistered : kInvalidParameter;
        }
        taken.push_back(variant);
    }
    _grab = Grab{keycode, mask};
    if (!_filtering) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        _filtering = true;
    }
    return kRegistered;
}

void X11Hotkey::unregisterHotkey() {
    if (!_grab) return;
    const Grab grab = *_grab;
    // Cleared before the session is looked up, so the key counts as unregistered even when there
    // is no X11 connection left.
    _grab.reset();
    const auto x11 = X11Session::current();
    if (!x11) return;
    // Every variant, whatever the Num Lock bit is now: ungrabbing one not held is harmless.
    std::vector<quint16> variants{0, XCB_MOD_MASK_LOCK};
    // Runs through 0x10, 0x20, 0x40 and 0x80, each alone and with Caps Lock, which makes ten
    // variants with the two above.
    for (quint16 bit = XCB_MOD_MASK_2; bit <= XCB_MOD_MASK_5; bit = static_cast<quint16>(bit << 1)) {
        variants.push_back(bit);
        variants.push_back(static_cast<quint16>(bit | XCB_MOD_MASK_LOCK));
    }
    x11Ungrab(*x11, grab.keycode, grab.mask, variants);
}

bool X11Hotkey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!_grab || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client through SendEvent; without it the plain
    // event type remains.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS) return false;
    const auto* press = static_cast<const xcb_key_press_event_t*>(message);
    // The lock bits are left out, so Ctrl+Alt with Num Lock on Mod2 (state 0x1c) still compares as
    // 0x0c. Mod4 is included, so the same press with Mod4 held does not match.
    constexpr quint16 kCombination = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
    if (press->detail != _grab->keycode || (press->state & kCombination) != _grab->mask) return false;
    // Taken here, so the key does not also type into the focused field.
    if (_onPressed) _onPressed();
    return true;
}
