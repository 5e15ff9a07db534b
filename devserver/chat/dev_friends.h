#pragma once

#include "devserver/chat/dev_chat.h"

#include <QtCore/QHash>

#include <functional>
#include <optional>

class DevRouter;
class DevSocketHub;
class DevViews;

// Creates the friendships and friend-request tables when they are missing (the seed fills them
// before the service starts).
void devEnsureFriendTables(DevStore& store);
// A friendship between two users (either order) and a pending request, as the seed gives them.
void devInsertFriendship(DevStore& store, qint64 a, qint64 b, qint64 sinceMs);
void devInsertFriendRequest(DevStore& store, qint64 fromId, qint64 toId, qint64 atMs);
// Whether the two users are friends.
bool devAreFriends(DevStore& store, qint64 a, qint64 b);

// A group holds at most this many members, its name at most this many code points.
inline constexpr int kDevMaxGroupMembers = 500;
inline constexpr int kDevMaxGroupName = 100;
// A guest, who cannot see the staff directory, brings only friends into a group (403 otherwise).
void devEnsureMayInvite(DevStore& store, const DevCaller& caller, qint64 userId);

// The friends side of the service: the friend list, the pending requests in both directions,
// ending a friendship, the users' friend codes with lookup, sending, answering and withdrawing
// requests. Both sides' sockets hear friend_request for a request's change and friend_update for
// a friendship's. A code is 8 of 31 characters, so lookups and sent requests are limited per
// user, codes come from the system's secure source, and a reset code is never handed out again.
// Codes never reach a log.
class DevFriends {
public:
    struct Options {
        std::function<QString()> linkBase;  // the web address the QR link starts with
    };
    // Lookups and sent requests a user may make per window before 429.
    static constexpr int kDefaultRateLimit = 20;
    static constexpr qint64 kDefaultRateWindowMs = 60'000;

    DevFriends(DevStore& store, DevViews& views, DevSocketHub& hub, MirtClock& clock, Options options = {});

    void registerRoutes(DevRouter& router, DevChat::Authenticate authenticate);
    // POST /_dev/friends/rate-limit {limit, windowMs}: tests reach the limit without a flood.
    void registerControlRoutes(DevRouter& router);
    // Blocking drops any pending request between the two users.
    void dropRequestsBetween(qint64 a, qint64 b);

private:
    DevResponse friends(const DevCaller& caller, const DevRequest& request);
    DevResponse requests(const DevCaller& caller, const DevRequest& request);
    DevResponse remove(const DevCaller& caller, const DevRequest& request);
    DevResponse myCode(const DevCaller& caller, const DevRequest& request);
    DevResponse resetCode(const DevCaller& caller, const DevRequest& request);
    DevResponse lookup(const DevCaller& caller, const DevRequest& request);
    DevResponse send(const DevCaller& caller, const DevRequest& request);
    DevResponse accept(const DevCaller& caller, const DevRequest& request);
    DevResponse reject(const DevCaller& caller, const DevRequest& request);
    DevResponse withdraw(const DevCaller& caller, const DevRequest& request);

    void spendAttempt(qint64 userId);
    QString codeOf(qint64 userId);
    QString freshCode();
    // The owner of the code; 404 for none, 400 for the caller's own.
    qint64 ownerOf(const DevCaller& caller, const QString& text);
    bool areFriends(qint64 a, qint64 b);
    std::optional<qint64> requestFrom(qint64 from, qint64 to);
    void befriend(qint64 a, qint64 b);
    void tell(qint64 a, qint64 b, bool friendship);

    DevStore& _store;
    DevViews& _views;
    DevSocketHub& _hub;
    MirtClock& _clock;
    Options _options;
    int _rateLimit = kDefaultRateLimit;
    qint64 _rateWindowMs = kDefaultRateWindowMs;
    QHash<qint64, QList<qint64>> _attempts;  // per user: times of the attempts in the window
};
