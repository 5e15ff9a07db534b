#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

class DevChat;
class DevRouter;
class DevSocketHub;
class DevStore;

// Catch-up as the client sees it, with the faults its tests need: the hub's hello answer (a
// backlog or a resync), a control call that posts many messages at once, and one that cuts the
// user's next catch-up short: the backlog goes out in frames of a given size and the connection
// drops after the first few, as a network failure in the middle of a backlog would.
class DevSync {
public:
    DevSync(DevStore& store, DevChat& chat, DevSocketHub& hub);

    // Control routes, under /_dev/.
    void registerControlRoutes(DevRouter& router);

    // The frames after "ready" for a hello.
    QList<QByteArray> catchUp(qint64 userId, const std::optional<QString>& since);

private:
    struct CutShort {
        int chunk = 0;      // messages per backlog frame
        int dropAfter = 0;  // backlog frames sent before the connection drops
    };
    qint64 userIdOf(const QString& key);

    DevStore& _store;
    DevChat& _chat;
    DevSocketHub& _hub;
    QHash<qint64, CutShort> _cutShort;
};
