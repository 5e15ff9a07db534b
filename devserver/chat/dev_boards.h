#pragma once

#include "devserver/chat/dev_chat.h"

class DevRouter;
class MirtClock;

// A stand-in for the project-management system the chat service reaches: two task boards (one
// the team may write to, one it only views) with their groups and members, turning a message
// into a task (once per message: a second time answers the same task as existing).
class DevBoards {
public:
    DevBoards(DevStore& store, MirtClock& clock);

    void registerRoutes(DevRouter& router, DevChat::Authenticate authenticate);

private:
    DevResponse boards(const DevCaller& caller);
    DevResponse groups(const DevCaller& caller, const DevRequest& request);
    DevResponse members(const DevCaller& caller, const DevRequest& request);
    DevResponse toTask(const DevCaller& caller, const DevRequest& request);

    // The board of the path, 404 when unknown.
    qint64 board(const QString& idText);

    DevStore& _store;
    MirtClock& _clock;
};
