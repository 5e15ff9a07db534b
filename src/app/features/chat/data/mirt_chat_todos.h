#pragma once

#include "features/chat/data/mirt_chat_shared.h"
#include "features/chat/data/mirt_my_todos_state.h"

#include <memory>
#include <optional>

// The chat repository's to-do caches: each room's to-dos, set from its detail, and the user's own
// (MirtMyTodosState) with their own request, each answer corrected by the updates applied while
// it ran; the updates applied keep both current. Owns the my-to-dos timers; dispose() cancels
// them and ends the streams.
class MirtChatTodos : public std::enable_shared_from_this<MirtChatTodos> {
public:
    explicit MirtChatTodos(std::shared_ptr<MirtChatShared> shared);

    // See MirtChatRepository for each.
    QList<MirtMessageView> todosOf(qint64 roomId) const { return _todos.value(roomId); }
    bool hasTodos(qint64 roomId) const { return _todos.contains(roomId); }
    Stream<QList<MirtMessageView>> watchTodos(qint64 roomId);
    Stream<MirtMyTodosState> watchMyTodos();
    const MirtMyTodosState& myTodos() const { return _myTodos; }
    QCoro::Task<void> loadMyTodos();
    QCoro::Task<void> refreshMyTodos();
    std::optional<MirtMessageView> findTodoMessage(qint64 roomId, const QString& messageId) const;
    QCoro::Task<MirtMessageView> latestTodoMessage(MirtMessageView message);

    // What applying tells the caches.
    // The server's list with what changed while its request ran laid over it.
    QList<MirtMessageView> todoSnapshot(const QList<MirtMessageView>& server,
                                        const QList<MirtMessageView>& buffered,
                                        const MirtTodoKeep& keep, qsizetype max);
    void setTodos(qint64 roomId, QList<MirtMessageView> todos);
    // The to-do side of one applied update (seenVer: the version remembered before it).
    void applyUpdateToTodos(const MirtMessageView& applied, qint64 seenVer);
    void renameMyTodosRoom(qint64 roomId, const QString& name);
    void forgetRoomTodos(qint64 roomId);
    // A room change may add or drop to-dos of mine: refreshed a second later, once loaded.
    void scheduleMyTodosRefresh();
    // Each ready preloads my to-dos again (3 tries); a reconnect reloads them once loaded.
    void onReady();
    void onMyTodosReconnected();

    void dispose();

private:
    bool relevantToMe(const MirtMessageView& message) const;
    void setMyTodos(MirtMyTodosState state);
    QCoro::Task<void> runMyTodosLoad();
    QCoro::Task<void> applyMyTodos(MirtMyTodosRes answer, int number);  // serial
    void preloadMyTodos();
    QCoro::Task<void> preloadAttempt();
    void retryPreload();

    std::shared_ptr<MirtChatShared> _s;
    QHash<qint64, QList<MirtMessageView>> _todos;
    MirtMyTodosState _myTodos;
    std::optional<SharedTask<void>> _myTodosLoad;
    int _myTodosRefreshNumber = 0;
    // Updates applied while a refresh runs, replayed over its answer.
    std::optional<QList<MirtMessageView>> _myTodosBuffer;
    MirtTimer _myTodosRefreshTimer;
    int _preloadAttempts = 0;
    bool _preloadForbidden = false;
    MirtTimer _preloadRetryTimer;
    StreamController<qint64> _todosChanged{StreamDelivery::nextTurn};
    StreamController<MirtMyTodosState> _myTodosChanged{StreamDelivery::nextTurn};
};
