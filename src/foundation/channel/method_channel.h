#pragma once

#include "foundation/errors/mirt_error.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <functional>

// A failed method call: a code, a message and optional details, as the other side raised them.
class MethodChannelError : public MirtError {
public:
    MethodChannelError(QString code, QString message, QVariant details = {})
        : MirtError(std::move(message)), _code(std::move(code)), _details(std::move(details)) {}
    const QString& code() const { return _code; }
    const QVariant& details() const { return _details; }

private:
    QString _code;
    QVariant _details;
};

// The other side has no handler for the channel, or does not know the method.
class MethodNotImplemented : public MethodChannelError {
public:
    MethodNotImplemented(const QString& channel, const QString& method)
        : MethodChannelError(QStringLiteral("notImplemented"),
                             QStringLiteral("No implementation for ") + method + QStringLiteral(" on channel ") + channel) {}
};

using MethodCallHandler = std::function<QCoro::Task<QVariant>(QString method, QVariant arguments)>;

// Connects both ends of named channels. The host owns one and hands it to the app; nothing
// reaches it through a global.
class MethodChannelRegistry {
public:
    void setHandler(const QString& channel, MethodCallHandler handler);
    MethodCallHandler handler(const QString& channel) const { return _handlers.value(channel); }

private:
    QHash<QString, MethodCallHandler> _handlers;
};

// One named channel. Arguments and results are plain values (maps, lists, strings, numbers,
// byte arrays) copied across; each side owns what it received.
class MethodChannel {
public:
    MethodChannel(QString name, MethodChannelRegistry& registry)
        : _name(std::move(name)), _registry(&registry) {}

    const QString& name() const { return _name; }

    // Throws MethodChannelError (or MethodNotImplemented) when the other side fails the call.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {}) const;

    // The answering side. A handler throws MethodNotImplemented for methods it does not know.
    void setMethodCallHandler(MethodCallHandler handler);

private:
    QString _name;
    MethodChannelRegistry* _registry;
};
