#pragma once

#include "features/chat/models/mirt_message.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <exception>
#include <functional>
#include <memory>

class MirtClock;

// Lets the user click rotate several times in a row while the image turns at once on screen and
// only the settled result is sent: a change is sent 400 ms after the last click, sends of one file
// run one after another, and a click back to the stored rotation sends nothing. One per open
// media viewer; UI thread only.
//
// Sends already queued run to their end even after cancelAll, dispose or destruction, so the send
// function and the error listener must not refer to the owner; the change listener is never called
// after dispose.
class MirtRotationQueue {
public:
    using Send = std::function<QCoro::Task<void>(QString fileId, int rotation)>;
    using ChangeListener = std::function<void()>;
    using ErrorListener = std::function<void(std::exception_ptr error, const QString& stackTrace)>;

    static constexpr qint64 kDebounceMs = 400;

    // The clock must outlive the queue.
    MirtRotationQueue(MirtClock& clock, Send send, ChangeListener onChange, ErrorListener onError);
    // Disposes: pending rotations are sent now rather than lost.
    ~MirtRotationQueue();
    MirtRotationQueue(const MirtRotationQueue&) = delete;
    MirtRotationQueue& operator=(const MirtRotationQueue&) = delete;

    // The pending target while a change is not settled, else the file's own.
    int displayRotation(const MirtFileRef& file) const;
    // Shows the file at target; stored is the rotation the server has for it.
    void rotate(const QString& fileId, int target, int stored);
    // Forgets a file of a message recalled while open; its later failures are not reported.
    void cancelFile(const QString& fileId);
    // The shown message was recalled: drops everything pending and reports no more failures.
    void cancelAll();
    // The viewer closes: pending rotations are sent now; no more changes are announced.
    void dispose();

    struct State;  // defined beside the implementation

private:
    static void enqueue(const std::shared_ptr<State>& s, const QString& fileId, int rotation);

    std::shared_ptr<State> _s;
};
