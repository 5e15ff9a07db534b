#pragma once

#include "devserver/chat/dev_chat.h"

#include <QtCore/QJsonObject>

class DevRouter;
class MirtClock;

// Announcements in the name of the fixed organisations: a member submits one for review to
// group rooms and users; an administrator (the profile's "announceAdmin", seeded as the user's
// feature of that name) approves, rejects, sends a failed one again or publishes at once; the
// submitter withdraws a pending one. Every right is checked here on every call, whatever the
// client shows. Delivery posts the text in the submitter's name with meta "announce" {id, org}
// into each target group and, for each target user, into that user's official room of the
// organisation (made on first use, read-only for its member), each message a to-do of its
// recipients. The submitter and the administrators get an "announce" frame on every change.
class DevAnnouncements {
public:
    DevAnnouncements(DevStore& store, DevViews& views, DevChat& chat, DevSocketHub& hub, MirtClock& clock);

    void registerRoutes(DevRouter& router, DevChat::Authenticate authenticate);
    // POST /_dev/announcements/fail-next {"reason"}: the next delivery fails with the reason.
    void registerControlRoutes(DevRouter& router);
    // Refuses a send into an official room this server made for announcements.
    void checkCanSend(const DevCaller& caller, const DevRoom& room);

    static bool isAdmin(const DevUser& user);

private:
    struct Row {
        qint64 id = 0;
        QString org;
        QString text;
        QList<qint64> roomIds;
        QList<qint64> userIds;
        QString status;
        qint64 submitterId = 0;
        std::optional<qint64> reviewerId;
        std::optional<QString> reason;
        qint64 createdAt = 0;
        std::optional<qint64> reviewedAt;
        std::optional<qint64> sentAt;
    };

    DevResponse list(const DevCaller& caller, const DevRequest& request);
    DevResponse create(const DevCaller& caller, const DevRequest& request);
    DevResponse approve(const DevCaller& caller, const DevRequest& request);
    DevResponse reject(const DevCaller& caller, const DevRequest& request);
    DevResponse cancel(const DevCaller& caller, const DevRequest& request);

    void requireAdmin(const DevCaller& caller);
    Row load(const DevRequest& request);
    Row load(qint64 id);
    void save(const Row& row);
    // Sent, or failed with the armed reason; reviewer and times set.
    void deliverAndMark(Row& row, qint64 reviewerId);
    qint64 officialRoomFor(const QString& org, qint64 userId);
    void tell(const Row& row);
    QJsonObject json(const Row& row);
    DevResponse one(const Row& row);

    DevStore& _store;
    DevViews& _views;
    DevChat& _chat;
    DevSocketHub& _hub;
    MirtClock& _clock;
    std::optional<QString> _failNext;
};
