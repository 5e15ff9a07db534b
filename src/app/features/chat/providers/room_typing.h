#pragma once

#include "features/chat/logic/mirt_blocks.h"
#include "features/chat/models/protocol/mirt_ws_messages.h"
#include "foundation/async/subscription.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"

#include <QtCore/QHash>

#include <memory>
#include <optional>
#include <unordered_map>

class MirtChatRepository;

// Who is typing in a room right now: user id -> the name their signal carried.
using MirtTypingUsers = QHash<qint64, QString>;

// The typing users of one room, from the socket's typing signals. A signal lasts 5 s unless
// another one restarts it; a message from the typist ends it at once. The user's own echoed
// signals and blocked users never show.
class RoomTyping final : public StateNotifier<MirtTypingUsers> {
public:
    static constexpr qint64 expiryMs = 5000;

    // Without a repository the state stays empty. Timers run on clock.
    RoomTyping(qint64 roomId, const std::shared_ptr<MirtChatRepository>& repository, MirtClock& clock);

    // The blocked set changed: blocked typists leave at once and their later signals are ignored.
    void setBlocked(MirtBlockedIds blocked);

private:
    void onTyping(const MirtWsTypingEvent& event);
    void onMessage(const MirtServerMessage& message);
    void expire(qint64 userId);
    void removeUsers(const QList<qint64>& userIds);
    void onDispose() override;

    qint64 _roomId;
    std::optional<qint64> _myId;
    MirtClock& _clock;
    MirtBlockedIds _blocked;
    std::unordered_map<qint64, MirtTimer> _timers;
    Subscription _typingSub;
    Subscription _eventsSub;
};

// One per watched conversation, gone when nobody watches it; rebuilt with the repository.
extern const ProviderFamily<qint64, NotifierProvider<RoomTyping>> roomTypingProvider;
