#pragma once

#include "features/chat/models/chat_message.h"
#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_room.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <optional>

// Pure rules over messages: file kinds and limits, MIME guessing, reply quotes, client message
// ids, read marks, the unread entry and the edit and recall windows. None of them fails on odd
// input.

// The kind a MIME type is sent as. SVG, BMP and TIFF images go as plain files.
MirtFileKind mirtFileKindOfMime(QStringView mime);
bool mirtIsImageMime(QStringView mime);

// The largest size in bytes an attachment of the kind may have.
qint64 mirtFileSizeLimit(MirtFileKind kind);

// "圖片不可超過 10MB" and the like when size is over the kind's limit; none within it.
std::optional<QString> mirtFileTooLargeMessage(QStringView mime, qint64 size);

// The MIME type a file name's extension implies; "application/octet-stream" when unknown.
QString guessMimeFromName(QStringView name);

// The message kind a set of attachments makes (text without any).
MirtMessageKind mirtKindForAttachments(const QList<QString>& mimes);

// The quote a reply carries of the message.
MirtReplyRef mirtReplyRefOf(const MirtMessageView& message);

// 16 bytes of the system's secure random source as 32 lower-case hexadecimal digits.
QString newClientMsgId();

// The greatest valid id among the messages; none when no message has one.
std::optional<QString> latestMirtId(const QList<MirtMessageView>& messages);

// User id -> the id of the last message the user read.
using MirtReadMarks = QHash<qint64, QString>;

// base with every incoming mark merged in; a mark never moves back.
MirtReadMarks mergeMirtReads(const MirtReadMarks& base, const MirtReadMarks& incoming);

// One list for a conversation: the server's messages, one per id (a later copy replaces an earlier
// one), ascending by id; then the outbox rows in order, one per client message id (a later row
// replaces an earlier one and takes its place), without those the server has already delivered.
// Rows without a client message id are never folded together or dropped as delivered.
QList<ChatMessage> mergeChatMessages(const QList<ChatMessage>& server,
                                     const QList<ChatMessage>& outbox);

// The first message in the given order that the user has not read: sent, not a system message,
// not recalled, not the user's own, and later than readId.
std::optional<QString> mirtFirstUnreadId(const QList<ChatMessage>& messages, QStringView readId,
                                         std::optional<qint64> myId = std::nullopt);

// How many users other than the sender have read the message.
int mirtReadCount(const MirtMessageView& message, const MirtReadMarks& reads);

// The next step of opening a room at its first unread message.
enum class MirtUnreadEntryStep {
    wait,       // the data is not settled; decide again later
    stay,       // nothing to jump to
    reveal,     // scroll to the first unread message and finish
    loadOlder,  // the read position lies before the loaded messages
    abandon,    // the read position cannot be reached and no unread message is loaded
};
inline constexpr MirtEnumEntry<MirtUnreadEntryStep> kMirtUnreadEntrySteps[] = {
    {MirtUnreadEntryStep::wait, u"wait"},
    {MirtUnreadEntryStep::stay, u"stay"},
    {MirtUnreadEntryStep::reveal, u"reveal"},
    {MirtUnreadEntryStep::loadOlder, u"loadOlder"},
    {MirtUnreadEntryStep::abandon, u"abandon"},
};
constexpr MirtEnumInfo<MirtUnreadEntryStep> mirtEnumInfo(MirtUnreadEntryStep) {
    return {u"MirtUnreadEntryStep", kMirtUnreadEntrySteps};
}

// What the conversation knows when it asks for the next entry step.
struct MirtUnreadEntryState {
    bool canLoadOlder = false;  // fewer than 6 load attempts so far
    QString readId = QStringLiteral("0");
    bool hadUnread = false;  // the room reported unread messages when the entry began
    bool hasOlder = false;   // older messages exist that are not loaded
    std::optional<QString> entryNewestId;  // newest loaded id when the entry began
    std::optional<QString> newestId;       // newest and oldest loaded ids
    std::optional<QString> oldestId;
    bool pending = false;  // timeline still syncing or room detail still loading
    std::optional<QString> firstUnreadId;
};

MirtUnreadEntryStep mirtUnreadEntryStep(const MirtUnreadEntryState& state);

// The user may edit a sent text message of their own for 24 hours.
bool mirtCanEdit(const MirtMessageView& message, qint64 myId, const QDateTime& now);

// The user may recall their own message for 24 hours; a group's owner or admin at any time.
bool mirtCanRecall(const MirtMessageView& message, qint64 myId, MirtMemberRole myRole,
                   const QDateTime& now, MirtRoomType roomType);
