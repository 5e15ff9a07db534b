/*
 * Decides how chat messages are typed, merged, marked as read and changed. Attachment rules all
 * start from mirtFileKindOfMime, which the size limit message and the message kind build on.
 * mergeChatMessages joins stored messages with outbox rows into one list, in which
 * mirtFirstUnreadId expects to find the earliest unread message first. Its result can feed
 * mirtUnreadEntryStep, which picks one step at a time towards that message. An empty message id
 * stands for a message not yet sent, and the read, edit and recall rules all turn it away.
 */
#include "features/chat/logic/chat_model_utils.h"

#include "features/chat/models/mirt_id.h"
#include "foundation/records/wire_values.h"
#include "foundation/text/text.h"

#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <algorithm>

#include <array>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kMiB = 1048576;
constexpr qint64 kEditWindowMs = 24LL * 60 * 60 * 1000;

struct MimeEntry {
    std::u16string_view ext;
    std::u16string_view mime;
};

// Extensions are listed in lower case and without the dot, because guessMimeFromName lowers the
// name's extension before comparing; an upper-case entry would never match.
constexpr MimeEntry kMimeByExtension[] = {
    {u"jpg", u"image/jpeg"},
    {u"jpeg", u"image/jpeg"},
    {u"png", u"image/png"},
    {u"gif", u"image/gif"},
    {u"webp", u"image/webp"},
    {u"heic", u"image/heic"},
    {u"heif", u"image/heif"},
    {u"bmp", u"image/bmp"},
    {u"svg", u"image/svg+xml"},
    {u"tif", u"image/tiff"},
    {u"tiff", u"image/tiff"},
    {u"mp4", u"video/mp4"},
    {u"m4v", u"video/mp4"},
    {u"mov", u"video/quicktime"},
    {u"qt", u"video/quicktime"},
    {u"webm", u"video/webm"},
    {u"m4a", u"audio/mp4"},
    {u"aac", u"audio/aac"},
    {u"mp3", u"audio/mpeg"},
    {u"wav", u"audio/wav"},
    {u"ogg", u"audio/ogg"},
    {u"oga", u"audio/ogg"},
    {u"opus", u"audio/opus"},
    {u"pdf", u"application/pdf"},
    {u"txt", u"text/plain"},
    {u"csv", u"text/csv"},
    {u"zip", u"application/zip"},
    {u"doc", u"application/msword"},
    {u"docx", u"application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {u"xls", u"application/vnd.ms-excel"},
    {u"xlsx", u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {u"ppt", u"application/vnd.ms-powerpoint"},
    {u"pptx", u"application/vnd.openxmlformats-officedocument.presentationml.presentation"},
};

QString fromView(std::u16string_view text) {
    // QChar and char16_t have the same size, which makes the cast workable. QString copies the
    // characters, so the result does not depend on the table.
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

QString kindLabel(MirtFileKind kind) {
    switch (kind) {
        case MirtFileKind::image:
            return u"圖片"_s;
        case MirtFileKind::video:
            return u"影片"_s;
        case MirtFileKind::audio:
            return u"語音"_s;
        case MirtFileKind::file:
            // Leaving the switch makes the plain file label the fallback for a value outside the
            // enumerators too.
            break;
    }
    return u"檔案"_s;
}

bool sentBy(const MirtMessageView& message, qint64 userId) {
    return message.senderId && *message.senderId == userId;
}

// createdAt lies less than 24 hours before now (a time after now counts as within).
bool withinDay(const MirtMessageView& message, const QDateTime& now) {
    const auto created = mirtParseTime(message.createdAt);
    // A time that cannot be parsed counts as outside the window, so it gives no right to edit or
    // recall.
    if (!created) return false;
    // The comparison is strict: at exactly 24 hours the window is closed.
    return created->msecsTo(now) < kEditWindowMs;
}

}  // namespace

MirtFileKind mirtFileKindOfMime(QStringView mime) {
    const QString lower = mime.toString().toLower();
    const qsizetype semicolon = lower.indexOf(u';');
    // Parameters after ";" are cut off, so "image/png; x=1" is judged as "image/png". base points
    // into lower, which must stay alive for the checks below.
    const QStringView base =
        mirtTrimmed(semicolon < 0 ? QStringView(lower) : QStringView(lower).first(semicolon));
    static const QRegularExpression sentAsFile(
        u"^image/(svg\\+xml|(x-)?(ms-|windows-)?bmp|(x-)?tiff?)$"_s,
        QRegularExpression::CaseInsensitiveOption);
    // This must run before the "image/" prefix test, which would otherwise claim these types.
    // "image/x-ms-bmp" and "image/tif" match here and become plain files.
    if (sentAsFile.match(base.toString()).hasMatch()) return MirtFileKind::file;
    if (base.startsWith(u"image/")) return MirtFileKind::image;
    if (base.startsWith(u"video/")) return MirtFileKind::video;
    if (base.startsWith(u"audio/")) return MirtFileKind::audio;
    return MirtFileKind::file;
}

bool mirtIsImageMime(QStringView mime) { return mirtFileKindOfMime(mime) == MirtFileKind::image; }

qint64 mirtFileSizeLimit(MirtFileKind kind) {
    switch (kind) {
        case MirtFileKind::image:
            return 10 * kMiB;
        case MirtFileKind::video:
            return 200 * kMiB;
        case MirtFileKind::audio:
            return 5 * kMiB;
        case MirtFileKind::file:
            break;
    }
    return 100 * kMiB;
}

std::optional<QString> mirtFileTooLargeMessage(QStringView mime, qint64 size) {
    const MirtFileKind kind = mirtFileKindOfMime(mime);
    const qint64 limit = mirtFileSizeLimit(kind);
    // The limit itself is allowed. An image of 10485760 bytes passes, one byte more gives the
    // message with 10485760 / 1048576 = 10.
    if (size <= limit) return std::nullopt;
    return kindLabel(kind) + u"不可超過 "_s + QString::number(limit / kMiB) + u"MB"_s;
}

QString guessMimeFromName(QStringView name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    // Only the part after the last dot counts: "a.b.JPG" gives "jpg". A name without a dot, or
    // ending in one, leaves this empty and gets the general type.
    const QString ext = dot < 0 ? QString() : name.sliced(dot + 1).toString().toLower();
    if (!ext.isEmpty()) {
        for (const auto& entry : kMimeByExtension) {
            if (QStringView(entry.ext.data(), qsizetype(entry.ext.size())) == ext) {
                return fromView(entry.mime);
            }
        }
    }
    return u"application/octet-stream"_s;
}

MirtMessageKind mirtKindForAttachments(const QList<QString>& mimes) {
    if (mimes.isEmpty()) return MirtMessageKind::text;
    // A single attachment keeps its own kind. Several make an image message only if all are
    // images, so two videos go as a file message.
    if (mimes.size() == 1) {
        switch (mirtFileKindOfMime(mimes.front())) {
            case MirtFileKind::video:
                return MirtMessageKind::video;
            case MirtFileKind::audio:
                return MirtMessageKind::audio;
            case MirtFileKind::image:
                return MirtMessageKind::image;
            case MirtFileKind::file:
                return MirtMessageKind::file;
        }
    }
    for (const auto& mime : mimes) {
        if (!mirtIsImageMime(mime)) return MirtMessageKind::file;
    }
    return MirtMessageKind::image;
}

MirtReplyRef mirtReplyRefOf(const MirtMessageView& message) {
    QString snippet;
    // Recall is checked first, so a recalled message is quoted by the fixed notice even if its
    // text is still held.
    if (message.isRecalled()) {
        snippet = u"此訊息已收回"_s;
    } else if (mirtCodePointCount(message.text) <= 80) {
        snippet = message.text;
    } else {
        // A text of 80 code points is quoted whole above, while one of 81 is cut to its first 40
        // here.
        snippet = mirtTakeCodePoints(message.text, 40);
    }
    return MirtReplyRef{message.id, message.senderId, message.senderName, message.kind, snippet};
}

QString newClientMsgId() {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QByteArray bytes(16, Qt::Uninitialized);
    // Four 32-bit words fill the 16 bytes completely, which is why the array may start
    // uninitialized. Hexadecimal output doubles them to 32 digits.
    std::memcpy(bytes.data(), words.data(), 16);
    return QString::fromLatin1(bytes.toHex());
}

std::optional<QString> latestMirtId(const QList<MirtMessageView>& messages) {
    const MirtMessageView* best = nullptr;
    for (const auto& message : messages) {
        // Invalid ids are passed over before comparing, so they can neither win nor serve as the
        // value to beat.
        if (!isMirtMessageId(message.id)) continue;
        if (!best || compareMirtId(message.id, best->id) > 0) best = &message;
    }
    if (!best) return std::nullopt;
    return best->id;
}

MirtReadMarks mergeMirtReads(const MirtReadMarks& base, const MirtReadMarks& incoming) {
    MirtReadMarks out = base;
    for (auto it = incoming.cbegin(); it != incoming.cend(); ++it) {
        const auto existing = out.constFind(it.key());
        // The held mark is copied out of the map before the insert below, which may invalidate the
        // iterator.
        const std::optional<QString> held =
            existing == out.cend() ? std::nullopt : std::optional<QString>(existing.value());
        // A user without a mark in base starts from none, and the fallback then keeps the incoming
        // mark if no maximum comes back.
        out.insert(it.key(), maxMirtId(held, it.value()).value_or(it.value()));
    }
    return out;
}

namespace {

// The client message id of an item; an empty one counts as none.
std::optional<QStringView> clientIdOf(const ChatMessage& item) {
    const auto& id = item.message.clientMsgId;
    // Treating an empty id like a missing one keeps unrelated rows with empty ids from being
    // folded into one message. The view returned points into the item, which must outlive it.
    if (!id || id->isEmpty()) return std::nullopt;
    return QStringView(*id);
}

}  // namespace

namespace {

// Ids present and strictly ascending: the list is already what the slot map and sort would give.
bool ascendingDistinct(const QList<ChatMessage>& list) {
    std::optional<MirtIdValue> previous;
    for (const auto& item : list) {
        const auto value = parseMirtId(item.message.id);
        // An unreadable id, a repeated id or a step backwards all fail the test and send the merge
        // down its general path.
        if (!value || (previous && *value <= *previous)) return false;
        previous = value;
    }
    return true;
}

// The outbox rows folded by client message id: a later row replaces an earlier one at the end.
void foldLocal(QList<ChatMessage>& local, const ChatMessage& item) {
    if (const auto cid = clientIdOf(item)) {
        // The earlier row is removed and the new one appended, so rows A, B, A leave B followed by
        // the later A.
        local.removeIf([&](const ChatMessage& l) { return clientIdOf(l) == cid; });
    }
    local.append(item);
}

}  // namespace

// Both paths apply the same rules: one message per id, outbox rows folded by client message id,
// then dropped if a stored message carries the same client id. A change to one path must be made
// in the other as well.
QList<ChatMessage> mergeChatMessages(const QList<ChatMessage>& server,
                                     const QList<ChatMessage>& outbox) {
    // The usual shape (stored messages in order, outbox rows without ids) keeps the server list
    // shared instead of copying every message through the slot map and the sort: a watched
    // conversation is rebuilt on every outbox change.
    if (std::all_of(outbox.cbegin(), outbox.cend(),
                    [](const ChatMessage& item) { return item.message.id.isEmpty(); }) &&
        ascendingDistinct(server)) {
        QList<ChatMessage> local;
        for (const auto& item : outbox) foldLocal(local, item);
        // With no outbox rows the server list is returned as it is, sharing its data.
        if (local.isEmpty()) return server;
        // The views point into the messages of server, which is not modified here and outlives the
        // set.
        QSet<QStringView> delivered;
        for (const auto& item : server) {
            if (const auto cid = clientIdOf(item)) delivered.insert(*cid);
        }
        QList<ChatMessage> out = server;
        for (const auto& item : local) {
            const auto cid = clientIdOf(item);
            if (!cid || !delivered.contains(*cid)) out.append(item);
        }
        return out;
    }

    QList<ChatMessage> mapped;
    QHash<QString, qsizetype> slotOfId;
    QList<ChatMessage> local;
    const auto take = [&](const ChatMessage& item) {
        const QString& id = item.message.id;
        if (!id.isEmpty()) {
            const auto slot = slotOfId.constFind(id);
            if (slot != slotOfId.cend()) {
                // A later copy takes over the slot of the earlier one. Server items are taken
                // before outbox items, so an outbox row that already has an id replaces the stored
                // copy.
                mapped[*slot] = item;
            } else {
                slotOfId.insert(id, mapped.size());
                mapped.append(item);
            }
            return;
        }
        // Rows without a client message id are distinct messages: fold only matching ids.
        foldLocal(local, item);
    };
    for (const auto& item : server) take(item);
    for (const auto& item : outbox) take(item);

    std::stable_sort(mapped.begin(), mapped.end(), [](const ChatMessage& a, const ChatMessage& b) {
        return compareMirtId(a.message.id, b.message.id) < 0;
    });
    // Here the set owns its strings, so it does not depend on mapped, which is moved away right
    // after.
    QSet<QString> delivered;
    for (const auto& item : mapped) {
        if (const auto cid = clientIdOf(item)) delivered.insert(cid->toString());
    }
    QList<ChatMessage> out = std::move(mapped);
    out.reserve(out.size() + local.size());
    for (const auto& item : local) {
        const auto cid = clientIdOf(item);
        if (!cid || !delivered.contains(cid->toString())) out.append(item);
    }
    return out;
}

std::optional<QString> mirtFirstUnreadId(const QList<ChatMessage>& messages, QStringView readId,
                                         std::optional<qint64> myId) {
    for (const auto& item : messages) {
        const MirtMessageView& m = item.message;
        if (m.id.isEmpty() || m.kind == MirtMessageKind::system || m.isRecalled()) continue;
        // A message without a sender counts as someone else's. Without myId the user's own
        // messages are not skipped.
        if (myId && m.senderId == myId) continue;
        if (compareMirtId(m.id, readId) > 0) return m.id;
    }
    return std::nullopt;
}

int mirtReadCount(const MirtMessageView& message, const MirtReadMarks& reads) {
    if (message.id.isEmpty()) return 0;
    int count = 0;
    for (auto it = reads.cbegin(); it != reads.cend(); ++it) {
        if (message.senderId && it.key() == *message.senderId) continue;
        // A mark names the last message read, so a mark equal to this id counts. Marks just
        // before, at and just after the message give a count of two.
        if (compareMirtId(it.value(), message.id) >= 0) ++count;
    }
    return count;
}

MirtUnreadEntryStep mirtUnreadEntryStep(const MirtUnreadEntryState& s) {
    if (s.pending) return MirtUnreadEntryStep::wait;
    if (!s.oldestId || !s.newestId) return MirtUnreadEntryStep::stay;
    // Something new must lie beyond the read mark and also beyond what was loaded at entry, so
    // messages already there when the entry began do not count as new arrivals.
    const bool newerThanRead =
        compareMirtId(*s.newestId, s.readId) > 0 &&
        (!s.entryNewestId || compareMirtId(*s.newestId, *s.entryNewestId) > 0);
    if (!s.hadUnread && !newerThanRead) return MirtUnreadEntryStep::stay;
    const auto revealOr = [&](MirtUnreadEntryStep otherwise) {
        return s.firstUnreadId ? MirtUnreadEntryStep::reveal : otherwise;
    };
    // Once the loaded range reaches back to the read mark, or nothing older exists, the first
    // unread message found is the true first one and can be shown.
    if (compareMirtId(*s.oldestId, s.readId) <= 0 || !s.hasOlder) {
        return revealOr(MirtUnreadEntryStep::stay);
    }
    // This comes before any reveal: while older messages can still be fetched, firstUnreadId may
    // be only the first unread among those loaded.
    if (s.canLoadOlder) return MirtUnreadEntryStep::loadOlder;
    return revealOr(MirtUnreadEntryStep::abandon);
}

bool mirtCanEdit(const MirtMessageView& message, qint64 myId, const QDateTime& now) {
    if (message.id.isEmpty() || message.isRecalled()) return false;
    // Only the text kind can be edited, so captions of image or file messages are refused whatever
    // their age.
    if (message.kind != MirtMessageKind::text || !sentBy(message, myId)) return false;
    return withinDay(message, now);
}

bool mirtCanRecall(const MirtMessageView& message, qint64 myId, MirtMemberRole myRole,
                   const QDateTime& now, MirtRoomType roomType) {
    if (message.id.isEmpty() || message.isRecalled()) return false;
    if (message.kind == MirtMessageKind::system || !sentBy(message, myId)) return false;
    // The sender check above has already passed, so the role only lifts the time limit for one's
    // own messages in a group. In other room types an owner or admin is bound by the 24 hours too.
    if (roomType == MirtRoomType::group &&
        (myRole == MirtMemberRole::owner || myRole == MirtMemberRole::admin)) {
        return true;
    }
    return withinDay(message, now);
}
