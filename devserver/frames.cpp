/*
 * Builds the JSON frames that the realtime socket sends and parses the text frames that clients
 * send back. The builders in devframes keep no state: each writes one object with "type" first and
 * returns it as UTF-8 bytes. In the other direction, devParseClientFrame checks that the text is a
 * JSON object, picks a branch by its "type", and returns the matching frame struct. Malformed
 * input never throws on purpose; it comes back as DevClientUnknown carrying a short reason, so the
 * caller decides what happens to the connection.
 */
#include "devserver/frames.h"

#include "foundation/records/json_writer.h"
#include "foundation/records/record.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <cmath>

using namespace Qt::StringLiterals;

namespace devframes {

namespace {
QByteArray typeOnly(QStringView type) {
    MirtJsonWriter w;
    w.beginObject();
    w.key(u"type");
    w.value(type);
    w.endObject();
    return w.toUtf8();
}

QByteArray withMessage(QStringView type, const MirtMessageView& message) {
    MirtJsonWriter w;
    w.beginObject();
    w.key(u"type");
    w.value(type);
    w.key(u"message");
    mirtWriteJson(w, message);
    w.endObject();
    return w.toUtf8();
}
}  // namespace

QByteArray ready(qint64 me, const QString& serverNow) {
    MirtJsonWriter w;
    w.beginObject();
    w.key(u"type");
    w.value(u"ready"_s);
    w.key(u"me");
    w.value(me);
    w.key(u"serverNow");
    w.value(serverNow);
    w.endObject();
    return w.toUtf8();
}

// Messages go out in the order of the list; an empty list still yields "messages" as an empty
// array, not a missing key.
QByteArray backlog(const QList<MirtMessageView>& messages) {
    MirtJsonWriter w;
    w.beginObject();
    w.key(u"type");
    w.value(u"backlog"_s);
    w.key(u"messages");
    w.beginArray();
    for (const auto& m : messages) mirtWriteJson(w, m);
    w.endArray();
    w.endObject();
    return w.toUtf8();
}

QByteArray resync() { return typeOnly(u"resync"); }

QByteArray msg(const MirtMessageView& message) { return withMessage(u"msg", message); }

// The two ids are JSON numbers but lastReadId is a JSON text, the same shape the parser below
// demands of a client's "read" frame.
QByteArray read(qint64 roomId, qint64 userId, const QString& lastReadId) {
    MirtJsonWriter w;
    w.beginObject();
    w.key(u"type");
    w.value(u"read"_s);
    w.key(u"roomId");
    w.value(roomId);
    w.key(u"userId");
    w.value(userId);
    w.key(u"lastReadId");
    w.value(lastReadId);
    w.endObject();
    return w.toUtf8();
}

// roomId is written beside the room itself, so the frame still names its room when no view is
// given.
QByteArray room(qint64 roomId, const std::optional<MirtRoomView>& room, bool removed) {
    MirtJsonWriter w;
    w.beginObject();
    w.key(u"type");
    w.value(u"room"_s);
    w.key(u"room");
    if (room) {
        mirtWriteJson(w, *room);
    } else {
        // The key is already written, so a value has to follow; an explicit null keeps the object
        // well formed.
        w.null();
    }
    w.key(u"roomId");
    w.value(roomId);
    w.key(u"removed");
    w.value(removed);
    w.endObject();
    return w.toUtf8();
}

QByteArray typing(qint64 roomId, qint64 userId, const QString& name) {
    MirtJsonWriter w;
    w.beginObject();
    w.key(u"type");
    w.value(u"typing"_s);
    w.key(u"roomId");
    w.value(roomId);
    w.key(u"userId");
    w.value(userId);
    w.key(u"name");
    w.value(name);
    w.endObject();
    return w.toUtf8();
}

QByteArray pong(const QString& serverNow) {
    MirtJsonWriter w;
    w.beginObject();
    w.key(u"type");
    w.value(u"pong"_s);
    w.key(u"serverNow");
    w.value(serverNow);
    w.endObject();
    return w.toUtf8();
}

}  // namespace devframes

namespace {

DevClientUnknown unknown(const QString& why) { return DevClientUnknown{why}; }

// A room id: a whole JSON number above zero.
std::optional<qint64> roomIdOf(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // The upper bound lies just under 2^53, so each whole number that passes is exact as a double
    // and the cast cannot overflow. 12.5 fails the trunc test; 0 and -3 fail the sign test.
    if (!std::isfinite(d) || d != std::trunc(d) || d <= 0 || d > 9.0e15) return std::nullopt;
    return static_cast<qint64>(d);
}

}  // namespace

DevClientFrame devParseClientFrame(const QString& text) {
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return unknown(u"not a JSON object"_s);
    const QJsonObject o = doc.object();
    const QJsonValue type = o.value(u"type"_s);
    if (!type.isString()) return unknown(u"no type"_s);
    const QString t = type.toString();

    if (t == u"hello"_s) {
        DevClientHello hello;
        const auto since = o.value(u"since"_s);
        // A missing since and a null one are both accepted and leave the field at its default; a
        // number, for instance, refuses the whole hello.
        if (since.isString()) {
            hello.since = since.toString();
        } else if (!since.isNull() && !since.isUndefined()) {
            return unknown(u"hello: since is neither a text nor null"_s);
        }
        const auto visible = o.value(u"visible"_s);
        if (!visible.isBool()) return unknown(u"hello: visible is not a flag"_s);
        hello.visible = visible.toBool();
        const auto platform = o.value(u"platform"_s);
        if (!platform.isString()) return unknown(u"hello: platform is not a text"_s);
        hello.platform = platform.toString();
        return hello;
    }
    if (t == u"visible"_s) {
        const auto visible = o.value(u"visible"_s);
        if (!visible.isBool()) return unknown(u"visible: not a flag"_s);
        return DevClientVisible{visible.toBool()};
    }
    if (t == u"focus"_s) {
        const auto room = o.value(u"roomId"_s);
        // Only an explicit null gives a focus without a room. A missing roomId is undefined, not
        // null, so it falls through to roomIdOf and is refused.
        if (room.isNull()) return DevClientFocus{};
        const auto id = roomIdOf(room);
        if (!id) return unknown(u"focus: roomId is neither a room id nor null"_s);
        return DevClientFocus{id};
    }
    if (t == u"read"_s) {
        const auto id = roomIdOf(o.value(u"roomId"_s));
        const auto last = o.value(u"lastReadId"_s);
        if (!id || !last.isString()) return unknown(u"read: needs roomId and lastReadId"_s);
        // lastReadId is checked only for being a text; its content is passed on as it came.
        return DevClientRead{*id, last.toString()};
    }
    if (t == u"typing"_s) {
        const auto id = roomIdOf(o.value(u"roomId"_s));
        if (!id) return unknown(u"typing: needs roomId"_s);
        return DevClientTyping{*id};
    }
    if (t == u"ping"_s) return DevClientPing{};
    // The comparison is exact, so "Ping" ends here as well.
    return unknown(u"unknown type"_s);
}
