/*
 * Interprets the looser parts of a chat message: its reactions, the kind-specific contents of
 * meta, and what a task board may take from it. The meta accessors check the kind before reading
 * and parse again on each call, so nothing is cached. Data that does not fit is skipped or becomes
 * none or unknown.
 */
#include "features/chat/models/mirt_message.h"

#include "foundation/records/wire_values.h"
#include "foundation/text/text.h"

#include <QtCore/QJsonArray>

#include <cmath>

using namespace Qt::StringLiterals;

MirtSystemEvent mirtParseSystemEvent(const QJsonValue& value) {
    if (!value.isString()) return MirtSystemEvent::unknown;
    return mirtEnumFromWire<MirtSystemEvent>(value.toString()).value_or(MirtSystemEvent::unknown);
}

QList<MirtReactionView> mirtReactionsFromJson(const QJsonValue& json) {
    QList<MirtReactionView> out;
    if (!json.isArray()) return out;
    const QJsonArray array = json.toArray();
    for (const auto& entry : array) {
        if (!entry.isObject()) continue;
        const QJsonObject o = entry.toObject();
        const QJsonValue emoji = o.value(u"emoji"_s);
        const QJsonValue ids = o.value(u"userIds"_s);
        if (!emoji.isString() || !ids.isArray()) continue;
        MirtReactionView reaction{emoji.toString(), {}};
        const QJsonArray idArray = ids.toArray();
        for (const auto& id : idArray) {
            if (!id.isDouble()) continue;
            const qint64 exact = id.toInteger(0);
            // toInteger returns its argument when the number is not a whole 64-bit one, so two
            // different fallbacks agree only on a real value. An id of 0 gives 0 twice and is
            // kept; 2.5 gives 0 and 1 and is cut to 2 below.
            if (exact == id.toInteger(1)) {
                reaction.userIds.append(exact);
                continue;
            }
            // Cut toward zero; a number beyond 64 bits names no user.
            const double d = std::trunc(id.toDouble());
            // The upper bound is exclusive because 2^63 itself is one past the largest qint64, and
            // casting it would be undefined; -2^63 still fits.
            if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
                reaction.userIds.append(static_cast<qint64>(d));
            }
        }
        if (!reaction.userIds.isEmpty()) out.append(std::move(reaction));
    }
    return out;
}

std::optional<MirtSystemEvent> MirtMessageView::systemEvent() const {
    if (kind != MirtMessageKind::system) return std::nullopt;
    // A system message without meta still reports an event, so none means only that the kind is
    // different.
    if (!meta) return MirtSystemEvent::unknown;
    return mirtParseSystemEvent(meta->value(u"event"_s));
}

std::optional<QDateTime> MirtMessageView::createdAtTime() const { return mirtParseTime(createdAt); }

std::optional<MirtStickerRef> MirtMessageView::sticker() const {
    if (kind != MirtMessageKind::sticker || !meta) return std::nullopt;
    return MirtStickerRef::tryParse(meta->value(u"sticker"_s));
}

QList<MirtInlineEmojiRef> MirtMessageView::inlineEmojis() const {
    if (kind != MirtMessageKind::text || isRecalled() || !meta) return {};
    // meta is already parsed, so the reader without raw tokens is used and a start sent as 2.0 is
    // accepted.
    return MirtInlineEmojiRef::parseList(meta->value(u"emojis"_s));
}

namespace {

QString kindLabel(MirtMessageKind kind) {
    switch (kind) {
        case MirtMessageKind::image:
            return u"圖片"_s;
        case MirtMessageKind::video:
            return u"影片"_s;
        case MirtMessageKind::audio:
            return u"語音"_s;
        case MirtMessageKind::file:
            return u"檔案"_s;
        // Text, sticker, system, task card, poll and unknown kinds share the general word for a
        // message.
        default:
            return u"訊息"_s;
    }
}

}  // namespace

QString mirtMessageTaskName(const MirtMessageView& message) {
    const QStringView text = message.text;
    qsizetype start = 0;
    // The bound includes size() so that an empty text or one ending in a newline gets a last,
    // empty line. When no newline is left, start becomes size() + 1 and the loop ends. For " \nHi"
    // the first line is blank, start moves to 2 and "Hi" is returned.
    while (start <= text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) end = text.size();
        const QStringView line = mirtTrimmed(text.sliced(start, end - start));
        if (!line.isEmpty()) return mirtTakeCodePoints(line, 100);
        start = end + 1;
    }
    // Reached when every line is blank, as for a file sent without text.
    const QString sender = message.senderName.isEmpty() ? u"未知使用者"_s : message.senderName;
    return sender + u"傳送的"_s + kindLabel(message.kind);
}

bool mirtCanSendToTask(const MirtMessageView& message) {
    if (message.isRecalled()) return false;
    switch (message.kind) {
        case MirtMessageKind::system:
        case MirtMessageKind::taskCard:
        case MirtMessageKind::poll:
        case MirtMessageKind::sticker:
            return false;
        // Kinds not listed above may be sent, unknown included, so a new kind that must stay off
        // task boards has to be added to the list.
        default:
            return true;
    }
}
