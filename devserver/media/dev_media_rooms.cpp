/*
 * Takes in clients' WebSockets, binds them to participants of open rooms and passes frames between
 * them. A socket starts as a Connection; an accepted join ties it to a Participant, which outlives
 * a dropped socket for the grace. With Janus, a newcomer that may receive is announced after Janus
 * has accepted its token; without Janus, or in the lobby, it is announced at once. A room must be
 * opened before joins to it can succeed. Timers and Janus answers look their targets up again when
 * they run, as rooms, participants and sockets may have gone by then.
 */
#include "devserver/media/dev_media_rooms.h"

#include "devserver/auth/dev_sessions.h"
#include "devserver/http/dev_log.h"
#include "devserver/http/dev_router.h"
#include "devserver/media/dev_janus_admin.h"
#include "devserver/media/dev_room_tokens.h"

#include <QtCore/QCborValue>
#include <QtCore/QJsonArray>
#include <QtCore/QRandomGenerator>
#include <QtWebSockets/QWebSocket>

using namespace Qt::StringLiterals;

namespace {

const QString kMediaPathPrefix = u"/api/mirt/media/"_s;
// The WebSocket standard leaves the close codes from 4000 to 4999 to applications.
constexpr int kMediaCloseNotAllowed = 4403;
constexpr int kMediaCloseBadRequest = 4400;
constexpr int kMediaCloseTimeout = 4408;
constexpr int kMediaCloseUnavailable = 4503;

// Janus numbers (room, feed) stay below 2^53, as JSON numbers must.
qint64 mediaRandomNumber() {
    // bounded() gives 0 to 2^52 - 1, so the result runs from 1 to 2^52: never 0, which is an unset
    // janusRoom, and exact when sent as a double.
    return static_cast<qint64>(QRandomGenerator::system()->bounded(Q_UINT64_C(1) << 52)) + 1;
}

QByteArray mediaRandomSecret() { return devRandomToken(24).toLatin1(); }

}  // namespace

DevMediaRooms::DevMediaRooms(MirtClock& clock, Options options, std::unique_ptr<DevJanusAdmin> janus)
    : _clock(clock), _options(std::move(options)), _janus(std::move(janus)) {
    if (_options.tokenSecret.isEmpty()) throw std::invalid_argument("media rooms need the token secret");
}

// The Janus side goes first, so that none of its answers can run into a half-destroyed object. The
// sockets are children of this object and are deleted by ~QObject, after the members are gone, so
// their signals are cut here while _connections still exists.
DevMediaRooms::~DevMediaRooms() {
    _janus.reset();
    for (auto& c : _connections) {
        c->deadline.cancel();
        if (c->socket) QObject::disconnect(c->socket, nullptr, this, nullptr);
    }
    for (auto& [name, room] : _rooms) {
        for (auto& p : room.participants) p->grace.cancel();
    }
}

// Accepts the prefix followed by exactly one non-empty segment: /api/mirt/media/call-7 passes,
// while /api/mirt/media/ and /api/mirt/media/call-7/x do not.
bool DevMediaRooms::isControlPath(const QString& path) {
    return path.startsWith(kMediaPathPrefix) && path.size() > kMediaPathPrefix.size() &&
           !path.mid(kMediaPathPrefix.size()).contains(u'/');
}

QString DevMediaRooms::controlPath(const QString& room) { return kMediaPathPrefix + room; }

// Ownership moves from the unique_ptr to this object as QObject parent, and onDisconnected later
// deletes the socket. The path should have passed isControlPath; whether the room exists is not
// checked until the join.
void DevMediaRooms::accept(std::unique_ptr<QWebSocket> owned) {
    QWebSocket* socket = owned.release();
    socket->setParent(this);
    socket->setMaxAllowedIncomingMessageSize(kDevMediaMaxFrameBytes);
    auto c = std::make_unique<Connection>();
    c->socket = socket;
    c->room = socket->requestUrl().path().mid(kMediaPathPrefix.size());
    // The callback uses the socket's address just to look it up, so a connection that has ended is
    // simply not found. An accepted join replaces this timer with the silence timer.
    c->deadline = _clock.timer(_options.joinTimeoutMs, [this, socket] {
        if (Connection* late = find(socket); late && late->identity.isEmpty() && !late->closing) {
            refuse(*late, u"timeout"_s, kMediaCloseTimeout);
        }
    });
    _connections.push_back(std::move(c));
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& text) { onText(socket, text); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
}

// The result stays valid while other connections are added, since each is a separate heap object,
// until onDisconnected takes it out of the list.
DevMediaRooms::Connection* DevMediaRooms::find(QWebSocket* socket) {
    for (auto& c : _connections) {
        if (c->socket == socket) return c.get();
    }
    return nullptr;
}

DevMediaRooms::Room* DevMediaRooms::room(const QString& name) {
    const auto it = _rooms.find(name);
    return it == _rooms.end() ? nullptr : &it->second;
}

// An identity occurs once in a room, because onJoin takes up the existing participant instead of
// adding a second one.
DevMediaRooms::Participant* DevMediaRooms::participant(Room& room, const QString& identity) {
    for (auto& p : room.participants) {
        if (p->view.identity == identity) return p.get();
    }
    return nullptr;
}

void DevMediaRooms::open(const QString& name) {
    if (_rooms.contains(name)) return;
    Room& r = _rooms[name];
    r.view.name = name;
    // The state stays none, which makes onJoin announce newcomers without waiting.
    if (!_janus) return;
    r.janus = JanusState::creating;
    r.janusRoom = mediaRandomNumber();
    r.janusSecret = mediaRandomSecret();
    const qint64 number = r.janusRoom;
    // The callback carries the name and the number: a room closed and opened again under the same
    // name has a new number, so a late answer for the old one is not applied to it.
    _janus->createRoom(number, r.janusSecret, [this, name, number](bool ok) {
        Room* later = room(name);
        if (!later || later->janusRoom != number) return;  // closed (and maybe opened again) meanwhile
        later->janus = ok ? JanusState::ready : JanusState::failed;
        // Identities are collected first because admit() may erase participants from the list, as
        // it does when the room failed. Those in the lobby are left out until they are let in.
        std::vector<QString> waiting;
        for (const auto& p : later->participants) {
            if (!p->inJanus && p->view.permissions.canSubscribe) waiting.push_back(p->view.identity);
        }
        for (const auto& identity : waiting) {
            if (Room* again = room(name)) {
                if (Participant* p = participant(*again, identity)) admit(*again, *p);
            }
        }
    });
}

void DevMediaRooms::close(const QString& roomName, const QString& reason) {
    // A copy: callers pass the room's own name, which goes with the room below.
    const QString name = roomName;
    const auto it = _rooms.find(name);
    if (it == _rooms.end()) return;
    // The room leaves the map before anybody is disconnected, so onDisconnected finds no room and
    // starts no grace for its participants.
    Room r = std::move(it->second);
    _rooms.erase(it);
    for (auto& p : r.participants) {
        p->grace.cancel();
        if (p->socket) endConnection(p->socket, reason);
        // Before the room goes; a token whose admission is still on its way is taken back too.
        if (_janus && !p->janusToken.isEmpty() && r.janus != JanusState::none) {
            // No feed is given, so nobody is kicked one by one: the whole Janus room is destroyed
            // right after.
            _janus->revoke(r.janusRoom, r.janusSecret, p->janusToken, std::nullopt);
        }
    }
    if (_janus && r.janus != JanusState::none) _janus->destroyRoom(r.janusRoom, r.janusSecret);
    qCInfo(lcDevServer, "media: room %s closed (%s)", qUtf8Printable(name), qUtf8Printable(reason));
}

// Before an accepted join, anything but a join gets the connection refused. After it, an
// unreadable frame is just logged and passed over.
void DevMediaRooms::onText(QWebSocket* socket, const QString& text) {
    Connection* c = find(socket);
    if (!c || c->closing) return;
    const DevMediaClientFrame frame = devMediaReadClientFrame(text.toUtf8());
    if (c->identity.isEmpty()) {
        if (frame.kind == DevMediaClientFrame::Kind::join) {
            onJoin(*c, frame);
        } else {
            refuse(*c, u"bad_request"_s, kMediaCloseBadRequest);
        }
        return;
    }
    // Done before the frame is judged, so even an invalid one counts as a sign of life.
    armSilence(*c);
    Room* r = room(c->room);
    Participant* p = r ? participant(*r, c->identity) : nullptr;
    // A connection that a newer one has replaced, or whose participant has been removed, no longer
    // acts for anybody.
    if (!p || p->socket != socket) return;
    if (frame.kind == DevMediaClientFrame::Kind::invalid) {
        qCInfo(lcDevServer, "media: ignored a frame (%s)", qUtf8Printable(frame.why));
        return;
    }
    onFrame(*c, *r, *p, frame);
}

void DevMediaRooms::onJoin(Connection& c, const DevMediaClientFrame& frame) {
    Room* r = room(c.room);
    // The token is checked against the room in the path and the time in seconds. A bad token and
    // an unknown room get the same answer, so a client cannot tell which it was.
    const auto grant = devCheckRoomToken(frame.token, _options.tokenSecret, c.room, _clock.nowMs() / 1000);
    if (!grant || !r) {
        qCInfo(lcDevServer, "media: a join was refused (not allowed)");
        refuse(c, u"not_allowed"_s, kMediaCloseNotAllowed);
        return;
    }
    if (r->janus == JanusState::failed) {
        refuse(c, u"unavailable"_s, kMediaCloseUnavailable);
        return;
    }
    // From here onText treats the connection as joined, and armSilence puts the silence timer in
    // place of the join's.
    c.identity = grant->identity;
    armSilence(c);
    if (Participant* p = participant(*r, grant->identity)) {
        // The same identity again: a comeback within the grace, or a newer connection taking over.
        QWebSocket* older = p->socket;
        p->grace.cancel();
        p->resumed = !older;
        // The new socket is set before the older one is closed: when the older one disconnects,
        // onDisconnected sees that it is not the participant's any more and starts no grace.
        p->socket = c.socket;
        if (older) endConnection(older, u"duplicate_identity"_s);
        // When Janus has not answered yet, nothing is sent here; janusAdmitted sends "joined" to
        // whichever socket the participant then has.
        if (p->admitted) finishJoin(*r, *p);
        return;
    }
    auto fresh = std::make_unique<Participant>();
    fresh->view.identity = grant->identity;
    fresh->view.name = grant->name;
    fresh->view.metadata = grant->metadata;
    fresh->view.joinedAtMs = _clock.nowMs();
    if (grant->lobby) {
        // Held in the lobby: told nothing of the others' media or data until let in.
        fresh->view.attributes.insert(u"mirt.lobby"_s, u"1"_s);
        fresh->view.permissions.canSubscribe = false;
    }
    fresh->socket = c.socket;
    if (_janus) {
        // A participant in the lobby gets its feed and token now too, but the token goes to Janus
        // only once it is let in.
        fresh->view.feed = mediaRandomNumber();
        fresh->janusToken = mediaRandomSecret();
    }
    // The reference is to the heap object, so it stays good when the unique_ptr moves into the
    // list.
    Participant& p = *fresh;
    r->participants.push_back(std::move(fresh));
    if (r->janus == JanusState::none || !p.view.permissions.canSubscribe) {
        p.admitted = true;
        // The newcomer gets its "joined" with the list of others before they are told of it.
        finishJoin(*r, p);
        for (const auto& other : r->participants) {
            if (other.get() != &p && other->admitted) sendTo(other->socket, devmedia::participantJoined(seenBy(*other, p.view)));
        }
    } else if (r->janus == JanusState::ready) {
        admit(*r, p);
    }  // creating: admitted once the Janus room is there
}

void DevMediaRooms::admit(Room& r, Participant& p) {
    // The participant is destroyed by this call, so neither this function nor its callers may
    // touch it afterwards.
    if (r.janus == JanusState::failed) {
        dropUnadmitted(r, p);
        return;
    }
    // Copies, because the participant or the whole room may be gone when Janus answers.
    const QString name = r.view.name;
    const QString identity = p.view.identity;
    const QByteArray token = p.janusToken;
    const qint64 number = r.janusRoom;
    const QByteArray secret = r.janusSecret;
    _janus->admit(number, secret, token, [this, name, identity, token, number, secret](bool ok) {
        Room* later = room(name);
        Participant* q = later ? participant(*later, identity) : nullptr;
        // Two admissions of one token can be under way, as when canSubscribe is turned off and on
        // again before the first answer. Once one has succeeded, the other's answer changes
        // nothing.
        if (q && q->janusToken == token && q->inJanus) return;
        if (!q || q->janusToken != token) {
            // Gone while Janus took it in: the admission is taken back.
            if (ok && _janus) _janus->revoke(number, secret, token, std::nullopt);
            return;
        }
        if (!ok) {
            qCWarning(lcDevServer, "media: Janus did not admit a participant");
            dropUnadmitted(*later, *q);
            return;
        }
        janusAdmitted(*later, *q);
    });
}

void DevMediaRooms::janusAdmitted(Room& r, Participant& p) {
    // Set before finishJoin, which puts the Janus details into "joined" only for a participant
    // that is in Janus.
    p.inJanus = true;
    if (p.admitted) {
        // Let in from the lobby: its way into Janus, now that it may receive.
        if (p.socket) sendTo(p.socket, devmedia::janusAdmission(janusOf(r, p)));
        return;
    }
    p.admitted = true;
    finishJoin(r, p);
    for (const auto& other : r.participants) {
        if (other.get() != &p && other->admitted) sendTo(other->socket, devmedia::participantJoined(seenBy(*other, p.view)));
    }
}

// Needs _janus and the participant's feed; onJoin gives every participant a feed when Janus is
// configured. Both numbers are at most 2^52, so the doubles carry them exactly.
QJsonObject DevMediaRooms::janusOf(const Room& r, const Participant& p) const {
    return QJsonObject{{u"url"_s, _janus->apiUrl().toString()},
                       {u"token"_s, QString::fromLatin1(p.janusToken)},
                       {u"room"_s, static_cast<double>(r.janusRoom)},
                       {u"feed"_s, static_cast<double>(*p.view.feed)}};
}

// Janus could not take it in: the connection is refused as unavailable (the client's "other").
void DevMediaRooms::dropUnadmitted(Room& r, Participant& p) {
    if (p.socket) {
        // This marks the connection as closing, and with the participant erased below its later
        // disconnect starts no grace.
        if (Connection* c = find(p.socket)) refuse(*c, u"unavailable"_s, kMediaCloseUnavailable);
    }
    const auto it = std::find_if(r.participants.begin(), r.participants.end(),
                                 [&p](const auto& x) { return x.get() == &p; });
    if (it != r.participants.end()) r.participants.erase(it);
}

void DevMediaRooms::finishJoin(Room& r, Participant& p) {
    if (!p.socket) return;  // dropped while it was being admitted: the grace runs
    QList<DevMediaParticipantView> others;
    for (const auto& other : r.participants) {
        // Those in their grace are listed like the rest, as their absence was not announced.
        // seenBy leaves out the feeds when the newcomer is in the lobby.
        if (other.get() != &p && other->admitted) others.append(seenBy(p, other->view));
    }
    std::optional<QJsonObject> janus;
    if (_janus && p.inJanus) janus = janusOf(r, p);
    sendTo(p.socket, devmedia::joined(p.resumed, r.view, p.view, others, janus, _options.pingIntervalMs,
                                      _options.pingTimeoutMs));
    // Used up by this one message; onJoin sets it anew at the next comeback.
    p.resumed = false;
    qCInfo(lcDevServer, "media: %s joined %s", qUtf8Printable(p.view.identity), qUtf8Printable(r.view.name));
}

void DevMediaRooms::onFrame(Connection& c, Room& r, Participant& p, const DevMediaClientFrame& f) {
    using K = DevMediaClientFrame::Kind;
    // A copy, since the leave case destroys the participant whose string this is.
    const QString from = p.view.identity;
    switch (f.kind) {
        case K::ping: sendTo(c.socket, devmedia::pong()); return;
        case K::join: return;  // already in
        case K::leave:
            // The client left by itself, so it is sent no leave frame. The connection is closing
            // from here on, and the endConnection inside removeParticipant does nothing.
            endConnection(c.socket, std::nullopt);
            removeParticipant(r, from, std::nullopt);
            return;
        case K::tracks:
            // Without canPublish an empty list still passes, so a participant can always withdraw
            // its tracks.
            if (!p.view.permissions.canPublish && !f.tracks.isEmpty()) return;
            if (p.view.tracks == f.tracks) return;
            p.view.tracks = f.tracks;
            updated(r, p, p.view.permissions.canSubscribe);
            return;
        case K::update:
            if (!p.view.permissions.canUpdateMetadata) return;
            devMediaApplyUpdate(p.view, f);
            updated(r, p, p.view.permissions.canSubscribe);
            return;
        case K::packet:
            if (!p.view.permissions.canPublishData) return;
            relay(r, p, f.to, devmedia::packet(f.topic, f.payload, from));
            return;
        case K::streamOpen:
            // At most 16 streams may be open per participant: with 16 open, the next is ignored
            // until one is closed. An id already in use is ignored too, so the first stream keeps
            // its targets.
            if (!p.view.permissions.canPublishData || p.streams.size() >= 16 || p.streams.contains(f.stream.id)) return;
            // The targets are kept with the stream, because chunks and the close are relayed to
            // those named at the opening.
            p.streams.emplace(f.stream.id, f.to);
            relay(r, p, f.to, devmedia::streamOpen(f.stream, from));
            return;
        case K::streamChunk: {
            const auto it = p.streams.find(f.stream.id);
            if (it != p.streams.end()) relay(r, p, it->second, devmedia::streamChunk(f.stream.id, f.payload, from));
            return;
        }
        case K::streamClose: {
            const auto it = p.streams.find(f.stream.id);
            if (it == p.streams.end()) return;
            // Copied before the entry that holds it is erased.
            const auto to = it->second;
            p.streams.erase(it);
            relay(r, p, to, devmedia::streamClose(f.stream.id, f.reason, from));
            return;
        }
        case K::invalid: return;
    }
}

void DevMediaRooms::onDisconnected(QWebSocket* socket) {
    const auto it = std::find_if(_connections.begin(), _connections.end(),
                                 [socket](const auto& c) { return c->socket == socket; });
    if (it == _connections.end()) return;
    std::unique_ptr<Connection> c = std::move(*it);
    // Taken out of the list first, so a timer callback for this socket finds nothing.
    _connections.erase(it);
    c->deadline.cancel();
    // Deleted later and not at once, as this runs inside the socket's own signal.
    socket->deleteLater();
    Room* r = room(c->room);
    Participant* p = r && !c->identity.isEmpty() ? participant(*r, c->identity) : nullptr;
    if (!p || p->socket != socket) return;
    // Dropped without a leave: kept, unannounced, for the grace.
    p->socket = nullptr;
    p->streams.clear();
    const QString name = c->room;
    const QString identity = c->identity;
    // The participant stays in the list without a socket, so a join with the same identity resumes
    // it. The callback checks the socket again and removes only somebody who has not come back.
    p->grace = _clock.timer(_options.graceMs, [this, name, identity] {
        Room* later = room(name);
        Participant* q = later ? participant(*later, identity) : nullptr;
        if (q && !q->socket) removeParticipant(*later, identity, std::nullopt);
    });
}

void DevMediaRooms::removeParticipant(Room& r, const QString& identity, const std::optional<QString>& reason) {
    const auto it = std::find_if(r.participants.begin(), r.participants.end(),
                                 [&](const auto& p) { return p->view.identity == identity; });
    if (it == r.participants.end()) return;
    // Held here until the end, since identity may refer to a string inside the participant.
    std::unique_ptr<Participant> p = std::move(*it);
    r.participants.erase(it);
    p->grace.cancel();
    if (p->socket) endConnection(p->socket, reason);
    // Sent after the erase, so the one leaving does not get it. Somebody never announced is not
    // reported as gone either.
    if (p->admitted) broadcast(r, devmedia::participantLeft(identity));
    // When the admission is still under way there is nothing to revoke yet; the answer in admit()
    // finds the participant gone and takes the token back then.
    if (_janus && r.janus == JanusState::ready && p->inJanus) {
        _janus->revoke(r.janusRoom, r.janusSecret, p->janusToken, p->view.feed);
    }
    qCInfo(lcDevServer, "media: %s left %s", qUtf8Printable(identity), qUtf8Printable(r.view.name));
}

void DevMediaRooms::endConnection(QWebSocket* socket, const std::optional<QString>& leaveReason) {
    Connection* c = find(socket);
    if (!c || c->closing) return;
    // Stops further frames and a second ending. The Connection itself stays in the list until the
    // socket reports its disconnect.
    c->closing = true;
    c->deadline.cancel();
    if (leaveReason) sendTo(socket, devmedia::leave(*leaveReason));
    socket->close(QWebSocketProtocol::CloseCodeNormal);
}

// For connections that get no place in a room. The reason goes out twice, in a refused frame and
// as the close reason, and any reason not named below gets the message of a missing join.
void DevMediaRooms::refuse(Connection& c, const QString& reason, int closeCode) {
    if (c.closing || !c.socket) return;
    c.closing = true;
    c.deadline.cancel();
    const QString message = reason == u"not_allowed"_s ? u"not allowed into this room"_s
                            : reason == u"timeout"_s   ? u"no join in time"_s
                            : reason == u"unavailable"_s ? u"the media server is unavailable"_s
                                                         : u"a join was expected"_s;
    sendTo(c.socket, devmedia::refused(reason, message));
    c.socket->close(QWebSocketProtocol::CloseCode(closeCode), reason);
}

// Called for each frame after the join, which pushes the deadline on. With the default options a
// client that falls silent is cut after 20 s and, after 15 s of grace, removed about 35 s after
// its last frame. The abort leads to onDisconnected, so it may still come back in between.
void DevMediaRooms::armSilence(Connection& c) {
    QWebSocket* socket = c.socket;
    c.deadline = _clock.timer(_options.pingTimeoutMs, [this, socket] {
        if (Connection* late = find(socket); late && !late->closing) {
            qCInfo(lcDevServer, "media: a silent connection was dropped");
            late->socket->abort();
        }
    });
}

// A null socket is passed over, so callers may name participants that are in their grace.
void DevMediaRooms::sendTo(QWebSocket* socket, const QByteArray& frame) {
    if (socket) socket->sendTextMessage(QString::fromUtf8(frame));
}

// Everyone gets the same bytes, the lobby included, so a frame showing a participant's feed must
// go through seenBy for each viewer instead.
void DevMediaRooms::broadcast(Room& r, const QByteArray& frame, const QString& except) {
    for (const auto& p : r.participants) {
        if (p->admitted && p->socket && p->view.identity != except) sendTo(p->socket, frame);
    }
}

void DevMediaRooms::relay(Room& r, const Participant& from, const std::optional<QStringList>& to,
                          const QByteArray& frame) {
    for (const auto& p : r.participants) {
        // Somebody who may not receive is skipped even when named as a target. No target list
        // means everyone else, while an empty one means nobody.
        if (p.get() == &from || !p->admitted || !p->socket || !p->view.permissions.canSubscribe) continue;
        if (to && !to->contains(p->view.identity)) continue;
        sendTo(p->socket, frame);
    }
}

void DevMediaRooms::updated(Room& r, Participant& p, bool couldSubscribe) {
    // Nothing is lost for somebody not yet announced: "joined" and the announcement will carry the
    // view as it is by then.
    if (!p.admitted) return;
    for (const auto& other : r.participants) {
        // The participant itself is among the receivers and so learns of changes the server made
        // to it.
        if (other->admitted && other->socket) sendTo(other->socket, devmedia::participantUpdated(seenBy(*other, p.view)));
    }
    // Let in just now: the others' feeds, which it was not told before, and (once the Janus room
    // is there) its way into Janus.
    if (!couldSubscribe && p.view.permissions.canSubscribe) {
        for (const auto& other : r.participants) {
            if (other.get() != &p && other->admitted && p.socket) sendTo(p.socket, devmedia::participantUpdated(other->view));
        }
        // While the Janus room is still being created nothing is asked here; the callback in
        // open() admits everyone who may receive by then.
        if (_janus && !p.inJanus && r.janus == JanusState::ready) admit(r, p);
    }
}

// Works on a copy, so the stored view keeps its feed. A participant sees its own view whole even
// in the lobby.
DevMediaParticipantView DevMediaRooms::seenBy(const Participant& viewer, const DevMediaParticipantView& view) {
    if (viewer.view.permissions.canSubscribe || viewer.view.identity == view.identity) return view;
    DevMediaParticipantView hidden = view;
    hidden.feed.reset();
    return hidden;
}
