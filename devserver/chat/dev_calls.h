#pragma once

#include "devserver/chat/dev_chat.h"
#include "features/call/models/mirt_call_view.h"
#include "foundation/clock/mirt_clock.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>

#include <functional>
#include <map>

class DevRouter;
class DevSocketHub;

// The media room of call `id`, as its tokens name it.
QString devCallRoomName(qint64 callId);

// Calls in rooms: start, join, leave, decline and the room's live call. A call rings until a
// member other than its caller joins (then it is active from that moment), ends when the last
// participant leaves, is missed when nobody answers within the ring time, and is declined when
// the callee of a direct room declines. Every change goes to each member as a "call" frame; a
// call's end leaves a "call_ended" system message. Start and join hand out the media address
// and a room token signed with this run's secret. Calls live in memory only: a restart ends them.
class DevCalls {
public:
    struct Options {
        QByteArray tokenSecret;                 // signs room tokens; never empty
        qint64 ringMs = 45'000;                 // unanswered this long: missed
        qint64 tokenTtlMs = 6 * 60 * 60'000;    // a room token's lifetime
        std::function<QString(const QString& room)> mediaUrl;  // the room-control address handed out
        // The media room of a call opens with its start and closes (deleted) with its end.
        std::function<void(const QString& room)> roomOpened;
        std::function<void(const QString& room)> roomClosed;
    };

    DevCalls(DevStore& store, DevChat& chat, DevSocketHub& hub, MirtClock& clock, Options options);

    void registerRoutes(DevRouter& router, DevChat::Authenticate authenticate);
    // /_dev/calls/{id}/end, /_dev/calls/{id}/end-mid-join, /_dev/calls/tokenless and
    // /_dev/calls/ring-time.
    void registerControlRoutes(DevRouter& control);

private:
    struct Call {
        MirtCallView view;
        qint64 createdMs = 0;
        std::optional<qint64> startedMs;
        MirtTimer ring;
    };

    DevResponse active(const DevCaller& caller, qint64 roomId);
    DevResponse start(const DevCaller& caller, qint64 roomId, const DevRequest& request);
    DevResponse join(const DevCaller& caller, qint64 callId);
    DevResponse leave(const DevCaller& caller, qint64 callId);
    DevResponse decline(const DevCaller& caller, qint64 callId);

    DevRoom memberRoom(qint64 roomId, qint64 userId);
    Call& callOfMember(qint64 callId, qint64 userId);
    Call* liveCallIn(qint64 roomId);
    void checkCallsAllowed(const DevCaller& caller);
    DevResponse joinAnswer(const Call& call, const DevUser& user);
    QString roomToken(const Call& call, const DevUser& user) const;
    // Ends a live call as `status` (ended, missed or declined), tells the room and notes it.
    void finish(Call& call, MirtCallStatus status);
    void announce(const Call& call);

    DevStore& _store;
    DevChat& _chat;
    DevSocketHub& _hub;
    MirtClock& _clock;
    Options _options;
    qint64 _lastId = 0;
    int _tokenless = 0;  // answers of start or join still to hand out without a token
    // Calls ended while a join of them was in flight: the next join gets this live view.
    std::map<qint64, MirtCallView> _endedMidJoin;
    std::map<qint64, Call> _calls;
};
