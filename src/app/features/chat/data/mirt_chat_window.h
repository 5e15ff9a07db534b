#pragma once

#include "features/chat/data/mirt_chat_shared.h"
#include "features/chat/models/protocol/mirt_chat_results.h"

#include <memory>
#include <optional>

class MirtChatApplier;
class MirtChatSync;

// The chat repository's timeline window: pages of older messages stored below the window, the
// window's floors, and fresh signed file addresses for the messages shown (one refresh per room;
// calls meanwhile collapse into one follow-up).
class MirtChatWindow : public std::enable_shared_from_this<MirtChatWindow> {
public:
    MirtChatWindow(std::shared_ptr<MirtChatShared> shared, std::shared_ptr<MirtChatApplier> applier,
                   std::shared_ptr<MirtChatSync> sync);

    // See MirtChatRepository for each.
    QCoro::Task<bool> loadOlder(qint64 roomId, int limit);
    QCoro::Task<bool> hasOlder(qint64 roomId);
    QCoro::Task<bool> hasOlderThanWindow(qint64 roomId, std::optional<QString> floorId);
    QCoro::Task<std::optional<QString>> timelineFloor(qint64 roomId);
    QCoro::Task<std::optional<QString>> olderTimelineFloor(qint64 roomId, QString floorId);
    QCoro::Task<std::optional<QString>> timelineFloorFor(qint64 roomId, QString floorId,
                                                         QString targetId);
    QCoro::Task<void> refreshExpiredFileUrls(qint64 roomId, QList<MirtMessageView> messages);

private:
    QCoro::Task<bool> storeOlderPage(qint64 roomId, std::optional<QString> oldest,
                                     MirtMessagesRes page);  // serial
    QCoro::Task<void> refreshFileUrlsReported(qint64 roomId, QStringList ids);
    QCoro::Task<void> refreshFileUrls(qint64 roomId, QStringList ids);
    QCoro::Task<void> storeFileUrls(QSet<QString> wanted, QList<MirtMessageView> page);  // serial
    QCoro::Task<void> afterFileUrlRefresh(qint64 roomId, SharedTask<void> refresh);

    std::shared_ptr<MirtChatShared> _s;
    std::shared_ptr<MirtChatApplier> _applier;
    std::shared_ptr<MirtChatSync> _sync;
    QHash<QString, qint64> _fileUrlAttempts;                   // message -> last try (server ms)
    QHash<qint64, SharedTask<void>> _fileUrlRefreshes;         // the running refresh of a room
    QHash<qint64, QList<MirtMessageView>> _fileUrlLatest;      // asked for while it ran
};
