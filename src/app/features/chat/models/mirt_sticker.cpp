/*
 * Reads stickers and packs from JSON, converts a sticker to and from its outbox form, and
 * recognises sticker-store links. A sticker going to the outbox loses its image addresses in
 * fromRef and gets them back from a loaded sticker in withUrls. Store text is first tried as a
 * bare id, then split into host and path, and the host, compared with the configured addresses,
 * decides which path pattern applies. Text that fits no form gives none rather than an error.
 */
#include "features/chat/models/mirt_sticker.h"

#include "features/chat/models/mirt_file_url.h"
#include "features/chat/models/mirt_service_config.h"
#include "foundation/text/text.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

using namespace Qt::StringLiterals;

std::optional<MirtStickerRef> MirtStickerRef::tryParse(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    // Only MirtJsonError is turned into none; other exceptions pass to the caller.
    try {
        auto sticker = fromJson(json);
        // The record read demands that both keys exist but accepts empty text, so emptiness is
        // checked here.
        if (sticker.id.isEmpty() || sticker.url.isEmpty()) return std::nullopt;
        return sticker;
    } catch (const MirtJsonError&) {
        return std::nullopt;
    }
}

QString MirtStickerRef::displayUrl() const { return mirtAbsoluteUrlOrEmpty(animUrl.value_or(url)); }

QString MirtStickerRef::staticUrl() const { return mirtAbsoluteUrlOrEmpty(url); }

MirtStickerPackView MirtStickerPackView::fromJson(const QJsonValue& json) {
    // This leaves stickerCount at 0 through ignoreCount; the code below sets the real value once
    // the stickers are known.
    auto pack = mirtReadRecord<MirtStickerPackView>(json);
    const QJsonValue count = json.toObject().value(u"stickerCount"_s);
    if (count.isDouble()) {
        const auto n = mirt::detail::readInteger(count, std::numeric_limits<qint64>::min(),
                                                 std::numeric_limits<qint64>::max());
        // A number that is not an integer in range fails the whole read, while a missing or
        // non-number count falls to the else branch. failRead must not return, since n is
        // dereferenced next.
        if (!n) mirt::detail::failRead(u"MirtStickerPackView", u"stickerCount", u"expected an integer in range"_s);
        pack.stickerCount = *n;
    } else {
        pack.stickerCount = pack.stickers.size();
    }
    return pack;
}

std::optional<QString> MirtStickerPackView::fullCoverUrl() const {
    // Non-empty cover text decides the result alone; the stickers are consulted only when it is
    // empty.
    if (!coverUrl.isEmpty()) return mirtAbsoluteUrl(coverUrl);
    if (stickers.isEmpty()) return std::nullopt;
    return stickers.first().staticUrl();
}

MirtPendingSticker MirtPendingSticker::fromRef(const MirtStickerRef& sticker) {
    return {sticker.id, sticker.packId, sticker.width, sticker.height};
}

namespace {

// Anything unreadable becomes 0, which a pending sticker treats as size not given.
qint64 lenientInteger(const QJsonValue& v) {
    return mirt::detail::readInteger(v, std::numeric_limits<qint64>::min(),
                                     std::numeric_limits<qint64>::max())
        .value_or(0);
}

}  // namespace

std::optional<MirtPendingSticker> MirtPendingSticker::tryParse(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject o = json.toObject();
    const QJsonValue id = o.value(u"id"_s);
    // An id is the one thing a pending sticker cannot do without; the other values have fallbacks.
    if (!id.isString() || id.toString().isEmpty()) return std::nullopt;
    const QJsonValue packId = o.value(u"packId"_s);
    return MirtPendingSticker{id.toString(), packId.isString() ? packId.toString() : QString(),
                              lenientInteger(o.value(u"width"_s)),
                              lenientInteger(o.value(u"height"_s))};
}

std::optional<MirtPendingSticker> MirtPendingSticker::decode(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    try {
        // Malformed JSON throws and is caught below, whereas well-formed JSON of the wrong shape
        // gives none from tryParse itself.
        return tryParse(mirtParseJson(text->toUtf8(), u"MirtPendingSticker"_s));
    } catch (const MirtJsonError&) {
        return std::nullopt;
    }
}

MirtStickerRef MirtPendingSticker::withUrls(const MirtStickerRef& loaded) const {
    // Sizes below 1 count as not given: a pending width of 0 with a loaded width of 370 gives 370,
    // while a pending 200 is kept.
    return {id,
            packId.isEmpty() ? loaded.packId : packId,
            loaded.url,
            loaded.animUrl,
            width >= 1 ? width : loaded.width,
            height >= 1 ? height : loaded.height};
}

MirtStickerNotLoadedError::MirtStickerNotLoadedError() : MirtError(u"我的貼圖尚未載入完成，請稍後再試"_s) {}

QString MirtStickerNotLoadedError::toString() const { return u"MirtStickerNotLoadedError: "_s + message(); }

// ---- store links ----

namespace {

// Like the patterns after it, this is a function-local static, compiled on first use and shared by
// later calls.
const QRegularExpression& productDigitsRe() {
    static const QRegularExpression re(u"^[0-9]{1,12}$"_s);
    return re;
}
const QRegularExpression& schemeRe() {
    static const QRegularExpression re(u"^https?://"_s, QRegularExpression::CaseInsensitiveOption);
    return re;
}
const QRegularExpression& storeStickerPathRe() {
    // The id must be followed by a slash or the end, so a 13-digit number fails instead of being
    // cut to 12 digits.
    static const QRegularExpression re(u"^/stickershop/product/([0-9]{1,12})(?:/|$)"_s);
    return re;
}
const QRegularExpression& shortStickerPathRe() {
    static const QRegularExpression re(u"^/S/sticker/([0-9]{1,12})(?:/|$)"_s);
    return re;
}
const QRegularExpression& emojiIdRe() {
    static const QRegularExpression re(u"^[0-9a-f]{24}$"_s, QRegularExpression::CaseInsensitiveOption);
    return re;
}
const QRegularExpression& storeEmojiPathRe() {
    static const QRegularExpression re(u"^/emojishop/product/([0-9a-f]{24})(?:/|$)"_s,
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}
const QRegularExpression& shortEmojiPathRe() {
    static const QRegularExpression re(u"^/S/emoji/?$"_s);
    return re;
}

// Whole-text matches: "$" must not match before a final line feed.
bool matchesWhole(const QRegularExpression& re, const QString& text) {
    const auto m = re.match(text);
    // The end check rejects "123" followed by a line feed, which "$" alone would accept.
    return m.hasMatch() && m.capturedEnd() == text.size();
}

struct StoreLink {
    QString host;  // lower case
    QString path;  // "/" when empty
    // Kept beside the path because short emoji links carry their id in the query.
    QUrl url;
};

std::optional<StoreLink> readStoreLink(const QString& trimmed) {
    QString text = trimmed;
    // Without a scheme, QUrl would take line.me/S/sticker/42 as a relative path and leave the host
    // empty.
    if (!schemeRe().match(text).hasMatch()) text = u"https://"_s + text;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"https"_s && scheme != u"http"_s) return std::nullopt;
    // Percent escapes stay encoded, so an escaped slash is not taken for a path separator.
    QString path = url.path(QUrl::FullyEncoded);
    if (path.isEmpty()) path = u"/"_s;
    return StoreLink{url.host().toLower(), path, url};
}

// A path pattern match that also holds at the path's end ("(?:/|$)" with "$" at the very end).
std::optional<QString> pathGroup(const QRegularExpression& re, const QString& path) {
    const auto m = re.match(path);
    if (!m.hasMatch()) return std::nullopt;
    const qsizetype end = m.capturedEnd(0);
    // A match may stop early only on a slash, as in /stickershop/product/123/en, which gives 123.
    // Stopping early on a digit means "$" matched before a final line feed.
    if (end != path.size() && path[end - 1] != u'/') return std::nullopt;
    return m.captured(1);
}

}  // namespace

std::optional<QString> mirtParseLineStickerUrl(const QString& text) {
    const QString t = mirtTrimmed(text).toString();
    if (matchesWhole(productDigitsRe(), t)) return t;
    if (t.isEmpty()) return std::nullopt;
    const auto link = readStoreLink(t);
    if (!link) return std::nullopt;
    const auto& hosts = mirtServiceAddresses();
    // The two hosts use different path forms, so a short-form path on the store host gives none.
    if (link->host == hosts.stickerStoreHost) return pathGroup(storeStickerPathRe(), link->path);
    if (link->host == hosts.stickerStoreShortHost) return pathGroup(shortStickerPathRe(), link->path);
    return std::nullopt;
}

std::optional<MirtLineProduct> mirtParseLineProductUrl(const QString& text) {
    // Trying stickers first causes no clash: a bare sticker id has at most 12 digits and an emoji
    // id has exactly 24, so 24 decimal digits fall through to emoji.
    if (auto id = mirtParseLineStickerUrl(text)) return MirtLineProduct{*id, MirtStickerPackKind::sticker};
    const QString t = mirtTrimmed(text).toString();
    if (matchesWhole(emojiIdRe(), t)) return MirtLineProduct{t.toLower(), MirtStickerPackKind::emoji};
    if (t.isEmpty()) return std::nullopt;
    const auto link = readStoreLink(t);
    if (!link) return std::nullopt;
    const auto& hosts = mirtServiceAddresses();
    std::optional<QString> candidate;
    if (link->host == hosts.stickerStoreHost) {
        candidate = pathGroup(storeEmojiPathRe(), link->path);
    } else if (link->host == hosts.stickerStoreShortHost) {
        const QUrlQuery query(link->url);
        // Here the id is in the query, as in /S/emoji/?id=, so the path is matched whole and has
        // no id group.
        if (matchesWhole(shortEmojiPathRe(), link->path) && query.hasQueryItem(u"id"_s)) {
            candidate = query.queryItemValue(u"id"_s, QUrl::FullyDecoded);
        }
    }
    // Query text can be anything, so the id is checked again. This also covers a host or path that
    // left no candidate.
    if (!candidate || !matchesWhole(emojiIdRe(), *candidate)) return std::nullopt;
    // Lowercasing gives one spelling per product, so links differing only in the id's letter case
    // compare equal.
    return MirtLineProduct{candidate->toLower(), MirtStickerPackKind::emoji};
}
