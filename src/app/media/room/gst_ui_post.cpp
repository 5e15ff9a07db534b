#include "media/room/gst_ui_post.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QThreadPool>

GstUiPost::GstUiPost(QObject* context) : _state(std::make_shared<State>()) {
    _state->context = context;
    // Lives as long as the program, on the context's thread.
    _state->target = QCoreApplication::instance();
}

void GstUiPost::post(std::function<void()> fn) const {
    if (!_state || !_state->alive.load() || !_state->target) return;
    // Never posted to the context itself: it may be deleted on the UI thread while this thread
    // is inside postEvent, leaving an event for a freed receiver. Both checks run on the UI side,
    // where retire() and the context's deletion happen.
    QMetaObject::invokeMethod(
        _state->target,
        [state = _state, fn = std::move(fn)] {
            if (state->alive.load() && state->context) fn();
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
