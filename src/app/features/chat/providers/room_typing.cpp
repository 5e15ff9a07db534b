/*
 * Keeps a room's map of typing users in step with two repository streams: a typing signal adds a
 * name and starts its expiry timer, and an arriving message drops its sender. A timer running out
 * or a change of the blocked set removes entries too. Each change edits a copy of the map and sets
 * it as the new state.
 */
#include "features/chat/providers/room_typing.h"

#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"

using namespace Qt::StringLiterals;

RoomTyping::RoomTyping(qint64 roomId, const std::shared_ptr<MirtChatRepository>& repository,
                       MirtClock& clock)
    : StateNotifier<MirtTypingUsers>({}), _roomId(roomId), _clock(clock) {
    // Without a repository nothing is subscribed and _myId stays empty, so no user id compares
    // equal to it.
    if (!repository) return;
    _myId = repository->myId();
    _typingSub = repository->typingEvents().listen([this](const MirtWsTypingEvent& event) {
        if (event.roomId == _roomId) onTyping(event);
    });
    _eventsSub = repository->events().listen(
        [this](const MirtServerMessage& message) { onMessage(message); });
}

void RoomTyping::setBlocked(MirtBlockedIds blocked) {
    _blocked = std::move(blocked);
    QList<qint64> gone;
    // The ids are gathered first because removeUsers replaces the map being walked here.
    for (auto it = state().cbegin(); it != state().cend(); ++it) {
        if (it.key() != _myId && _blocked.contains(it.key())) gone.append(it.key());
    }
    removeUsers(gone);
}

void RoomTyping::onTyping(const MirtWsTypingEvent& event) {
    if (!mounted() || event.userId == _myId || mirtIsBlockedUser(event.userId, _blocked, _myId)) {
        return;
    }
    auto next = state();
    next.insert(event.userId, event.name);
    setState(std::move(next));
    const qint64 userId = event.userId;
    // Assigning cancels the running timer: a repeated signal restarts the 5 s.
    _timers[userId] = _clock.timer(expiryMs, [this, userId] { expire(userId); });
}

void RoomTyping::expire(qint64 userId) {
    _timers.erase(userId);
    if (mounted() && state().contains(userId)) {
        auto next = state();
        next.remove(userId);
        setState(std::move(next));
    }
}

void RoomTyping::onMessage(const MirtServerMessage& message) {
    const auto* msg = message.as<MirtWsMsg>();
    if (!msg || msg->message.roomId != _roomId || !msg->message.senderId) return;
    // The check keeps a message from someone who isn't typing from setting an unchanged state.
    if (state().contains(*msg->message.senderId)) removeUsers({*msg->message.senderId});
}

void RoomTyping::removeUsers(const QList<qint64>& userIds) {
    if (userIds.isEmpty()) return;
    auto next = state();
    for (const qint64 id : userIds) {
        // The timer goes with the name, so expire isn't called later for someone already gone.
        _timers.erase(id);
        next.remove(id);
    }
    setState(std::move(next));
}

void RoomTyping::onDispose() {
    _typingSub.cancel();
    _eventsSub.cancel();
    _timers.clear();
}

const ProviderFamily<qint64, NotifierProvider<RoomTyping>> roomTypingProvider(
    u"roomTypingProvider"_s,
    [](Ref ref, qint64 roomId) {
        const auto repository = ref.watch(mirtChatRepositoryProvider);
        MirtClock& clock = repository ? repository->api()->http()->clock() : MirtClock::system();
        auto typing = std::make_shared<RoomTyping>(roomId, repository, clock);
        // The blocked set is read once and then listened to, not watched, so a change edits the
        // running notifier and leaves the other typists and their timers in place.
        typing->setBlocked(ref.read(mirtBlocksProvider));
        // A weak pointer lets the listener exist without keeping the notifier alive.
        std::weak_ptr<RoomTyping> weak = typing;
        ref.listen(mirtBlocksProvider, [weak](const auto&, const QSet<qint64>& next) {
            if (const auto self = weak.lock()) self->setBlocked(next);
        });
        return typing;
    },
    ProviderLifetime::autoDispose);
