/*
 * Keeps sticker packs in three tables (packs, their stickers, and the list each user has chosen)
 * and answers the sticker routes from them. Requests are checked first, then changed rows are
 * written in one transaction, and the answer is read back through pack(), the one place where rows
 * become a view. That view depends on the user asking, since it says whether the pack is in their
 * list and whether they may delete it. The constructor must run before anything else here, as it
 * creates the tables, adds missing columns and seeds an empty library.
 */
#include "devserver/chat/dev_stickers.h"

#include "devserver/chat/dev_routes.h"
#include "features/chat/models/mirt_sticker.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/records/json_text.h"

#include <QtCore/QCborMap>
#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>
#include <QtSql/QSqlQuery>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Applies to both ways a list can grow, setMine and importLine. The refusal text in setMine spells
// the number out, so the two must change together.
constexpr qsizetype kMaxMine = 50;
constexpr int kImportedStickers = 8;

// A 1×1 transparent PNG: every sticker's picture on this server.
const QByteArray kPlaceholderPng = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");

// The path has to stay in step with the images route in registerRoutes, which looks the last
// segment up as a sticker id.
QString imageUrl(const QString& stickerId) { return u"/api/mirt/stickers/images/"_s + stickerId; }

// Without the parameter the answer is stickers alone, so a client must ask for emoji by name.
// Empty parts are skipped: "sticker,,emoji" gives two kinds, while a lone "," gives an empty list,
// which passes the check and then matches no pack. One unknown kind refuses the whole request.
QStringList requestedKinds(const DevRequest& request) {
    if (!request.hasQuery(u"kinds"_s)) return {u"sticker"_s};
    QStringList kinds = request.queryValue(u"kinds"_s).split(u',', Qt::SkipEmptyParts);
    for (const auto& kind : std::as_const(kinds)) {
        if (kind != u"sticker"_s && kind != u"emoji"_s) throw devBadRequest(u"kinds 格式錯誤"_s);
    }
    return kinds;
}

}  // namespace

DevStickers::DevStickers(DevStore& store, MirtClock& clock, QStringList importHosts)
    : _store(store), _clock(clock) {
    // importLine looks up the lower-cased host of a link in this list, so entries must be trimmed
    // and lower-cased here or they would never match.
    for (const auto& host : std::as_const(importHosts)) _importHosts.append(host.trimmed().toLower());
    // line_product_id is UNIQUE yet may be NULL for many rows, since SQLite treats NULLs as
    // distinct. That lets packs without a product number coexist while an imported product has one
    // pack at most.
    _store.execute(u"CREATE TABLE IF NOT EXISTS sticker_packs ("
                   u"id TEXT PRIMARY KEY, name TEXT NOT NULL, source TEXT NOT NULL, kind TEXT NOT NULL, "
                   u"line_product_id TEXT UNIQUE, owner_id INTEGER, created_at INTEGER NOT NULL, "
                   u"seq INTEGER NOT NULL)"_s);
    _store.execute(u"CREATE TABLE IF NOT EXISTS stickers ("
                   u"id TEXT PRIMARY KEY, pack_id TEXT NOT NULL REFERENCES sticker_packs(id), sort INTEGER NOT NULL)"_s);
    _store.execute(u"CREATE TABLE IF NOT EXISTS my_sticker_packs ("
                   u"user_id INTEGER NOT NULL, pack_id TEXT NOT NULL REFERENCES sticker_packs(id), "
                   u"sort INTEGER NOT NULL, PRIMARY KEY (user_id, pack_id))"_s);
    // Files made before packs had an author and an animated flag gain the columns.
    auto& cols = _store.query(u"SELECT COUNT(*) FROM pragma_table_info('sticker_packs') WHERE name = 'animated'"_s);
    cols.next();
    const bool hasAnimated = cols.value(0).toLongLong() > 0;
    cols.finish();
    // SQLite has no "ADD COLUMN IF NOT EXISTS", hence the look at the table first. The CREATE
    // above names neither column, so a new store passes through here as well. The NOT NULL column
    // needs its default for rows that already exist.
    if (!hasAnimated) {
        _store.execute(u"ALTER TABLE sticker_packs ADD COLUMN animated INTEGER NOT NULL DEFAULT 0"_s);
        _store.execute(u"ALTER TABLE sticker_packs ADD COLUMN author TEXT"_s);
    }
    auto& q = _store.query(u"SELECT COUNT(*) FROM sticker_packs"_s);
    q.next();
    const bool empty = q.value(0).toLongLong() == 0;
    q.finish();
    // Seeding depends on the table being empty, so a store that already holds packs is left as it
    // is on later starts. These packs get neither product number nor owner, which means pack()
    // reports them as not deletable for everyone.
    if (empty) {
        // Sticker and emoji packs, an animated one with its author and one without pictures yet.
        _store.transaction([this] {
            insertPack(u"辦公室貓咪"_s, u"zip"_s, u"sticker"_s, std::nullopt, std::nullopt, 4);
            insertPack(u"小表情"_s, u"zip"_s, u"emoji"_s, std::nullopt, std::nullopt, 4);
            insertPack(u"跳跳小狗"_s, u"zip"_s, u"sticker"_s, std::nullopt, std::nullopt, 6, true, u"設計組"_s);
            insertPack(u"手勢表情"_s, u"zip"_s, u"emoji"_s, std::nullopt, std::nullopt, 6);
            insertPack(u"整理中的貼圖"_s, u"zip"_s, u"sticker"_s, std::nullopt, std::nullopt, 0);
        });
    }
}

void DevStickers::registerRoutes(DevRouter& router, DevChat::Authenticate auth) {
    const auto route = [&router, auth, this](const QByteArray& method, const QString& path,
                                             auto fn) { devCallerRoute(router, auth, method, path, this, fn); };
    route("GET", u"/api/mirt/stickers/packs"_s, &DevStickers::packs);
    route("PUT", u"/api/mirt/stickers/mine"_s, &DevStickers::setMine);
    route("DELETE", u"/api/mirt/stickers/packs/{packId}"_s, &DevStickers::deletePack);
    route("POST", u"/api/mirt/stickers/import-line"_s, &DevStickers::importLine);
    // Added to the router directly rather than through the helper above, so no caller is resolved
    // and no staff check runs. The id must still exist, and an unknown one gets 404 instead of the
    // placeholder.
    router.add("GET", u"/api/mirt/stickers/images/{stickerId}"_s, [this](const DevRequest& r) {
        auto& q = _store.query(u"SELECT 1 FROM stickers WHERE id = ?"_s, {r.params.at(0)});
        const bool found = q.next();
        q.finish();
        if (!found) throw DevHttpError(404, u"找不到貼圖"_s, u"mirt-sticker-not-found"_s);
        DevResponse response;
        response.contentType = "image/png";
        response.body = kPlaceholderPng;
        return response;
    });
}

// Opens no transaction of its own. Both callers wrap it in one, so that a pack and its stickers
// appear together, and the numbers read here are used by the inserts that follow.
QString DevStickers::insertPack(const QString& name, const QString& source, const QString& kind,
                                const std::optional<QString>& lineProductId,
                                std::optional<qint64> ownerId, int stickers, bool animated,
                                const QString& author) {
    auto& q = _store.query(u"SELECT COALESCE(MAX(seq), 0) + 1 FROM sticker_packs"_s);
    q.next();
    const qint64 seq = q.value(0).toLongLong();
    q.finish();
    const QString id = u"pack-%1"_s.arg(seq);
    // A missing product, owner or author is bound as a typed null QVariant and stored as NULL,
    // which pack() tests with isNull(). An empty author counts as missing.
    _store.query(u"INSERT INTO sticker_packs(id, name, source, kind, line_product_id, owner_id, created_at, seq, "
                 u"animated, author) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
                 {id, name, source, kind,
                  lineProductId ? QVariant(*lineProductId) : QVariant(QMetaType::fromType<QString>()),
                  ownerId ? QVariant(*ownerId) : QVariant(QMetaType::fromType<qint64>()), _clock.nowMs(),
                  seq, animated ? 1 : 0,
                  author.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(author)});
    // Sticker ids are decimal numbers, as inline emoji in a sent text must name them.
    auto& last = _store.query(u"SELECT COALESCE(MAX(CAST(id AS INTEGER)), 0) FROM stickers"_s);
    last.next();
    // The ids are stored as text, so the query casts them; compared as text, "9999" would rank
    // above "10000". In an empty store the first id is 10001. The seeded packs of 4, 4, 6, 6 and 0
    // stickers then take 10001 to 10020, and a first import of 8 gets 10021 to 10028.
    const qint64 first = std::max<qint64>(last.value(0).toLongLong(), 10000) + 1;
    last.finish();
    for (int i = 1; i <= stickers; ++i) {
        _store.query(u"INSERT INTO stickers(id, pack_id, sort) VALUES(?, ?, ?)"_s,
                     {QString::number(first + i - 1), id, i});
    }
    return id;
}

// Returns nullopt for an unknown id, which the callers also use as their existence check. The user
// id is bound first because its placeholder stands in the subquery, ahead of the one for the pack
// id.
std::optional<MirtStickerPackView> DevStickers::pack(const QString& id, qint64 userId) {
    auto& q = _store.query(u"SELECT name, source, kind, line_product_id, owner_id, "
                           u"(SELECT 1 FROM my_sticker_packs WHERE user_id = ? AND pack_id = p.id), animated, author "
                           u"FROM sticker_packs p WHERE id = ?"_s,
                           {userId, id});
    if (!q.next()) {
        q.finish();
        return std::nullopt;
    }
    MirtStickerPackView view;
    view.id = id;
    view.name = q.value(0).toString();
    view.source = mirtEnumFromWire<MirtStickerSource>(q.value(1).toString()).value_or(MirtStickerSource::unknown);
    view.kind = mirtEnumFromWire<MirtStickerPackKind>(q.value(2).toString()).value_or(MirtStickerPackKind::unknown);
    if (!q.value(3).isNull()) view.lineProductId = q.value(3).toString();
    // A pack without an owner must be ruled out explicitly, because a NULL would read as 0 and be
    // compared with the user id as if it were one.
    view.canDelete = !q.value(4).isNull() && q.value(4).toLongLong() == userId;
    // The subquery yields 1 when the user has the pack in their list and NULL when no row matches,
    // so the null test is the whole answer.
    view.inMine = !q.value(5).isNull();
    view.animated = q.value(6).toLongLong() != 0;
    if (!q.value(7).isNull()) view.author = q.value(7).toString();
    q.finish();
    auto& s = _store.query(u"SELECT id FROM stickers WHERE pack_id = ? ORDER BY sort"_s, {id});
    while (s.next()) {
        MirtStickerRef sticker;
        sticker.id = s.value(0).toString();
        sticker.packId = id;
        sticker.url = imageUrl(sticker.id);
        // There is one picture per sticker here, so an animated pack points both addresses at the
        // same image; a still pack leaves animUrl unset.
        if (view.animated) sticker.animUrl = sticker.url;
        sticker.width = 1;
        sticker.height = 1;
        view.stickers.append(sticker);
    }
    s.finish();
    view.stickerCount = view.stickers.size();
    // The cover is the first sticker by sort. A pack with no stickers keeps its cover unset and a
    // count of 0.
    if (!view.stickers.isEmpty()) view.coverUrl = view.stickers.first().url;
    return view;
}

// Keeps the user's own order. The ids are read out and the query is finished before pack() runs
// its queries on the same store.
QList<MirtStickerPackView> DevStickers::mine(qint64 userId, const QStringList& kinds) {
    auto& q = _store.query(u"SELECT pack_id FROM my_sticker_packs WHERE user_id = ? ORDER BY sort"_s, {userId});
    QStringList ids;
    while (q.next()) ids.append(q.value(0).toString());
    q.finish();
    QList<MirtStickerPackView> out;
    for (const auto& id : std::as_const(ids)) {
        auto view = pack(id, userId);
        if (view && kinds.contains(mirtWireText(view->kind))) out.append(*view);
    }
    return out;
}

DevResponse DevStickers::packList(const QList<MirtStickerPackView>& packs) {
    MirtStickerPacksRes res;
    res.packs = packs;
    return devData(res);
}

namespace {
// Stickers are a staff feature: the server refuses guests whatever the client shows.
void devStickersStaffOnly(const DevCaller& caller) {
    if (caller.user.access != u"staff"_s) throw DevHttpError(403, u"貼圖功能僅限員工使用"_s, u"mirt-staff-only"_s);
}
}  // namespace

// An unknown sticker gives nullopt, while a guest gets the 403 first, whether the sticker exists
// or not. The whole pack is loaded so that the sticker carries the same fields as in a pack
// listing, and the second value tells whether its pack is an emoji pack.
std::optional<DevChat::FoundSticker> DevStickers::sticker(const DevCaller& caller, const QString& stickerId) {
    devStickersStaffOnly(caller);
    auto& q = _store.query(u"SELECT pack_id FROM stickers WHERE id = ?"_s, {stickerId});
    const std::optional<QString> packId = q.next() ? std::optional(q.value(0).toString()) : std::nullopt;
    q.finish();
    if (!packId) return std::nullopt;
    const auto view = pack(*packId, caller.userId);
    if (!view) return std::nullopt;
    for (const auto& s : view->stickers) {
        if (s.id == stickerId) {
            return DevChat::FoundSticker{mirtToJsonValue(s.toJson()).toObject(), view->kind == MirtStickerPackKind::emoji};
        }
    }
    return std::nullopt;
}

// Without a scope the caller's own list is returned, in their order. "all" walks the whole library
// in order of creation (seq), and both are filtered by kind.
DevResponse DevStickers::packs(const DevCaller& caller, const DevRequest& request) {
    devStickersStaffOnly(caller);
    const QStringList kinds = requestedKinds(request);
    const QString scope = request.hasQuery(u"scope"_s) ? request.queryValue(u"scope"_s) : u"mine"_s;
    if (scope == u"mine"_s) return packList(mine(caller.userId, kinds));
    if (scope != u"all"_s) throw devBadRequest(u"scope 必須是 mine 或 all"_s);
    auto& q = _store.query(u"SELECT id FROM sticker_packs ORDER BY seq"_s);
    QStringList ids;
    while (q.next()) ids.append(q.value(0).toString());
    q.finish();
    QList<MirtStickerPackView> out;
    for (const auto& id : std::as_const(ids)) {
        auto view = pack(id, caller.userId);
        if (view && kinds.contains(mirtWireText(view->kind))) out.append(*view);
    }
    return packList(out);
}

// Replaces the whole list rather than adding to it: packs left out of packIds are dropped, and an
// empty array clears it. The kinds parameter filters only the answer, so packs of another kind are
// stored even when they are not returned.
DevResponse DevStickers::setMine(const DevCaller& caller, const DevRequest& request) {
    devStickersStaffOnly(caller);
    const QStringList kinds = requestedKinds(request);
    const QJsonValue list = devJsonBody(request).value(u"packIds"_s);
    if (!list.isArray()) throw devBadRequest(u"欄位格式錯誤：packIds"_s);
    // Counts the entries as sent, before duplicates are dropped, so 51 entries are refused even if
    // some repeat.
    if (list.toArray().size() > kMaxMine) throw devBadRequest(u"最多只能加入 50 組貼圖"_s);
    QStringList ids;
    for (const auto& v : list.toArray()) {
        if (!v.isString() || !pack(v.toString(), caller.userId)) throw devBadRequest(u"找不到這組貼圖"_s);
        // A repeated id keeps its first place: [a, b, a] is stored as a at 0 and b at 1. Without
        // this the second a would break the (user_id, pack_id) primary key.
        if (!ids.contains(v.toString())) ids.append(v.toString());
    }
    // The delete and the inserts belong together; a failure between them would otherwise leave the
    // user with an empty or partial list.
    _store.transaction([&] {
        _store.query(u"DELETE FROM my_sticker_packs WHERE user_id = ?"_s, {caller.userId});
        for (qsizetype i = 0; i < ids.size(); ++i) {
            _store.query(u"INSERT INTO my_sticker_packs(user_id, pack_id, sort) VALUES(?, ?, ?)"_s,
                         {caller.userId, ids[i], i});
        }
    });
    return packList(mine(caller.userId, kinds));
}

DevResponse DevStickers::deletePack(const DevCaller& caller, const DevRequest& request) {
    devStickersStaffOnly(caller);
    const QString id = request.params.at(0);
    const auto view = pack(id, caller.userId);
    if (!view) throw DevHttpError(404, u"找不到這組貼圖"_s, u"mirt-sticker-pack-not-found"_s);
    if (!view->canDelete) throw DevHttpError(403, u"只能刪除自己匯入的貼圖"_s, u"mirt-not-owner"_s);
    // Rows that refer to the pack go first and the pack last, matching the REFERENCES in the
    // tables. The first delete has no user filter, so the pack leaves the list of everyone who had
    // added it.
    _store.transaction([&] {
        _store.query(u"DELETE FROM my_sticker_packs WHERE pack_id = ?"_s, {id});
        _store.query(u"DELETE FROM stickers WHERE pack_id = ?"_s, {id});
        _store.query(u"DELETE FROM sticker_packs WHERE id = ?"_s, {id});
    });
    return DevResponse::data(QCborMap());
}

// Reduces the input to a product id and a kind, then finds or creates the pack for that id. Every
// refusal of the input comes before the first query.
DevResponse DevStickers::importLine(const DevCaller& caller, const DevRequest& request) {
    if (caller.user.access != u"staff"_s) {
        throw DevHttpError(403, u"只有員工可以匯入貼圖"_s, u"mirt-staff-only"_s);
    }
    // The text as the user typed it: a bare product number, or a store link (without a scheme it
    // is taken as https). Only the product is taken from it; a real server fetches the store's own
    // address for that product, never the text it was sent.
    static const QRegularExpression stickerId(u"^[0-9]{1,12}$"_s);
    static const QRegularExpression emojiId(u"^[0-9A-Fa-f]{24}$"_s);
    static const QRegularExpression schemed(u"^[A-Za-z][A-Za-z0-9+.-]*://"_s);
    // Group 1 is the shop, which decides the kind, and group 2 the product; anything after a
    // further slash is ignored. "/stickershop/product/1234/en" gives 1234 as a sticker.
    static const QRegularExpression storePath(u"^/(stickershop|emojishop)/product/([0-9A-Za-z]{1,40})(/.*)?$"_s);
    static const QRegularExpression shortSticker(u"^/S/sticker/([0-9]{1,12})(/.*)?$"_s);
    static const QRegularExpression shortEmoji(u"^/S/emoji/?$"_s);
    const QString typed = devRequiredText(devJsonBody(request), u"url"_s).trimmed();
    QString productId;
    QString kind;
    // The two bare forms cannot overlap: a number has at most 12 digits and an emoji id exactly 24
    // hex characters, so 24 plain digits are taken as an emoji id.
    if (stickerId.match(typed).hasMatch()) {
        productId = typed;
        kind = u"sticker"_s;
    } else if (emojiId.match(typed).hasMatch()) {
        productId = typed.toLower();
        kind = u"emoji"_s;
    } else {
        const QUrl link(schemed.match(typed).hasMatch() ? typed : u"https://"_s + typed, QUrl::StrictMode);
        if (!link.isValid() || link.scheme() != u"https"_s || link.host().isEmpty()) {
            throw devBadRequest(u"請貼上 LINE 貼圖商店的網址"_s);
        }
        // port() is -1 only when the link names none, so even an explicit ":443" is refused.
        if (!_importHosts.contains(link.host().toLower()) || !link.userInfo().isEmpty() || link.port() != -1) {
            throw DevHttpError(400, u"不接受這個網站的貼圖連結"_s, u"mirt-sticker-host-not-allowed"_s);
        }
        if (const auto match = storePath.match(link.path()); match.hasMatch()) {
            productId = match.captured(2);
            kind = match.captured(1) == u"emojishop"_s ? u"emoji"_s : u"sticker"_s;
        } else if (const auto s = shortSticker.match(link.path()); s.hasMatch()) {
            productId = s.captured(1);
            kind = u"sticker"_s;
        } else if (shortEmoji.match(link.path()).hasMatch()) {
            // A missing id parameter reads as an empty string, which fails the 24-character
            // pattern. Lower-casing makes the same id typed in another case find the same pack.
            const QString id = QUrlQuery(link).queryItemValue(u"id"_s);
            if (!emojiId.match(id).hasMatch()) throw devBadRequest(u"請貼上 LINE 貼圖商店的網址"_s);
            productId = id.toLower();
            kind = u"emoji"_s;
        } else {
            throw devBadRequest(u"請貼上 LINE 貼圖商店的網址"_s);
        }
    }

    auto& q = _store.query(u"SELECT id FROM sticker_packs WHERE line_product_id = ?"_s, {productId});
    std::optional<QString> existing;
    if (q.next()) existing = q.value(0).toString();
    q.finish();
    QString id;
    _store.transaction([&] {
        // A product already in the library is reused as it stands and keeps its first importer as
        // owner, so a later importer can list it but not delete it.
        id = existing ? *existing
                      : insertPack(u"LINE "_s + productId, u"line"_s, kind, productId, caller.userId,
                                   kImportedStickers);
        // An imported set joins the importer's own list at its end, while that has room.
        _store.query(u"INSERT INTO my_sticker_packs(user_id, pack_id, sort) SELECT ?, ?, "
                     u"(SELECT COALESCE(MAX(sort), -1) + 1 FROM my_sticker_packs WHERE user_id = ?) "
                     u"WHERE (SELECT COUNT(*) FROM my_sticker_packs WHERE user_id = ?) < ? "
                     u"ON CONFLICT(user_id, pack_id) DO NOTHING"_s,
                     {caller.userId, id, caller.userId, caller.userId, kMaxMine});
    });
    MirtStickerImportRes res;
    res.pack = *pack(id, caller.userId);
    // Taken from the lookup made before the transaction, so it is true only when the pack was
    // there before this request. It says nothing about whether the pack fitted into the caller's
    // list.
    res.existed = existing.has_value();
    return devData(res);
}
