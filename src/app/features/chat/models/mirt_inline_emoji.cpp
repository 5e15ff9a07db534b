/*
 * Reads, stores and checks the emoji that sit at placeholders inside a message's text. JSON text
 * is read twice, once by the parser and once by a byte scan that keeps each "start" as written,
 * and readEmojiList joins the two by counting the array's objects. A value that is already parsed
 * takes the same path without the scan. Lists bound for the server are checked against the text by
 * mirtInlineEmojiError, which stops at the first problem.
 */
#include "features/chat/models/mirt_inline_emoji.h"

#include "foundation/records/json_writer.h"
#include "foundation/text/text.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

bool mirtHasInlinePlaceholderAt(QStringView text, qint64 start) {
    // Comparing with the size less 4 avoids adding to start, which could overflow. A text of 6
    // units accepts starts 0 to 2; one shorter than 4 makes the bound negative, so no start
    // passes.
    if (start < 0 || start > text.size() - kMirtInlineEmojiLength) return false;
    return text.sliced(start, kMirtInlineEmojiLength) == kMirtInlineEmojiPlaceholder;
}

namespace {

// A whole number of 0 or more; a number with a fraction is refused. Qt's JSON reader keeps 2.0
// and 2 alike, so readers of JSON text also look at the raw token (rawStartTokens).
std::optional<qint64> readStart(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    // toInteger gives the fallback -1 for a number that is not whole, so 2.5 and real negatives
    // fail the same test below.
    const qint64 n = v.toInteger(-1);
    if (n < 0) return std::nullopt;
    return n;
}

// The raw "start" token of each entry of a JSON array text (empty for an entry without one),
// since a parsed number no longer tells 2.0 from 2.
QList<QByteArray> rawStartTokens(QByteArrayView json) {
    // Both callers parse the text first and scan only when that succeeded, so this tracks strings
    // and nesting without validating. For [{"start":2.0},{"id":"5"}] the result is "2.0" and an
    // empty token.
    QList<QByteArray> tokens;
    int depth = 0;
    qsizetype i = 0;
    const qsizetype n = json.size();
    const auto skipSpace = [&](qsizetype at) {
        while (at < n && (json[at] == ' ' || json[at] == '\t' || json[at] == '\n' || json[at] == '\r')) ++at;
        return at;
    };
    while (i < n) {
        const char c = json[i];
        if (c == '"') {
            const qsizetype begin = i + 1;
            qsizetype end = begin;
            while (end < n && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
            i = end + 1;
            // Depth 2 is inside an entry of the outer array, where its own keys stand. Strings
            // nested deeper are stepped over, so a "start" inside a member object is not taken for
            // the entry's.
            if (depth != 2) continue;
            const qsizetype colon = skipSpace(i);
            // A string with no colon after it is a value, so an entry holding "name":"start" does
            // not match.
            if (colon >= n || json[colon] != ':') continue;
            i = skipSpace(colon + 1);
            // The skip over a backslash pair can carry end past the last byte, hence the min. For
            // another key, i already stands at its value and the main loop goes on from there.
            if (json.sliced(begin, std::min(end, n) - begin) != "start") continue;
            qsizetype tokenEnd = i;
            while (tokenEnd < n && QByteArrayView("+-0123456789.eE").contains(json[tokenEnd])) ++tokenEnd;
            // A start that is not a number leaves an empty token here; readStart refuses that
            // entry later. A repeated key overwrites the earlier token.
            if (!tokens.isEmpty()) tokens.last() = json.sliced(i, tokenEnd - i).toByteArray();
            i = tokenEnd;
            continue;
        }
        if (c == '[' || c == '{') {
            ++depth;
            // One token per object, added when it opens even if it has no "start". This must match
            // the isObject test in readEmojiList, or the tokens would be paired with the wrong
            // entries.
            if (depth == 2 && c == '{') tokens.append(QByteArray());
        } else if (c == ']' || c == '}') {
            --depth;
        }
        ++i;
    }
    return tokens;
}

// An exponent counts as a fraction too, so 2e0 is refused like 2.0.
bool writtenWithFraction(const QByteArray& token) {
    return token.contains('.') || token.contains('e') || token.contains('E');
}

}  // namespace

namespace {

// The entries of an emoji list; with the raw "start" tokens of its JSON text when there is one,
// so that a start written as a fraction is refused.
template <class E, class ParseSticker>
QList<E> readEmojiList(const QJsonValue& json, const QList<QByteArray>* tokens, ParseSticker parseSticker) {
    QList<E> out;
    if (!json.isArray()) return out;
    const QJsonArray array = json.toArray();
    qsizetype objectIndex = 0;
    for (const auto& entry : array) {
        if (!entry.isObject()) continue;
        // The index advances for each object, including those dropped further down, and must do so
        // before any later continue. Past the end of the tokens, value() gives an empty token,
        // which passes.
        if (tokens && writtenWithFraction(tokens->value(objectIndex++))) continue;
        const auto start = readStart(entry.toObject().value(u"start"_s));
        if (!start) continue;
        auto sticker = parseSticker(entry);
        if (!sticker) continue;
        // Aggregate initialisation by position: E has to declare start first and sticker second,
        // as both records read here do.
        out.append(E{*start, *std::move(sticker)});
    }
    return out;
}

}  // namespace

QList<MirtInlineEmojiRef> MirtInlineEmojiRef::parseListJson(QByteArrayView json) {
    QJsonValue value;
    try {
        value = mirtParseJson(json.toByteArray(), u"MirtInlineEmojiRef"_s);
    } catch (const MirtJsonError&) {
        return {};
    }
    const QList<QByteArray> tokens = rawStartTokens(json);
    return readEmojiList<MirtInlineEmojiRef>(value, &tokens, &MirtStickerRef::tryParse);
}

// With no JSON text there are no raw tokens, so only readStart judges the start.
QList<MirtInlineEmojiRef> MirtInlineEmojiRef::parseList(const QJsonValue& json) {
    return readEmojiList<MirtInlineEmojiRef>(json, nullptr, &MirtStickerRef::tryParse);
}

QCborMap MirtInlineEmojiRef::toJson() const {
    QCborMap out = sticker.toJson();
    out.insert(u"start"_s, start);
    return out;
}

QString MirtInlineEmojiRef::toString() const {
    return u"MirtInlineEmojiRef("_s + QString::number(start) + u", "_s + sticker.id + u')';
}

QCborMap MirtInlineEmojiInput::toJson() const {
    QCborMap out;
    out.insert(u"start"_s, start);
    out.insert(u"stickerId"_s, stickerId);
    return out;
}

QString MirtInlineEmojiInput::toString() const {
    return u"MirtInlineEmojiInput("_s + QString::number(start) + u", "_s + stickerId + u')';
}

QCborMap MirtPendingInlineEmoji::toJson() const {
    QCborMap out = sticker.toJson();
    out.insert(u"start"_s, start);
    return out;
}

// decodeList reads this text back from the outbox row, so a key renamed here must be renamed on
// the reading side too, and rows already stored would still hold the old key.
QString MirtPendingInlineEmoji::encodeList(const QList<MirtPendingInlineEmoji>& emojis) {
    MirtJsonWriter w;
    w.beginArray();
    for (const auto& emoji : emojis) {
        w.beginObject();
        w.key(u"id");
        w.value(emoji.sticker.id);
        w.key(u"packId");
        w.value(emoji.sticker.packId);
        w.key(u"width");
        w.value(emoji.sticker.width);
        w.key(u"height");
        w.value(emoji.sticker.height);
        w.key(u"start");
        w.value(emoji.start);
        w.endObject();
    }
    w.endArray();
    return w.text();
}

QList<MirtPendingInlineEmoji> MirtPendingInlineEmoji::decodeList(const std::optional<QString>& text) {
    QList<MirtPendingInlineEmoji> out;
    if (!text || text->isEmpty()) return out;
    QJsonValue json;
    try {
        json = mirtParseJson(text->toUtf8(), u"MirtPendingInlineEmoji"_s);
    } catch (const MirtJsonError&) {
        return out;
    }
    const QList<QByteArray> tokens = rawStartTokens(text->toUtf8());
    return readEmojiList<MirtPendingInlineEmoji>(json, &tokens, &MirtPendingSticker::tryParse);
}

// ---- checking ----

namespace {

// The message for too many emoji spells out this number, so the two change together.
constexpr qsizetype kMaxInlineEmojis = 30;

// 1 to 19 ASCII digits, the first not "0".
bool isStickerId(QStringView id) {
    // Stricter than parseMirtId, which accepts leading zeros: "07" is a valid message id but not a
    // sticker id.
    if (id.isEmpty() || id.size() > 19 || id.front() == u'0') return false;
    return std::all_of(id.begin(), id.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

}  // namespace

std::optional<QString> mirtInlineEmojiError(QStringView text, const QList<MirtInlineEmojiInput>& emojis) {
    if (emojis.size() > kMaxInlineEmojis) return u"一則訊息最多 30 個表情貼"_s;
    for (const auto& emoji : emojis) {
        if (emoji.start < 0 || !isStickerId(emoji.stickerId)) return u"emojis 格式錯誤"_s;
        if (!mirtHasInlinePlaceholderAt(text, emoji.start)) return u"表情貼位置與文字不符"_s;
    }
    // Sorting a copy lets the caller list emoji in any order and makes comparing neighbours
    // enough. The placeholder cannot begin inside another one, so after the loop above only equal
    // starts, with a difference of 0, can fail here.
    QList<qint64> starts;
    starts.reserve(emojis.size());
    for (const auto& emoji : emojis) starts.append(emoji.start);
    std::sort(starts.begin(), starts.end());
    for (qsizetype i = 1; i < starts.size(); ++i) {
        if (starts[i] - starts[i - 1] < kMirtInlineEmojiLength) return u"表情貼位置重疊"_s;
    }
    return std::nullopt;
}

bool mirtIsInlineEmojiGoneError(const std::optional<QString>& error) {
    if (!error) return false;
    // The error is recognised by phrases inside its text, so these must stay in step with the
    // server's wording.
    return error->contains(u"表情貼已被刪除"_s) || error->contains(u"找不到表情貼"_s) ||
           error->contains(u"只能使用表情貼"_s);
}

bool mirtIsJsWhitespace(char16_t unit) { return mirtIsSpace(unit); }

QString MirtInlineTextSegment::toString() const {
    return u"text("_s + QString::number(start) + u", \""_s + text + u"\")"_s;
}
