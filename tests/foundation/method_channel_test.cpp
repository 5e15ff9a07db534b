/*
 * Checks that a named channel carries calls both ways between an app end and a host end that share
 * one registry. A call goes to the handler set at the opposite end, and its answer or error comes
 * back through the awaited task. One small coroutine serves as the handler in most tests, echoing,
 * failing or refusing by method name. The last test checks that bytes are copied on the way out
 * and on the way back.
 */
#include "foundation/channel/method_channel.h"
#include "support/await.h"

#include <gtest/gtest.h>

#include <array>

using namespace Qt::StringLiterals;

namespace {

const QString kChannelName = u"velkin/test"_s;

// Answers "echo" with its arguments, fails "fail" with a code and a message, knows nothing else.
QCoro::Task<QVariant> channelTestEcho(QString method, QVariant arguments) {
    // The parameters are taken by value, so the coroutine frame owns them while the task lives.
    if (method == u"echo"_s) co_return arguments;
    if (method == u"fail"_s) throw MethodChannelError(u"launch-at-login"_s, u"Permission denied"_s);
    throw MethodNotImplemented(kChannelName, method);
}

TEST(MethodChannel, EachEndReachesTheOtherEndsHandler) {
    MethodChannelRegistry registry;
    MethodChannel app(kChannelName, registry, MethodChannelEnd::app);
    MethodChannel host(kChannelName, registry, MethodChannelEnd::host);
    QStringList heard;
    // The lambda only logs and hands on to the coroutine, so its own captures are not needed once
    // it has returned.
    host.setMethodCallHandler([&heard](QString method, QVariant arguments) {
        heard << u"host:"_s + method;
        return channelTestEcho(method, arguments);
    });
    app.setMethodCallHandler([&heard](QString method, QVariant arguments) {
        heard << u"app:"_s + method;
        return channelTestEcho(method, arguments);
    });

    // A list inside a map shows that nested values come back equal too.
    const QVariantMap args{{u"n"_s, 3}, {u"list"_s, QVariantList{1, u"x"_s}}};
    EXPECT_EQ(await(app.invokeMethod(u"echo"_s, args)).toMap(), args);
    EXPECT_EQ(await(host.invokeMethod(u"echo"_s, 7)).toInt(), 7);
    // Each call reached the other end only, once.
    EXPECT_EQ(heard, (QStringList{u"host:echo"_s, u"app:echo"_s}));
}

TEST(MethodChannel, NoHandlerOrAnUnknownMethodIsNotImplemented) {
    MethodChannelRegistry registry;
    // With the end left out the channel acts as the app end: handlers set at the host end answer
    // its calls.
    MethodChannel app(kChannelName, registry);
    MethodChannel host(kChannelName, registry, MethodChannelEnd::host);
    // A handler at the calling end is not the other end's.
    app.setMethodCallHandler(&channelTestEcho);
    // The handler at this end does know "echo", so the throw shows that a call does not loop back
    // to its sender.
    EXPECT_THROW(await(app.invokeMethod(u"echo"_s)), MethodNotImplemented);
    // Another channel's handler is not this one's.
    MethodChannel(u"velkin/other"_s, registry, MethodChannelEnd::host).setMethodCallHandler(&channelTestEcho);
    EXPECT_THROW(await(app.invokeMethod(u"echo"_s)), MethodNotImplemented);

    host.setMethodCallHandler(&channelTestEcho);
    // Here a handler does exist and refuses the name itself; the caller sees the same error type
    // as with no handler.
    EXPECT_THROW(await(app.invokeMethod(u"other"_s)), MethodNotImplemented);
    // An empty handler takes the earlier one away, so "echo" fails again.
    host.setMethodCallHandler({});
    EXPECT_THROW(await(app.invokeMethod(u"echo"_s)), MethodNotImplemented);
}

TEST(MethodChannel, AFailureArrivesWithItsCodeAndMessage) {
    MethodChannelRegistry registry;
    MethodChannel app(kChannelName, registry);
    // The channel object is a temporary and ends with this statement, yet its handler stays in the
    // registry and answers the call below.
    MethodChannel(kChannelName, registry, MethodChannelEnd::host).setMethodCallHandler(&channelTestEcho);
    try {
        await(app.invokeMethod(u"fail"_s, true));
        FAIL() << "the failure did not arrive";
    } catch (const MethodNotImplemented&) {
        // Caught ahead of the other type, so a missing method is told apart even if one error
        // derives from the other.
        FAIL() << "a failure is not a missing method";
    } catch (const MethodChannelError& e) {
        EXPECT_EQ(e.code(), u"launch-at-login"_s);
        EXPECT_EQ(e.message(), u"Permission denied"_s);
    }
}

// Each end owns what it received: bytes the sender wraps and changes later, in the arguments or
// in the answer, stay as they were sent.
TEST(MethodChannel, BytesChangedBySenderAfterSendingAreUnchangedOnTheOtherEnd) {
    MethodChannelRegistry registry;
    MethodChannel app(kChannelName, registry);
    MethodChannel host(kChannelName, registry, MethodChannelEnd::host);

    // fromRawData wraps these arrays without copying, so writing to them later shows in any
    // QByteArray that still shares the memory.
    std::array<char, 4> sent = {'a', 'b', 'c', 'd'};
    std::array<char, 3> answered = {'x', 'y', 'z'};
    QVariant received;
    host.setMethodCallHandler([&received, &answered](QString, QVariant arguments) {
        received = arguments;
        return channelTestEcho(u"echo"_s, QByteArray::fromRawData(answered.data(), answered.size()));
    });
    const QVariantMap args{{u"png"_s, QByteArray::fromRawData(sent.data(), sent.size())},
                           {u"parts"_s, QVariantList{QByteArray::fromRawData(sent.data(), 2)}}};
    const QVariant result = await(app.invokeMethod(u"bytes"_s, args));
    sent.fill('!');
    answered.fill('?');

    const auto map = received.toMap();
    EXPECT_EQ(map.value(u"png"_s).typeId(), QMetaType::QByteArray);  // one block, not a list
    EXPECT_EQ(map.value(u"png"_s).toByteArray(), "abcd");
    // The wrapped block inside the list covers the first two bytes only, and it has to be copied
    // as well although it sits one level deeper.
    EXPECT_EQ(map.value(u"parts"_s).toList().value(0).toByteArray(), "ab");
    EXPECT_EQ(result.toByteArray(), "xyz");
}

}  // namespace
