#pragma once

#include "devserver/chat/dev_chat.h"
#include "devserver/meetings/dev_meeting_store.h"
#include "features/meeting/models/mirt_meeting_view.h"
#include "foundation/clock/mirt_clock.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QSet>

#include <functional>

class DevRouter;

// Meetings: list, get, public info, create, update and cancel, the calendar file,
// join and end. Staff create; the host, invited members (the bound room's members and the
// invitees) and, where the meeting allows guests, anybody else join; a passcode holds back all
// but the host and the invited, and five wrong tries lock it for ten minutes. An ended meeting
// stays joinable until its planned end (twelve hours after it ended when it has no length);
// joining it again makes it live. A join answers the room-control address and a room token for
// the room "meeting-<code>", which the join opens and the end deletes:
// members as "u:<id>~<six letters or digits>" from their device key (never the key itself),
// callers who are not signed in as an opaque guest identity; one the lobby holds gets a token
// that keeps it from the others' media and data until a host lets it in. In the live meeting the
// host admits, removes and mutes participants and switches recording, and everyone raises and
// lowers their own hand.
class DevMeetings {
public:
    struct Options {
        QByteArray tokenSecret;                // signs room tokens and device suffixes
        qint64 tokenTtlMs = 6 * 60 * 60'000;
        std::function<QString(const QString& room)> mediaUrl;  // the room-control address handed out
        std::function<QString()> webUrl;       // the share links' origin
        // Somebody (none: a guest) entered the live meeting of a code, past the lobby.
        std::function<void(const QString& code, const std::optional<DevCaller>& caller)> entered;
        // The meeting's media room opens with a join and is deleted when the meeting ends.
        std::function<void(const QString& room)> roomOpened;
        std::function<void(const QString& room)> roomClosed;
        // What a host's actions and a hand do in the meeting's room (see DevMediaRooms); each
        // false when the participant is not in it.
        std::function<bool(const QString& room, const QString& identity)> letIn;
        std::function<bool(const QString& room, const QString& identity)> putOut;
        std::function<bool(const QString& room, const QString& identity)> muteMic;
        std::function<bool(const QString& room, const QString& identity, const std::optional<QString>& hand)> setHand;
        std::function<bool(const QString& room, bool on)> setRecording;
        // The meeting of a code went live, ended, or its host switched recording (recordings and
        // minutes follow these).
        std::function<void(const QString& code)> wentLive;
        std::function<void(const QString& code)> ended;
        std::function<void(const QString& code, qint64 by, bool on)> recordingSwitched;
    };

    DevMeetings(DevStore& store, MirtClock& clock, Options options);

    // authenticate throws 401 for a missing or bad token; info and join call it only when the
    // request carries one.
    void registerRoutes(DevRouter& router, DevChat::Authenticate authenticate);
    // The names of the people in the live meeting of code ("訪客" for guests).
    QStringList presentNames(const QString& code);
    // The meeting of a code (404 when there is none), and whether a user is invited to it.
    DevMeeting meeting(const QString& code);
    bool isInvited(const DevMeeting& m, qint64 userId);

private:
    DevResponse list(const DevCaller& caller);
    DevResponse get(const DevCaller& caller, const QString& code);
    DevResponse info(const std::optional<DevCaller>& caller, const QString& code);
    DevResponse create(const DevCaller& caller, const DevRequest& request);
    DevResponse update(const DevCaller& caller, const QString& code, const DevRequest& request);
    DevResponse ics(const DevCaller& caller, const QString& code);
    DevResponse join(const std::optional<DevCaller>& caller, const QString& code, const DevRequest& request);
    DevResponse end(const DevCaller& caller, const QString& code);
    // admit, remove and mute: the host's, on a participant named by its identity.
    DevResponse hostAction(const DevCaller& caller, const QString& code, const QString& action, const DevRequest& request);
    DevResponse hand(const DevCaller& caller, const QString& code, const DevRequest& request);
    // The host switches the live meeting's recording (one recording meeting per host at a time).
    DevResponse recording(const DevCaller& caller, const QString& code, const DevRequest& request);

    DevMeeting hostedMeeting(const DevCaller& caller, const QString& code);
    bool isJoinable(const DevMeeting& m) const;
    MirtMeetingView viewOf(const DevMeeting& m);
    MirtMeetingPublicInfo infoOf(const DevMeeting& m, const std::optional<DevCaller>& caller);
    void checkPasscode(const DevMeeting& m, const QString& who, const QJsonObject& body);
    QString memberIdentity(qint64 userId, const QString& device) const;

    DevStore& _store;
    MirtClock& _clock;
    Options _options;
    QHash<QString, QSet<QString>> _present;  // code -> identities in the live meeting
    QSet<QString> _recording;                // codes of the meetings recording now

    struct Tries {
        int wrong = 0;
        qint64 lockedUntil = 0;
    };
    QHash<QString, Tries> _tries;  // "<code>|<caller>"
};
