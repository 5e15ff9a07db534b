#pragma once

#include "devserver/chat/dev_chat.h"

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QList>

class DevRouter;
class DevSocketHub;
class DevViews;
class MirtClock;

// Polls (closing, added options, votes) and nudges (a member ringing others about a message,
// their acknowledgements, each user's pending ones). Both live in the message's view: a change
// is stored as members of it, answered with the client's records and sent to the members as an
// "update" frame. An answer to a nudge also goes as a "buzz" frame to its starter and every
// target, so the answering user's other devices drop the alert. Starting nudges is limited per
// user (429 "mirt-buzz-rate-limited"), which the control API can tighten.
class DevInteractions {
public:
    DevInteractions(DevStore& store, DevViews& views, DevSocketHub& hub, MirtClock& clock);

    void registerRoutes(DevRouter& router, DevChat::Authenticate authenticate);
    // POST /_dev/buzz/rate-limit {"limit": n, "windowMs": m}: n nudges per user in the window; 0
    // refuses every one.
    void registerControlRoutes(DevRouter& router);

    static constexpr int kDefaultBuzzLimit = 20;
    static constexpr qint64 kDefaultBuzzWindowMs = 60'000;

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
    // Counts one nudge of the user; a 429 with the seconds to wait once over the limit.
    void spendBuzz(qint64 userId);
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
    int _buzzLimit = kDefaultBuzzLimit;
    qint64 _buzzWindowMs = kDefaultBuzzWindowMs;
    QHash<qint64, QList<qint64>> _buzzTimes;  // per user, the times of the nudges in the window
};
