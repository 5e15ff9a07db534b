/*
 * Builds the text forms of the creation and poll answers with their secrets masked, and the parse
 * error's text from its cause.
 */
#include "features/qr_login/models/qr_login_models.h"

using namespace Qt::StringLiterals;

QString MirtQrCreateRes::toString() const {
    return u"MirtQrCreateRes(id: %1, pollSecret: ***, qr: %2, expiresAt: %3)"_s.arg(id, qr)
        .arg(expiresAt);
}

QString MirtQrPollRes::toString() const {
    return u"MirtQrPollRes(status: %1, expiresAt: %2, scannedBy: %3, token: %4, user: %5)"_s
        .arg(u"MirtQrStatus."_s + mirtEnumName(status))
        .arg(expiresAt)
        .arg(scannedBy ? scannedBy->toString() : u"null"_s, token ? u"***"_s : u"null"_s,
             user ? user->toString() : u"null"_s);
}

// The base is built before the members, so the text is made before cause is moved away.
MirtQrPollParseError::MirtQrPollParseError(std::exception_ptr cause, std::optional<QString> token)
    : MirtError(u"MirtQrPollParseError: "_s + mirtDescribeError(cause)),
      _cause(std::move(cause)),
      _token(std::move(token)) {}
