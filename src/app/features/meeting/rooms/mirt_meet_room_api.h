#pragma once

#include "features/meeting/models/rooms/mirt_meet_room.h"
#include "foundation/async/cancel_token.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>

class ApiClient;

// A new booking overlaps one already made.
class MirtMeetBookingConflict : public MirtExpectedError {
public:
    MirtMeetBookingConflict() : MirtExpectedError(QStringLiteral("這個時段與既有預約重疊")) {}
    QString summary() const override { return QStringLiteral("meetBookingConflict"); }
};

// A conflict error itself; else by the service's "mirt-" code when the answer has one (only
// "mirt-meet-booking-conflict" is); else an HTTP answer of 409.
bool isMirtMeetBookingConflict(const std::exception_ptr& error);
bool isMirtMeetBookingConflict(const std::exception& error);

// The client of /api/mirt/meet-rooms over the shared HTTP client. Answers are unwrapped from
// "data" (a body that is no JSON object fails with "伺服器回應格式錯誤") and read leniently. A
// room code goes into the path, so every operation refuses one that is not a meeting code with
// "會議碼格式不符" before any request.
class MirtMeetRoomApi {
public:
    using Cancel = std::optional<CancelToken>;

    explicit MirtMeetRoomApi(std::shared_ptr<ApiClient> client);
    virtual ~MirtMeetRoomApi() = default;

    virtual QCoro::Task<QList<MirtMeetRoom>> list(Cancel cancel = {});
    // The bookings from `from` to `to`, both sent as UTC ISO-8601.
    virtual QCoro::Task<QList<MirtMeetBooking>> bookings(QString code, QDateTime from, QDateTime to,
                                                         Cancel cancel = {});
    // Throws MirtMeetBookingConflict when the slot overlaps another booking.
    virtual QCoro::Task<MirtMeetBooking> createBooking(QString code, MirtCreateBookingBody body, Cancel cancel = {});
    virtual QCoro::Task<void> cancelBooking(QString code, qint64 id, Cancel cancel = {});
    virtual QCoro::Task<MirtMeetRoom> setTopic(QString code, QString topic, Cancel cancel = {});

private:
    std::shared_ptr<ApiClient> _client;
};

// Rebuilt with the shared HTTP client.
extern const Provider<std::shared_ptr<MirtMeetRoomApi>> mirtMeetRoomApiProvider;
