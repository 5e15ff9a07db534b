#include "foundation/channel/method_channel.h"

void MethodChannelRegistry::setHandler(const QString& channel, MethodCallHandler handler) {
    if (handler) {
        _handlers.insert(channel, std::move(handler));
    } else {
        _handlers.remove(channel);
    }
}

namespace {
// Plain values only: a detached deep copy so neither side shares the other's containers.
QVariant copyAcross(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::QVariantMap: {
            QVariantMap out;
            const auto in = value.toMap();
            for (auto it = in.begin(); it != in.end(); ++it) out.insert(it.key(), copyAcross(*it));
            return out;
        }
        case QMetaType::QVariantList: {
            QVariantList out;
            for (const auto& v : value.toList()) out.append(copyAcross(v));
            return out;
        }
        case QMetaType::QByteArray: {
            QByteArray bytes = value.toByteArray();
            bytes.detach();
            return bytes;
        }
        default:
            return value;
    }
}
}  // namespace

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) const {
    const auto handler = _registry->handler(_name);
    if (!handler) throw MethodNotImplemented(_name, method);
    const QVariant result = co_await handler(method, copyAcross(arguments));
    co_return copyAcross(result);
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    _registry->setHandler(_name, std::move(handler));
}
