/*
 * Turns a client's text frame into a checked DevMediaClientFrame, and builds the JSON frames that
 * go back. Reading starts at devMediaReadClientFrame, which caps the size, parses the JSON and
 * picks a reader by "type"; small field helpers return nothing on a bad value, and the reader
 * turns that into an invalid frame naming the failed check. devMediaApplyUpdate then merges an
 * accepted update into a participant view. The writers in devmedia work the other way: each fills
 * an object, adds its type and serialises it through frame(). Nothing is kept between calls.
 */
#include "devserver/media/dev_media_wire.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

using Frame = DevMediaClientFrame;

// Sets only `why`, because a new frame already has Kind::invalid. The readers rely on the same
// default and set `kind` last, after every check has passed.
Frame mediaInvalid(const QString& why) {
    Frame f;
    f.why = why;
    return f;
}

// A missing key yields an undefined value, which is not a string, so missing and wrongly typed
// fields both give nothing. Callers with an optional field must therefore test contains() first.
// Lengths count UTF-16 units, not bytes.
std::optional<QString> mediaText(const QJsonObject& o, const QString& key, qsizetype maxLength,
                                 bool allowEmpty = true) {
    const QJsonValue v = o.value(key);
    if (!v.isString()) return std::nullopt;
    const QString s = v.toString();
    if (s.size() > maxLength || (!allowEmpty && s.isEmpty())) return std::nullopt;
    return s;
}

std::optional<QByteArray> mediaBase64(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    // Bounds the encoded text before any decoding work. The limit is 65536 * 4 / 3 + 4 = 87385
    // characters, and a full 65536-byte piece encodes to 87384, so it fits.
    if (!v.isString() || v.toString().size() > kDevMediaMaxPieceBytes * 4 / 3 + 4) return std::nullopt;
    // Strict decoding: without the abort option Qt skips characters outside the alphabet, and a
    // damaged payload would come through as different bytes.
    const auto decoded = QByteArray::fromBase64Encoding(v.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // The exact size check is still needed: 65538 bytes also encode to 87384 characters and pass
    // the test above. The result tests true on decoding status, not on content, so an empty
    // payload is accepted.
    if (!decoded || decoded.decoded.size() > kDevMediaMaxPieceBytes) return std::nullopt;
    return decoded.decoded;
}

// A whole number in [0, max] written as a JSON number.
std::optional<qint64> mediaWhole(const QJsonValue& v, double max) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // The range is tested before the cast, so the conversion to qint64 cannot overflow. The maxima
    // used here, 1e15 and 1e12, lie below 2^53, where a double still holds each whole number
    // exactly. 3.0 passes as 3, while 1.5 and -1 are refused.
    if (!(d >= 0 && d <= max) || std::floor(d) != d) return std::nullopt;
    return static_cast<qint64>(d);
}

// Absent: everyone else; present: 1 to 256 identities.
bool mediaReadTargets(const QJsonObject& o, std::optional<QStringList>& out) {
    if (!o.contains(u"to"_s)) return true;
    const QJsonValue v = o.value(u"to"_s);
    // An empty array is refused rather than read as "everyone else", which only an absent key
    // means.
    if (!v.isArray() || v.toArray().isEmpty() || v.toArray().size() > 256) return false;
    // Collected in a local list, so `out` stays unset when a later identity fails. Repeated
    // identities are kept as sent.
    QStringList to;
    for (const QJsonValue& item : v.toArray()) {
        if (!item.isString() || !devMediaIdentityForm(item.toString())) return false;
        to.append(item.toString());
    }
    out = to;
    return true;
}

// Stream ids are 1 to 64 characters. Open, chunk and close all read the id here, so the three
// accept exactly the same ids.
std::optional<QString> mediaStreamId(const QJsonObject& o) { return mediaText(o, u"id"_s, 64, false); }

bool mediaOneOf(const QString& s, std::initializer_list<QStringView> values) {
    for (const auto v : values) {
        if (s == v) return true;
    }
    return false;
}

// Reads a list of 0 to 16 tracks; an empty list is a valid frame. One bad entry refuses the whole
// frame, so a partial list never gets out.
Frame mediaReadTracks(const QJsonObject& o) {
    const QJsonValue v = o.value(u"tracks"_s);
    if (!v.isArray() || v.toArray().size() > 16) return mediaInvalid(u"tracks"_s);
    Frame f;
    for (const QJsonValue& item : v.toArray()) {
        // An item that is not an object becomes an empty one here, so the reads below simply find
        // nothing and the combined check refuses it.
        const QJsonObject t = item.toObject();
        DevMediaTrack track;
        const auto mid = mediaText(t, u"mid"_s, 16, false);
        const auto kind = mediaText(t, u"kind"_s, 16);
        const auto source = mediaText(t, u"source"_s, 32);
        // The order matters: the presence tests short-circuit before `*kind` and `*source` are
        // dereferenced. The fixed lists are the real limit on those two; their lengths above only
        // bound the text.
        if (!item.isObject() || !mid || !kind || !source || !t.value(u"muted"_s).isBool() ||
            !mediaOneOf(*kind, {u"audio", u"video"}) ||
            !mediaOneOf(*source, {u"microphone", u"camera", u"screen_share", u"screen_share_audio"})) {
            return mediaInvalid(u"tracks"_s);
        }
        track.mid = *mid;
        track.kind = *kind;
        track.source = *source;
        track.muted = t.value(u"muted"_s).toBool();
        // Each mid may appear once per frame. The plain scan is cheap because 16 tracks need at
        // most 120 comparisons.
        for (const auto& other : f.tracks) {
            if (other.mid == track.mid) return mediaInvalid(u"tracks.mid"_s);
        }
        f.tracks.append(track);
    }
    f.kind = Frame::Kind::tracks;
    return f;
}

// Fields the client leaves out stay unset, which devMediaApplyUpdate takes as "no change". An
// empty string is a real value and blanks the name or metadata, while a JSON null there is
// refused. A frame with none of the three fields is valid and changes nothing.
Frame mediaReadUpdate(const QJsonObject& o) {
    Frame f;
    if (o.contains(u"name"_s)) {
        f.name = mediaText(o, u"name"_s, 256);
        if (!f.name) return mediaInvalid(u"name"_s);
    }
    if (o.contains(u"metadata"_s)) {
        f.metadata = mediaText(o, u"metadata"_s, 64 * 1024);
        if (!f.metadata) return mediaInvalid(u"metadata"_s);
    }
    if (o.contains(u"attributes"_s)) {
        // Nulls are admitted here because in an update they stand for keys to remove.
        const auto attributes = devMediaReadAttributes(o.value(u"attributes"_s), true);
        if (!attributes) return mediaInvalid(u"attributes"_s);
        f.attributes = *attributes;
    }
    f.kind = Frame::Kind::update;
    return f;
}

// The topic must be present but may be empty. When several fields are bad, `why` names the first
// in the order topic, payload, to.
Frame mediaReadPacket(const QJsonObject& o) {
    Frame f;
    const auto topic = mediaText(o, u"topic"_s, 128);
    const auto payload = mediaBase64(o, u"payload"_s);
    if (!topic) return mediaInvalid(u"topic"_s);
    if (!payload) return mediaInvalid(u"payload"_s);
    if (!mediaReadTargets(o, f.to)) return mediaInvalid(u"to"_s);
    f.topic = *topic;
    f.payload = *payload;
    f.kind = Frame::Kind::packet;
    return f;
}

// The required fields fail together under "stream_open", while each optional field reports its own
// name. The header is only checked for form; whether the id is already in use is not looked at
// here.
Frame mediaReadStreamOpen(const QJsonObject& o) {
    Frame f;
    const auto id = mediaStreamId(o);
    const auto topic = mediaText(o, u"topic"_s, 128);
    const auto kind = mediaText(o, u"kind"_s, 8);
    const auto timestamp = mediaWhole(o.value(u"timestamp"_s), 1e15);
    if (!id || !topic || !kind || !mediaOneOf(*kind, {u"text", u"bytes"}) || !timestamp) {
        return mediaInvalid(u"stream_open"_s);
    }
    f.stream.id = *id;
    f.stream.topic = *topic;
    f.stream.kind = *kind;
    f.stream.timestamp = *timestamp;
    // The assignment inside the condition stores the value and tests it at once. A present but bad
    // value ends the read, so an unset optional in an accepted frame means the key was absent.
    if (o.contains(u"name"_s) && !(f.stream.name = mediaText(o, u"name"_s, 256))) return mediaInvalid(u"name"_s);
    if (o.contains(u"mime"_s) && !(f.stream.mime = mediaText(o, u"mime"_s, 128))) return mediaInvalid(u"mime"_s);
    if (o.contains(u"size"_s) && !(f.stream.size = mediaWhole(o.value(u"size"_s), 1e12))) return mediaInvalid(u"size"_s);
    if (o.contains(u"attributes"_s)) {
        // Nulls are refused, since a new stream has no earlier attributes to remove. This is also
        // what lets the loop below dereference every value without a test.
        const auto attributes = devMediaReadAttributes(o.value(u"attributes"_s), false);
        if (!attributes) return mediaInvalid(u"attributes"_s);
        for (auto it = attributes->cbegin(); it != attributes->cend(); ++it) f.stream.attributes.insert(it.key(), **it);
    }
    if (!mediaReadTargets(o, f.to)) return mediaInvalid(u"to"_s);
    f.kind = Frame::Kind::streamOpen;
    return f;
}

}  // namespace

// Accepts "u:42", "u:42~ab12cd" and "g:" with ten lower-case letters or digits; refuses "u:0" and
// "u:042", as the number may not start with zero. The expression is static, so it is built once
// and reused.
bool devMediaIdentityForm(const QString& identity) {
    static const QRegularExpression form(u"^(u:[1-9][0-9]{0,9}(~[a-z0-9]{6})?|g:[a-z0-9]{10})$"_s);
    return form.match(identity).hasMatch();
}

// All or nothing: the first bad entry discards the whole set. The limit of 64 counts entries in
// this one value, removals included; the total a participant ends up with is checked in
// devMediaApplyUpdate.
std::optional<DevMediaAttributeChanges> devMediaReadAttributes(const QJsonValue& value, bool allowNull) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    if (o.size() > 64) return std::nullopt;
    DevMediaAttributeChanges out;
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.key().isEmpty() || it.key().size() > 128) return std::nullopt;
        // With `allowNull` false, a null fails this test and the string test, and so ends in the
        // refusal below.
        if (it.value().isNull() && allowNull) {
            out.insert(it.key(), std::nullopt);
        } else if (it.value().isString() && it.value().toString().size() <= 4096) {
            out.insert(it.key(), it.value().toString());
        } else {
            return std::nullopt;
        }
    }
    return out;
}

void devMediaApplyUpdate(DevMediaParticipantView& p, const DevMediaClientFrame& update) {
    if (update.name) p.name = *update.name;
    if (update.metadata) p.metadata = *update.metadata;
    // Changes are made on a copy so that the limit can be judged on the final count. With 63 keys,
    // adding 2 and removing 1 gives 64 and is stored; adding 3 and removing 1 gives 65, and none
    // of the attribute changes apply. The name and metadata set above stay changed in either case.
    DevMediaAttributes attributes = p.attributes;
    for (auto it = update.attributes.cbegin(); it != update.attributes.cend(); ++it) {
        // A set value adds or replaces a key, and an empty optional removes it. Removing a key the
        // participant does not have does nothing.
        if (*it) {
            attributes.insert(it.key(), **it);
        } else {
            attributes.remove(it.key());
        }
    }
    if (attributes.size() <= 64) p.attributes = attributes;
}

DevMediaClientFrame devMediaReadClientFrame(const QByteArray& text) {
    // Checked on the raw bytes before parsing, so an oversized frame costs no JSON work.
    if (text.size() > kDevMediaMaxFrameBytes) return mediaInvalid(u"size"_s);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return mediaInvalid(u"json"_s);
    const QJsonObject o = doc.object();
    // A missing or non-string type becomes an empty string, matches no branch and ends at the
    // "type" refusal at the bottom.
    const QString type = o.value(u"type"_s).toString();
    if (type == u"join"_s) {
        Frame f;
        // A missing, non-string or overlong token leaves an empty one and the frame still counts
        // as a join. devCheckRoomToken then refuses it, because an empty token does not split into
        // three parts.
        f.token = mediaText(o, u"token"_s, 8192).value_or(QString());  // none: not allowed
        const QJsonValue protocol = o.value(u"protocol"_s);
        // An absent protocol is accepted. The default of -1 makes a non-number fail, so 1 passes
        // while "1", null and 2 are refused.
        if (!protocol.isUndefined() && protocol.toDouble(-1) != 1) return mediaInvalid(u"protocol"_s);
        f.kind = Frame::Kind::join;
        return f;
    }
    if (type == u"ping"_s) {
        Frame f;
        f.kind = Frame::Kind::ping;
        return f;
    }
    if (type == u"leave"_s) {
        Frame f;
        f.kind = Frame::Kind::leave;
        return f;
    }
    if (type == u"tracks"_s) return mediaReadTracks(o);
    if (type == u"update"_s) return mediaReadUpdate(o);
    if (type == u"packet"_s) return mediaReadPacket(o);
    if (type == u"stream_open"_s) return mediaReadStreamOpen(o);
    // Chunks and closes carry only the stream's id, so matching them to an open stream is left to
    // the caller.
    if (type == u"stream_chunk"_s) {
        Frame f;
        const auto id = mediaStreamId(o);
        const auto data = mediaBase64(o, u"data"_s);
        if (!id || !data) return mediaInvalid(u"stream_chunk"_s);
        f.stream.id = *id;
        f.payload = *data;
        f.kind = Frame::Kind::streamChunk;
        return f;
    }
    if (type == u"stream_close"_s) {
        Frame f;
        const auto id = mediaStreamId(o);
        if (!id) return mediaInvalid(u"stream_close"_s);
        if (o.contains(u"reason"_s) && !(f.reason = mediaText(o, u"reason"_s, 256))) return mediaInvalid(u"reason"_s);
        f.stream.id = *id;
        f.kind = Frame::Kind::streamClose;
        return f;
    }
    return mediaInvalid(u"type"_s);
}

namespace devmedia {

namespace {
QJsonObject mediaAttributesJson(const DevMediaAttributes& a) {
    QJsonObject o;
    for (auto it = a.cbegin(); it != a.cend(); ++it) o.insert(it.key(), *it);
    return o;
}
// The type is inserted last, so it replaces any "type" member already in the object.
QJsonObject mediaTyped(const QString& type, QJsonObject o = {}) {
    o.insert(u"type"_s, type);
    return o;
}
QString mediaBase64Text(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }
}  // namespace

QJsonObject participant(const DevMediaParticipantView& p) {
    QJsonArray tracks;
    for (const auto& t : p.tracks) {
        tracks.append(QJsonObject{{u"mid"_s, t.mid}, {u"kind"_s, t.kind}, {u"source"_s, t.source}, {u"muted"_s, t.muted}});
    }
    // "feed" is always written, as null when unset, so a reader can tell "no feed" from feed 0.
    // The 64-bit numbers go out as doubles, which are exact up to 2^53; millisecond times are far
    // below that.
    return {
        {u"identity"_s, p.identity},
        {u"name"_s, p.name},
        {u"metadata"_s, p.metadata},
        {u"attributes"_s, mediaAttributesJson(p.attributes)},
        {u"permissions"_s, QJsonObject{{u"canPublish"_s, p.permissions.canPublish},
                                       {u"canSubscribe"_s, p.permissions.canSubscribe},
                                       {u"canPublishData"_s, p.permissions.canPublishData},
                                       {u"canUpdateMetadata"_s, p.permissions.canUpdateMetadata}}},
        {u"feed"_s, p.feed ? QJsonValue(static_cast<double>(*p.feed)) : QJsonValue(QJsonValue::Null)},
        {u"tracks"_s, tracks},
        {u"joinedAt"_s, static_cast<double>(p.joinedAtMs)},
    };
}

QJsonObject room(const DevMediaRoomView& r) {
    return {{u"name"_s, r.name}, {u"metadata"_s, r.metadata}, {u"recording"_s, r.recording}};
}

QByteArray frame(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// `local` is written apart from "participants", and the list is sent as given, so the caller must
// leave the local participant out of `others` if it should not appear twice. Protocol 1 is the one
// value a join may name. "janus" is null when there is no admission yet; janusAdmission() can
// deliver it later.
QByteArray joined(bool resumed, const DevMediaRoomView& r, const DevMediaParticipantView& local,
                  const QList<DevMediaParticipantView>& others, const std::optional<QJsonObject>& janus,
                  qint64 pingIntervalMs, qint64 pingTimeoutMs) {
    QJsonArray list;
    for (const auto& p : others) list.append(participant(p));
    return frame(mediaTyped(u"joined"_s, {{u"protocol"_s, 1},
                                     {u"resumed"_s, resumed},
                                     {u"room"_s, room(r)},
                                     {u"local"_s, participant(local)},
                                     {u"participants"_s, list},
                                     {u"janus"_s, janus ? QJsonValue(*janus) : QJsonValue(QJsonValue::Null)},
                                     {u"pingIntervalMs"_s, static_cast<double>(pingIntervalMs)},
                                     {u"pingTimeoutMs"_s, static_cast<double>(pingTimeoutMs)}}));
}

QByteArray refused(const QString& reason, const QString& message) {
    return frame(mediaTyped(u"refused"_s, {{u"reason"_s, reason}, {u"message"_s, message}}));
}

QByteArray pong() { return frame(mediaTyped(u"pong"_s)); }

QByteArray participantJoined(const DevMediaParticipantView& p) {
    return frame(mediaTyped(u"participant_joined"_s, {{u"participant"_s, participant(p)}}));
}

// Sends the whole participant rather than the changed fields, in the same shape as
// participantJoined().
QByteArray participantUpdated(const DevMediaParticipantView& p) {
    return frame(mediaTyped(u"participant_updated"_s, {{u"participant"_s, participant(p)}}));
}

QByteArray participantLeft(const QString& identity) {
    return frame(mediaTyped(u"participant_left"_s, {{u"identity"_s, identity}}));
}

QByteArray roomUpdated(const DevMediaRoomView& r) { return frame(mediaTyped(u"room_updated"_s, {{u"room"_s, room(r)}})); }

// "from" is written as null when there is no sender, so the key is always there. The payload grows
// by a third in base64: 65536 bytes become 87384 characters.
QByteArray packet(const QString& topic, const QByteArray& payload, const std::optional<QString>& from) {
    return frame(mediaTyped(u"packet"_s, {{u"topic"_s, topic},
                                     {u"payload"_s, mediaBase64Text(payload)},
                                     {u"from"_s, from ? QJsonValue(*from) : QJsonValue(QJsonValue::Null)}}));
}

QByteArray streamOpen(const DevMediaStreamHeader& h, const QString& from) {
    QJsonObject o{{u"id"_s, h.id},
                  {u"topic"_s, h.topic},
                  {u"kind"_s, h.kind},
                  {u"timestamp"_s, static_cast<double>(h.timestamp)},
                  {u"attributes"_s, mediaAttributesJson(h.attributes)},
                  {u"from"_s, from}};
    // Unset optionals are left out rather than sent as null. This matches mediaReadStreamOpen,
    // which accepts an absent name, mime or size but refuses a null one.
    if (h.name) o.insert(u"name"_s, *h.name);
    if (h.mime) o.insert(u"mime"_s, *h.mime);
    if (h.size) o.insert(u"size"_s, static_cast<double>(*h.size));
    return frame(mediaTyped(u"stream_open"_s, o));
}

// Topic and kind are not repeated here; a receiver finds them by id in the earlier stream_open.
QByteArray streamChunk(const QString& id, const QByteArray& data, const QString& from) {
    return frame(mediaTyped(u"stream_chunk"_s, {{u"id"_s, id}, {u"data"_s, mediaBase64Text(data)}, {u"from"_s, from}}));
}

QByteArray streamClose(const QString& id, const std::optional<QString>& reason, const QString& from) {
    QJsonObject o{{u"id"_s, id}, {u"from"_s, from}};
    if (reason) o.insert(u"reason"_s, *reason);
    return frame(mediaTyped(u"stream_close"_s, o));
}

QByteArray leave(const QString& reason) { return frame(mediaTyped(u"leave"_s, {{u"reason"_s, reason}})); }
QByteArray janusAdmission(const QJsonObject& janus) { return frame(mediaTyped(u"janus"_s, {{u"janus"_s, janus}})); }
QByteArray mute(const QString& mid) { return frame(mediaTyped(u"mute"_s, {{u"mid"_s, mid}})); }

}  // namespace devmedia
