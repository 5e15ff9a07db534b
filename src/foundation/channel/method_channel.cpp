#include "foundation/channel/method_channel.h"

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
    return (end == MethodChannelEnd::app ? _app : _host).value(channel);
}

QVariant mirtChannelCopy(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::QVariantMap: {
            QVariantMap out;
            const auto in = value.toMap();
            for (auto it = in.begin(); it != in.end(); ++it) {
                out.insert(QString(it.key().data(), it.key().size()), mirtChannelCopy(*it));
            }
            return out;
        }
        case QMetaType::QVariantList: {
            QVariantList out;
            for (const auto& v : value.toList()) out.append(mirtChannelCopy(v));
            return out;
        }
        case QMetaType::QStringList: {
            QStringList out;
            for (const auto& s : value.toStringList()) out.append(QString(s.data(), s.size()));
            return out;
        }
        case QMetaType::QByteArray: {
            // A new block even when the sender's array wraps raw data it may still change.
            const QByteArray in = value.toByteArray();
            return QByteArray(in.constData(), in.size());
        }
        case QMetaType::QString: {
            const QString in = value.toString();
            return QString(in.constData(), in.size());
        }
        default:
            return value;
    }
}

namespace {
MethodChannelEnd mirtOtherEnd(MethodChannelEnd end) {
    return end == MethodChannelEnd::app ? MethodChannelEnd::host : MethodChannelEnd::app;
}
}  // namespace

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) const {
    const QString channel = _name;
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
