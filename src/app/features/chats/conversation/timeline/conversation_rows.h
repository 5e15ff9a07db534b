#pragma once

#include "features/chat/logic/chat_model_utils.h"
#include "features/chat/logic/chat_status.h"
#include "features/chat/logic/mirt_blocks.h"
#include "features/chat/models/chat_message.h"
#include "features/chat/models/mirt_room.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// The conversation's rows and the small rules of its frame. Pure functions: no state, no I/O.

// A day divider (label set) or one message with its place in a sender's run.
struct MirtConversationRow {
    std::optional<QString> dayLabel;
    ChatMessage message;
    bool groupStart = true;
    bool showName = false;

    bool isDay() const { return dayLabel.has_value(); }
    bool operator==(const MirtConversationRow&) const = default;
};

// Messages in display order (oldest first) into rows: a day row wherever the local calendar day
// changes, and runs of one sender broken by a day, a system message or a gap over 5 minutes.
QList<MirtConversationRow> mirtBuildConversationRows(const QList<ChatMessage>& messages,
                                                     bool isGroup, const QDateTime& now);

// The rows of one build, kept so that the next build can extend them.
struct MirtConversationRowsBuild {
    QList<MirtConversationRow> rows;
    qsizetype messageCount = 0;
    bool isGroup = false;
    QDate today;  // now's local day: the day labels depend on it
};

// Makes build.rows what mirtBuildConversationRows gives. When messages only adds newer messages
// after the ones build was made from (same room kind, same local day), only those are added: a
// live room's list grows at its newest end many times a second.
void mirtUpdateConversationRows(MirtConversationRowsBuild& build, const QList<ChatMessage>& messages,
                                bool isGroup, const QDateTime& now);

// A live poll's activity time, else the creation time; none when that does not parse.
std::optional<QDateTime> mirtMessageDisplayTime(const MirtMessageView& message);

// Who is typing: user id -> name, in arrival order.
using MirtTypingNames = QList<std::pair<qint64, QString>>;

// The header's second line: who types, else "N 位成員" in a group, else the peer's presence.
QString mirtConversationSubtitle(const MirtRoomView& room, const MirtTypingNames& typing,
                                 const MirtUserStatuses& presence);

// "已讀 N" in a group, "已讀" in a direct room, for the user's own sent messages read by others.
std::optional<QString> mirtReadLabel(const MirtMessageView& message, bool mine, bool isGroup,
                                     const MirtReadMarks& reads);

// What decides whether a sender's avatar opens the sender sheet.
struct MirtAvatarTapInputs {
    std::optional<qint64> myId;
    bool quillowRoom = false;
    bool isDirect = false;
    bool canStartCallNow = false;
    bool isStaff = false;
    MirtBlockedIds blocked;
    QSet<qint64> memberIds;  // the room's current members
};
bool mirtAvatarTappable(const MirtMessageView& message, const MirtAvatarTapInputs& in);
