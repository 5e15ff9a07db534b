#pragma once

#include "devserver/http/dev_http.h"

#include <deque>
#include <optional>

class DevRouter;

// Faults of the message path for tests of the client's outbox, under /_dev/send-faults (behind
// the control interface's guard): the next sends (message posts, uploads or both) are answered
// 503, 409 "mirt-room-archived", 403 "mirt-not-friend" or 400 with a given text, refused (the
// connection is dropped before the request is handled, as when the server is down), or handled
// with the answer lost (dropped after the request took effect, as when the link fails then).
//
// POST /_dev/send-faults {"kind": "unavailable" | "archived" | "not-friend" | "bad-request" |
//   "refuse" | "lose-answer", "count": n (1), "message": text (bad-request only, required),
//   "target": "messages" (default) | "uploads" | "all", "untilCleared": bool}
// DELETE /_dev/send-faults clears them. A refused request may be sent again at once by the
// client's HTTP stack on a kept-alive connection; "untilCleared" makes the outage hold.
class DevSendFaults {
public:
    // What the request suffers: dropped, or answered with the error.
    struct Taken {
        bool refuse = false;
        bool loseAnswer = false;
        std::optional<DevHttpError> error;
    };

    // Registers the two routes on the control interface's router.
    explicit DevSendFaults(DevRouter& controlRouter);

    // The fault for this request, counted down; nothing for requests that are no send.
    Taken take(const DevRequest& request);

private:
    enum class Target { messages, uploads, all };
    struct Fault {
        Target target = Target::messages;
        bool refuse = false;
        bool loseAnswer = false;
        int status = 0;
        QString message;
        QString code;
        int remaining = 1;
        bool untilCleared = false;
    };
    static bool matches(Target target, const DevRequest& request);

    std::deque<Fault> _faults;
};
