#pragma once

#include "features/chat/models/chat_message.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/completer.h"
#include "foundation/async/subscription.h"
#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"

#include <QCoro/QCoroTask>
#include <QtCore/QList>
#include <QtCore/QSet>

#include <memory>
#include <optional>

class MirtChatRepository;

// What the conversation pane of one room shows: the window of stored messages from its floor up
// with the user's unsent ones, and how far it is loaded. The visible list and the hidden ids are
// derived once per state, and not at all while nobody is blocked.
class RoomTimelineState {
public:
    struct Changes {
        std::optional<QList<ChatMessage>> rawMessages;
        std::optional<QSet<qint64>> blocked;
        std::optional<bool> loaded;
        std::optional<bool> hasOlder;
        std::optional<bool> loadingOlder;
        std::optional<bool> syncing;
    };

    RoomTimelineState() = default;
    RoomTimelineState(QList<ChatMessage> rawMessages, QSet<qint64> blocked,
                      std::optional<qint64> myId, bool loaded, bool hasOlder, bool loadingOlder,
                      bool syncing);

    // Oldest first, unsent ones included.
    const QList<ChatMessage>& rawMessages() const { return _raw; }
    const QSet<qint64>& blocked() const { return _blocked; }
    std::optional<qint64> myId() const { return _myId; }
    bool loaded() const { return _loaded; }
    bool hasOlder() const { return _hasOlder; }
    bool loadingOlder() const { return _loadingOlder; }
    bool syncing() const { return _syncing; }

    // rawMessages without what blocked users wrote (system messages and the user's own stay).
    const QList<ChatMessage>& visibleMessages() const { return _visible; }
    const QSet<QString>& hiddenMessageIds() const { return _hidden; }

    // myId never changes; the derived lists are kept unless the messages or the set changed.
    RoomTimelineState copyWith(const Changes& changes) const;

    bool operator==(const RoomTimelineState& other) const;

private:
    void derive();

    QList<ChatMessage> _raw;
    QSet<qint64> _blocked;
    std::optional<qint64> _myId;
    bool _loaded = false;
    bool _hasOlder = true;
    bool _loadingOlder = false;
    bool _syncing = false;
    QList<ChatMessage> _visible;
    QSet<QString> _hidden;
};

// The state holder behind one room's conversation pane. Opens the room on the repository while
// watched (closing it at disposal), shows the newest 50 stored messages, pages backwards 50 at a
// time (100 to reach a target), cuts the window back to the newest 50 once it passes 500, and
// hides blocked senders at once. Every step after a wait checks that its build, floor and list
// are still current and drops its result quietly otherwise.
class RoomTimeline final : public StateNotifier<RoomTimelineState>,
                           public std::enable_shared_from_this<RoomTimeline> {
public:
    static constexpr int trimAbove = 500;
    static constexpr qint64 listWaitMs = 3000;

    static std::shared_ptr<RoomTimeline> create(Ref ref, qint64 roomId);

    // Joins a running load whatever its target. Fails with the load's error.
    QCoro::Task<void> loadOlder(std::optional<QString> targetId = std::nullopt);
    // Whether the newest page was synced; the window has followed it when this completes.
    QCoro::Task<bool> syncLatest();
    // Back to the newest 50 stored messages once past 500, unless a live poll lies below them.
    void trimToLatest();

    // Use create().
    RoomTimeline(qint64 roomId, std::shared_ptr<MirtChatRepository> repo, RoomTimelineState initial,
                 std::optional<qint64> authUid);

private:
    void onDispose() override;
    void start();
    void setBlocked(const QSet<qint64>& blocked);
    void setLoadingOlder(bool loading);
    void report(std::exception_ptr error, const QString& reason) const;

    QCoro::Task<void> openRoom();
    QCoro::Task<void> resetFloor();
    void subscribe();
    void onList(const QList<ChatMessage>& list);
    void onListError(std::exception_ptr error);
    QCoro::Task<void> applyList(QList<ChatMessage> list, std::optional<QString> floor);

    void finishOlder();
    void failOlder();
    QCoro::Task<void> awaitList(Completer<void> done);
    QCoro::Task<void> runLoadOlder(std::optional<QString> target);
    QCoro::Task<void> loadOlderSteps(std::optional<QString> target, std::optional<qint64> uid);
    QCoro::Task<std::optional<QString>> nextFloor(QString floor, std::optional<QString> target);
    QCoro::Task<void> forgetOlder(SharedTask<void> load);
    // A rebuild (another repository or user) disposes this holder, so being mounted is being
    // the current build; the signed-in user is checked besides.
    bool staleLoad(std::optional<qint64> uid) const { return !mounted() || _authUid != uid; }

    const qint64 _roomId;
    std::shared_ptr<MirtChatRepository> _repo;
    std::optional<qint64> _authUid;
    std::optional<QString> _floor;
    Subscription _sub;
    quint64 _floorGen = 0;
    quint64 _applyGen = 0;
    bool _resetting = false;
    bool _awaitingFirst = false;
    bool _opened = false;
    std::optional<SharedTask<void>> _olderFuture;
    std::optional<Completer<void>> _olderDone;
};

// One timeline per room, while the pane watches it; rebuilt with the repository.
extern const ProviderFamily<qint64, NotifierProvider<RoomTimeline>> roomTimelineProvider;
