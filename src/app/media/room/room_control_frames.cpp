/*
 * Turns the room control's JSON text into typed frames and builds the frames the client sends.
 * Reading goes through roomControlReadFrame, which picks a branch by the "type" member and hands
 * nested objects to the small readers above it; each checks its own part and answers nothing when
 * a required member is bad. A bad entry in a list is skipped, while a bad required member or an
 * overlong list refuses what holds it. Writing needs no checks: each builder fills a JSON object
 * and controlCompact serialises it. Nothing is kept between calls, so the order of frames is left
 * to the caller.
 */
#include "media/room/room_control_frames.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

namespace {

// Bounds on what the control may send, far above what a room needs, so that a broken or hostile
// service cannot make the client hold or loop over unbounded lists.
constexpr qsizetype kControlMaxParticipants = 1000;
constexpr qsizetype kControlMaxTracks = 16;
constexpr qsizetype kControlMaxAttributes = 64;

// The match is exact and case-sensitive. Any other text gives nothing, and controlTrack then drops
// the track.
std::optional<MediaTrackSource> controlSource(const QString& text) {
    if (text == u"microphone") return MediaTrackSource::microphone;
    if (text == u"camera") return MediaTrackSource::camera;
    if (text == u"screen_share") return MediaTrackSource::screenShare;
    if (text == u"screen_share_audio") return MediaTrackSource::screenShareAudio;
    return std::nullopt;
}

// The reverse of controlSource for the four real sources. The fallback text "unknown" is one that
// controlSource does not accept, so a track written with it would not read back.
QString controlSourceText(MediaTrackSource source) {
    switch (source) {
        case MediaTrackSource::microphone:
            return u"microphone"_s;
        case MediaTrackSource::camera:
            return u"camera"_s;
        case MediaTrackSource::screenShare:
            return u"screen_share"_s;
        case MediaTrackSource::screenShareAudio:
            return u"screen_share_audio"_s;
        case MediaTrackSource::unknown:
            break;
    }
    return u"unknown"_s;
}

// An id Janus hands out: a positive whole number that a double carries exactly.
std::optional<qint64> controlId(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // The limit is 2^53 - 1, above which neighbouring whole numbers can share one double. The
    // range is tested before the cast, so the cast cannot overflow. The last test drops fractions:
    // 12.5 casts to 12, which differs, while 12.0 passes and gives 12.
    if (!(d > 0) || d > 9007199254740991.0 || d != double(qint64(d))) return std::nullopt;
    return qint64(d);
}

std::optional<RoomControlTrack> controlTrack(const QJsonValue& v) {
    // A value that is not an object becomes an empty one here, so it fails the mid check below.
    const QJsonObject o = v.toObject();
    RoomControlTrack t;
    t.mid = o.value(u"mid"_s).toString();
    const QString kind = o.value(u"kind"_s).toString();
    const auto source = controlSource(o.value(u"source"_s).toString());
    if (t.mid.isEmpty() || t.mid.size() > 32 || !source || (kind != u"audio" && kind != u"video"))
        return std::nullopt;
    t.kind = kind == u"audio" ? MediaTrackKind::audio : MediaTrackKind::video;
    t.source = *source;
    t.muted = o.value(u"muted"_s).toBool(false);
    return t;
}

// The identity is the one required member. Too many attributes or tracks refuse the whole
// participant, while a single bad attribute or track is left out and the rest is kept.
std::optional<RoomControlParticipant> controlParticipant(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    RoomControlParticipant p;
    p.identity = o.value(u"identity"_s).toString();
    if (p.identity.isEmpty() || p.identity.size() > 256) return std::nullopt;
    p.name = o.value(u"name"_s).toString();
    p.metadata = o.value(u"metadata"_s).toString();
    const QJsonObject attributes = o.value(u"attributes"_s).toObject();
    if (attributes.size() > kControlMaxAttributes) return std::nullopt;
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        // Values that are not strings are skipped: {"a":"x","b":3} keeps only "a".
        if (it.value().isString()) p.attributes.insert(it.key(), it.value().toString());
    }
    // Rights must be granted explicitly: with the object missing, or a member that is not a
    // boolean, the right reads as false.
    const QJsonObject permissions = o.value(u"permissions"_s).toObject();
    p.canPublish = permissions.value(u"canPublish"_s).toBool(false);
    p.canSubscribe = permissions.value(u"canSubscribe"_s).toBool(false);
    p.canPublishData = permissions.value(u"canPublishData"_s).toBool(false);
    p.canUpdateMetadata = permissions.value(u"canUpdateMetadata"_s).toBool(false);
    // A missing or bad feed id leaves the field empty and does not refuse the participant.
    p.feed = controlId(o.value(u"feed"_s));
    const QJsonArray tracks = o.value(u"tracks"_s).toArray();
    if (tracks.size() > kControlMaxTracks) return std::nullopt;
    for (const QJsonValue& t : tracks) {
        if (auto track = controlTrack(t)) p.tracks.append(*track);
    }
    return p;
}

RoomControlRoomInfo controlRoom(const QJsonObject& o) {
    return {o.value(u"name"_s).toString(), o.value(u"metadata"_s).toString(),
            o.value(u"recording"_s).toBool(false)};
}

// All or nothing: the address, room id and feed id must each pass, or the caller gets no
// admission. An empty token is let through.
std::optional<RoomControlJanus> controlJanus(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    RoomControlJanus j;
    // Strict mode makes a malformed address invalid where the default mode would try to repair it.
    j.url = QUrl(o.value(u"url"_s).toString(), QUrl::StrictMode);
    j.token = o.value(u"token"_s).toString();
    const auto room = controlId(o.value(u"room"_s));
    const auto feed = controlId(o.value(u"feed"_s));
    const QString scheme = j.url.scheme();
    if (!j.url.isValid() || (scheme != u"ws" && scheme != u"wss") || j.url.host().isEmpty() ||
        !room || !feed) {
        return std::nullopt;
    }
    j.room = *room;
    j.feed = *feed;
    return j;
}

// QJsonObject sorts its members by key, so the order in the builders' braces does not reach the
// wire: a join frame goes out as protocol, token, type.
QByteArray controlCompact(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

}  // namespace

// Gives nothing for broken JSON, a root that is not an object, or a known type whose required
// members fail. Fields that do not belong to the frame's type keep their defaults, so callers must
// look at type first.
std::optional<RoomControlFrame> roomControlReadFrame(const QByteArray& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    const QString type = o.value(u"type"_s).toString();
    RoomControlFrame f;
    if (type == u"joined") {
        f.type = RoomControlFrame::Type::joined;
        auto local = controlParticipant(o.value(u"local"_s));
        if (!local) return std::nullopt;
        f.participant = *local;
        const QJsonArray others = o.value(u"participants"_s).toArray();
        // The limit counts the entries as sent, before bad ones are dropped below.
        if (others.size() > kControlMaxParticipants) return std::nullopt;
        for (const QJsonValue& v : others) {
            // One unreadable participant is left out; the join itself still succeeds.
            if (auto p = controlParticipant(v)) f.participants.append(*p);
        }
        f.resumed = o.value(u"resumed"_s).toBool(false);
        f.room = controlRoom(o.value(u"room"_s).toObject());
        // A join may come without an admission, which leaves this empty; the "janus" frame further
        // down requires one.
        f.janus = controlJanus(o.value(u"janus"_s));
        // A missing or non-integer value takes the default, then the bounds apply: none gives
        // 10000, 500 gives 1000 and 90000 gives 60000. RoomControlLink starts its timers with
        // these two values, so the lower bounds also keep it from pinging in a tight loop.
        f.pingIntervalMs = qBound(1000, o.value(u"pingIntervalMs"_s).toInt(10'000), 60'000);
        f.pingTimeoutMs = qBound(2000, o.value(u"pingTimeoutMs"_s).toInt(20'000), 120'000);
    } else if (type == u"refused") {
        f.type = RoomControlFrame::Type::refused;
        f.reason = o.value(u"reason"_s).toString();
    } else if (type == u"pong") {
        f.type = RoomControlFrame::Type::pong;
    } else if (type == u"participant_joined" || type == u"participant_updated") {
        f.type = type == u"participant_joined" ? RoomControlFrame::Type::participantJoined
                                               : RoomControlFrame::Type::participantUpdated;
        auto p = controlParticipant(o.value(u"participant"_s));
        if (!p) return std::nullopt;
        f.participant = *p;
    } else if (type == u"participant_left") {
        f.type = RoomControlFrame::Type::participantLeft;
        f.identity = o.value(u"identity"_s).toString();
        if (f.identity.isEmpty()) return std::nullopt;
    } else if (type == u"room_updated") {
        f.type = RoomControlFrame::Type::roomUpdated;
        f.room = controlRoom(o.value(u"room"_s).toObject());
    } else if (type == u"packet") {
        f.type = RoomControlFrame::Type::packet;
        f.topic = o.value(u"topic"_s).toString();
        // Without the abort option the decoder would skip bad characters and return altered bytes.
        // Characters outside Latin-1 turn into "?", which is not in the base64 alphabet, so they
        // fail too.
        const auto decoded = QByteArray::fromBase64Encoding(
            o.value(u"payload"_s).toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return std::nullopt;
        f.payload = *decoded;
        // Left unset when absent, so a packet without a sender differs from one whose sender is an
        // empty string.
        if (o.value(u"from"_s).isString()) f.from = o.value(u"from"_s).toString();
    } else if (type == u"stream_open" || type == u"stream_chunk" || type == u"stream_close") {
        // Every stream frame names its stream and its sender; the control always stamps the sender.
        const QString id = o.value(u"id"_s).toString();
        const QString from = o.value(u"from"_s).toString();
        if (id.isEmpty() || id.size() > 64 || from.isEmpty()) return std::nullopt;
        f.stream.id = id;
        f.stream.senderIdentity = from;
        f.from = from;
        if (type == u"stream_open") {
            f.type = RoomControlFrame::Type::streamOpen;
            const QString kind = o.value(u"kind"_s).toString();
            if (kind != u"text" && kind != u"bytes") return std::nullopt;
            f.textStream = kind == u"text";
            f.stream.topic = o.value(u"topic"_s).toString();
            if (f.stream.topic.isEmpty()) return std::nullopt;
            const QJsonValue ts = o.value(u"timestamp"_s);
            // The bound is checked before the cast and lies below 2^53, so whole values stay
            // exact; 1234.9 becomes 1234. A missing, negative or larger value leaves the field
            // untouched and does not refuse the frame.
            if (ts.isDouble() && ts.toDouble() >= 0 && ts.toDouble() < 1e15)
                f.stream.timestampMs = static_cast<qint64>(ts.toDouble());
            const QJsonValue size = o.value(u"size"_s);
            if (size.isDouble() && size.toDouble() >= 0 && size.toDouble() < 1e15)
                f.stream.totalSize = static_cast<qint64>(size.toDouble());
            f.stream.name = o.value(u"name"_s).toString();
            f.stream.mimeType = o.value(u"mime"_s).toString();
        } else if (type == u"stream_chunk") {
            f.type = RoomControlFrame::Type::streamChunk;
            const auto decoded = QByteArray::fromBase64Encoding(
                o.value(u"data"_s).toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) return std::nullopt;
            f.payload = *decoded;
        } else {
            f.type = RoomControlFrame::Type::streamClose;
            f.reason = o.value(u"reason"_s).toString();
        }
    } else if (type == u"janus") {
        f.type = RoomControlFrame::Type::janus;
        f.janus = controlJanus(o.value(u"janus"_s));
        if (!f.janus) return std::nullopt;
    } else if (type == u"mute") {
        f.type = RoomControlFrame::Type::mute;
        f.topic = o.value(u"mid"_s).toString();
        // The same length limit as for a track's mid in controlTrack.
        if (f.topic.isEmpty() || f.topic.size() > 32) return std::nullopt;
    } else if (type == u"leave") {
        f.type = RoomControlFrame::Type::leave;
        f.reason = o.value(u"reason"_s).toString();
    } else {
        // An unknown type is still a valid frame, not a failure, so new kinds of frame do not
        // break this client.
        f.type = RoomControlFrame::Type::other;
    }
    return f;
}

QByteArray roomControlJoinFrame(const QString& token) {
    return controlCompact({{u"type"_s, u"join"_s}, {u"token"_s, token}, {u"protocol"_s, 1}});
}

QByteArray roomControlPingFrame() {
    return controlCompact({{u"type"_s, u"ping"_s}});
}

QByteArray roomControlLeaveFrame() {
    return controlCompact({{u"type"_s, u"leave"_s}});
}

// Writes the member names that controlTrack reads. Any kind other than audio goes out as "video".
QByteArray roomControlTracksFrame(const QList<RoomControlTrack>& tracks) {
    QJsonArray list;
    for (const auto& t : tracks) {
        list.append(
            QJsonObject{{u"mid"_s, t.mid},
                        {u"kind"_s, t.kind == MediaTrackKind::audio ? u"audio"_s : u"video"_s},
                        {u"source"_s, controlSourceText(t.source)},
                        {u"muted"_s, t.muted}});
    }
    return controlCompact({{u"type"_s, u"tracks"_s}, {u"tracks"_s, list}});
}

// An absent timestamp is sent as 0, while an empty name, an empty MIME type and an unset size are
// left out.
QByteArray roomControlStreamOpenFrame(const MediaStreamInfo& info, bool text) {
    QJsonObject o{{u"type"_s, u"stream_open"_s},
                  {u"id"_s, info.id},
                  {u"topic"_s, info.topic},
                  {u"kind"_s, text ? u"text"_s : u"bytes"_s},
                  {u"timestamp"_s, static_cast<double>(info.timestampMs.value_or(0))}};
    if (!info.name.isEmpty()) o.insert(u"name"_s, info.name);
    if (!info.mimeType.isEmpty()) o.insert(u"mime"_s, info.mimeType);
    // Tests whether a size is set, not its value, so a known size of 0 is still sent.
    if (info.totalSize) o.insert(u"size"_s, static_cast<double>(*info.totalSize));
    return controlCompact(o);
}

// Base64 turns each 3 bytes into 4 characters, so a full piece of 65536 bytes becomes 87384
// characters.
QByteArray roomControlStreamChunkFrame(const QString& id, const QByteArray& data) {
    return controlCompact({{u"type"_s, u"stream_chunk"_s},
                           {u"id"_s, id},
                           {u"data"_s, QString::fromLatin1(data.toBase64())}});
}

QByteArray roomControlStreamCloseFrame(const QString& id, const QString& reason) {
    QJsonObject o{{u"type"_s, u"stream_close"_s}, {u"id"_s, id}};
    // The reader turns a missing reason into an empty one, so leaving it out still means a normal
    // end.
    if (!reason.isEmpty()) o.insert(u"reason"_s, reason);
    return controlCompact(o);
}
