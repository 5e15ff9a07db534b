#pragma once

#include "devserver/http/dev_http.h"
#include "devserver/store/dev_store.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>

#include <functional>
#include <optional>

class DevRouter;
class DevSocketHub;
class DevViews;
class MirtClock;
struct MirtMessageView;

// The signed-in caller of a request.
struct DevCaller {
    qint64 userId = 0;
    QByteArray sessionHash;
    DevUser user;
};

// The chat service: rooms, room detail, message pages, sending with client-id idempotency,
// uploads, read marks, typing, and the fan-out of what changed to the members' sockets.
class DevChat {
public:
    struct Options {
        int backlogLimit = 500;  // more missed messages than this: resync
        qint64 maxUploadBytes = 209715200;
    };
    using Authenticate = std::function<DevCaller(const DevRequest&)>;

    DevChat(DevStore& store, DevViews& views, DevSocketHub& hub, MirtClock& clock, Options options);

    void registerRoutes(DevRouter& router, Authenticate authenticate);
    // A further check of every send (after membership and archive), throwing DevHttpError.
    void setSendGuard(std::function<void(const DevCaller&, const DevRoom&)> guard) {
        _sendGuard = std::move(guard);
    }
    // Makes the stored members of a poll sent with a message (its "poll"); without it polls are
    // refused.
    void setPollMaker(std::function<QJsonObject(const QJsonValue&, qint64 creatorId)> maker) {
        _pollMaker = std::move(maker);
    }

    // A sticker a sender names by id: its JSON as messages carry it and whether its pack is an
    // emoji pack; none when there is no such sticker. Throws DevHttpError when the sender may not
    // use stickers. Without it, sticker messages and inline emoji are refused.
    struct FoundSticker {
        QJsonObject json;
        bool emoji = false;
    };
    using StickerLookup = std::function<std::optional<FoundSticker>(const DevCaller&, const QString& stickerId)>;
    void setStickerLookup(StickerLookup lookup) { _stickerLookup = std::move(lookup); }

    // The socket's hello: frames after "ready".
    QList<QByteArray> catchUp(qint64 userId, const std::optional<QString>& since);
    // A read mark from REST or the socket; the mark kept (never moves back). Throws DevHttpError.
    QString markRead(qint64 userId, qint64 roomId, const QString& lastReadId);
    void typing(qint64 userId, qint64 roomId);

    // Stores a message as sent by `senderId` (a member) and fans it out.
    MirtMessageView post(qint64 roomId, qint64 senderId, const QString& text,
                         const std::optional<QString>& clientMsgId);
    // Stores a system message with meta in the room and fans it out.
    MirtMessageView postSystem(qint64 roomId, const QJsonObject& meta);
    // Stores a text message with meta and a first state (a to-do) in the name of senderId, who
    // need not be a member (a delivered announcement), and fans it out.
    MirtMessageView deliver(qint64 roomId, qint64 senderId, const QString& text, const QJsonObject& meta,
                            const QJsonObject& state);
    // Sends each online member the room as it now stands (a room made or joined elsewhere).
    void announceRoom(qint64 roomId) { fanOutRoom(roomId); }

private:
    DevResponse listRooms(const DevCaller& caller);
    DevResponse createRoom(const DevCaller& caller, const DevRequest& request);
    DevResponse roomDetail(const DevCaller& caller, qint64 roomId);
    DevResponse page(const DevCaller& caller, qint64 roomId, const DevRequest& request);
    DevResponse send(const DevCaller& caller, qint64 roomId, const DevRequest& request);
    DevResponse read(const DevCaller& caller, qint64 roomId, const DevRequest& request);
    DevResponse upload(const DevCaller& caller, const DevRequest& request);
    DevResponse download(const DevRequest& request);
    DevResponse downloadPlay(const DevRequest& request);
    DevResponse fileBody(const DevFile& file, const DevRequest& request);

    // The room, when the user is a member: 404 for an unknown room, 403 otherwise.
    DevRoom memberRoom(qint64 roomId, qint64 userId);
    // The stored form of a text's inline emoji; throws DevHttpError as the service answers.
    QJsonArray inlineEmojis(const DevCaller& caller, const QString& text, const QJsonArray& entries);
    void store(DevMessage& message);
    void fanOut(const MirtMessageView& message);
    void fanOutRoom(qint64 roomId);

    DevStore& _store;
    DevViews& _views;
    DevSocketHub& _hub;
    MirtClock& _clock;
    Options _options;
    std::function<void(const DevCaller&, const DevRoom&)> _sendGuard;
    std::function<QJsonObject(const QJsonValue&, qint64)> _pollMaker;
    StickerLookup _stickerLookup;
};
