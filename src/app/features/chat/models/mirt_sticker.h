#pragma once

#include "foundation/errors/mirt_error.h"
#include "foundation/records/record.h"

#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// Stickers and sticker packs, the outbox form of a sticker, and links to the outside sticker store.

enum class MirtStickerSource { line, zip, unknown };
inline constexpr MirtEnumEntry<MirtStickerSource> kMirtStickerSources[] = {
    {MirtStickerSource::line, u"line"},
    {MirtStickerSource::zip, u"zip"},
    {MirtStickerSource::unknown, u"unknown"},
};
constexpr MirtEnumInfo<MirtStickerSource> mirtEnumInfo(MirtStickerSource) {
    return {u"MirtStickerSource", kMirtStickerSources};
}

// Packs of kind emoji hold inline emoji.
enum class MirtStickerPackKind { sticker, emoji, unknown };
inline constexpr MirtEnumEntry<MirtStickerPackKind> kMirtStickerPackKinds[] = {
    {MirtStickerPackKind::sticker, u"sticker"},
    {MirtStickerPackKind::emoji, u"emoji"},
    {MirtStickerPackKind::unknown, u"unknown"},
};
constexpr MirtEnumInfo<MirtStickerPackKind> mirtEnumInfo(MirtStickerPackKind) {
    return {u"MirtStickerPackKind", kMirtStickerPackKinds};
}

// Which packs a pack-list request asks for (query parameter "scope"; mine when not given).
enum class MirtStickerScope { mine, all };
inline constexpr MirtEnumEntry<MirtStickerScope> kMirtStickerScopes[] = {
    {MirtStickerScope::mine, u"mine"},
    {MirtStickerScope::all, u"all"},
};
constexpr MirtEnumInfo<MirtStickerScope> mirtEnumInfo(MirtStickerScope) {
    return {u"MirtStickerScope", kMirtStickerScopes};
}

struct MirtStickerRef {
    QString id;
    QString packId;
    QString url;  // the still image, possibly relative
    std::optional<QString> animUrl;
    qint64 width = 0;
    qint64 height = 0;

    static QCborValue writeAnimUrl(const std::optional<QString>& url) {
        return url ? QCborValue(*url) : QCborValue();
    }
    static auto mirtRecord() {
        using F = MirtStickerRef;
        return mirt::record(u"MirtStickerRef", mirt::required(u"id", &F::id),
                            mirt::required(u"packId", &F::packId), mirt::required(u"url", &F::url),
                            mirt::field(u"animUrl", &F::animUrl).writeWith(&writeAnimUrl),
                            mirt::field(u"width", &F::width), mirt::field(u"height", &F::height));
    }
    MIRT_RECORD(MirtStickerRef)

    // A sticker from a message's meta or an inline emoji entry; none for anything that does not
    // read, and for an empty id or url.
    static std::optional<MirtStickerRef> tryParse(const QJsonValue& json);

    // The animated image when there is one, else the still one, made absolute (empty if refused).
    QString displayUrl() const;
    QString staticUrl() const;
};

struct MirtStickerPackView {
    QString id;
    QString name;
    std::optional<QString> author;
    MirtStickerSource source = MirtStickerSource::unknown;
    MirtStickerPackKind kind = MirtStickerPackKind::sticker;
    std::optional<QString> lineProductId;
    bool animated = false;
    QString coverUrl;
    QList<MirtStickerRef> stickers;
    qint64 stickerCount = 0;  // the server's count, else the number of stickers sent
    bool inMine = false;
    bool canDelete = false;

    static auto mirtRecord() {
        using F = MirtStickerPackView;
        return mirt::record(
            u"MirtStickerPackView", mirt::required(u"id", &F::id), mirt::field(u"name", &F::name),
            mirt::field(u"author", &F::author),
            mirt::field(u"source", &F::source).orElse<MirtStickerSource::unknown>(),
            mirt::field(u"kind", &F::kind).orElse<MirtStickerPackKind::unknown>(),
            mirt::field(u"lineProductId", &F::lineProductId), mirt::field(u"animated", &F::animated),
            mirt::field(u"coverUrl", &F::coverUrl), mirt::field(u"stickers", &F::stickers),
            mirt::field(u"stickerCount", &F::stickerCount).readWith(&ignoreCount),
            mirt::field(u"inMine", &F::inMine), mirt::field(u"canDelete", &F::canDelete));
    }
    static MirtStickerPackView fromJson(const QJsonValue& json);
    QCborMap toJson() const { return mirtWriteRecord(*this); }
    QString toString() const { return mirtPrintRecord(*this); }
    bool operator==(const MirtStickerPackView&) const = default;

    // The cover made absolute; else the first sticker's still image; none without either.
    std::optional<QString> fullCoverUrl() const;

private:
    // The count depends on the stickers too: fromJson fills it in.
    static qint64 ignoreCount(const QJsonValue&) { return 0; }
};

struct MirtStickerPacksRes {
    QList<MirtStickerPackView> packs;

    static auto mirtRecord() {
        return mirt::record(u"MirtStickerPacksRes", mirt::field(u"packs", &MirtStickerPacksRes::packs));
    }
    MIRT_RECORD(MirtStickerPacksRes)
};

struct MirtStickerImportRes {
    MirtStickerPackView pack;
    bool existed = false;  // the shared library had the pack already

    static auto mirtRecord() {
        return mirt::record(u"MirtStickerImportRes", mirt::required(u"pack", &MirtStickerImportRes::pack),
                            mirt::field(u"existed", &MirtStickerImportRes::existed));
    }
    MIRT_RECORD(MirtStickerImportRes)
};

// The sticker of a message in the outbox, without its image addresses.
struct MirtPendingSticker {
    QString id;  // never empty
    QString packId;
    qint64 width = 0;  // 0: not given
    qint64 height = 0;

    static auto mirtRecord() {
        using F = MirtPendingSticker;
        return mirt::record(u"MirtPendingSticker", mirt::field(u"id", &F::id),
                            mirt::field(u"packId", &F::packId), mirt::field(u"width", &F::width),
                            mirt::field(u"height", &F::height));
    }
    QCborMap toJson() const { return mirtWriteRecord(*this); }
    QString toString() const { return mirtPrintRecord(*this); }
    bool operator==(const MirtPendingSticker&) const = default;

    static MirtPendingSticker fromRef(const MirtStickerRef& sticker);
    // Never fails: none unless an object with a non-empty text "id"; packId "" and sizes 0 when
    // they are not a text and numbers.
    static std::optional<MirtPendingSticker> tryParse(const QJsonValue& json);
    // None for none, empty or undecodable text.
    static std::optional<MirtPendingSticker> decode(const std::optional<QString>& text);

    // The loaded sticker's addresses with this sticker's own id, and its pack and sizes where set.
    MirtStickerRef withUrls(const MirtStickerRef& loaded) const;
};

// Raised when an operation needs the user's own pack list before it has loaded; shown, not
// reported.
class MirtStickerNotLoadedError : public MirtError {
public:
    MirtStickerNotLoadedError();
    QString toString() const;
};

// A product of the sticker store as an import request names it.
struct MirtLineProduct {
    QString productId;
    MirtStickerPackKind kind = MirtStickerPackKind::sticker;  // sticker or emoji

    bool operator==(const MirtLineProduct&) const = default;
};

// The product id of a sticker pack from a bare id (1 to 12 digits) or a store link; none otherwise.
std::optional<QString> mirtParseLineStickerUrl(const QString& text);
// A sticker pack as above, or an emoji pack from a 24-digit hexadecimal id or an emoji link.
std::optional<MirtLineProduct> mirtParseLineProductUrl(const QString& text);
