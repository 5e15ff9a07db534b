/*
 * Builds the common error type and inspects exceptions held as exception_ptr. Each function
 * handles a null pointer first, then rethrows the exception and lets the catch clauses pick the
 * result, since its type can be learned only that way.
 */
#include "foundation/errors/mirt_error.h"

#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

// _utf8 is made from the member, not the moved-from parameter, which relies on _message being
// declared first. Storing it keeps the pointer from what() valid while the error lives.
MirtError::MirtError(QString message) : _message(std::move(message)), _utf8(_message.toUtf8()) {}

QString mirtDescribeError(const std::exception_ptr& error) {
    if (!error) return QStringLiteral("null");
    try {
        std::rethrow_exception(error);
    } catch (const MirtError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

const MirtExpectedError* mirtAsExpectedError(const std::exception_ptr& error) {
    if (!error) return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const MirtExpectedError& e) {
        return &e;  // the exception object lives as long as error refers to it
    } catch (...) {
        return nullptr;
    }
}

namespace {
QString demangle(const char* name) {
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // When demangling fails, the raw name is used.
    QString out = QString::fromUtf8(status == 0 && readable ? readable : name);
    std::free(readable);
    return out;
}
}  // namespace

QString mirtErrorTypeName(const std::exception_ptr& error) {
    if (!error) return QStringLiteral("null");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return demangle(typeid(e).name());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}
