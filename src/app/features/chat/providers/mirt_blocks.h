#pragma once

#include "features/chat/models/mirt_user.h"
#include "features/chat/models/protocol/mirt_request_bodies.h"
#include "foundation/async/async_utils.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>

#include <memory>
#include <optional>

class AuthState;
class MirtChatApi;
class MirtBlockPending;

// A block action without a session to act for: signed out ("尚未登入"), or the account changed
// while the action waited its turn ("帳號已切換"). Reads as the bad-state family.
class MirtBlocksStateError : public MirtDisposedError {
public:
    explicit MirtBlocksStateError(QString message) : MirtDisposedError(std::move(message)) {}
};

// Taken before a server read of the block list: the read may replace the set only when no block
// or unblock was started or was running since, in the same session.
struct MirtBlockSyncToken {
    quint64 generation = 0;
    qint64 changeCount = 0;  // -1 while a request ran: never matches
    std::optional<qint64> userId;
    bool operator==(const MirtBlockSyncToken&) const = default;
};

// The ids the signed-in user has blocked. Starts from the profile, changes at once on block and
// unblock (put back on failure), runs one request chain per user (the last wish decides; the
// same wish joins the running request), and takes a server list only when no local change could
// be lost by it. Rebuilt for each signed-in user.
class MirtBlocks final : public StateNotifier<QSet<qint64>>,
                         public std::enable_shared_from_this<MirtBlocks> {
public:
    static std::shared_ptr<MirtBlocks> create(Ref ref);

    // Complete when the user's request chain reached this wish; fail with its request's error.
    QCoro::Task<void> block(qint64 userId);
    QCoro::Task<void> unblock(qint64 userId);
    // Reports a message; the set is not touched.
    QCoro::Task<void> report(QString messageId, MirtReportBody body);

    MirtBlockSyncToken syncToken() const;
    // Whether the server's list was taken.
    bool syncFromServer(MirtBlockSyncToken token, QList<qint64> ids);

    // Use create().
    MirtBlocks(std::shared_ptr<MirtChatApi> api, std::shared_ptr<MirtBlockPending> pending,
               quint64 generation, std::shared_ptr<qint64> changeCount,
               std::optional<qint64> userId, std::optional<AuthState> session);

private:
    struct Pending {
        bool blocked = false;
        SharedTask<void> operation;
    };

    QCoro::Task<void> set(qint64 userId, bool wish);
    QCoro::Task<void> after(qint64 userId, SharedTask<void> operation);
    QCoro::Task<void> chained(SharedTask<void> previous, qint64 userId, bool wish);
    QCoro::Task<void> send(qint64 userId, bool wish);
    bool stale() const;
    void onSession(const AuthState& session);

    std::shared_ptr<MirtChatApi> _api;
    std::shared_ptr<MirtBlockPending> _pendingIds;
    quint64 _generation;
    std::shared_ptr<qint64> _changeCount;  // shared by the builds: never reset
    std::optional<qint64> _userId;
    std::shared_ptr<const AuthState> _session;  // the latest session state seen
    QHash<qint64, Pending> _pending;
    QList<qint64> _lastProfileList;
    std::optional<MirtBlockSyncToken> _lastToken;
};

// The ids whose block or unblock request runs (buttons show progress and stay disabled).
class MirtBlockPending final : public StateNotifier<QSet<qint64>> {
public:
    MirtBlockPending() : StateNotifier(QSet<qint64>{}) {}

private:
    friend class MirtBlocks;
    void add(qint64 userId);
    void remove(qint64 userId);
};

// Both live as long as the container and are rebuilt (emptied) when the signed-in user changes.
extern const NotifierProvider<MirtBlocks> mirtBlocksProvider;
extern const NotifierProvider<MirtBlockPending> mirtBlockPendingProvider;
// The blocked users as the server lists them, for the blocked-users page; the answer also
// resynchronises mirtBlocksProvider. Disposed when unwatched.
extern const FutureProvider<QList<MirtUserView>> mirtBlockedUsersProvider;
