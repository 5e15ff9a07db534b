#pragma once

#include "foundation/records/record.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

class DevStore;

// One meeting as the back end keeps it; times in ms since the epoch. The passcode is kept only
// as a salted hash.
struct DevMeeting {
    qint64 id = 0;
    QString code;
    QString kind = QStringLiteral("meeting");  // "meeting" or "room" (a meeting room's standing one)
    QString title;
    std::optional<qint64> roomId;  // the bound chat room: its members are invited
    qint64 hostId = 0;
    std::optional<qint64> scheduledAt;
    std::optional<qint64> durationMin;
    bool allowGuest = false;
    bool lobby = false;
    std::optional<QString> passcodeHash;
    QString status = QStringLiteral("scheduled");  // scheduled, live, ended or cancelled
    std::optional<qint64> startedAt;
    std::optional<qint64> endedAt;
    qint64 createdAt = 0;
    std::optional<QString> currentTitle;  // room meetings only
    QList<qint64> invitees;               // invited besides the bound room's members

    static auto mirtRecord() {
        using F = DevMeeting;
        return mirt::record(u"DevMeeting", mirt::field(u"id", &F::id), mirt::field(u"code", &F::code),
                            mirt::field(u"kind", &F::kind), mirt::field(u"title", &F::title),
                            mirt::field(u"roomId", &F::roomId), mirt::field(u"hostId", &F::hostId),
                            mirt::field(u"scheduledAt", &F::scheduledAt),
                            mirt::field(u"durationMin", &F::durationMin),
                            mirt::field(u"allowGuest", &F::allowGuest), mirt::field(u"lobby", &F::lobby),
                            mirt::field(u"passcodeHash", &F::passcodeHash), mirt::field(u"status", &F::status),
                            mirt::field(u"startedAt", &F::startedAt), mirt::field(u"endedAt", &F::endedAt),
                            mirt::field(u"createdAt", &F::createdAt),
                            mirt::field(u"currentTitle", &F::currentTitle),
                            mirt::field(u"invitees", &F::invitees));
    }
    MIRT_RECORD(DevMeeting)
};

// The meetings table; safe to call again.
void devEnsureMeetingTables(DevStore& store);
// Inserts (id 0: the next free id) or replaces the meeting of that code; answers its id.
qint64 devPutMeeting(DevStore& store, DevMeeting meeting);
std::optional<DevMeeting> devMeetingByCode(DevStore& store, const QString& code);
QList<DevMeeting> devAllMeetings(DevStore& store);
// The stored form of a passcode, salted with the meeting's code.
QString devMeetingPasscodeHash(const QString& code, const QString& passcode);
