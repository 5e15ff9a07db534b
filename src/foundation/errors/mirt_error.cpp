#include "foundation/errors/mirt_error.h"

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
