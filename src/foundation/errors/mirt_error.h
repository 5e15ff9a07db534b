#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <exception>

// An error that carries a text meant for the user (or, for internal causes, for the report).
class MirtError : public std::exception {
public:
    explicit MirtError(QString message);

    const QString& message() const noexcept { return _message; }
    const char* what() const noexcept override { return _utf8.constData(); }

private:
    QString _message;
    QByteArray _utf8;
};

// Raised by anything used after it was disposed or closed.
class MirtDisposedError : public MirtError {
public:
    explicit MirtDisposedError(QString message = QStringLiteral("disposed"))
        : MirtError(std::move(message)) {}
};

// Raised when a wait is cancelled through a CancelToken; carries the token's reason.
class MirtCancelledError : public MirtError {
public:
    explicit MirtCancelledError(QString reason = QStringLiteral("cancelled"))
        : MirtError(std::move(reason)) {}
};

// Raised by mirtWithTimeout when the bound passes first.
class MirtTimeoutError : public MirtError {
public:
    explicit MirtTimeoutError(QString message = QStringLiteral("timed out"))
        : MirtError(std::move(message)) {}
};

// An operation this build or configuration does not provide.
class MirtUnsupportedError : public MirtError {
public:
    using MirtError::MirtError;
};

// A failure of the world outside the program (a server's answer, a lost connection) that callers
// expect and handle: when handled, a breadcrumb with its summary is all a report needs.
class MirtExpectedError : public MirtError {
public:
    using MirtError::MirtError;
    // A few words for a log line, e.g. "badResponse 500".
    virtual QString summary() const = 0;
};

// The expected error inside error, or null.
const MirtExpectedError* mirtAsExpectedError(const std::exception_ptr& error);

// The message of any caught exception, for logs and reports.
QString mirtDescribeError(const std::exception_ptr& error);

// The readable name of the exception's type ("null" for none, "unknown" for a non-exception).
QString mirtErrorTypeName(const std::exception_ptr& error);
