/*
 * Reads, writes, names and hashes project-item references and cards. The two tryParse methods do
 * the checking and return an empty optional on bad input; both start with readItemName, so type
 * and id follow one rule. Beyond that they differ: a reference takes its number only as short
 * text, a card takes nearly any JSON value. The list functions pass tryParse on to
 * mirtTolerantList, while MirtZavoRef::fromJson turns an empty result into an exception. Card keys
 * are built in the same form for a card and for a card request, which lets the two be matched.
 */
#include "features/chat/models/mirt_zavo.h"

#include "foundation/records/json_error.h"
#include "foundation/records/wire_values.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

std::optional<MirtZavoRefType> mirtZavoRefTypeTryParse(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return mirtEnumFromWire<MirtZavoRefType>(value.toString());
}

// Nothing separates label and number, so for the number 12 the text is '#', the label and "12" run
// together.
QString mirtZavoCanonicalText(MirtZavoRefType type, QStringView no) {
    QString out = u'#' + mirtZavoInfo(type).labelText();
    out.append(no);
    return out;
}

namespace {

// The kind and the positive id that a reference and a card both name.
struct ItemName {
    MirtZavoRefType type;
    qint64 id;
};
std::optional<ItemName> readItemName(const QJsonObject& o) {
    const auto type = mirtZavoRefTypeTryParse(o.value(u"type"_s));
    const auto id = mirtLooseInteger(o.value(u"id"_s));
    // The empty checks come first because *id may be read only when there is one. Id 0 is refused
    // along with negative ids.
    if (!type || !id || *id <= 0) return std::nullopt;
    return ItemName{*type, *id};
}

}  // namespace

std::optional<MirtZavoRef> MirtZavoRef::tryParse(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject o = json.toObject();
    const auto item = readItemName(o);
    if (!item) return std::nullopt;
    const MirtZavoRefType type = item->type;
    const qint64 id = item->id;
    const QJsonValue noValue = o.value(u"no"_s);
    // A JSON number is refused here, even though a card would accept it.
    if (!noValue.isString()) return std::nullopt;
    QString no = noValue.toString();
    // The length counts UTF-16 units: 1 to 20 pass, 21 does not.
    if (no.isEmpty() || no.size() > 20) return std::nullopt;
    // For id-numbered types the number is the id itself, written without leading zeros.
    if (mirtZavoInfo(type).noKind == MirtZavoNoKind::id && no != QString::number(id)) {
        // With id 42, "42" goes on, while "042" and "43" end here.
        return std::nullopt;
    }
    return MirtZavoRef{type, id, std::move(no)};
}

// For callers that cannot go on without a reference: applies the same checks as tryParse, but
// throws.
MirtZavoRef MirtZavoRef::fromJson(const QJsonValue& json) {
    if (auto r = tryParse(json)) return *std::move(r);
    throw MirtJsonError(u"MirtZavoRef"_s, {}, u"not a project-item reference"_s);
}

QCborMap MirtZavoRef::toJson() const {
    QCborMap out;
    out.insert(u"type"_s, mirtWireText(type));
    out.insert(u"id"_s, id);
    // Written as text, the only form that tryParse takes back.
    out.insert(u"no"_s, no);
    return out;
}

QString MirtZavoRef::toString() const {
    return u"MirtZavoRef("_s + mirtWireText(type) + u", "_s + QString::number(id) + u", "_s + no +
           u')';
}

// Type, id and number all enter the hash. References that compare equal must agree in all three,
// or a hash container could miss one of them.
size_t qHash(const MirtZavoRef& ref, size_t seed) {
    return qHashMulti(seed, QStringView(u"MirtZavoRef"), static_cast<int>(ref.type), ref.id,
                      ref.no);
}

// Passes tryParse rather than fromJson, so a bad entry shows up as an empty result and not as an
// exception that would end the list.
QList<MirtZavoRef> mirtZavoRefsFromJson(const QJsonValue& json) {
    return mirtTolerantList<MirtZavoRef>(json, &MirtZavoRef::tryParse);
}

QCborArray mirtZavoRefsToJson(const QList<MirtZavoRef>& refs) {
    QCborArray out;
    for (const auto& r : refs) out.append(r.toJson());
    return out;
}

// No text, empty text, broken JSON and an empty list all give an empty list, so a caller cannot
// tell them apart.
QList<MirtZavoRef> mirtZavoRefsDecode(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return {};
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    // Only a list can hold references; any other text (or a broken one) holds none.
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return {};
    return mirtZavoRefsFromJson(doc.array());
}

namespace {

// The text form of any JSON value but null: a number as written without a needless fraction.
std::optional<QString> textForm(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Double: {
            const double d = value.toDouble();
            // The integer form is tried first, so 12.0 becomes "12" and not a text with a fraction
            // or an exponent.
            if (const auto n = mirtLooseInteger(value)) return QString::number(*n);
            // Seventeen significant digits are enough to get the same double back, at the price of
            // longer texts: 12.5 stays "12.5", but 0.1 becomes "0.10000000000000001".
            return QString::number(d, 'g', 17);
        }
        case QJsonValue::Bool:
            return value.toBool() ? u"true"_s : u"false"_s;
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object:
            return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        // Absent and null leave the switch and give no text, which makes a card without a number
        // fail.
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            break;
    }
    return std::nullopt;
}

// Folds a wrong type and an empty string into none, so callers test one condition.
std::optional<QString> nonEmptyText(const QJsonValue& value) {
    if (!value.isString() || value.toString().isEmpty()) return std::nullopt;
    return value.toString();
}

}  // namespace

std::optional<MirtZavoCard> MirtZavoCard::tryParse(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject o = json.toObject();
    const auto item = readItemName(o);
    if (!item) return std::nullopt;
    const MirtZavoRefType type = item->type;
    const qint64 id = item->id;
    // Only absent or null is refused. An empty string passes, and neither the length limit nor the
    // id comparison of MirtZavoRef applies.
    auto no = textForm(o.value(u"no"_s));
    if (!no) return std::nullopt;
    const QJsonValue label = o.value(u"label"_s);
    if (!label.isString()) return std::nullopt;
    MirtZavoCard card;
    card.type = type;
    card.id = id;
    card.no = *std::move(no);
    card.label = label.toString();
    // toString() gives an empty string for a missing key or another type, so a bad project does
    // not reject the card.
    card.project = o.value(u"project"_s).toString();
    card.species = nonEmptyText(o.value(u"species"_s));
    card.photoUrl = nonEmptyText(o.value(u"photoUrl"_s));
    // The fallback has the form that MirtZavoCardRef::key() gives for a request by id, so a card
    // sent without a key can still be found by it.
    card.key = nonEmptyText(o.value(u"key"_s))
                   .value_or(mirtWireText(type) + u":id:"_s + QString::number(id));
    return card;
}

QList<MirtZavoCard> mirtZavoCardsFromJson(const QJsonValue& json) {
    return mirtTolerantList<MirtZavoCard>(json, &MirtZavoCard::tryParse);
}

// The id wins when both are set. Id 7 gives the type's text plus ":id:7", and number "7" gives it
// plus ":no:7", so the middle part keeps the two from colliding.
QString MirtZavoCardRef::key() const {
    if (id) return mirtWireText(type) + u":id:"_s + QString::number(*id);
    return mirtWireText(type) + u":no:"_s + no.value_or(QString());
}

// Sends either the id or the number, never both, with the same preference as key(). With neither
// set, the number goes out as an empty text.
QCborMap MirtZavoCardRef::toJson() const {
    QCborMap out;
    out.insert(u"type"_s, mirtWireText(type));
    if (id) {
        out.insert(u"id"_s, *id);
    } else {
        out.insert(u"no"_s, no.value_or(QString()));
    }
    return out;
}

// Anything but a JSON true, a missing key included, reads as available.
MirtZavoCardsResult MirtZavoCardsResult::fromJson(const QJsonObject& json) {
    return {mirtZavoCardsFromJson(json.value(u"cards"_s)),
            json.value(u"unavailable"_s) == QJsonValue(true)};
}

QString MirtZavoQuery::toString() const {
    return u"MirtZavoQuery("_s + (type ? mirtWireText(*type) : u"null"_s) + u", \""_s + query +
           u"\", "_s + QString::number(start) + u", "_s + QString::number(end) + u')';
}

// Hashing has_value() as well keeps a missing type distinct from a type by more than the
// placeholder -1.
size_t qHash(const MirtZavoQuery& query, size_t seed) {
    return qHashMulti(seed, query.type.has_value(), query.type ? static_cast<int>(*query.type) : -1,
                      query.query, query.start, query.end);
}
