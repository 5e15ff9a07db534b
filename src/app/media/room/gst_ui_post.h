#pragma once

// GStreamer calls back on its own threads; everything the room does happens on the UI loop.
// GstUiPost carries work from those threads to the UI thread for a context object there, and once
// retired (on the UI thread) or once the context is gone nothing it carried runs any more, even
// what was already queued.

#include <QtCore/QPointer>

#include <atomic>
#include <functional>
#include <memory>

class GstUiPost {
public:
    GstUiPost() = default;
    explicit GstUiPost(QObject* context);

    // Any thread. Dropped when retired or when the context is gone.
    void post(std::function<void()> fn) const;
    // UI thread. Idempotent.
    void retire();
    bool retired() const { return !_state || !_state->alive.load(); }

private:
    struct State {
        QPointer<QObject> context;  // read on the UI thread only
        QObject* target = nullptr;  // the application: what the work is posted to
        std::atomic<bool> alive{true};
    };
    std::shared_ptr<State> _state;
};

// Runs a job that may block (a pipeline's state change, its teardown) on one worker thread
// shared by all rooms, in the order given, so that the window never waits for GStreamer.
void gstRunOffUi(std::function<void()> job);
// Tests and shutdown: waits until every job handed over so far has run.
void gstWaitForWorker();
