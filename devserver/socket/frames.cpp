/*
 * Translates between the socket's JSON text and typed frames, in both directions. The devframes
 * functions wrap their arguments in a message record and let its encode write the bytes.
 * devParseClientFrame goes the other way: it checks the JSON, picks a branch by the type member
 * and validates that branch's members. Bad input does not throw; it comes back as DevClientUnknown
 * with a reason, so the caller handles one variant.
 */
#include "devserver/socket/frames.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <cmath>

using namespace Qt::StringLiterals;

namespace devframes {

// Written by the client's own records (MirtServerMessage::encode), so the shapes cannot drift.
QByteArray ready(qint64 me, const QString& serverNow) {
    return MirtServerMessage(MirtWsReady{me, serverNow}).encode();
}
QByteArray backlog(const QList<MirtMessageView>& messages) {
    return MirtServerMessage(MirtWsBacklog{messages}).encode();
}
QByteArray resync() {
    return MirtServerMessage(MirtWsResync{}).encode();
}
QByteArray msg(const MirtMessageView& message) {
    return MirtServerMessage(MirtWsMsg{message}).encode();
}
// Room and user id share a type, so swapping them would still compile; the order here follows the
// record's members.
QByteArray read(qint64 roomId, qint64 userId, const QString& lastReadId) {
    return MirtServerMessage(MirtWsReadEvent{roomId, userId, lastReadId}).encode();
}
// The record takes the room view before the id, unlike the parameters.
QByteArray room(qint64 roomId, const std::optional<MirtRoomView>& room, bool removed) {
    return MirtServerMessage(MirtWsRoom{room, roomId, removed}).encode();
}
QByteArray typing(qint64 roomId, qint64 userId, const QString& name) {
    return MirtServerMessage(MirtWsTypingEvent{roomId, userId, name}).encode();
}
QByteArray pong(const QString& serverNow) {
    return MirtServerMessage(MirtWsPong{serverNow}).encode();
}
QByteArray call(const MirtCallView& call) {
    return MirtServerMessage(MirtWsCall{call}).encode();
}

}  // namespace devframes

namespace {

DevClientUnknown unknown(const QString& why) { return DevClientUnknown{why}; }

// A room id: a whole JSON number above zero.
std::optional<qint64> roomIdOf(const QJsonValue& v) {
    // A string such as "7" is refused, as is a missing member, which reads as undefined.
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // The upper bound lies below 2^53, where a double still holds every whole number exactly. So 7
    // and 7.0 pass as 7, while 7.5, 0, -3 and 9.1e15 are refused.
    if (!std::isfinite(d) || d != std::trunc(d) || d <= 0 || d > 9.0e15) return std::nullopt;
    return static_cast<qint64>(d);
}

}  // namespace

DevClientFrame devParseClientFrame(const QString& text) {
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // An empty text fails to parse, and a top-level array is valid JSON but no object; both end
    // here.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return unknown(u"not a JSON object"_s);
    const QJsonObject o = doc.object();
    const QJsonValue type = o.value(u"type"_s);
    if (!type.isString()) return unknown(u"no type"_s);
    const QString t = type.toString();

    if (t == u"hello"_s) {
        DevClientHello hello;
        const auto since = o.value(u"since"_s);
        if (since.isString()) {
            // An absent since and a null one both leave the optional empty. An empty string is
            // still a value and is passed on.
            hello.since = since.toString();
        } else if (!since.isNull() && !since.isUndefined()) {
            return unknown(u"hello: since is neither a text nor null"_s);
        }
        const auto visible = o.value(u"visible"_s);
        // visible and platform are required, so a missing one is refused and the struct's default
        // does not stand in for it.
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
        // Null means no room has focus. A missing roomId is undefined, not null, so it falls
        // through to roomIdOf and is refused.
        if (room.isNull()) return DevClientFocus{};
        const auto id = roomIdOf(room);
        if (!id) return unknown(u"focus: roomId is neither a room id nor null"_s);
        return DevClientFocus{id};
    }
    if (t == u"read"_s) {
        const auto id = roomIdOf(o.value(u"roomId"_s));
        const auto last = o.value(u"lastReadId"_s);
        // lastReadId is checked as a text only; whether it names a message is left to the
        // receiver.
        if (!id || !last.isString()) return unknown(u"read: needs roomId and lastReadId"_s);
        return DevClientRead{*id, last.toString()};
    }
    if (t == u"typing"_s) {
        const auto id = roomIdOf(o.value(u"roomId"_s));
        if (!id) return unknown(u"typing: needs roomId"_s);
        return DevClientTyping{*id};
    }
    if (t == u"ping"_s) return DevClientPing{};
    return unknown(u"unknown type"_s);
}
