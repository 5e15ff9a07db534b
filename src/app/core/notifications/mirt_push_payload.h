#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>

// The flat notification payload, the same form a remote push carries. Members not set are
// absent.
struct MirtPushPayload {
    std::optional<QString> type;  // "call", "buzz", …
    std::optional<qint64> roomId;
    std::optional<qint64> callId;
    std::optional<qint64> buzzId;
    std::optional<QString> messageId;
    std::optional<QString> kind;
    std::optional<QString> callerName;
    std::optional<QString> senderName;
    std::optional<QString> roomName;
    std::optional<QString> userName;
    std::optional<QString> text;
    std::optional<QString> reason;
    std::optional<QString> scope;
    std::optional<QString> title;
    std::optional<QString> body;
    std::optional<int> count;
    std::optional<QDateTime> createdAt;
    std::optional<qint64> startedBy;
    std::optional<qint64> senderId;
    std::optional<bool> ackFailed;
    std::optional<bool> official;

    bool operator==(const MirtPushPayload&) const = default;

    // A buzz with its buzz and room ids.
    bool isBuzz() const { return type == QStringLiteral("buzz") && buzzId && roomId; }
};
