#pragma once

#include "features/chat/models/mirt_room.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <optional>

struct MirtMessageView;

// The flat record every local notification carries and a tap reads back; written as a JSON
// object of texts marked "mirt": "1". Built with designated initialisers; texts default to
// empty, flags to false, `count` to 1, the rest to absent.
struct MirtPushPayload {
    std::optional<qint64> roomId{};
    std::optional<QString> messageId{};
    QString senderName{};
    QString roomName{};
    int count = 1;
    QString title{};
    QString body{};
    std::optional<QString> imageUrl{};  // only an "https://" address
    QString type{};                     // empty for a chat message
    std::optional<qint64> callId{};
    QString kind{};  // "voice" or "video"
    QString callerName{};
    std::optional<QDateTime> createdAt{};
    std::optional<qint64> userId{};
    QString userName{};
    std::optional<QString> code{};  // meeting code of a meet-room entry
    bool guest = false;
    std::optional<qint64> buzzId{};
    QString text{};
    std::optional<qint64> startedBy{};
    std::optional<qint64> senderId{};
    QString reason{};
    bool ackFailed = false;
    bool official = false;
    std::optional<qint64> announceId{};
    QString scope{};

    bool operator==(const MirtPushPayload&) const = default;

    // Reads a flat map of any values (each read as its text); the two texts stand in for an
    // empty "title" and "body". None when the marker, a required id or the meeting code fails.
    // Never throws.
    static std::optional<MirtPushPayload> tryParse(const QVariantMap& map,
                                                   const QString& notificationTitle = {},
                                                   const QString& notificationBody = {});
    // The wire form, keys in their fixed order.
    QString encode() const;
    // A payload text read back; none for an empty text, bad JSON or anything but an object.
    static std::optional<MirtPushPayload> decode(const std::optional<QString>& text);

    bool hasDisplay() const { return !title.isEmpty() || !body.isEmpty(); }
    bool isFriend() const {
        return (type == u"friend_request" || type == u"friend_accept") && userId.has_value();
    }
    bool isAnnounce() const { return type == u"announce" && announceId.has_value(); }
    bool isMeetRoomEnter() const { return type == u"meet_room_enter" && code.has_value(); }
    bool isBuzz() const { return type == u"buzz" && buzzId.has_value() && roomId.has_value(); }
    QString buzzTitle() const;
    QString buzzBody() const;
    QString meetTitle() const;
    QString meetBody() const;
};

// A message's one-line notification preview: its text with white space folded, or the label
// of its kind ("[圖片]" …).
QString mirtPushText(const MirtMessageView& message);

struct MirtPushContent {
    QString title{};
    QString body{};
    bool operator==(const MirtPushContent&) const = default;
};
// Title and body of a chat notification standing for count messages; the title is cut to 100
// code points and the body to 1,000, each ending in "…" when cut.
MirtPushContent mirtPushContent(int count, const QString& roomName, MirtRoomType roomType,
                                const QString& senderName, const QString& preview);
