#pragma once

#include "foundation/errors/mirt_error.h"
#include "foundation/records/record.h"

#include <QtCore/QString>

#include <exception>
#include <optional>

// The records of QR login. The poll secret and the sign-in token never appear in a text form.

// A new login, as created for the desktop.
struct MirtQrCreateRes {
    QString id;
    QString pollSecret;  // sent back only in the poll's header
    QString qr;          // the exact text to encode
    qint64 expiresAt = 0;

    static auto mirtRecord() {
        using F = MirtQrCreateRes;
        return mirt::record(u"MirtQrCreateRes", mirt::required(u"id", &F::id),
                            mirt::required(u"pollSecret", &F::pollSecret),
                            mirt::required(u"qr", &F::qr),
                            mirt::required(u"expiresAt", &F::expiresAt));
    }
    static MirtQrCreateRes fromJson(const QJsonValue& json) {
        return mirtReadRecord<MirtQrCreateRes>(json);
    }
    QCborMap toJson() const { return mirtWriteRecord(*this); }
    QString toString() const;
    bool operator==(const MirtQrCreateRes&) const = default;
};

enum class MirtQrStatus { pending, scanned, approved, rejected, expired };
inline constexpr MirtEnumEntry<MirtQrStatus> kMirtQrStatuses[] = {
    {MirtQrStatus::pending, u"pending"},   {MirtQrStatus::scanned, u"scanned"},
    {MirtQrStatus::approved, u"approved"}, {MirtQrStatus::rejected, u"rejected"},
    {MirtQrStatus::expired, u"expired"},
};
constexpr MirtEnumInfo<MirtQrStatus> mirtEnumInfo(MirtQrStatus) {
    return {u"MirtQrStatus", kMirtQrStatuses};
}

// Who scanned the code.
struct MirtQrScannedBy {
    QString name;
    std::optional<QString> avatar;

    static auto mirtRecord() {
        using F = MirtQrScannedBy;
        return mirt::record(u"MirtQrScannedBy", mirt::field(u"name", &F::name),
                            mirt::field(u"avatar", &F::avatar));
    }
    MIRT_RECORD(MirtQrScannedBy)
};

// The account in a poll answer.
struct MirtQrUser {
    qint64 id = 0;
    QString email;
    std::optional<QString> name;
    std::optional<QString> avatar;
    QString role;

    static auto mirtRecord() {
        using F = MirtQrUser;
        return mirt::record(u"MirtQrUser", mirt::required(u"id", &F::id),
                            mirt::required(u"email", &F::email), mirt::field(u"name", &F::name),
                            mirt::field(u"avatar", &F::avatar), mirt::field(u"role", &F::role));
    }
    MIRT_RECORD(MirtQrUser)
};

// One poll's answer; token is present once the login is approved.
struct MirtQrPollRes {
    MirtQrStatus status = MirtQrStatus::pending;
    qint64 expiresAt = 0;
    std::optional<MirtQrScannedBy> scannedBy;
    std::optional<QString> token;
    std::optional<MirtQrUser> user;

    static auto mirtRecord() {
        using F = MirtQrPollRes;
        return mirt::record(
            u"MirtQrPollRes",
            mirt::required(u"status", &F::status).orElse<MirtQrStatus::expired>(),
            mirt::required(u"expiresAt", &F::expiresAt), mirt::field(u"scannedBy", &F::scannedBy),
            mirt::field(u"token", &F::token), mirt::field(u"user", &F::user));
    }
    static MirtQrPollRes fromJson(const QJsonValue& json) {
        return mirtReadRecord<MirtQrPollRes>(json);
    }
    QCborMap toJson() const { return mirtWriteRecord(*this); }
    QString toString() const;
    bool operator==(const MirtQrPollRes&) const = default;
};

// A login's details, for the approving phone.
struct MirtQrScanRes {
    QString deviceName;
    QString platform;
    QString ip;
    qint64 createdAt = 0;  // ms since the epoch

    static auto mirtRecord() {
        using F = MirtQrScanRes;
        return mirt::record(u"MirtQrScanRes", mirt::field(u"deviceName", &F::deviceName),
                            mirt::field(u"platform", &F::platform), mirt::field(u"ip", &F::ip),
                            mirt::required(u"createdAt", &F::createdAt));
    }
    MIRT_RECORD(MirtQrScanRes)
};

// A poll answer arrived but did not read. Carries the sign-in token found in the raw answer, so
// that the caller can revoke it; the token is never part of the text.
class MirtQrPollParseError : public MirtError {
public:
    MirtQrPollParseError(std::exception_ptr cause, std::optional<QString> token);

    const std::exception_ptr& cause() const { return _cause; }
    const std::optional<QString>& token() const { return _token; }

private:
    std::exception_ptr _cause;
    std::optional<QString> _token;
};
