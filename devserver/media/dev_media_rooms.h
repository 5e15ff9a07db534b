#pragma once

#include "devserver/media/dev_media_wire.h"
#include "foundation/clock/mirt_clock.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>

#include <map>
#include <memory>
#include <vector>

class DevJanusAdmin;
class DevRouter;
class QWebSocket;

// The room control: media rooms by name ("call-{id}"), their participants and their Janus rooms.
// A client joins over a WebSocket at /api/mirt/media/{room} with a room token; the control admits
// it (into Janus too, when one is configured), tells it and the others who is there, relays what
// participants share, and puts participants out with a reason. The wire is in docs/atlas.md.
class DevMediaRooms : public QObject {
public:
    struct Options {
        QByteArray tokenSecret;  // the calls' room-token secret
        qint64 joinTimeoutMs = 10'000;
        qint64 pingIntervalMs = 10'000;
        qint64 pingTimeoutMs = 20'000;
        qint64 graceMs = 15'000;  // a dropped participant may come back this long
    };

    // janus: null runs the control alone (participants get no Janus admission).
    DevMediaRooms(MirtClock& clock, Options options, std::unique_ptr<DevJanusAdmin> janus);
    ~DevMediaRooms() override;

    static bool isControlPath(const QString& path);
    static QString controlPath(const QString& room);
    void accept(std::unique_ptr<QWebSocket> socket);

    // A room opens (its Janus room is made) and closes (everyone in it gets `reason`; the Janus
    // room is destroyed). Opening an open room, or closing an unknown one, does nothing.
    void open(const QString& room);
    void close(const QString& room, const QString& reason);

    void registerControlRoutes(DevRouter& control);

    // What a room's own server side does to one participant; each false when it is not in the
    // room. Attributes with a null value are removed.
    bool letIn(const QString& room, const QString& identity);  // out of the lobby, may receive
    bool putOut(const QString& room, const QString& identity, const QString& reason);
    bool setAttribute(const QString& room, const QString& identity, const QString& key, const QJsonValue& value);
    // The room's recording status, with "mirt.rec" in its metadata while on; false when the room
    // is not open.
    bool setRecording(const QString& room, bool on);
    // A packet from the server (no sender) to everyone admitted; false when the room is not open.
    bool sendPacket(const QString& room, const QString& topic, const QByteArray& payload);
    // Its published track of that source is muted; true too when it publishes none.
    bool muteSource(const QString& room, const QString& identity, const QString& source);

private:
    struct Participant {
        DevMediaParticipantView view;
        QByteArray janusToken;
        QPointer<QWebSocket> socket;
        bool admitted = false;  // announced and told "joined"
        bool inJanus = false;   // its token is on the Janus room's allowed list
        bool resumed = false;   // the pending "joined" takes up a dropped connection
        MirtTimer grace;
        std::map<QString, std::optional<QStringList>> streams;  // open streams and their targets
    };
    enum class JanusState { none, creating, ready, failed };
    struct Room {
        DevMediaRoomView view;
        qint64 janusRoom = 0;
        QByteArray janusSecret;
        JanusState janus = JanusState::none;
        std::vector<std::unique_ptr<Participant>> participants;  // arrival order
    };
    struct Connection {
        QPointer<QWebSocket> socket;
        QString room;
        QString identity;  // once it sent a join that was accepted
        bool closing = false;
        MirtTimer deadline;  // the join's, then the silence's
    };

    Connection* find(QWebSocket* socket);
    Room* room(const QString& name);
    Participant* participant(Room& room, const QString& identity);
    void onText(QWebSocket* socket, const QString& text);
    void onDisconnected(QWebSocket* socket);
    void onJoin(Connection& c, const DevMediaClientFrame& frame);
    void onFrame(Connection& c, Room& room, Participant& p, const DevMediaClientFrame& frame);
    // Into Janus (then announced, when it was not yet); a lobby's participant is announced at once
    // and let into Janus only when it may receive, so Janus never tells it of the others' feeds.
    void admit(Room& room, Participant& p);
    void janusAdmitted(Room& room, Participant& p);
    // What a participant needs to enter the room's Janus room.
    QJsonObject janusOf(const Room& room, const Participant& p) const;
    void finishJoin(Room& room, Participant& p);
    void dropUnadmitted(Room& room, Participant& p);
    void refuse(Connection& c, const QString& reason, int closeCode);
    // Out of the room: the others are told, Janus forgets it; with a reason, it is told why.
    void removeParticipant(Room& room, const QString& identity, const std::optional<QString>& reason);
    void endConnection(QWebSocket* socket, const std::optional<QString>& leaveReason);
    void armSilence(Connection& c);
    void sendTo(QWebSocket* socket, const QByteArray& frame);
    void broadcast(Room& room, const QByteArray& frame, const QString& except = {});
    void relay(Room& room, const Participant& from, const std::optional<QStringList>& to, const QByteArray& frame);
    // Everyone is told of p's change; `couldSubscribe` is p's permission before it.
    void updated(Room& room, Participant& p, bool couldSubscribe);
    // What `viewer` may know of a participant: no Janus feed of others while it may not receive.
    static DevMediaParticipantView seenBy(const Participant& viewer, const DevMediaParticipantView& view);

    MirtClock& _clock;
    Options _options;
    std::map<QString, Room> _rooms;
    std::vector<std::unique_ptr<Connection>> _connections;
    std::unique_ptr<DevJanusAdmin> _janus;  // last: its answers are dropped before the rooms go
};
