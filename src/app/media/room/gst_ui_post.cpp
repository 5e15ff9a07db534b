#include "media/room/gst_ui_post.h"

#include <QtCore/QMetaObject>
#include <QtCore/QThreadPool>

GstUiPost::GstUiPost(QObject* context) : _state(std::make_shared<State>()) {
    _state->context = context;
}

void GstUiPost::post(std::function<void()> fn) const {
    if (!_state || !_state->alive.load()) return;
    QObject* context = _state->context.data();
    if (!context) return;
    // The check on the UI side is what counts: retire() runs there, so a job queued just before
    // it finds the flag down.
    QMetaObject::invokeMethod(
        context,
        [state = _state, fn = std::move(fn)] {
            if (state->alive.load()) fn();
        },
        Qt::QueuedConnection);
}

void GstUiPost::retire() {
    if (_state) _state->alive.store(false);
}

namespace {
QThreadPool& gstWorkerPool() {
    // Deliberately never destroyed: teardown jobs may still run while statics go away.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}
}  // namespace

void gstRunOffUi(std::function<void()> job) {
    gstWorkerPool().start(std::move(job));
}

void gstWaitForWorker() {
    gstWorkerPool().waitForDone();
}
