#pragma once

#include "devserver/chat/dev_chat.h"

#include <QtCore/QJsonObject>

class DevRouter;
class DevSocketHub;
class DevViews;
class MirtClock;

// Polls (closing, added options, votes) and nudges (a member ringing others about a message,
// their acknowledgements, each user's pending ones). Both live in the message's view: a change
// is stored as members of it, answered with the client's records and sent to the members as an
// "update" frame.
class DevInteractions {
public:
    DevInteractions(DevStore& store, DevViews& views, DevSocketHub& hub, MirtClock& clock);

    void registerRoutes(DevRouter& router, DevChat::Authenticate authenticate);

    // The poll of a message being sent, from the request's "poll"; throws a 400 for a malformed
    // one. The view's members, to be stored with the message.
    QJsonObject newPoll(const QJsonValue& input, qint64 creatorId);

private:
    DevResponse closePoll(const DevCaller& caller, const DevRequest& request);
    DevResponse addPollOption(const DevCaller& caller, const DevRequest& request);
    DevResponse votePoll(const DevCaller& caller, const DevRequest& request);
    DevResponse buzz(const DevCaller& caller, const DevRequest& request);
    DevResponse ackBuzz(const DevCaller& caller, const DevRequest& request);
    DevResponse pendingBuzzes(const DevCaller& caller);

    DevMessage message(const DevCaller& caller, const QString& idText);
    // The poll of a message that takes changes: 404 without one, 409 once closed.
    QJsonObject openPoll(const DevMessage& message);
    // Stores the changed members, sends the update and answers with the message.
    DevResponse changed(const DevMessage& message, const QJsonObject& state, bool buzzAnswer = false);
    // A changed poll: its activity time and version moved on.
    DevResponse pollChanged(const DevMessage& message, QJsonObject poll);

    DevStore& _store;
    DevViews& _views;
    DevSocketHub& _hub;
    MirtClock& _clock;
};
