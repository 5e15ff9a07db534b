/*
 * Calls the screenshot channel's host end with no X11 session and no main window, and checks that
 * it still replies to each method it knows and throws for others or once the services are gone. A
 * second test covers the pure mapping of key codes and modifier flags to X11 values.
 */
#include "foundation/channel/method_channel.h"
#include "host/host_services.h"
#include "host/x11_hotkey.h"
#include "support/await.h"

#include <QtCore/QVariantMap>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The app's end lives for one call only; the host end stays in the registry between calls.
QVariant screenshotHostCall(MethodChannelRegistry& registry, const QString& method, const QVariant& arguments = {}) {
    MethodChannel app(u"velkinapp/screenshot"_s, registry);
    return await(app.invokeMethod(method, arguments));
}

}  // namespace

// Offscreen: no X11 session and, until the program hands it over, no main window.
TEST(ScreenshotChannelHost, WithoutWindowOrX11EveryCallStillAnswers) {
    MethodChannelRegistry registry;
    auto services = std::make_unique<HostServices>(registry, HostServicesOptions{{u"velkin"_s}, {}, {}});
    EXPECT_EQ(screenshotHostCall(registry, u"snapshot"_s), QVariant(QVariantMap()));
    EXPECT_EQ(screenshotHostCall(registry, u"monitors"_s), QVariant(QVariantList()));
    for (const QString& method : {u"hide"_s, u"enterOverlay"_s, u"showOverlay"_s, u"restore"_s, u"bringToFront"_s,
                                 u"unregisterHotkey"_s}) {
        // A text in place of a map must not raise an error either; the reply is simply empty.
        EXPECT_FALSE(screenshotHostCall(registry, method, u"not a map"_s).isValid()) << method.toStdString();
    }
    EXPECT_EQ(screenshotHostCall(registry, u"registerHotkey"_s,
                                 QVariantMap{{u"modifiers"_s, 3}, {u"vk"_s, 'S'}}).toLongLong(), 50);
    EXPECT_THROW(screenshotHostCall(registry, u"startRecording"_s), MethodNotImplemented);
    services.reset();
    EXPECT_THROW(screenshotHostCall(registry, u"snapshot"_s), MethodNotImplemented);
}

TEST(ScreenshotChannelHost, WindowsKeysAndFlagsMapToX11) {
    // Letters map to their lowercase keysym, and unsupported codes give 0. The last value has 'S'
    // (0x53) in its low 32 bits, so cutting it to 32 bits would wrongly match.
    const struct {
        qint64 vk;
        quint32 keysym;
    } keys[] = {{'A', 'a'}, {'S', 's'}, {'Z', 'z'}, {'0', '0'}, {'9', '9'},
                {'a', 0}, {0x70, 0}, {0, 0}, {-'S', 0}, {0x100000053, 0}};
    for (const auto& k : keys) EXPECT_EQ(X11Hotkey::keysymOfVirtualKey(k.vk), k.keysym) << k.vk;
    // Alt 1 → Mod1 (8), Ctrl 2 → Control (4), Shift 4 → Shift (1); other bits ignored.
    const struct {
        // Masks add up: flags 3 are Alt and Ctrl, 8 + 4 = 12.
        qint64 flags;
        quint16 mask;
    } modifiers[] = {{0, 0}, {1, 8}, {2, 4}, {4, 1}, {3, 12}, {6, 5}, {7, 13}, {8 | 0x4000, 0}};
    for (const auto& m : modifiers) EXPECT_EQ(X11Hotkey::maskOfModifiers(m.flags), m.mask) << m.flags;
}
