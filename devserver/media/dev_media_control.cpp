// The room service's server side under /_dev/: what the service's own back end could do to a
// room (look, delete, remove, mute a track, set metadata and recording, send packets) and a
// network's cut.
#include "devserver/http/dev_router.h"
#include "devserver/media/dev_media_rooms.h"

#include <QtCore/QCborMap>
#include <QtCore/QCborValue>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtWebSockets/QWebSocket>

#include <algorithm>

using namespace Qt::StringLiterals;

// Each handler resolves its room or participant anew from the path, and the lookups throw a 404
// DevHttpError, so the code after them may rely on both existing. Path parameters are positional:
// 0 is the room's name, 1 the identity. The handlers capture this, so the router must not call
// them once this object is gone.
void DevMediaRooms::registerControlRoutes(DevRouter& control) {
    const auto roomOf = [this](const DevRequest& r) -> Room& {
        Room* found = room(r.params.at(0));
        if (!found) throw DevHttpError(404, u"找不到這個媒體房間"_s, u"mirt-not-found"_s);
        return *found;
    };
    // The participant is a heap object owned by its room's list, so the pointer survives others
    // joining, but not a removeParticipant for it or a close of the room.
    const auto participantOf = [this, roomOf](const DevRequest& r) -> std::pair<Room*, Participant*> {
        Room& found = roomOf(r);
        Participant* p = participant(found, r.params.at(1));
        if (!p) throw DevHttpError(404, u"找不到這位參與者"_s, u"mirt-not-found"_s);
        return {&found, p};
    };
    const auto done = [] { return DevResponse::data(QCborValue(QCborMap())); };

    control.add("GET", u"/_dev/media/rooms/{name}"_s, [this, roomOf](const DevRequest& r) {
        Room& found = roomOf(r);
        QJsonArray participants;
        for (const auto& p : found.participants) {
            QJsonObject o = devmedia::participant(p->view);
            // False while a dropped participant is waiting out its grace: it is still in the list,
            // with a null socket.
            o.insert(u"connected"_s, !p->socket.isNull());
            o.insert(u"admitted"_s, p->admitted);
            participants.append(o);
        }
        QJsonObject out = devmedia::room(found.view);
        // The number is chosen before Janus has answered, so it also shows while the room is being
        // created or after that failed; null means the control runs without Janus. As a double it
        // stays exact, since it is at most 2^52.
        out.insert(u"janusRoom"_s, found.janus == JanusState::none ? QJsonValue(QJsonValue::Null)
                                                                   : QJsonValue(static_cast<double>(found.janusRoom)));
        out.insert(u"participants"_s, participants);
        return DevResponse::data(QCborValue::fromJsonValue(out));
    });
    control.add("POST", u"/_dev/media/rooms/{name}/delete"_s, [this, roomOf, done](const DevRequest& r) {
        close(roomOf(r).view.name, u"room_deleted"_s);
        return done();
    });
    control.add("POST", u"/_dev/media/rooms/{name}/participants/{identity}/remove"_s,
                [this, participantOf, done](const DevRequest& r) {
                    auto [found, p] = participantOf(r);
                    // The identity passed is the participant's own string; removeParticipant holds
                    // the participant in a local until it has finished, which keeps that reference
                    // valid.
                    removeParticipant(*found, p->view.identity, u"removed"_s);
                    return done();
                });
    control.add("POST", u"/_dev/media/rooms/{name}/participants/{identity}/drop"_s,
                [participantOf, done](const DevRequest& r) {
                    auto [found, p] = participantOf(r);
                    // An abort sends no leave, so onDisconnected treats it as a lost network: the
                    // grace starts and the same identity may come back. With the socket already
                    // gone there is nothing to cut.
                    if (p->socket) p->socket->abort();
                    return done();
                });
    // Mutes the participant's published track of a source: the others see it muted at once and the
    // participant's client mutes it too. The server never unmutes anybody.
    control.add("POST", u"/_dev/media/rooms/{name}/participants/{identity}/mute"_s,
                [this, participantOf, done](const DevRequest& r) {
                    auto [found, p] = participantOf(r);
                    const QString source = devRequiredText(devJsonBody(r), u"source"_s);
                    // Checked here because muteSource answers true when no track has this source,
                    // and the caller should get a 404 instead.
                    const bool published = std::any_of(p->view.tracks.begin(), p->view.tracks.end(),
                                                       [&](const auto& t) { return t.source == source; });
                    if (!published) throw DevHttpError(404, u"找不到這個軌道"_s, u"mirt-not-found"_s);
                    muteSource(found->view.name, p->view.identity, source);
                    return done();
                });
    control.add("POST", u"/_dev/media/rooms/{name}/metadata"_s, [this, roomOf, done](const DevRequest& r) {
        Room& found = roomOf(r);
        const QString metadata = devRequiredText(devJsonBody(r), u"metadata"_s);
        // QString counts UTF-16 units, not bytes: 65536 units pass and 65537 are refused.
        if (metadata.size() > 64 * 1024) throw devBadRequest(u"metadata 太長"_s);
        // The text replaces the whole metadata, so a "mirt.rec" entry written by setRecording
        // stays only when the new text carries it.
        found.view.metadata = metadata;
        broadcast(found, devmedia::roomUpdated(found.view));
        return done();
    });
    control.add("POST", u"/_dev/media/rooms/{name}/recording"_s, [this, roomOf, done](const DevRequest& r) {
        Room& found = roomOf(r);
        // Changes the status alone and leaves the metadata as it is, where setRecording changes
        // both.
        found.view.recording = devRequiredBool(devJsonBody(r), u"recording"_s);
        broadcast(found, devmedia::roomUpdated(found.view));
        return done();
    });
    // A packet from the server (no sender), checked as a participant's would be.
    control.add("POST", u"/_dev/media/rooms/{name}/packets"_s, [this, roomOf, done](const DevRequest& r) {
        Room& found = roomOf(r);
        QJsonObject body = devJsonBody(r);
        // Set over whatever type the body named, so that the reader used for clients' frames takes
        // it as a packet or gives the reason why not.
        body.insert(u"type"_s, u"packet"_s);
        const DevMediaClientFrame f = devMediaReadClientFrame(devmedia::frame(body));
        if (f.kind != DevMediaClientFrame::Kind::packet) throw devBadRequest(u"封包格式不對："_s + f.why);
        for (const auto& p : found.participants) {
            // Without a target list everyone admitted and connected gets it. canSubscribe is not
            // asked here, unlike in relay, so a participant held in the lobby hears the server
            // too.
            if (!p->admitted || !p->socket || (f.to && !f.to->contains(p->view.identity))) continue;
            sendTo(p->socket, devmedia::packet(f.topic, f.payload, std::nullopt));
        }
        return done();
    });
    // Changes the participant as its own update frame would, and its permissions besides.
    // canUpdateMetadata is not asked, since that limits the participant and not the server.
    control.add("POST", u"/_dev/media/rooms/{name}/participants/{identity}"_s,
                [this, participantOf, done](const DevRequest& r) {
                    auto [found, p] = participantOf(r);
                    QJsonObject body = devJsonBody(r);
                    body.insert(u"type"_s, u"update"_s);
                    // Taken out before the body goes through the clients' frame reader, and
                    // applied separately below.
                    const QJsonValue permissions = body.take(u"permissions"_s);
                    const DevMediaClientFrame f = devMediaReadClientFrame(devmedia::frame(body));
                    if (f.kind != DevMediaClientFrame::Kind::update) throw devBadRequest(u"格式不對："_s + f.why);
                    // Read before anything changes: updated() compares it with the new value to
                    // notice that the participant may receive from now on.
                    const bool couldSubscribe = p->view.permissions.canSubscribe;
                    devMediaApplyUpdate(p->view, f);
                    if (permissions.isObject()) {
                        const QJsonObject o = permissions.toObject();
                        auto& perms = p->view.permissions;
                        // A missing or non-boolean value keeps the present one, so {"canPublish":
                        // false} changes that permission and leaves the other three.
                        perms.canPublish = o.value(u"canPublish"_s).toBool(perms.canPublish);
                        perms.canSubscribe = o.value(u"canSubscribe"_s).toBool(perms.canSubscribe);
                        perms.canPublishData = o.value(u"canPublishData"_s).toBool(perms.canPublishData);
                        perms.canUpdateMetadata = o.value(u"canUpdateMetadata"_s).toBool(perms.canUpdateMetadata);
                    }
                    updated(*found, *p, couldSubscribe);
                    return done();
                });
}

// Changes the view and leaves the rest to updated(), which sees canSubscribe go from false to
// true, tells the participant of the others' feeds and starts its way into Janus. For somebody
// already let in, it just announces the unchanged view again.
bool DevMediaRooms::letIn(const QString& name, const QString& identity) {
    Room* r = room(name);
    Participant* p = r ? participant(*r, identity) : nullptr;
    if (!p) return false;
    const bool couldSubscribe = p->view.permissions.canSubscribe;
    p->view.attributes.remove(u"mirt.lobby"_s);
    p->view.permissions.canSubscribe = true;
    updated(*r, *p, couldSubscribe);
    return true;
}

// Looks for the participant first because removeParticipant returns nothing and passes over an
// unknown identity in silence.
bool DevMediaRooms::putOut(const QString& name, const QString& identity, const QString& reason) {
    Room* r = room(name);
    if (!r || !participant(*r, identity)) return false;
    removeParticipant(*r, identity, reason);
    return true;
}

// A string sets the attribute and any other value removes it: "1" is stored, while null or the
// number 1 takes the key away.
bool DevMediaRooms::setAttribute(const QString& name, const QString& identity, const QString& key,
                                 const QJsonValue& value) {
    Room* r = room(name);
    Participant* p = r ? participant(*r, identity) : nullptr;
    if (!p) return false;
    if (value.isString()) {
        p->view.attributes.insert(key, value.toString());
    } else {
        p->view.attributes.remove(key);
    }
    // The permission is unchanged here, so passing its present value keeps updated() from treating
    // this as being let in.
    updated(*r, *p, p->view.permissions.canSubscribe);
    return true;
}

// Works on the first track with this source. The view is changed before the others are told, so
// somebody who joins later sees the track muted as well.
bool DevMediaRooms::muteSource(const QString& name, const QString& identity, const QString& source) {
    Room* r = room(name);
    Participant* p = r ? participant(*r, identity) : nullptr;
    if (!p) return false;
    const auto track = std::find_if(p->view.tracks.begin(), p->view.tracks.end(),
                                    [&](const auto& t) { return t.source == source; });
    if (track == p->view.tracks.end()) return true;
    if (!track->muted) {
        track->muted = true;
        updated(*r, *p, p->view.permissions.canSubscribe);
    }
    // Sent even when the view was muted already, so a repeated call asks the client again. During
    // the grace there is no socket, and just the view changes.
    if (p->socket) sendTo(p->socket, devmedia::mute(track->mid));
    return true;
}

// Like the packets route without targets: lobby participants are included and those without a
// socket are skipped. True means that the room is open, not that anybody received the packet.
bool DevMediaRooms::sendPacket(const QString& name, const QString& topic, const QByteArray& payload) {
    Room* found = room(name);
    if (!found) return false;
    for (const auto& p : found->participants) {
        if (p->admitted && p->socket) sendTo(p->socket, devmedia::packet(topic, payload, std::nullopt));
    }
    return true;
}

bool DevMediaRooms::setRecording(const QString& name, bool on) {
    Room* r = room(name);
    if (!r) return false;
    // Text that is not a JSON object parses to an empty object, so it is replaced here. Other keys
    // of an object are kept: {"a":1} becomes {"a":1,"mirt.rec":"1"} when turned on, and {"a":1}
    // again when turned off.
    QJsonObject metadata = QJsonDocument::fromJson(r->view.metadata.toUtf8()).object();
    if (on) {
        metadata.insert(u"mirt.rec"_s, u"1"_s);
    } else {
        metadata.remove(u"mirt.rec"_s);
    }
    r->view.metadata = QString::fromUtf8(QJsonDocument(metadata).toJson(QJsonDocument::Compact));
    r->view.recording = on;
    // One broadcast after both fields are set, so clients never see the status and the metadata
    // disagree within this change.
    broadcast(*r, devmedia::roomUpdated(r->view));
    return true;
}
