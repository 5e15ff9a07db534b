#pragma once

#include "features/chat/models/mirt_buzz.h"
#include "features/chat/models/mirt_inline_emoji.h"
#include "features/chat/models/mirt_mention.h"
#include "features/chat/models/mirt_sticker.h"
#include "features/chat/models/mirt_todo_poll.h"
#include "features/chat/models/mirt_zavo.h"
#include "foundation/records/record.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// One chat message as the server and the local cache hold it, with the records it is built of.

enum class MirtMessageKind { text, image, video, audio, file, sticker, system, taskCard, poll, unknown };
inline constexpr MirtEnumEntry<MirtMessageKind> kMirtMessageKinds[] = {
    {MirtMessageKind::text, u"text"},         {MirtMessageKind::image, u"image"},
    {MirtMessageKind::video, u"video"},       {MirtMessageKind::audio, u"audio"},
    {MirtMessageKind::file, u"file"},         {MirtMessageKind::sticker, u"sticker"},
    {MirtMessageKind::system, u"system"},     {MirtMessageKind::taskCard, u"task_card", u"taskCard"},
    {MirtMessageKind::poll, u"poll"},         {MirtMessageKind::unknown, u"unknown"},
};
constexpr MirtEnumInfo<MirtMessageKind> mirtEnumInfo(MirtMessageKind) {
    return {u"MirtMessageKind", kMirtMessageKinds};
}

// Where a message comes from: written here, or relayed from the companion project service.
enum class MirtMessageOrigin { local, quillow };
inline constexpr MirtEnumEntry<MirtMessageOrigin> kMirtMessageOrigins[] = {
    {MirtMessageOrigin::local, u"local"},
    {MirtMessageOrigin::quillow, u"quillow"},
};
constexpr MirtEnumInfo<MirtMessageOrigin> mirtEnumInfo(MirtMessageOrigin) {
    return {u"MirtMessageOrigin", kMirtMessageOrigins};
}

enum class MirtFileKind { image, video, audio, file };
inline constexpr MirtEnumEntry<MirtFileKind> kMirtFileKinds[] = {
    {MirtFileKind::image, u"image"},
    {MirtFileKind::video, u"video"},
    {MirtFileKind::audio, u"audio"},
    {MirtFileKind::file, u"file"},
};
constexpr MirtEnumInfo<MirtFileKind> mirtEnumInfo(MirtFileKind) {
    return {u"MirtFileKind", kMirtFileKinds};
}

// The client platform as reported to the server; this desktop build reports macos.
enum class MirtPlatform { ios, macos };
inline constexpr MirtEnumEntry<MirtPlatform> kMirtPlatforms[] = {
    {MirtPlatform::ios, u"ios"},
    {MirtPlatform::macos, u"macos"},
};
constexpr MirtEnumInfo<MirtPlatform> mirtEnumInfo(MirtPlatform) {
    return {u"MirtPlatform", kMirtPlatforms};
}

// The event of a system message (its meta "event").
enum class MirtSystemEvent {
    roomCreated,
    memberAdded,
    memberRemoved,
    memberLeft,
    roomRenamed,
    roomAvatarChanged,
    roomTemporaryChanged,
    roomArchived,
    boardLinked,
    taskCreated,
    callEnded,
    meetingScheduled,
    meetingEnded,
    meetingSummary,
    quillowEvent,
    unknown,
};
inline constexpr MirtEnumEntry<MirtSystemEvent> kMirtSystemEvents[] = {
    {MirtSystemEvent::roomCreated, u"room_created", u"roomCreated"},
    {MirtSystemEvent::memberAdded, u"member_added", u"memberAdded"},
    {MirtSystemEvent::memberRemoved, u"member_removed", u"memberRemoved"},
    {MirtSystemEvent::memberLeft, u"member_left", u"memberLeft"},
    {MirtSystemEvent::roomRenamed, u"room_renamed", u"roomRenamed"},
    {MirtSystemEvent::roomAvatarChanged, u"room_avatar_changed", u"roomAvatarChanged"},
    {MirtSystemEvent::roomTemporaryChanged, u"room_temporary_changed", u"roomTemporaryChanged"},
    {MirtSystemEvent::roomArchived, u"room_archived", u"roomArchived"},
    {MirtSystemEvent::boardLinked, u"board_linked", u"boardLinked"},
    {MirtSystemEvent::taskCreated, u"task_created", u"taskCreated"},
    {MirtSystemEvent::callEnded, u"call_ended", u"callEnded"},
    {MirtSystemEvent::meetingScheduled, u"meeting_scheduled", u"meetingScheduled"},
    {MirtSystemEvent::meetingEnded, u"meeting_ended", u"meetingEnded"},
    {MirtSystemEvent::meetingSummary, u"meeting_summary", u"meetingSummary"},
    {MirtSystemEvent::quillowEvent, u"quillow_event", u"quillowEvent"},
    {MirtSystemEvent::unknown, u"unknown"},
};
constexpr MirtEnumInfo<MirtSystemEvent> mirtEnumInfo(MirtSystemEvent) {
    return {u"MirtSystemEvent", kMirtSystemEvents};
}

// The event whose wire text equals the value exactly; unknown for anything else.
MirtSystemEvent mirtParseSystemEvent(const QJsonValue& value);

// One uploaded file of a message.
struct MirtFileRef {
    QString id;
    MirtFileKind kind = MirtFileKind::file;
    QString name;
    QString mime;
    qint64 size = 0;
    std::optional<qint64> width;
    std::optional<qint64> height;
    std::optional<qint64> durationMs;
    std::optional<qint64> rotation;  // degrees
    std::optional<qint64> rotationVer;
    QString url;  // possibly relative and signed
    std::optional<QString> thumbUrl;
    std::optional<QString> playUrl;

    static auto mirtRecord() {
        using F = MirtFileRef;
        return mirt::record(
            u"MirtFileRef", mirt::required(u"id", &F::id),
            mirt::required(u"kind", &F::kind).orElse<MirtFileKind::file>(),
            mirt::required(u"name", &F::name), mirt::required(u"mime", &F::mime),
            mirt::required(u"size", &F::size), mirt::field(u"width", &F::width),
            mirt::field(u"height", &F::height), mirt::field(u"durationMs", &F::durationMs),
            mirt::field(u"rotation", &F::rotation), mirt::field(u"rotationVer", &F::rotationVer),
            mirt::required(u"url", &F::url), mirt::field(u"thumbUrl", &F::thumbUrl),
            mirt::field(u"playUrl", &F::playUrl));
    }
    MIRT_RECORD(MirtFileRef)
};

// The quoted message of a reply.
struct MirtReplyRef {
    QString id;
    std::optional<qint64> senderId;
    QString senderName;
    MirtMessageKind kind = MirtMessageKind::text;
    QString snippet;

    static auto mirtRecord() {
        using F = MirtReplyRef;
        return mirt::record(u"MirtReplyRef", mirt::required(u"id", &F::id),
                            mirt::field(u"senderId", &F::senderId),
                            mirt::field(u"senderName", &F::senderName),
                            mirt::field(u"kind", &F::kind).orElse<MirtMessageKind::unknown>(),
                            mirt::field(u"snippet", &F::snippet));
    }
    MIRT_RECORD(MirtReplyRef)
};

// One emoji with the users who reacted with it. Messages read these with mirtReactionsFromJson.
struct MirtReactionView {
    QString emoji;
    QList<qint64> userIds;

    static auto mirtRecord() {
        return mirt::record(u"MirtReactionView", mirt::field(u"emoji", &MirtReactionView::emoji),
                            mirt::field(u"userIds", &MirtReactionView::userIds));
    }
    MIRT_RECORD(MirtReactionView)
};

// The tolerant reader of a message's reactions: a non-list reads empty; entries without a text
// emoji and a list of user ids are skipped, as are non-number ids and reactions left with none.
QList<MirtReactionView> mirtReactionsFromJson(const QJsonValue& json);

struct MirtMessageView {
    QString id;  // empty while the message exists only locally
    qint64 roomId = 0;
    std::optional<qint64> senderId;
    QString senderName;
    MirtMessageKind kind = MirtMessageKind::text;
    QString text;
    QList<MirtFileRef> files;
    std::optional<MirtReplyRef> replyTo;
    QList<MirtMention> mentions;
    std::optional<QJsonObject> meta;
    std::optional<QString> clientMsgId;
    MirtMessageOrigin origin = MirtMessageOrigin::local;
    std::optional<QString> editedAt;
    std::optional<QString> recalledAt;
    QString createdAt;
    std::optional<MirtTodoView> todo;
    qint64 todoVer = 0;
    std::optional<MirtPollView> poll;
    QList<MirtZavoRef> zavoRefs;
    QList<MirtReactionView> reactions;
    qint64 reactVer = 0;
    std::optional<MirtBuzzView> buzz;

    static QCborValue writeMentions(const QList<MirtMention>& m) { return mirtMentionsToJson(m); }
    static QCborValue writeZavoRefs(const QList<MirtZavoRef>& r) { return mirtZavoRefsToJson(r); }
    static auto mirtRecord() {
        using F = MirtMessageView;
        return mirt::record(
            u"MirtMessageView", mirt::required(u"id", &F::id),
            mirt::required(u"roomId", &F::roomId), mirt::field(u"senderId", &F::senderId),
            mirt::field(u"senderName", &F::senderName),
            mirt::required(u"kind", &F::kind).orElse<MirtMessageKind::unknown>(),
            mirt::field(u"text", &F::text), mirt::field(u"files", &F::files),
            mirt::field(u"replyTo", &F::replyTo),
            mirt::field(u"mentions", &F::mentions)
                .readWith(&mirtMentionsFromJson)
                .writeWith(&writeMentions),
            mirt::field(u"meta", &F::meta), mirt::field(u"clientMsgId", &F::clientMsgId),
            mirt::field(u"origin", &F::origin).orElse<MirtMessageOrigin::local>(),
            mirt::field(u"editedAt", &F::editedAt), mirt::field(u"recalledAt", &F::recalledAt),
            mirt::required(u"createdAt", &F::createdAt), mirt::field(u"todo", &F::todo),
            mirt::field(u"todoVer", &F::todoVer), mirt::field(u"poll", &F::poll),
            mirt::field(u"zavoRefs", &F::zavoRefs)
                .readWith(&mirtZavoRefsFromJson)
                .writeWith(&writeZavoRefs),
            mirt::field(u"reactions", &F::reactions).readWith(&mirtReactionsFromJson),
            mirt::field(u"reactVer", &F::reactVer),
            mirt::field(u"buzz", &F::buzz).readWith(&mirtBuzzFromJson));
    }
    MIRT_RECORD(MirtMessageView)

    bool isRecalled() const { return recalledAt.has_value(); }
    // Marked as a to-do and not recalled.
    bool isTodo() const { return todo.has_value() && !isRecalled(); }
    // The to-do is completed (whether or not the message was recalled since).
    bool isTodoDone() const { return todo.has_value() && todo->doneAt.has_value(); }
    // A poll message with its poll, not recalled.
    bool isPoll() const { return kind == MirtMessageKind::poll && poll.has_value() && !isRecalled(); }
    // The event of a system message (unknown without one); none for every other kind.
    std::optional<MirtSystemEvent> systemEvent() const;
    std::optional<QDateTime> createdAtTime() const;
    // A sticker message's sticker (meta "sticker"); none for other kinds or when it does not read.
    std::optional<MirtStickerRef> sticker() const;
    // A text message's inline emoji (meta "emojis") unless recalled; empty for other messages.
    QList<MirtInlineEmojiRef> inlineEmojis() const;
};

// The name proposed when a message is sent to a task board: its first non-blank line (trimmed,
// at most 100 code points), else "<sender>傳送的<kind>".
QString mirtMessageTaskName(const MirtMessageView& message);

// Whether the message may be sent to a task board.
bool mirtCanSendToTask(const MirtMessageView& message);
