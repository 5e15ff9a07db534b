// The pane's side of following and jumps: what its scroll controller reads and calls of the room,
// and the listeners that feed it.
#include "features/chats/conversation/conversation_pane.h"

#include "core/widgets/adapters/platform_adapters.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/screenshot/app_visibility.h"
#include "foundation/async/spawn.h"

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<void> conversationLoadOlder(std::shared_ptr<RoomTimeline> timeline, std::optional<QString> target) {
    if (!timeline) co_return;
    auto load = timeline->loadOlder(std::move(target));
    co_await std::move(load);
}

QCoro::Task<bool> conversationSyncLatest(std::shared_ptr<RoomTimeline> timeline) {
    if (!timeline) co_return false;
    auto sync = timeline->syncLatest();
    co_return co_await std::move(sync);
}

// The repository reports a failed read report itself.
QCoro::Task<void> conversationMarkRead(std::shared_ptr<MirtChatRepository> repository, qint64 roomId) {
    try {
        auto marking = repository->markRead(roomId);
        co_await std::move(marking);
    } catch (const std::exception&) {
    }
}

std::optional<ConversationReadState> conversationReadState(const std::optional<MirtRoomView>& room) {
    if (!room) return std::nullopt;
    return ConversationReadState{room->lastReadId, room->unread};
}

}  // namespace

ConversationScrollDeps ConversationPane::scrollDeps() {
    ConversationScrollDeps d;
    const qint64 room = _roomId;
    d.timeline = [this, room] { return _container.read(roomTimelineProvider(room)); };
    d.loadOlder = [this, room](std::optional<QString> target) {
        return conversationLoadOlder(_container.notifier(roomTimelineProvider(room)), std::move(target));
    };
    d.syncLatest = [this, room] { return conversationSyncLatest(_container.notifier(roomTimelineProvider(room))); };
    d.trimToLatest = [this, room] {
        if (auto timeline = _container.notifier(roomTimelineProvider(room))) timeline->trimToLatest();
    };
    d.markRead = [this, room] {
        if (auto repository = _container.read(mirtChatRepositoryProvider)) {
            mirtSpawn(conversationMarkRead(std::move(repository), room), u"conversation mark read"_s);
        }
    };
    d.myId = [this]() -> std::optional<qint64> {
        const auto repository = _container.read(mirtChatRepositoryProvider);
        return repository ? std::optional<qint64>(repository->myId()) : std::nullopt;
    };
    d.foreground = [this] {
        if (_container.read(screenshotActiveProvider)) return false;
        const auto adapters = _container.read(mirtPlatformAdaptersProvider);
        return mirtLifecycleForeground(adapters ? adapters->foreground.get() : nullptr);
    };
    d.room = [this, room] {
        return conversationReadState(_container.read(mirtRoomProvider(room)).valueOrNull().value_or(std::nullopt));
    };
    d.detailRoom = [this, room]() -> std::optional<ConversationReadState> {
        const auto detail = _container.read(mirtRoomDetailProvider(room)).valueOrNull();
        return detail ? conversationReadState(detail->room) : std::nullopt;
    };
    d.detailSettled = [this, room] {
        const auto detail = _container.read(mirtRoomDetailProvider(room));
        return detail.hasValue() || detail.hasError();
    };
    d.rowKey = [this](const QString& key) { return _rowKeys.value(key, key); };
    d.toast = [this](const QString& text) { toast(text); };
    d.report = [](std::exception_ptr error, const QString& reason) { reportChatError(error, QString(), reason); };
    return d;
}

void ConversationPane::subscribeScroll() {
    const auto room = _roomId;
    _subs.push_back(_container.listen(
        roomTimelineProvider(room),
        [this](const std::optional<RoomTimelineState>& previous, const RoomTimelineState& next) {
            if (_scroll) _scroll->onTimeline(previous, next);
        },
        false, [](std::exception_ptr) {}));
    _subs.push_back(_container.listen(
        mirtRoomProvider(room), [this](const auto&, const auto&) { if (_scroll) _scroll->onRoomChanged(); },
        false, [](std::exception_ptr) {}));
    _subs.push_back(_container.listen(
        mirtRoomDetailProvider(room), [this](const auto&, const auto&) { if (_scroll) _scroll->onRoomChanged(); },
        false, [](std::exception_ptr) {}));
    _subs.push_back(_container.listen(
        screenshotActiveProvider,
        [this](const std::optional<bool>& previous, const bool& active) {
            if (_scroll && previous.value_or(false) && !active) _scroll->onScreenshotEnded();
        },
        false, [](std::exception_ptr) {}));
    const auto adapters = _container.read(mirtPlatformAdaptersProvider);
    if (adapters && adapters->foreground) {
        // The stream opens with the current value; only a return to the front counts.
        auto inFront = std::make_shared<bool>(adapters->foreground->isForeground());
        _subs.push_back(adapters->foreground->changes().listen([this, inFront](const bool& now) {
            const bool resumed = now && !*inFront;
            *inFront = now;
            if (resumed && _scroll) _scroll->onResumed();
        }));
    }
}
