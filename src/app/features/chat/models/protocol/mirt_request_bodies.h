#pragma once

#include "features/chat/models/mirt_inline_emoji.h"
#include "features/chat/models/mirt_mention.h"
#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_notify_mode.h"
#include "features/chat/models/mirt_todo_poll.h"
#include "features/chat/models/mirt_user.h"
#include "features/chat/models/mirt_zavo.h"
#include "foundation/records/omittable.h"

#include <QtCore/QCborMap>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <optional>
#include <variant>

// The JSON bodies of the chat service's REST requests. Built with designated initialisers; fields
// of type MirtOmittable are left out of the JSON while omitted (the default), sent as null to
// clear, or sent with their value. Plain optional fields are sent only when set. The REST client
// sends mirtJsonText(body.toJson()).

// The longest start of the text made of whole grapheme clusters with at most n code points.
QString mirtTakeRunes(QStringView text, qsizetype n);

// A new message, posted by the send queue.
struct MirtSendBody {
    QString clientMsgId{};
    MirtMessageKind kind = MirtMessageKind::text;
    std::optional<QString> text{};  // sent when set and not empty
    QList<QString> fileIds{};
    std::optional<QString> stickerId{};
    QList<MirtInlineEmojiInput> emojis{};
    std::optional<QString> replyToId{};
    QList<MirtMention> mentions{};
    QList<MirtZavoRef> zavoRefs{};
    std::optional<MirtPollInput> poll{};

    QCborMap toJson() const;
};

struct MirtCreateDirectRoom {
    qint64 userId = 0;
};
struct MirtCreateGroupRoom {
    QString name{};
    QList<qint64> memberIds{};
    std::optional<bool> temporary{};
    MirtOmittable<QString> archiveAt{};  // ISO-8601 in UTC for a temporary group
};

// A new room: direct or group.
class MirtCreateRoomBody {
public:
    MirtCreateRoomBody(MirtCreateDirectRoom room) : _value(std::move(room)) {}
    MirtCreateRoomBody(MirtCreateGroupRoom room) : _value(std::move(room)) {}

    QCborMap toJson() const;
    const std::variant<MirtCreateDirectRoom, MirtCreateGroupRoom>& value() const { return _value; }

private:
    std::variant<MirtCreateDirectRoom, MirtCreateGroupRoom> _value;
};

// A change of a room's shared properties.
struct MirtUpdateRoomBody {
    std::optional<QString> name{};
    MirtOmittable<QString> avatar{};   // null removes the picture
    MirtOmittable<qint64> boardId{};   // null unlinks the board
    std::optional<bool> temporary{};
    MirtOmittable<QString> archiveAt{};  // null removes the automatic archive time

    QCborMap toJson() const;
};

// A change of the signed-in user's own settings for a room.
struct MirtUpdateMyRoomBody {
    MirtOmittable<QString> mutedUntil{};  // "forever", an ISO-8601 time in UTC, or null to unmute
    std::optional<bool> pinned{};
    std::optional<bool> hidden{};
    MirtOmittable<QString> nickname{};         // null removes the nickname
    MirtOmittable<qint64> categoryId{};        // null: out of every category
    MirtOmittable<MirtNotifyMode> notifyMode{};  // null: back to the account default

    QCborMap toJson() const;
};

// A change of a message's to-do.
struct MirtSetTodoBody {
    MirtOmittable<MirtTodoState> state{};  // null removes the to-do
    std::optional<QList<qint64>> assignees{};  // an empty list is sent as []
    std::optional<MirtTodoDoneMode> doneMode{};
    std::optional<qint64> ver{};  // the to-do version the change is based on

    QCborMap toJson() const;
};

// An edit of a sent text message.
struct MirtEditBody {
    QString text{};
    QList<MirtInlineEmojiInput> emojis{};
    QList<MirtZavoRef> zavoRefs{};
    QList<MirtMention> mentions{};  // always sent, [] when none

    QCborMap toJson() const;
};

struct MirtReactBody {
    QString emoji{};
    bool on = true;  // false removes the reaction

    QCborMap toJson() const;
};

struct MirtReportBody {
    MirtReportReason reason = MirtReportReason::other;
    QString note{};  // sent trimmed and cut to 500 code points; left out when blank

    QCborMap toJson() const;
};

struct MirtSetStatusBody {
    MirtUserState state = MirtUserState::online;
    std::optional<QString> text{};

    QCborMap toJson() const;
};

// Sends a message to a task board of the project-management system.
struct MirtMessageToTaskBody {
    qint64 boardId = 0;
    qint64 groupId = 0;
    QString name{};
    QList<qint64> assigneeIds{};

    QCborMap toJson() const;
};
