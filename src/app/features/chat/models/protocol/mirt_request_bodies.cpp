/*
 * Builds the JSON bodies of REST requests as QCborMap objects. Some members are written
 * unconditionally; for the others a helper or a guard decides whether the key appears at all.
 * putOmittable tells omitted, cleared and set apart, putIfSet knows only set and unset, and lists
 * become arrays through small helpers. A missing key and an explicit null or [] are different
 * messages to the server, so changing a guard changes what a request says, not just its size.
 */
#include "features/chat/models/protocol/mirt_request_bodies.h"

#include "foundation/text/text.h"

#include <QtCore/QCborArray>

using namespace Qt::StringLiterals;

QString mirtTakeRunes(QStringView text, qsizetype n) { return mirtTakeGraphemes(text, n); }

namespace {

QCborValue toCbor(const QString& v) { return v; }
QCborValue toCbor(qint64 v) { return v; }
// Lets putOmittable take enum fields, so state and notifyMode go out as their wire text.
template <MirtEnum E>
QCborValue toCbor(E v) {
    return mirtWireText(v);
}

// Left out while omitted; null or the value otherwise.
template <class T>
void putOmittable(QCborMap& out, const QString& key, const MirtOmittable<T>& field) {
    // Without this return an untouched field would still get a key. For boardId: omitted writes
    // nothing, cleared writes null, and 7 writes 7.
    if (field.isOmitted()) return;
    out.insert(key, field.hasValue() ? toCbor(field.value()) : QCborValue(nullptr));
}

template <class T>
void putIfSet(QCborMap& out, const QString& key, const std::optional<T>& field) {
    if (field) out.insert(key, QCborValue(*field));
}

QCborArray idArray(const QList<qint64>& ids) {
    QCborArray out;
    for (const qint64 id : ids) out.append(id);
    return out;
}

QCborArray emojiArray(const QList<MirtInlineEmojiInput>& emojis) {
    QCborArray out;
    for (const auto& emoji : emojis) out.append(emoji.toJson());
    return out;
}

}  // namespace

QCborMap MirtSendBody::toJson() const {
    QCborMap out;
    out.insert(u"clientMsgId"_s, clientMsgId);
    out.insert(u"kind"_s, mirtWireText(kind));
    // Text that is set but empty is left out like unset text, whereas stickerId and replyToId go
    // out whenever they are set, even if empty.
    if (text && !text->isEmpty()) out.insert(u"text"_s, *text);
    if (!fileIds.isEmpty()) out.insert(u"fileIds"_s, QCborArray::fromStringList(fileIds));
    putIfSet(out, u"stickerId"_s, stickerId);
    if (!emojis.isEmpty()) out.insert(u"emojis"_s, emojiArray(emojis));
    putIfSet(out, u"replyToId"_s, replyToId);
    if (!mentions.isEmpty()) out.insert(u"mentions"_s, mirtMentionsToJson(mentions));
    if (!zavoRefs.isEmpty()) out.insert(u"zavoRefs"_s, mirtZavoRefsToJson(zavoRefs));
    if (poll) out.insert(u"poll"_s, poll->toJson());
    return out;
}

QCborMap MirtCreateRoomBody::toJson() const {
    QCborMap out;
    if (const auto* direct = std::get_if<MirtCreateDirectRoom>(&_value)) {
        out.insert(u"type"_s, u"direct"_s);
        out.insert(u"userId"_s, direct->userId);
        return out;
    }
    // The direct case has already returned, so the variant holds a group here and std::get finds
    // it.
    const auto& group = std::get<MirtCreateGroupRoom>(_value);
    out.insert(u"type"_s, u"group"_s);
    out.insert(u"name"_s, group.name);
    out.insert(u"memberIds"_s, idArray(group.memberIds));
    putIfSet(out, u"temporary"_s, group.temporary);
    putOmittable(out, u"archiveAt"_s, group.archiveAt);
    return out;
}

QCborMap MirtUpdateRoomBody::toJson() const {
    QCborMap out;
    putIfSet(out, u"name"_s, name);
    putOmittable(out, u"avatar"_s, avatar);
    putOmittable(out, u"boardId"_s, boardId);
    putIfSet(out, u"temporary"_s, temporary);
    putOmittable(out, u"archiveAt"_s, archiveAt);
    return out;
}

QCborMap MirtUpdateMyRoomBody::toJson() const {
    QCborMap out;
    putOmittable(out, u"mutedUntil"_s, mutedUntil);
    putIfSet(out, u"pinned"_s, pinned);
    putIfSet(out, u"hidden"_s, hidden);
    putOmittable(out, u"nickname"_s, nickname);
    putOmittable(out, u"categoryId"_s, categoryId);
    putOmittable(out, u"notifyMode"_s, notifyMode);
    return out;
}

QCborMap MirtSetTodoBody::toJson() const {
    QCborMap out;
    putOmittable(out, u"state"_s, state);
    // The test is on the optional, not on the list's length: unset writes no key, while a set but
    // empty list writes [].
    if (assignees) out.insert(u"assignees"_s, idArray(*assignees));
    // putIfSet does not go through toCbor, so the enum's wire text is taken by hand.
    if (doneMode) out.insert(u"doneMode"_s, mirtWireText(*doneMode));
    putIfSet(out, u"ver"_s, ver);
    return out;
}

QCborMap MirtEditBody::toJson() const {
    QCborMap out;
    out.insert(u"text"_s, text);
    if (!emojis.isEmpty()) out.insert(u"emojis"_s, emojiArray(emojis));
    if (!zavoRefs.isEmpty()) out.insert(u"zavoRefs"_s, mirtZavoRefsToJson(zavoRefs));
    // Has no emptiness guard, unlike the two lists above: an edit that drops the last mention must
    // still write [].
    out.insert(u"mentions"_s, mirtMentionsToJson(mentions));
    return out;
}

QCborMap MirtReactBody::toJson() const {
    QCborMap out;
    out.insert(u"emoji"_s, emoji);
    out.insert(u"on"_s, on);
    return out;
}

QCborMap MirtReportBody::toJson() const {
    QCborMap out;
    out.insert(u"reason"_s, mirtWireText(reason));
    // Trimmed before the cut, so outer blanks do not use up the limit: 10 spaces followed by 500
    // letters keep all 500 letters.
    const QStringView trimmed = mirtTrimmed(note);
    if (!trimmed.isEmpty()) out.insert(u"note"_s, mirtTakeRunes(trimmed, 500));
    return out;
}

QCborMap MirtSetStatusBody::toJson() const {
    QCborMap out;
    out.insert(u"state"_s, mirtWireText(state));
    putIfSet(out, u"text"_s, text);
    return out;
}

QCborMap MirtMessageToTaskBody::toJson() const {
    QCborMap out;
    // The ids are written unchecked, so one left at its default goes out as 0.
    out.insert(u"boardId"_s, boardId);
    out.insert(u"groupId"_s, groupId);
    out.insert(u"name"_s, name);
    if (!assigneeIds.isEmpty()) out.insert(u"assigneeIds"_s, idArray(assigneeIds));
    return out;
}
