/*
 * Runs the Linux, macOS and Windows screenshot clients against a fake host in the same process. A
 * test sets the host's reply or error, awaits a client method, and checks the value, the exception
 * or the recorded call; callApp goes the other way, from host to client. Host and client meet in
 * one registry whose app end takes one handler, so a test with several clients ends one, or clears
 * the handler, before making the next. The host is declared first in each test, because the
 * clients use its registry until they are destroyed.
 */
#include "features/screenshot/screenshot_channel_clients.h"

#include "screenshot/screenshot_printers.h"
#include "support/await.h"

#include <gtest/gtest.h>

#include <QtCore/QVariantMap>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// The host end of the screenshot channel, answering from a table and recording every call.
struct FakeScreenshotHost {
    MethodChannelRegistry registry;
    QList<std::pair<QString, QVariant>> calls;
    // When empty, each call is answered with an invalid QVariant, which is the channel's null
    // reply.
    std::function<QVariant(const QString&, const QVariant&)> answer;

    // The channel object is local, yet its handler stays in the registry after the constructor
    // ends. The handler captures this, so a host must stay where it was built and not be copied or
    // moved.
    FakeScreenshotHost() {
        MethodChannel end(kScreenshotChannelName, registry, MethodChannelEnd::host);
        end.setMethodCallHandler([this](QString method, QVariant arguments) {
            return handle(this, std::move(method), std::move(arguments));
        });
    }
    // The coroutine is a static function with its own copies of the arguments, so nothing it uses
    // lives in the lambda that started it.
    static QCoro::Task<QVariant> handle(FakeScreenshotHost* self, QString method, QVariant arguments) {
        // Recorded before the answer is worked out, so a call that is refused still appears in the
        // list.
        self->calls.append({method, arguments});
        co_return self->answer ? self->answer(method, arguments) : QVariant();
    }
    void replyWith(QVariant reply) {
        answer = [reply](const QString&, const QVariant&) { return reply; };
    }
    void failWith(QString code, QString message) {
        // The return type is spelled out because the body only throws; it would otherwise be
        // deduced as void and not fit answer.
        answer = [code, message](const QString&, const QVariant&) -> QVariant {
            throw MethodChannelError(code, message);
        };
    }
    QVariant callApp(const QString& method, QVariant arguments = {}) {
        MethodChannel end(kScreenshotChannelName, registry, MethodChannelEnd::host);
        return await(end.invokeMethod(method, std::move(arguments)));
    }
};

// An invalid bytes value leaves the key out altogether, while an empty QByteArray is a valid value
// and puts the key in with no bytes. The cases "no bytes" and "zero" rely on this difference.
QVariantMap captureReply(QVariant width, QVariant height, QVariant bytes) {
    QVariantMap map{{u"width"_s, width}, {u"height"_s, height}};
    if (bytes.isValid()) map.insert(u"bytes"_s, bytes);
    return map;
}

// Turns a ScreenshotStateError into its text so that a table can compare it. A different exception
// type is not caught and fails the test.
template <class Fn>
QString screenshotFailureText(Fn fn) {
    try {
        fn();
    } catch (const ScreenshotStateError& e) {
        return e.message();
    }
    return u"no failure"_s;
}

}  // namespace

TEST(ScreenshotChannelTest, CaptureRepliesAreCheckedBeforeAnyCopy) {
    FakeScreenshotHost host;
    LinuxScreenshotChannel client(host.registry);
    // Six pixels of four bytes each, the right length for 3 × 2.
    const QByteArray sixPixels(24, '\x10');
    // A field that is absent or of the wrong type reads as no screenshot at all; well-typed fields
    // that don't fit together give the size message. Length alone is not enough: -3 × -2 × 4 is
    // 24, just what sixPixels holds, and 0 × 0 matches empty bytes, yet both must be refused.
    const struct {
        const char* name;
        QVariant reply;
        QString failure;
    } cases[] = {
        {"one pixel short", captureReply(3, 2, sixPixels.left(20)), u"截圖大小不符：3×2，20 bytes"_s},
        {"no bytes", captureReply(3, 2, {}), u"原生端沒有回傳截圖"_s},
        {"no reply", QVariant(), u"原生端沒有回傳截圖"_s},
        {"bytes as text", captureReply(3, 2, u"abc"_s), u"原生端沒有回傳截圖"_s},
        {"width as a real", captureReply(3.0, 2, sixPixels), u"原生端沒有回傳截圖"_s},
        {"2^31 × 2^31", captureReply(qint64(1) << 31, qint64(1) << 31, sixPixels),
         u"截圖大小不符：2147483648×2147483648，24 bytes"_s},
        // The product wraps to 0 in 64 bits: refused all the same.
        {"wraps to zero", captureReply(qint64(1) << 62, 4, QByteArray()), u"截圖大小不符：4611686018427387904×4，0 bytes"_s},
        {"negative", captureReply(-3, -2, sixPixels), u"截圖大小不符：-3×-2，24 bytes"_s},
        {"zero", captureReply(0, 0, QByteArray()), u"截圖大小不符：0×0，0 bytes"_s},
    };
    for (const auto& c : cases) {
        host.replyWith(c.reply);
        EXPECT_EQ(screenshotFailureText([&] { await(client.capture()); }), c.failure) << c.name;
    }
}

// Each pixel goes in as 0a 14 1e 00 and comes out as 0a 14 1e ff, so only the fourth byte changes.
// The reply has no position, and the rectangle starts at 0, 0.
TEST(ScreenshotChannelTest, CaptureForcesAlphaAndKeepsTheSize) {
    FakeScreenshotHost host;
    LinuxScreenshotChannel client(host.registry);
    QByteArray bytes;
    for (int i = 0; i < 6; ++i) bytes.append(QByteArray::fromHex("0a141e00"));
    host.replyWith(captureReply(3, 2, bytes));
    const CapturedScreen shot = await(client.capture());
    EXPECT_EQ(shot.rect, PixelRect({0, 0, 3, 2}));
    QByteArray expected;
    for (int i = 0; i < 6; ++i) expected.append(QByteArray::fromHex("0a141eff"));
    EXPECT_EQ(shot.bytes, expected);
    EXPECT_EQ(host.calls.at(0).first, u"capture"_s);
    EXPECT_FALSE(host.calls.at(0).second.isValid());
}

// Only some refusals are meant for the user. A permission refusal with a text becomes
// ScreenshotUnavailable, as does "unavailable" from enterOverlay; the other errors tried keep
// their type, code and message.
TEST(ScreenshotChannelTest, RefusalsWithAUserTextBecomeUnavailable) {
    FakeScreenshotHost host;
    MacosScreenshotChannel client(host.registry);
    host.failWith(u"permission-denied"_s, u"請允許"_s);
    try {
        await(client.capture());
        // Reached only when nothing was thrown, which would otherwise pass unnoticed.
        ADD_FAILURE();
    } catch (const ScreenshotUnavailable& e) {
        EXPECT_EQ(e.toString(), u"ScreenshotUnavailable: 請允許"_s);
    }
    // The first pair repeats the code mapped above but with an empty text: with nothing to show
    // the user, the error stays as it came.
    for (const auto& [code, message] : {std::pair{u"permission-denied"_s, QString()},
                                        std::pair{u"no-screen"_s, u"找不到螢幕"_s},
                                        std::pair{u"capture-failed"_s, u"影像轉換失敗"_s}}) {
        host.failWith(code, message);
        try {
            await(client.capture());
            ADD_FAILURE() << code.toStdString();
        } catch (const ScreenshotUnavailable&) {
            ADD_FAILURE() << code.toStdString();
        } catch (const MethodChannelError& e) {
            EXPECT_EQ(e.code(), code);
            EXPECT_EQ(e.message(), message);
        }
    }
    host.failWith(u"unavailable"_s, u"全螢幕"_s);
    EXPECT_THROW(await(client.enterOverlay({0, 0, 10, 10})), ScreenshotUnavailable);
    // The Windows runner's overlay refusal passes unchanged.
    host.registry.setHandler(kScreenshotChannelName, MethodChannelEnd::app, {});
    // The macOS client is still alive at this point, which is why the app end was emptied before
    // this one takes it. The host goes on failing with "unavailable".
    WindowsScreenshotChannel windows(host.registry);
    try {
        await(windows.enterOverlay({0, 0, 10, 10}));
        ADD_FAILURE();
    } catch (const ScreenshotUnavailable&) {
        ADD_FAILURE() << "mapped on the Windows client";
    } catch (const MethodChannelError& e) {
        EXPECT_EQ(e.code(), u"unavailable"_s);
    }
}

// The same reply means different things per client: an empty map is an error on macOS, while on
// Windows the fields take defaults. The three values of WindowSnapshot are visible, minimised and
// foreground, in that order.
TEST(ScreenshotChannelTest, SnapshotMapsPerClient) {
    FakeScreenshotHost host;
    {
        MacosScreenshotChannel mac(host.registry);
        host.replyWith(QVariantMap());
        EXPECT_EQ(screenshotFailureText([&] { await(mac.snapshot()); }), u"原生端沒有回傳視窗狀態"_s);
        host.replyWith(QVariant());
        EXPECT_EQ(screenshotFailureText([&] { await(mac.snapshot()); }), u"原生端沒有回傳視窗狀態"_s);
        // Keys the snapshot has no field for, here maximized and topmost, are ignored.
        host.replyWith(QVariantMap{{u"visible"_s, false}, {u"minimized"_s, true}, {u"foreground"_s, true},
                                   {u"maximized"_s, true}, {u"topmost"_s, true}});
        EXPECT_EQ(await(mac.snapshot()), (WindowSnapshot{false, true, true}));
    }
    WindowsScreenshotChannel windows(host.registry);
    host.replyWith(QVariantMap());
    EXPECT_EQ(await(windows.snapshot()), (WindowSnapshot{true, false, false}));
    // A text where a bool belongs counts as absent, so visible keeps its default of true.
    host.replyWith(QVariantMap{{u"visible"_s, u"no"_s}, {u"foreground"_s, true}});
    EXPECT_EQ(await(windows.snapshot()), (WindowSnapshot{true, false, true}));
    // The defaults fill in for fields, not for the whole map: no reply at all is an error here
    // too.
    host.replyWith(QVariant());
    EXPECT_EQ(screenshotFailureText([&] { await(windows.snapshot()); }), u"原生端沒有回傳視窗狀態"_s);
}

TEST(ScreenshotChannelTest, MonitorsAndHotkeyReplies) {
    FakeScreenshotHost host;
    WindowsScreenshotChannel client(host.registry);
    // Monitors arrive as one flat list, four numbers each. The trailing 5 and 6 don't make up a
    // full monitor and are dropped.
    host.replyWith(QVariantList{-1920, 0, 1920, 1080, 5, 6});
    EXPECT_EQ(await(client.monitors()), (std::vector<PixelRect>{{-1920, 0, 1920, 1080}}));
    host.replyWith(QVariant());
    EXPECT_TRUE(await(client.monitors()).empty());
    const struct {
        QVariant reply;
        // No reply and 0 both mean registered. Another number, negative ones included, is a
        // failure and is handed on as the error code.
        HotkeyRegisterResult expected;
    } cases[] = {{QVariant(), {true, std::nullopt}},
                 {0, {true, std::nullopt}},
                 {1409, {false, 1409}},
                 {-9878, {false, -9878}}};
    for (const auto& c : cases) {
        host.replyWith(c.reply);
        EXPECT_EQ(await(client.registerHotkey(3, 0x53)), c.expected) << c.reply.toString().toStdString();
    }
    EXPECT_EQ(host.calls.last().first, u"registerHotkey"_s);
    EXPECT_EQ(host.calls.last().second, QVariant(QVariantMap{{u"modifiers"_s, qint64(3)}, {u"vk"_s, qint64(0x53)}}));
}

// An unknown method gets a null reply, not an error, and doesn't count as a press. Arguments to
// onHotkey make no difference.
TEST(ScreenshotChannelTest, IncomingCallsAreAnsweredAndEachHotkeyIsOnePress) {
    FakeScreenshotHost host;
    LinuxScreenshotChannel client(host.registry);
    int presses = 0;
    auto subscription = client.pressed().listen([&](const std::monostate&) { ++presses; });
    EXPECT_FALSE(host.callApp(u"onHotkey"_s, QVariantMap{{u"extra"_s, 1}}).isValid());
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(host.callApp(u"somethingNew"_s, 5).isValid());
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(host.callApp(u"onHotkey"_s).isValid());
    EXPECT_EQ(presses, 2);
}

// The host's list runs on across all three clients, so one comparison checks names, arguments and
// order. macOS sends enterOverlay without the rectangle; Windows and Linux send it as x, y, w and
// h.
TEST(ScreenshotChannelTest, ArgumentsPerClient) {
    FakeScreenshotHost host;
    const PixelRect rect{-10, 20, 300, 400};
    const QVariant rectMap(QVariantMap{{u"x"_s, qint64(-10)}, {u"y"_s, qint64(20)}, {u"w"_s, qint64(300)},
                                       {u"h"_s, qint64(400)}});
    {
        MacosScreenshotChannel mac(host.registry);
        await(mac.enterOverlay(rect));
        await(mac.bringToFront());
        await(mac.restore({false, true}));
    }
    {
        WindowsScreenshotChannel windows(host.registry);
        await(windows.enterOverlay(rect));
    }
    LinuxScreenshotChannel x11(host.registry);
    await(x11.enterOverlay(rect));
    await(x11.hide());
    await(x11.showOverlay());
    await(x11.unregisterHotkey());
    await(x11.bringToFront());
    const QList<std::pair<QString, QVariant>> expected{
        {u"enterOverlay"_s, QVariant()},
        {u"bringToFront"_s, QVariant()},
        {u"restore"_s, QVariantMap{{u"focusSelf"_s, false}, {u"focusPrevious"_s, true}}},
        {u"enterOverlay"_s, rectMap},
        {u"enterOverlay"_s, rectMap},
        {u"hide"_s, QVariant()},
        {u"showOverlay"_s, QVariant()},
        {u"unregisterHotkey"_s, QVariant()},
        {u"bringToFront"_s, QVariant()},
    };
    EXPECT_EQ(host.calls, expected);
}

// With the client destroyed, a late hotkey has to find no handler instead of one that points at a
// dead object.
TEST(ScreenshotChannelTest, ClientGoneTakesItsHandlerAway) {
    FakeScreenshotHost host;
    { LinuxScreenshotChannel client(host.registry); }
    EXPECT_THROW(host.callApp(u"onHotkey"_s), MethodNotImplemented);
}
