/*
 * Stores seeded project items and bug report details in two tables and answers three routes from
 * them: cards for a list of references, a search within one type, and the detail behind one
 * message. Seeding writes through the free functions; the routes only read. Both card routes check
 * the request first, then answer unavailable when the item table is empty, and otherwise turn rows
 * into cards through one shared column order. The detail route leaves the items alone and goes
 * through the store's message and membership lookups before it reads its own table.
 */
#include "devserver/seeds/dev_project_items.h"

#include "devserver/chat/dev_routes.h"
#include "devserver/seeds/dev_seed.h"
#include "devserver/store/dev_views.h"
#include "features/chat/models/mirt_id.h"
#include "features/chat/models/mirt_zavo.h"

#include <QtCore/QCborArray>
#include <QtCore/QCborMap>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtSql/QSqlQuery>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

constexpr int kSearchLimit = 20;
constexpr int kMaxCardRefs = 100;

// The order counts twice: cardOf reads these columns by position and devPutProjectItem binds its
// seven values in the same order. A column added or moved here must change in both, and in the
// number of placeholders.
const QString kItemColumns = u"type, id, no, label, project, species, photo_url"_s;

// Reads the row the query stands on, so next() must have returned true before.
QCborMap cardOf(QSqlQuery& q) {
    QCborMap card;
    card.insert(u"type"_s, q.value(0).toString());
    card.insert(u"id"_s, q.value(1).toLongLong());
    card.insert(u"no"_s, q.value(2).toString());
    card.insert(u"label"_s, q.value(3).toString());
    card.insert(u"project"_s, q.value(4).toString());
    // An empty text stands for a field the item does not have.
    if (const QString species = q.value(5).toString(); !species.isEmpty()) {
        card.insert(u"species"_s, species);
    }
    if (const QString photo = q.value(6).toString(); !photo.isEmpty())
        card.insert(u"photoUrl"_s, photo);
    return card;
}

// The flag tells two empty answers apart: no cards with false means nothing matched, no cards with
// true means there are no items to look in.
QCborMap cardsAnswer(QCborArray cards, bool unavailable) {
    QCborMap data;
    data.insert(u"cards"_s, cards);
    data.insert(u"unavailable"_s, unavailable);
    return data;
}

}  // namespace

// Both the seed loader and the DevProjectItems constructor call this, so the tables exist
// whichever runs first. A table that is already there keeps its rows, and also its old columns.
void devEnsureProjectTables(DevStore& store) {
    store.execute(
        u"CREATE TABLE IF NOT EXISTS project_items (type TEXT NOT NULL, id INTEGER NOT NULL, "
        u"no TEXT NOT NULL, label TEXT NOT NULL, project TEXT NOT NULL, "
        u"species TEXT, photo_url TEXT, PRIMARY KEY (type, id))"_s);
    store.execute(
        u"CREATE TABLE IF NOT EXISTS bug_report_details ("
        u"message_id INTEGER PRIMARY KEY REFERENCES messages(id), detail TEXT NOT NULL)"_s);
}

void devPutProjectItem(DevStore& store, const DevSeedProjectItem& item) {
    // A missing species or photo goes in as a null QString and reads back as empty text, which
    // cardOf takes as absent. A second write for the same type and id replaces the whole row.
    store.query(
        u"INSERT OR REPLACE INTO project_items(%1) VALUES(?, ?, ?, ?, ?, ?, ?)"_s.arg(kItemColumns),
        {item.type, item.id, item.no, item.label, item.project, item.species.value_or(QString()),
         item.photoUrl.value_or(QString())});
}

void devPutBugReportDetail(DevStore& store, qint64 messageId, const QJsonObject& detail) {
    store.query(
        u"INSERT OR REPLACE INTO bug_report_details(message_id, detail) VALUES(?, ?)"_s,
        {messageId, QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Compact))});
}

DevProjectItems::DevProjectItems(DevStore& store, DevViews& views) : _store(store), _views(views) {
    devEnsureProjectTables(_store);
}

void DevProjectItems::registerRoutes(DevRouter& router, DevChat::Authenticate auth) {
    const auto route = [&router, auth, this](const QByteArray& method, const QString& path,
                                             auto fn) {
        devCallerRoute(router, auth, method, path, this, fn);
    };
    route("POST", u"/api/mirt/zavo/cards"_s, &DevProjectItems::cards);
    route("GET", u"/api/mirt/zavo/search"_s, &DevProjectItems::search);
    route("GET", u"/api/mirt/messages/{messageId}/bug-report"_s, &DevProjectItems::bugReportDetail);
}

bool DevProjectItems::anyItems() {
    auto& q = _store.query(u"SELECT 1 FROM project_items LIMIT 1"_s);
    const bool any = q.next();
    // The store hands out a reference to its query, so the cursor is released here; the result was
    // copied into any first because the row cannot be read after finish().
    q.finish();
    return any;
}

// Works in two passes: all references are parsed before the first item is read, so one malformed
// entry refuses the whole request instead of giving a partial list.
DevResponse DevProjectItems::cards(const DevCaller&, const DevRequest& request) {
    const QJsonValue refs = devJsonBody(request).value(u"refs"_s);
    if (!refs.isArray() || refs.toArray().size() > kMaxCardRefs) {
        throw devBadRequest(u"欄位格式錯誤：refs"_s);
    }
    struct Lookup {
        QString type;
        std::optional<qint64> id;
        QString no;
    };
    QList<Lookup> lookups;
    for (const auto& ref : refs.toArray()) {
        const auto type = ref.isObject() ? mirtZavoRefTypeTryParse(ref[u"type"_s]) : std::nullopt;
        if (!type) throw devBadRequest(u"欄位格式錯誤：refs"_s);
        const QJsonValue id = ref[u"id"_s];
        const QJsonValue no = ref[u"no"_s];
        // A whole number equals its own integer form: 12 passes, while for 12.5 toInteger() gives
        // 0, the two differ, and the reference can still be taken by its no.
        if (id.isDouble() && id.toDouble() == static_cast<double>(id.toInteger())) {
            lookups.append({mirtWireText(*type), id.toInteger(), {}});
        } else if (no.isString() && !no.toString().isEmpty()) {
            lookups.append({mirtWireText(*type), std::nullopt, no.toString()});
        } else {
            throw devBadRequest(u"欄位格式錯誤：refs"_s);
        }
    }
    if (!anyItems()) return DevResponse::data(cardsAnswer({}, true));
    // Each item once, in the order first asked for; unknown items are left out.
    QCborArray cards;
    // Keyed by the id of the row found, not by the reference, so an item asked for by id 7 and
    // again by its number makes the same key and gives one card.
    QSet<QString> seen;
    for (const auto& lookup : lookups) {
        // Only a fixed column name goes into the SQL text; the values from the request are bound.
        const QString sql = u"SELECT %1 FROM project_items WHERE type = ? AND %2 = ?"_s.arg(
            kItemColumns, lookup.id ? u"id"_s : u"no"_s);
        auto& q = _store.query(
            sql, {lookup.type, lookup.id ? QVariant(*lookup.id) : QVariant(lookup.no)});
        if (q.next()) {
            const QString key = lookup.type + u':' + q.value(1).toString();
            if (!seen.contains(key)) {
                seen.insert(key);
                cards.append(cardOf(q));
            }
        }
        q.finish();
    }
    return DevResponse::data(cardsAnswer(cards, false));
}

// Filters in code, in id order: the text "12" finds number 1204 by its beginning, but 3120 only if
// the label contains "12". Empty text matches everything, so the first twenty items come back.
DevResponse DevProjectItems::search(const DevCaller&, const DevRequest& request) {
    const auto type = mirtZavoRefTypeTryParse(QJsonValue(request.queryValue(u"type"_s)));
    if (!type) throw devBadRequest(u"欄位格式錯誤：type"_s);
    if (!anyItems()) return DevResponse::data(cardsAnswer({}, true));
    QCborArray cards;
    // Only the kinds the project system can search are looked up.
    if (mirtZavoInfo(*type).searchable) {
        const QString text = request.queryValue(u"q"_s).trimmed();
        auto& q = _store.query(
            u"SELECT %1 FROM project_items WHERE type = ? ORDER BY id"_s.arg(kItemColumns),
            {mirtWireText(*type)});
        // A number typed so far, or a word of the item's title.
        while (q.next() && cards.size() < kSearchLimit) {
            if (q.value(2).toString().startsWith(text, Qt::CaseInsensitive) ||
                q.value(3).toString().contains(text, Qt::CaseInsensitive)) {
                cards.append(cardOf(q));
            }
        }
        q.finish();
    }
    return DevResponse::data(cardsAnswer(cards, false));
}

DevResponse DevProjectItems::bugReportDetail(const DevCaller& caller, const DevRequest& request) {
    const auto id = parseMirtId(request.params.at(0));
    // The store's ids are signed, so the limit is tested before the cast; a larger value would not
    // survive it.
    if (!id || *id > static_cast<MirtIdValue>(std::numeric_limits<qint64>::max())) {
        throw devBadRequest(u"訊息編號格式錯誤"_s);
    }
    // Another room's message is answered as missing, so its existence does not leak.
    const auto message = _store.message(static_cast<qint64>(*id));
    // A missing message, a room the caller is not in and a recalled message share one answer. The
    // message is followed only after the first test.
    if (!message || !_store.member(message->roomId, caller.userId) ||
        _views.message(*message).recalledAt) {
        throw DevHttpError(404, u"找不到訊息"_s, u"mirt-message-not-found"_s);
    }
    auto& q = _store.query(u"SELECT detail FROM bug_report_details WHERE message_id = ?"_s,
                           {message->id});
    std::optional<QString> detail;
    if (q.next()) detail = q.value(0).toString();
    q.finish();
    if (!detail) throw DevHttpError(404, u"找不到這份回報"_s, u"mirt-bug-report-not-found"_s);
    return DevResponse::data(
        QCborMap::fromJsonObject(QJsonDocument::fromJson(detail->toUtf8()).object()));
}
