#pragma once

#include "devserver/chat/dev_chat.h"

class DevRouter;
class DevSocketHub;
class DevViews;

// Creates the friendships and friend-request tables when they are missing (the seed fills them
// before the service starts).
void devEnsureFriendTables(DevStore& store);
// A friendship between two users (either order) and a pending request, as the seed gives them.
void devInsertFriendship(DevStore& store, qint64 a, qint64 b, qint64 sinceMs);
void devInsertFriendRequest(DevStore& store, qint64 fromId, qint64 toId, qint64 atMs);

// The friends side of the service: the friend list, the pending requests in both directions and
// ending a friendship, which tells both sides' sockets with a friend_update.
class DevFriends {
public:
    DevFriends(DevStore& store, DevViews& views, DevSocketHub& hub);

    void registerRoutes(DevRouter& router, DevChat::Authenticate authenticate);

private:
    DevResponse friends(const DevCaller& caller, const DevRequest& request);
    DevResponse requests(const DevCaller& caller, const DevRequest& request);
    DevResponse remove(const DevCaller& caller, const DevRequest& request);

    DevStore& _store;
    DevViews& _views;
    DevSocketHub& _hub;
};
