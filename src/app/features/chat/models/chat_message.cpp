/*
 * Tells conversation items apart, compares and hashes them, and reads back the stored status and
 * upload of outbox entries. Equality tests the local send state first and compares the whole
 * server message last.
 */
#include "features/chat/models/chat_message.h"

#include <QtCore/QJsonArray>

using namespace Qt::StringLiterals;

ChatSendStatus parseChatSendStatus(QStringView text) {
    return mirtEnumFromWire<ChatSendStatus>(text).value_or(ChatSendStatus::queued);
}

std::optional<MirtFileRef> ChatLocalAttachment::readUploaded(const QJsonValue& json) {
    // Anything but an object (null included) is no upload; a broken object fails the read.
    if (!json.isObject()) return std::nullopt;
    return MirtFileRef::fromJson(json);
}

QString ChatMessage::key() const {
    if (!message.id.isEmpty()) return message.id;
    return u"local:"_s + message.clientMsgId.value_or(QString());
}

bool ChatMessage::hasPendingInlineEmojis() const {
    if (!message.id.isEmpty() || message.kind != MirtMessageKind::text || !message.meta) return false;
    // A missing "emojis" key reads as undefined, which is no array, so it needs no test of its
    // own.
    const QJsonValue emojis = message.meta->value(u"emojis"_s);
    return emojis.isArray() && !emojis.toArray().isEmpty();
}

bool ChatMessage::operator==(const ChatMessage& other) const {
    if (status != other.status || maybeDelivered != other.maybeDelivered || error != other.error ||
        attachments.size() != other.attachments.size()) {
        return false;
    }
    // The sizes are equal by now, so one index serves both lists. Order counts: the same files in
    // another order are unequal.
    for (qsizetype i = 0; i < attachments.size(); ++i) {
        if (attachments[i].path != other.attachments[i].path ||
            attachments[i].uploaded != other.attachments[i].uploaded) {
            return false;
        }
    }
    return message == other.message;
}

size_t qHash(const ChatMessage& item, size_t seed) {
    // Items that differ only in their attachments share a hash, which is allowed because
    // operator== still separates them.
    size_t h = mirtHashRecord(item.message, seed);
    h = qHashMulti(h, static_cast<int>(item.status), item.maybeDelivered);
    return item.error ? qHash(*item.error, h) : qHash(-1, h);
}
