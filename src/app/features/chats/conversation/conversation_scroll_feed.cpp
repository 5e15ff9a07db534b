/*
 * Ties one room's ConversationScroll to the provider container in both directions. The constructor
 * hands the scroll a set of closures that look the container up afresh at each call, so its
 * questions still get an answer once the container is gone. start() then subscribes to the
 * container's changes, passes them to the scroll and lets the scroll begin. The subscriptions
 * capture this, while the closures hold just the container handle and the room id.
 */
#include "features/chats/conversation/conversation_scroll_feed.h"

#include "core/widgets/adapters/platform_adapters.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/room_timeline.h"
#include "features/chats/conversation/timeline/conversation_scroll.h"
#include "features/screenshot/app_visibility.h"
#include "foundation/async/spawn.h"

using namespace Qt::StringLiterals;

namespace {

// The parameters are taken by value so that the coroutine's frame keeps the timeline and the
// target alive while the load is suspended. A null timeline completes at once.
QCoro::Task<void> conversationLoadOlder(std::shared_ptr<RoomTimeline> timeline, std::optional<QString> target) {
    if (!timeline) co_return;
    auto load = timeline->loadOlder(std::move(target));
    co_await std::move(load);
}

// Without a timeline the answer is false, given without suspending.
QCoro::Task<bool> conversationSyncLatest(std::shared_ptr<RoomTimeline> timeline) {
    if (!timeline) co_return false;
    auto sync = timeline->syncLatest();
    co_return co_await std::move(sync);
}

// The repository reports a failed read report itself.
QCoro::Task<void> conversationMarkRead(std::shared_ptr<MirtChatRepository> repository, qint64 roomId) {
    // Nobody awaits this task, so a standard exception ends here and the spawned task finishes
    // normally.
    try {
        auto marking = repository->markRead(roomId);
        co_await std::move(marking);
    } catch (const std::exception&) {
    }
}

// An empty result means that no room is known, which differs from a known room with nothing
// unread.
std::optional<ConversationReadState> conversationReadState(const std::optional<MirtRoomView>& room) {
    if (!room) return std::nullopt;
    return ConversationReadState{room->lastReadId, room->unread};
}

}  // namespace

ConversationScrollFeed::ConversationScrollFeed(ProviderContainer& container, MirtClock& clock, qint64 roomId,
                                               MirtTimelineView* list, std::optional<QString> jumpTarget,
                                               std::function<QString(const QString&)> rowKey,
                                               std::function<void(const QString&)> toast, QObject* parent)
    : QObject(parent), _container(container.handle()), _roomId(roomId) {
    // deps() reads _container and _roomId, so it may run only after the initializer list has set
    // both.
    _scroll = new ConversationScroll(list, clock, deps(std::move(rowKey), std::move(toast)), std::move(jumpTarget),
                                     this);
}

ConversationScrollFeed::~ConversationScrollFeed() {
    // The listeners go first, so no change arrives while the scroll is being torn down. The
    // exchange clears _scroll before the delete runs, and the callbacks test it. Leaving the
    // scroll to QObject's child cleanup would destroy it after this class's members.
    _subs.clear();
    delete std::exchange(_scroll, nullptr);
}

// The scroll asks from its timers and after its waits, so each answer checks the container first;
// a disposed container answers as a signed-out one.
ConversationScrollDeps ConversationScrollFeed::deps(std::function<QString(const QString&)> rowKey,
                                                    std::function<void(const QString&)> toast) const {
    ConversationScrollDeps d;
    const qint64 room = _roomId;
    // Copied into each closure, so that none of them needs this object.
    const ProviderContainerHandle handle = _container;
    d.timeline = [handle, room] {
        auto* c = handle.get();
        return c ? c->read(roomTimelineProvider(room)) : RoomTimelineState();
    };
    d.loadOlder = [handle, room](std::optional<QString> target) {
        auto* c = handle.get();
        return conversationLoadOlder(c ? c->notifier(roomTimelineProvider(room)) : nullptr, std::move(target));
    };
    d.syncLatest = [handle, room] {
        auto* c = handle.get();
        return conversationSyncLatest(c ? c->notifier(roomTimelineProvider(room)) : nullptr);
    };
    d.trimToLatest = [handle, room] {
        auto* c = handle.get();
        if (auto timeline = c ? c->notifier(roomTimelineProvider(room)) : nullptr) timeline->trimToLatest();
    };
    d.markRead = [handle, room] {
        auto* c = handle.get();
        if (auto repository = c ? c->read(mirtChatRepositoryProvider) : nullptr) {
            // Spawned and not awaited: the scroll gets no result back. The moved repository
            // pointer lives in the coroutine until the report ends.
            mirtSpawn(conversationMarkRead(std::move(repository), room), u"conversation mark read"_s);
        }
    };
    // The timeline holds the user it was built for.
    d.myId = [handle, room]() -> std::optional<qint64> {
        auto* c = handle.get();
        return c ? c->read(roomTimelineProvider(room)).myId() : std::nullopt;
    };
    d.foreground = [handle] {
        auto* c = handle.get();
        // An active screenshot counts as being in the background, whatever the platform says.
        // onScreenshotEnded() later tells the scroll that this has passed.
        if (!c || c->read(screenshotActiveProvider)) return false;
        const auto adapters = c->read(mirtPlatformAdaptersProvider);
        return mirtLifecycleForeground(adapters ? adapters->foreground.get() : nullptr);
    };
    d.room = [handle, room] {
        auto* c = handle.get();
        // The value is an optional inside an optional: the outer one is empty while the provider
        // has no value, the inner one when there is no such room. value_or folds both into a
        // single empty answer.
        return c ? conversationReadState(c->read(mirtRoomProvider(room)).valueOrNull().value_or(std::nullopt))
                 : std::nullopt;
    };
    d.detailRoom = [handle, room]() -> std::optional<ConversationReadState> {
        auto* c = handle.get();
        const auto detail = c ? c->read(mirtRoomDetailProvider(room)).valueOrNull() : std::nullopt;
        return detail ? conversationReadState(detail->room) : std::nullopt;
    };
    d.detailSettled = [handle, room] {
        auto* c = handle.get();
        if (!c) return false;
        const auto detail = c->read(mirtRoomDetailProvider(room));
        // An error settles the detail too, so a wait for it can end when the load fails.
        return detail.hasValue() || detail.hasError();
    };
    d.rowKey = std::move(rowKey);
    d.toast = std::move(toast);
    d.report = [](std::exception_ptr error, const QString& reason) { reportChatError(error, QString(), reason); };
    return d;
}

// Meant to be called once, since a second call would add a second set of subscriptions. With the
// container gone nothing is subscribed and the scroll is not started.
void ConversationScrollFeed::start() {
    auto* container = _container.get();
    if (!container) return;
    auto& c = *container;
    const auto room = _roomId;
    _subs.push_back(c.listen(
        roomTimelineProvider(room),
        [this](const std::optional<RoomTimelineState>& previous, const RoomTimelineState& next) {
            if (_scroll) _scroll->onTimeline(previous, next);
        },
        false, [](std::exception_ptr) {}));
    // The room and its detail lead to the same call without their values; the scroll can read the
    // current ones through room and detailRoom.
    _subs.push_back(c.listen(
        mirtRoomProvider(room), [this](const auto&, const auto&) { if (_scroll) _scroll->onRoomChanged(); },
        false, [](std::exception_ptr) {}));
    _subs.push_back(c.listen(
        mirtRoomDetailProvider(room), [this](const auto&, const auto&) { if (_scroll) _scroll->onRoomChanged(); },
        false, [](std::exception_ptr) {}));
    _subs.push_back(c.listen(
        screenshotActiveProvider,
        [this](const std::optional<bool>& previous, const bool& active) {
            // Reacts only to the change from true to false. A missing previous value counts as
            // false, so a first report of false does nothing.
            if (_scroll && previous.value_or(false) && !active) _scroll->onScreenshotEnded();
        },
        false, [](std::exception_ptr) {}));
    const auto adapters = c.read(mirtPlatformAdaptersProvider);
    if (adapters && adapters->foreground) {
        // The stream opens with the current value; only a return to the front counts.
        auto inFront = std::make_shared<bool>(adapters->foreground->isForeground());
        // The last value sits behind a shared pointer because the closure's own captures are
        // const. If it starts as true and the stream gives true, false, true, only the last one
        // counts as a return.
        _subs.push_back(adapters->foreground->changes().listen([this, inFront](const bool& now) {
            const bool resumed = now && !*inFront;
            *inFront = now;
            if (resumed && _scroll) _scroll->onResumed();
        }));
    }
    // Comes last, so that changes caused by the scroll's first look already reach the listeners
    // above.
    _scroll->start();
}
