#pragma once

#include "features/chat/models/mirt_sticker.h"

#include <QtCore/QCborMap>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <algorithm>
#include <concepts>
#include <numeric>
#include <optional>
#include <variant>

// Inline emoji: small sticker images inside a text message's text. The text holds the placeholder
// "[表情]" (4 UTF-16 code units) at each emoji's start; positions are UTF-16 offsets.

inline constexpr QStringView kMirtInlineEmojiPlaceholder = u"[表情]";
inline constexpr qsizetype kMirtInlineEmojiLength = 4;

// Anything with a start position: the three inline-emoji records below.
template <class E>
concept MirtInlineEmojiPositioned = requires(const E& e) {
    { e.start } -> std::convertible_to<qint64>;
};

// Whether the placeholder begins at the position (false outside the text).
bool mirtHasInlinePlaceholderAt(QStringView text, qint64 start);

// An emoji of a stored message; read from the message's meta "emojis".
struct MirtInlineEmojiRef {
    qint64 start = 0;
    MirtStickerRef sticker;

    // Entries that are no object, whose "start" is no whole number of 0 or more, or whose members
    // do not read as a sticker are dropped; anything but an array reads empty.
    // A parsed value no longer tells 2.0 from 2, so a start written as 2.0 passes here; readers
    // that have the JSON text use parseListJson, which refuses it.
    static QList<MirtInlineEmojiRef> parseList(const QJsonValue& json);
    static QList<MirtInlineEmojiRef> parseListJson(QByteArrayView json);
    // The sticker's members followed by "start".
    QCborMap toJson() const;
    QString toString() const;
    bool operator==(const MirtInlineEmojiRef&) const = default;
};

// An emoji as sent with a message or an edit.
struct MirtInlineEmojiInput {
    qint64 start = 0;
    QString stickerId;

    QCborMap toJson() const;
    QString toString() const;
    bool operator==(const MirtInlineEmojiInput&) const = default;
};

// An emoji of a message waiting in the outbox; stored as JSON text in the outbox row.
struct MirtPendingInlineEmoji {
    qint64 start = 0;
    MirtPendingSticker sticker;

    // The pending sticker's members followed by "start".
    QCborMap toJson() const;
    MirtInlineEmojiInput toInput() const { return {start, sticker.id}; }

    static QString encodeList(const QList<MirtPendingInlineEmoji>& emojis);
    // None, empty or undecodable text, or a value that is no array, reads empty; bad entries are
    // dropped.
    static QList<MirtPendingInlineEmoji> decodeList(const std::optional<QString>& text);
};

// ---- checking and splitting ----

// The first problem of the emoji list against the text, as the text shown to the user; none when
// the list is valid.
std::optional<QString> mirtInlineEmojiError(QStringView text, const QList<MirtInlineEmojiInput>& emojis);

// Whether the server's error says that an emoji's sticker is gone.
bool mirtIsInlineEmojiGoneError(const std::optional<QString>& error);

// The white space of the text rules, for one UTF-16 code unit.
bool mirtIsJsWhitespace(char16_t unit);

struct MirtInlineTextSegment {
    QString text;
    qsizetype start = 0;

    QString toString() const;
    bool operator==(const MirtInlineTextSegment&) const = default;
};

template <class E>
struct MirtInlineEmojiSegment {
    E emoji;

    QString toString() const { return QStringLiteral("emoji(") + emoji.toString() + u')'; }
    bool operator==(const MirtInlineEmojiSegment&) const = default;
};

template <class E>
using MirtInlineSegment = std::variant<MirtInlineTextSegment, MirtInlineEmojiSegment<E>>;

// The text cut into text runs and emoji at the emojis' starts. Emojis are taken by start (ties in
// list order); one that overlaps an earlier one, lies outside the text or has no placeholder at its
// start is not shown, and a placeholder without an emoji stays text.
template <MirtInlineEmojiPositioned E>
QList<MirtInlineSegment<E>> mirtSplitInlineEmojis(QStringView text, const QList<E>& emojis) {
    QList<qsizetype> order(emojis.size());
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return emojis[a].start < emojis[b].start; });
    QList<MirtInlineSegment<E>> out;
    qsizetype cursor = 0;
    for (const qsizetype index : order) {
        const E& emoji = emojis[index];
        const qint64 start = emoji.start;
        if (start < cursor || !mirtHasInlinePlaceholderAt(text, start)) continue;
        if (cursor < start) {
            out.append(MirtInlineTextSegment{text.sliced(cursor, start - cursor).toString(), cursor});
        }
        out.append(MirtInlineEmojiSegment<E>{emoji});
        cursor = start + kMirtInlineEmojiLength;
    }
    if (cursor < text.size()) out.append(MirtInlineTextSegment{text.sliced(cursor).toString(), cursor});
    return out;
}

// One to three emoji and nothing but white space: drawn large.
template <MirtInlineEmojiPositioned E>
bool mirtIsBigEmojiOnly(QStringView text, const QList<E>& emojis) {
    int count = 0;
    for (const auto& segment : mirtSplitInlineEmojis(text, emojis)) {
        if (const auto* run = std::get_if<MirtInlineTextSegment>(&segment)) {
            for (const QChar unit : run->text) {
                if (!mirtIsJsWhitespace(unit.unicode())) return false;
            }
        } else {
            ++count;
        }
    }
    return count >= 1 && count <= 3;
}
