#pragma once

#include <functional>

#include "devserver/chat/dev_chat.h"

class DevRouter;
class DevViews;
class MirtClock;
struct MirtMeRes;
struct MirtUserView;
struct MirtRoomDetailRes;

// The people side of the chat service and the account's own switches: blocks (a direct room
// between two users where either blocks the other refuses sends with 403 "mirt-not-friend" and
// reads as directLocked in its detail), the contact list, the status, the notification mode and
// the meet-room switch, message reports, message search and the user's to-dos across rooms.
class DevSocial {
public:
    DevSocial(DevStore& store, DevViews& views, MirtClock& clock);

    void registerRoutes(DevRouter& router, DevChat::Authenticate authenticate);
    // Told of every block, after it is stored (the friends side drops pending requests).
    void setOnBlock(std::function<void(qint64 by, qint64 whom)> onBlock) { _onBlock = std::move(onBlock); }

    // Told of every status change, with the user as the others now see them.
    void setOnStatus(std::function<void(const MirtUserView&)> onStatus) { _onStatus = std::move(onStatus); }

    // The send check of direct rooms; throws DevHttpError.
    void checkCanSend(const DevCaller& caller, const DevRoom& room);
    // Lays the kept switches over the profile.
    void overlay(MirtMeRes& me);
    // A direct room is locked for both sides while either has blocked the other, as sends are.
    void overlay(MirtRoomDetailRes& detail, const DevRoom& room, qint64 userId);

private:
    DevResponse blocks(const DevCaller& caller);
    DevResponse block(const DevCaller& caller, const DevRequest& request, bool on);
    DevResponse contacts(const DevCaller& caller, const DevRequest& request);
    DevResponse setStatus(const DevCaller& caller, const DevRequest& request);
    DevResponse setNotifyMode(const DevCaller& caller, const DevRequest& request);
    DevResponse setMeetRoomNotify(const DevCaller& caller, const DevRequest& request);
    DevResponse report(const DevCaller& caller, const DevRequest& request);
    DevResponse search(const DevCaller& caller, const DevRequest& request);
    DevResponse todos(const DevCaller& caller);

    bool blocked(qint64 by, qint64 whom);
    bool directLocked(const DevRoom& room, qint64 userId);
    // The message of the path, in a room of the caller.
    DevMessage visibleMessage(const DevCaller& caller, const QString& idText);

    DevStore& _store;
    DevViews& _views;
    MirtClock& _clock;
    std::function<void(qint64, qint64)> _onBlock;
    std::function<void(const MirtUserView&)> _onStatus;
};
