#pragma once

#include "foundation/errors/mirt_error.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <functional>

// A failed method call: a code (lower-case words joined by hyphens) and a message, as the other
// end raised them.
class MethodChannelError : public MirtError {
public:
    MethodChannelError(QString code, QString message)
        : MirtError(std::move(message)), _code(std::move(code)) {}
    const QString& code() const { return _code; }

private:
    QString _code;
};

// The other end has no handler for the channel, or does not know the method.
class MethodNotImplemented : public MethodChannelError {
public:
    MethodNotImplemented(const QString& channel, const QString& method)
        : MethodChannelError(QStringLiteral("notImplemented"),
                             QStringLiteral("No implementation for ") + method + QStringLiteral(" on channel ") + channel) {}
};

using MethodCallHandler = std::function<QCoro::Task<QVariant>(QString method, QVariant arguments)>;

// The two ends of every channel: the app (the shared library) and the host program.
enum class MethodChannelEnd { app, host };

// Connects both ends of named channels: one handler per channel and end. The host owns one and
// hands it to the app; nothing reaches it through a global.
class MethodChannelRegistry {
public:
    void setHandler(const QString& channel, MethodChannelEnd end, MethodCallHandler handler);
    MethodCallHandler handler(const QString& channel, MethodChannelEnd end) const;

private:
    QHash<QString, MethodCallHandler> _app;
    QHash<QString, MethodCallHandler> _host;
};

// One end of a named channel. A call made here is answered by the other end's handler, exactly
// once. Arguments, results and errors are plain values (maps, lists, strings, numbers, byte
// arrays) copied across; each end owns what it received.
class MethodChannel {
public:
    MethodChannel(QString name, MethodChannelRegistry& registry,
                  MethodChannelEnd end = MethodChannelEnd::app)
        : _name(std::move(name)), _registry(&registry), _end(end) {}

    const QString& name() const { return _name; }
    MethodChannelEnd end() const { return _end; }

    // Throws MethodChannelError (MethodNotImplemented when the other end has no handler or does
    // not know the method) when the other end fails the call.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {}) const;

    // This end's answering side. A handler throws MethodNotImplemented for methods it does not
    // know and MethodChannelError for a failure.
    void setMethodCallHandler(MethodCallHandler handler);

private:
    QString _name;
    MethodChannelRegistry* _registry;
    MethodChannelEnd _end;
};
