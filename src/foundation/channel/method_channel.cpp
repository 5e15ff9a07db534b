/*
 * A call looks up the handler registered for the opposite end of the same channel name, awaits its
 * answer and copies data in both directions, errors included.
 */
#include "foundation/channel/method_channel.h"

#include "foundation/channel/channel_values.h"

void MethodChannelRegistry::setHandler(const QString& channel, MethodChannelEnd end,
                                       MethodCallHandler handler) {
    auto& handlers = end == MethodChannelEnd::app ? _app : _host;
    if (handler) {
        handlers.insert(channel, std::move(handler));
    } else {
        handlers.remove(channel);
    }
}

MethodCallHandler MethodChannelRegistry::handler(const QString& channel, MethodChannelEnd end) const {
    // value() gives an empty function for an unknown channel, which invokeMethod() tests for.
    return (end == MethodChannelEnd::app ? _app : _host).value(channel);
}

namespace {
MethodChannelEnd mirtOtherEnd(MethodChannelEnd end) {
    return end == MethodChannelEnd::app ? MethodChannelEnd::host : MethodChannelEnd::app;
}
}  // namespace

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) const {
    // Kept in the coroutine frame, so the errors below can name the channel even if this object
    // goes during the wait.
    const QString channel = _name;
    // A copy, so replacing the handler during the wait does not destroy the one still answering.
    const auto handler = _registry->handler(channel, mirtOtherEnd(_end));
    if (!handler) throw MethodNotImplemented(channel, method);
    QVariant result;
    try {
        // The arguments are copied before the handler runs: the caller may change its own after.
        auto answering = handler(method, mirtChannelCopy(arguments));
        result = co_await std::move(answering);
    } catch (const MethodNotImplemented&) {
        throw MethodNotImplemented(channel, method);
    } catch (const MethodChannelError& error) {
        throw MethodChannelError(QString(error.code().constData(), error.code().size()),
                                 QString(error.message().constData(), error.message().size()));
    }
    co_return mirtChannelCopy(result);
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    _registry->setHandler(_name, _end, std::move(handler));
}
