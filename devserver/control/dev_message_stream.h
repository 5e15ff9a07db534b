#pragma once

#include "foundation/clock/mirt_clock.h"

#include <QtCore/QString>

#include <list>

class DevChat;
class DevRouter;
class DevStore;

// A member who keeps talking: a control call makes a user post many messages to a room at a
// steady rate, each stored and fanned out to the members' sockets as any send is, so that a
// client can be measured under a sustained stream of incoming messages.
class DevMessageStreams {
public:
    DevMessageStreams(DevStore& store, DevChat& chat, MirtClock& clock);

    // Control routes, under /_dev/.
    void registerControlRoutes(DevRouter& router);

private:
    struct Run {
        qint64 roomId = 0;
        qint64 from = 0;
        QString text;
        qint64 count = 0;
        qint64 perSecond = 0;
        qint64 startMs = 0;
        qint64 sent = 0;
        MirtTimer timer;
    };
    // Posts what is due by now: the n-th message goes n / perSecond seconds after the start.
    void tick(Run& run);

    DevStore& _store;
    DevChat& _chat;
    MirtClock& _clock;
    std::list<Run> _runs;
};
