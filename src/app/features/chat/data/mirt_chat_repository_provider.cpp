// The repository's watches that the providers stand on: stored rooms and the connection.
#include "features/chat/data/mirt_chat_repository.h"

// One pass-through of a database watch. The database's streams live while listened, so without
// this a provider over them would outlive the repository.
struct MirtChatRepository::StoredWatch {
    virtual ~StoredWatch() = default;
    virtual void end() = 0;
};

template <class T>
struct MirtChatRepository::StoredPassThrough final : StoredWatch {
    StreamSink<T> sink;
    Stream<T> keepAlive;  // held only while listened
    Subscription source;
    std::optional<T> last;
    bool ended = false;

    void stop() {
        source.cancel();
        last.reset();
        keepAlive = {};  // last: may release this watch's stream
    }
    void end() override {
        if (ended) return;
        ended = true;
        sink.close();
        stop();
    }
};

template <class T>
Stream<T> MirtChatRepository::untilDisposed(Stream<T> source, std::function<T()> first) {
    StreamController<T> out;
    auto watch = std::make_shared<StoredPassThrough<T>>();
    watch->sink = out.sink();
    if (_disposed) {
        out.close();
        return out.stream();
    }
    std::erase_if(_storedWatches, [](const auto& w) { return w.expired(); });
    _storedWatches.push_back(watch);
    const std::weak_ptr<StoredPassThrough<T>> weakWatch = watch;
    // The listen hook owns the watch; the watch holds the stream back only while listened.
    out.setOnListen([watch, weakWatch, source, first](auto sendToNew) {
        if (watch->ended) return;
        if (first) sendToNew(first());
        if (watch->source.isActive()) {
            // A later listener starts from the value the first one has.
            if (!first && watch->last) sendToNew(*watch->last);
            return;
        }
        watch->keepAlive = watch->sink.stream();
        watch->source = source.listen(
            [weakWatch](const T& value) {
                if (const auto w = weakWatch.lock()) {
                    w->last = value;
                    w->sink.add(value);
                }
            },
            [weakWatch](std::exception_ptr error) {
                if (const auto w = weakWatch.lock()) w->sink.addError(std::move(error));
            },
            [weakWatch] {
                if (const auto w = weakWatch.lock()) w->end();
            });
    });
    out.setOnCancel([weakWatch] {
        if (const auto w = weakWatch.lock(); w && !w->sink.hasListeners()) w->stop();
    });
    return out.stream();
}

Stream<QList<MirtRoomView>> MirtChatRepository::watchRooms() {
    return untilDisposed(_db.watchRooms());
}

Stream<std::optional<MirtRoomView>> MirtChatRepository::watchRoom(qint64 roomId) {
    return untilDisposed(_db.watchRoom(roomId));
}

Stream<MirtConnState> MirtChatRepository::watchConnState() {
    const std::weak_ptr<MirtChatRepository> weakSelf = weak_from_this();
    return untilDisposed(_socket->states(), std::function<MirtConnState()>([weakSelf] {
                             const auto self = weakSelf.lock();
                             return self ? self->connState() : MirtConnState::offline;
                         }));
}

void MirtChatRepository::endStoredWatches() {
    for (const auto& weak : std::exchange(_storedWatches, {})) {
        if (const auto w = weak.lock()) w->end();
    }
}
