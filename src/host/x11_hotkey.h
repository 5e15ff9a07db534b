#pragma once

#include <QtCore/QAbstractNativeEventFilter>

#include <functional>
#include <optional>

// One global hot key on X11: the key grabbed on the root window in every lock variant (none,
// Caps Lock, Num Lock, both), so that a lit lock key does not hide it. Takes the Windows flags
// and virtual keys the app's presets carry. Answers with Windows status codes, so the app's texts
// for them apply.
class X11Hotkey final : public QAbstractNativeEventFilter {
public:
    static constexpr qint64 kRegistered = 0;
    static constexpr qint64 kNotSupported = 50;         // not an X11 session
    static constexpr qint64 kInvalidParameter = 87;     // no key code for the key
    static constexpr qint64 kAlreadyRegistered = 1409;  // another client holds the combination

    explicit X11Hotkey(std::function<void()> onPressed);
    ~X11Hotkey() override;
    X11Hotkey(const X11Hotkey&) = delete;
    X11Hotkey& operator=(const X11Hotkey&) = delete;

    // Alt 1, Ctrl 2, Shift 4; letters and digits as their upper-case character codes. The old
    // key is let go first, so a refusal leaves none.
    qint64 registerHotkey(qint64 modifiers, qint64 vk);
    void unregisterHotkey();
    bool isRegistered() const { return _grab.has_value(); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // The X11 keysym of a Windows virtual key (letters, digits), or 0.
    static quint32 keysymOfVirtualKey(qint64 vk);
    // The X11 modifier mask of the Windows modifier flags.
    static quint16 maskOfModifiers(qint64 modifiers);

private:
    struct Grab {
        quint8 keycode;
        quint16 mask;
    };
    std::function<void()> _onPressed;
    std::optional<Grab> _grab;
    bool _filtering = false;
};
