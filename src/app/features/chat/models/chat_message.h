#pragma once

#include "features/chat/models/mirt_message.h"
#include "foundation/records/record.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// One item of a conversation: a message the server accepted, or one of the user's own that still
// waits in the outbox, with its local send state.

enum class ChatSendStatus { sent, queued, sending, failed };
// The outbox stores a status as the value's name.
inline constexpr MirtEnumEntry<ChatSendStatus> kChatSendStatuses[] = {
    {ChatSendStatus::sent, u"sent"},
    {ChatSendStatus::queued, u"queued"},
    {ChatSendStatus::sending, u"sending"},
    {ChatSendStatus::failed, u"failed"},
};
constexpr MirtEnumInfo<ChatSendStatus> mirtEnumInfo(ChatSendStatus) {
    return {u"ChatSendStatus", kChatSendStatuses};
}

// The status whose name equals the stored text exactly; queued for anything else.
ChatSendStatus parseChatSendStatus(QStringView text);

// A file chosen for a message that has not been delivered yet. The outbox keeps a message's
// attachments as a JSON array of these objects. Compared only inside ChatMessage.
struct ChatLocalAttachment {
    QString path{};  // the picked file, or a copy in the temporary directory
    QString name{};  // shown and sent
    QString mime{};
    qint64 size = 0;
    std::optional<qint64> durationMs{};   // play length of a voice message or video
    std::optional<MirtFileRef> uploaded{};  // set once uploaded

    static QCborValue writeDuration(const std::optional<qint64>& ms) {
        return ms ? QCborValue(*ms) : QCborValue();
    }
    static std::optional<MirtFileRef> readUploaded(const QJsonValue& json);
    static QCborValue writeUploaded(const std::optional<MirtFileRef>& file) {
        return file ? QCborValue(file->toJson()) : QCborValue();
    }
    static auto mirtRecord() {
        using F = ChatLocalAttachment;
        return mirt::record(u"ChatLocalAttachment", mirt::required(u"path", &F::path),
                            mirt::required(u"name", &F::name), mirt::required(u"mime", &F::mime),
                            mirt::required(u"size", &F::size),
                            mirt::field(u"durationMs", &F::durationMs).writeWith(&writeDuration),
                            mirt::field(u"uploaded", &F::uploaded)
                                .readWith(&readUploaded)
                                .writeWith(&writeUploaded));
    }
    static ChatLocalAttachment fromJson(const QJsonValue& json) {
        return mirtReadRecord<ChatLocalAttachment>(json);
    }
    QCborMap toJson() const { return mirtWriteRecord(*this); }
    QString toString() const { return mirtPrintRecord(*this); }
};

struct ChatMessage {
    MirtMessageView message{};  // an outbox message has an empty id and its client message id set
    ChatSendStatus status = ChatSendStatus::sent;
    std::optional<QString> error{};  // why it failed, as the user is shown it
    QList<ChatLocalAttachment> attachments{};  // empty for server messages
    bool maybeDelivered = false;  // the post may have arrived although no answer came

    // A message from the server: sent, no error, no attachments.
    static ChatMessage fromServer(MirtMessageView message) {
        return {std::move(message), ChatSendStatus::sent, std::nullopt, {}, false};
    }

    // The message id, or "local:" and the client message id while it has none.
    QString key() const;
    // An unsent text message whose meta holds a non-empty "emojis" list: its failure may come
    // from the inline emojis, and it may be retried as plain text.
    bool hasPendingInlineEmojis() const;

    // Attachments compare by path and upload only; names, types, sizes and durations do not count.
    bool operator==(const ChatMessage& other) const;
};

// Combines message, status, error and maybeDelivered (not the attachments).
size_t qHash(const ChatMessage& item, size_t seed = 0);
