#pragma once

#include "features/chat/logic/chat_status.h"
#include "features/chat/models/mirt_user.h"
#include "foundation/async/subscription.h"
#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"

#include <QCoro/QCoroTask>

#include <memory>

class MirtChatRepository;

// The latest known presence of every user this client has seen: the socket's presence signals
// and the user lists screens load. Starts empty with every repository. After a reconnect the
// user's own entry is corrected from the profile, since signals sent while offline are lost,
// unless a signal for the user arrived during that fetch.
class MirtPresenceMap final : public StateNotifier<MirtUserStatuses>,
                              public std::enable_shared_from_this<MirtPresenceMap> {
public:
    explicit MirtPresenceMap(Ref ref);

    // Starts following the repository's signals and connection (nothing without one).
    void follow(const std::shared_ptr<MirtChatRepository>& repository);
    // Merges the users' statuses; watchers hear nothing when none of them changed.
    void seed(const QList<MirtUserView>& users);

private:
    void merge(const QList<MirtUserStatus>& statuses);
    static QCoro::Task<void> refreshMe(std::shared_ptr<MirtPresenceMap> self);
    void onDispose() override;

    Ref _ref;
    // Bumped per user whenever that user's entry changes: tells a profile answer whether a newer
    // status arrived while it was fetched.
    QHash<qint64, quint64> _stamps;
    quint64 _changes = 0;
    std::optional<MirtConnState> _conn;
    Subscription _presenceSub;
    Subscription _connSub;
};

// Kept for the container's life; rebuilt (empty) with the repository.
extern const NotifierProvider<MirtPresenceMap> mirtPresenceMapProvider;
