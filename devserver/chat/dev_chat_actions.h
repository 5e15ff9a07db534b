#pragma once

#include "devserver/chat/dev_chat.h"

class DevRouter;
class DevSocketHub;
class DevViews;
class MirtClock;

// What members do to messages and rooms after sending: edit, recall, reactions, to-dos and
// pins, and each user's own room categories. Changes are answered with the client's records
// and fanned out to the members' sockets ("update", "pin", "room_categories").
class DevChatActions {
public:
    DevChatActions(DevStore& store, DevViews& views, DevSocketHub& hub, MirtClock& clock);

    void registerRoutes(DevRouter& router, DevChat::Authenticate authenticate);

private:
    DevResponse edit(const DevCaller& caller, const DevRequest& request);
    DevResponse recall(const DevCaller& caller, const DevRequest& request);
    DevResponse react(const DevCaller& caller, const DevRequest& request);
    DevResponse setTodo(const DevCaller& caller, const DevRequest& request);
    // A member turns an image of a message; every member sees the new rotation.
    DevResponse rotateFile(const DevCaller& caller, const DevRequest& request);
    DevResponse pin(const DevCaller& caller, const DevRequest& request, bool on);

    DevResponse categoryList(const DevCaller& caller);
    DevResponse categoryOrder(const DevCaller& caller);
    DevResponse reorderCategories(const DevCaller& caller, const DevRequest& request);
    DevResponse createCategory(const DevCaller& caller, const DevRequest& request);
    DevResponse renameCategory(const DevCaller& caller, const DevRequest& request);
    DevResponse deleteCategory(const DevCaller& caller, const DevRequest& request);

    // The message of the path, in a room the caller may write to.
    DevMessage writableMessage(const DevCaller& caller, const QString& idText);
    // Stores the changed members of a message, fans the new view out and answers with it.
    DevResponse changed(const DevMessage& message, const QJsonObject& state);
    void sendCategories(qint64 userId);
    qint64 uncategorizedAfter(qint64 userId);

    DevStore& _store;
    DevViews& _views;
    DevSocketHub& _hub;
    MirtClock& _clock;
};

// 409 "mirt-room-archived" once a temporary room's archive time has passed.
void devEnsureNotArchived(const DevRoom& room, qint64 nowMs);
