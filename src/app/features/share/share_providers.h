#pragma once

#include "features/chat/models/chat_message.h"
#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"
#include "foundation/stream/stream.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class MirtSharePlatform;

// Shared items that arrived from the host and wait for a room.
struct MirtPendingShare {
    QList<ChatLocalAttachment> attachments;
    int skipped = 0;  // items not taken since the user was last told
    bool operator==(const MirtPendingShare&) const = default;
};

// Holds the pending shared items: takes them from the platform, and lets them go when they are
// sent, discarded or too large.
class MirtPendingShareNotifier final : public StateNotifier<MirtPendingShare>,
                                       public std::enable_shared_from_this<MirtPendingShareNotifier> {
public:
    MirtPendingShareNotifier(std::shared_ptr<MirtSharePlatform> platform, QString shareRoot);

    // Takes what waits; a poll asked for while one runs folds into one further pass.
    QCoro::Task<void> poll();
    // Forgets everything pending and deletes its files.
    void discard();
    // Deletes the share folders of the attachments.
    void deleteFiles(const QList<ChatLocalAttachment>& attachments) const;
    void clearSkipped();
    // The given attachments belong to the outbox now: no longer pending, files kept.
    void handOff(const QList<ChatLocalAttachment>& attachments);
    // Replaces the state (tests and the router's checks).
    void set(MirtPendingShare share) { setState(std::move(share)); }

private:
    static QCoro::Task<void> run(std::weak_ptr<MirtPendingShareNotifier> self);
    static QCoro::Task<bool> pass(std::weak_ptr<MirtPendingShareNotifier> self);

    std::shared_ptr<MirtSharePlatform> _platform;
    QString _shareRoot;
    bool _polling = false;
    bool _again = false;
};

extern const NotifierProvider<MirtPendingShareNotifier> mirtPendingShareProvider;

// One attachment: its name; otherwise "n 張圖片", "n 部影片", "n 個檔案" joined by "、".
QString mirtShareSummary(const QList<ChatLocalAttachment>& attachments);

// The share page may open over this path for this session.
bool mirtShouldOpenShare(bool signedIn, const QString& path);

// The app's router as the share target uses it. The router sits above the features, so start-up
// fills this from it; null where there is no router.
struct MirtShareRouter {
    std::function<QString()> path;  // the path of the page on top
    std::function<void(const QString& location)> push;
    std::function<void(qint64 roomId)> openRoom;  // in place of the current location
    std::function<Stream<int>()> changes;        // after every navigation
};
extern const Provider<std::shared_ptr<MirtShareRouter>> mirtShareRouterProvider;

// Signed in by the session's last known value: also while it reloads or after a reload failed.
extern const Provider<bool> mirtShareAuthenticatedProvider;
