#pragma once

#include "foundation/records/enum_table.h"

#include <QtCore/QCborArray>
#include <QtCore/QCborMap>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>

#include <array>
#include <optional>

// References from messages to items of the outside project-management system (札沃).

// The form of an item's number.
enum class MirtZavoNoKind { id, num, code };
inline constexpr MirtEnumEntry<MirtZavoNoKind> kMirtZavoNoKinds[] = {
    {MirtZavoNoKind::id, u"id"},
    {MirtZavoNoKind::num, u"num"},
    {MirtZavoNoKind::code, u"code"},
};
constexpr MirtEnumInfo<MirtZavoNoKind> mirtEnumInfo(MirtZavoNoKind) {
    return {u"MirtZavoNoKind", kMirtZavoNoKinds};
}

// The kind of item. The order matters wherever the first matching type is chosen.
enum class MirtZavoRefType { ani, hiv, tarvex, reimbr, officialReceive };
inline constexpr MirtEnumEntry<MirtZavoRefType> kMirtZavoRefTypeWire[] = {
    {MirtZavoRefType::ani, u"ani"},
    {MirtZavoRefType::hiv, u"hiv"},
    {MirtZavoRefType::tarvex, u"tarvex"},
    {MirtZavoRefType::reimbr, u"reimbr"},
    {MirtZavoRefType::officialReceive, u"official_receive", u"officialReceive"},
};
constexpr MirtEnumInfo<MirtZavoRefType> mirtEnumInfo(MirtZavoRefType) {
    return {u"MirtZavoRefType", kMirtZavoRefTypeWire};
}

// The fixed vocabulary of one kind of item.
struct MirtZavoTypeInfo {
    MirtZavoRefType type;
    std::u16string_view wire;
    std::u16string_view label;  // the long prefix in tokens, shown to the user
    char16_t letter;            // the one-letter prefix
    char16_t sigil;             // starts the short token form; 0 for none
    MirtZavoNoKind noKind;
    bool searchable;            // the server can search and preview items of this type

    QString wireText() const { return QString::fromUtf16(wire.data(), qsizetype(wire.size())); }
    QString labelText() const { return QString::fromUtf16(label.data(), qsizetype(label.size())); }
};

inline constexpr std::array<MirtZavoTypeInfo, 5> kMirtZavoTypes{{
    {MirtZavoRefType::ani, u"ani", u"動物", u'A', 0, MirtZavoNoKind::id, true},
    {MirtZavoRefType::hiv, u"hiv", u"家訪", u'H', u'/', MirtZavoNoKind::num, true},
    {MirtZavoRefType::tarvex, u"tarvex", u"絕育", u'N', u'!', MirtZavoNoKind::code, true},
    {MirtZavoRefType::reimbr, u"reimbr", u"請款", u'P', 0, MirtZavoNoKind::id, false},
    {MirtZavoRefType::officialReceive, u"official_receive", u"公文", u'O', 0, MirtZavoNoKind::id,
     false},
}};

constexpr const MirtZavoTypeInfo& mirtZavoInfo(MirtZavoRefType type) {
    return kMirtZavoTypes[static_cast<size_t>(type)];
}

// The type whose wire text equals the value; none for anything else.
std::optional<MirtZavoRefType> mirtZavoRefTypeTryParse(const QJsonValue& value);

// "#" + label + number: what the composer writes for a chosen item, e.g. "#動物123".
QString mirtZavoCanonicalText(MirtZavoRefType type, QStringView no);

// A reference from a message to one item.
struct MirtZavoRef {
    MirtZavoRefType type = MirtZavoRefType::ani;
    qint64 id = 0;  // greater than 0
    QString no;     // the number as typed, 1 to 20 code units

    // A reference, or none for anything malformed.
    static std::optional<MirtZavoRef> tryParse(const QJsonValue& json);
    // As tryParse, but refusing with MirtJsonError (for strict containers).
    static MirtZavoRef fromJson(const QJsonValue& json);
    QCborMap toJson() const;
    // "MirtZavoRef(ani, 7, 7)"
    QString toString() const;
    bool operator==(const MirtZavoRef&) const = default;
};

size_t qHash(const MirtZavoRef& ref, size_t seed = 0);

// The tolerant list reader: a non-list reads empty, entries that do not parse are dropped.
QList<MirtZavoRef> mirtZavoRefsFromJson(const QJsonValue& json);
QCborArray mirtZavoRefsToJson(const QList<MirtZavoRef>& refs);
// The outbox's stored JSON text: none, empty or undecodable text reads empty.
QList<MirtZavoRef> mirtZavoRefsDecode(const std::optional<QString>& text);

// The preview card of one item, from the server's card and search answers (read only).
struct MirtZavoCard {
    MirtZavoRefType type = MirtZavoRefType::ani;
    qint64 id = 0;
    QString no;
    QString label;  // the item's title; may be empty
    QString project;
    std::optional<QString> species;
    std::optional<QString> photoUrl;
    QString key;  // the server's cache key, else wire text + ":id:" + id

    // A card, or none when the value is no object or a required field does not read.
    static std::optional<MirtZavoCard> tryParse(const QJsonValue& json);
};

// The cards of a JSON "cards" member: entries that do not read are dropped; a non-list is empty.
QList<MirtZavoCard> mirtZavoCardsFromJson(const QJsonValue& json);

// A request for the card of one referenced item, by id when known, else by the typed number.
struct MirtZavoCardRef {
    MirtZavoRefType type = MirtZavoRefType::ani;
    std::optional<qint64> id;
    std::optional<QString> no;

    // wire text + ":id:" + id, or wire text + ":no:" + number: the card store's cache key.
    QString key() const;
    // {"type", "id"} when the id is set, else {"type", "no"}.
    QCborMap toJson() const;
    bool operator==(const MirtZavoCardRef&) const = default;
};

// The answer of a batch card request.
struct MirtZavoCardsResult {
    QList<MirtZavoCard> cards;
    bool unavailable = false;  // the project system could not be reached

    static MirtZavoCardsResult fromJson(const QJsonObject& json);
};

// A reference being typed in the composer: the "#" at start, the caret at end.
struct MirtZavoQuery {
    std::optional<MirtZavoRefType> type;  // named by a typed label or letter
    QString query;                        // the number part typed so far
    qsizetype start = 0;
    qsizetype end = 0;

    // MirtZavoQuery(hiv, "45", 4, 8); the type prints as null when none was named.
    QString toString() const;
    bool operator==(const MirtZavoQuery&) const = default;
};

size_t qHash(const MirtZavoQuery& query, size_t seed = 0);
