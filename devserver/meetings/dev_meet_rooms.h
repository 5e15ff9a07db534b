#pragma once

#include "devserver/chat/dev_chat.h"
#include "devserver/meetings/dev_meeting_store.h"
#include "foundation/clock/mirt_clock.h"

#include <QtCore/QJsonObject>

#include <functional>
#include <optional>

class DevRouter;
class DevSocketHub;
class DevStore;

// One booking of a meet room; times in ms since the epoch.
struct DevMeetBooking {
    qint64 id = 0;
    QString roomCode;
    qint64 userId = 0;
    QString title;
    qint64 startMs = 0;
    qint64 endMs = 0;
};

// The bookings table; safe to call again.
void devEnsureMeetRoomTables(DevStore& store);
// Answers the new booking's id.
qint64 devInsertMeetBooking(DevStore& store, const DevMeetBooking& booking);

// Meet rooms: the standing meetings of kind "room", each with its use list (the host, the invitees
// and the bound chat room's members). Members of a room see it, book it when they are staff,
// cancel their own bookings and set its topic; a booking may not overlap another (409
// "mirt-meet-booking-conflict"). When somebody enters a room's meeting, the other members of its
// list whose meet-room switch is on get a "meet_room_enter" frame.
class DevMeetRooms {
public:
    // The names of the people in a live meeting, by code.
    using PresentNames = std::function<QStringList(const QString& code)>;

    DevMeetRooms(DevStore& store, DevSocketHub& hub, MirtClock& clock, PresentNames present,
                 std::function<QString()> webUrl);

    void registerRoutes(DevRouter& router, DevChat::Authenticate authenticate);
    // POST /_dev/meet-room-enter: an entry as the server tells it, sent to the listed targets
    // whose meet-room switch is on, before any meet room needs to be live.
    void registerControlRoutes(DevRouter& control);
    // Somebody (none: a guest) entered the live meeting of code.
    void entered(const QString& code, const std::optional<DevCaller>& caller);

private:
    DevResponse list(const DevCaller& caller);
    DevResponse bookings(const DevCaller& caller, const QString& code, const DevRequest& request);
    DevResponse book(const DevCaller& caller, const QString& code, const DevRequest& request);
    DevResponse cancel(const DevCaller& caller, const QString& code, const QString& id);
    DevResponse setTopic(const DevCaller& caller, const QString& code, const DevRequest& request);

    DevMeeting room(const QString& code);
    DevMeeting memberRoom(const DevCaller& caller, const QString& code);
    QList<qint64> members(const DevMeeting& room);
    bool isMember(const DevMeeting& room, qint64 userId);
    QList<DevMeetBooking> bookingsOf(const QString& code, qint64 fromMs, qint64 toMs);
    QJsonObject bookingJson(const DevMeetBooking& b, const DevCaller& caller);
    QJsonObject roomJson(const DevMeeting& room, const DevCaller& caller);
    bool notifyOn(qint64 userId);

    DevStore& _store;
    DevSocketHub& _hub;
    MirtClock& _clock;
    PresentNames _present;
    std::function<QString()> _webUrl;
};
