#pragma once

#include "foundation/stream/stream.h"

#include <functional>
#include <memory>

// A watched value made of a snapshot and change notices: the snapshot on listen, then again
// after each notice that concerns it. Listens to the notices only while it is listened to, and
// ends with them (the repository closes its notices at disposal).
template <class T, class N>
Stream<T> mirtSnapshotStream(Stream<N> notices, std::function<bool(const N&)> concerns,
                             std::function<T()> snapshot) {
    struct Watch {
        StreamSink<T> sink;
        Stream<T> keepAlive;
        Subscription notices;
    };
    StreamController<T> out;
    auto watch = std::make_shared<Watch>();
    watch->sink = out.sink();
    const std::weak_ptr<Watch> weakWatch = watch;
    out.setOnListen([watch, weakWatch, notices, concerns, snapshot](auto sendToNew) {
        if (!watch->notices.isActive()) {
            watch->keepAlive = watch->sink.stream();
            watch->notices = notices.listen(
                [weakWatch, concerns, snapshot](const N& notice) {
                    if (const auto w = weakWatch.lock(); w && concerns(notice)) w->sink.add(snapshot());
                },
                [weakWatch](std::exception_ptr error) {
                    if (const auto w = weakWatch.lock()) w->sink.addError(std::move(error));
                },
                [weakWatch] {
                    if (const auto w = weakWatch.lock()) {
                        w->sink.close();
                        w->keepAlive = {};
                    }
                });
        }
        sendToNew(snapshot());
    });
    out.setOnCancel([weakWatch] {
        if (const auto w = weakWatch.lock(); w && !w->sink.hasListeners()) {
            w->notices.cancel();
            w->keepAlive = {};
        }
    });
    return out.stream();
}
