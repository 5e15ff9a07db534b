#pragma once

#include "features/chat/models/mirt_zavo.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <functional>
#include <optional>

// Project-item cards: the reference being typed in the composer, when the server is searched,
// which results and cards are shown, rewriting and inserting a chosen item, and the references
// sent with a message. Positions are UTF-16 code units.

inline constexpr qsizetype kMirtZavoQueryMax = 50;  // code points of the number part
inline constexpr qsizetype kMirtZavoVisibleCards = 3;
inline constexpr qsizetype kMirtZavoRefsMax = 10;

// The reference typed at the caret ("#" + optional label or letter + number part), or none.
std::optional<MirtZavoQuery> mirtZavoQueryAt(QStringView text, qsizetype caret);

// Whether the server is searched for the type and query.
bool mirtZavoShouldSearch(MirtZavoRefType type, QStringView query);

// The cards of exactly that type with a number valid for it, in order.
QList<MirtZavoCard> mirtFilterZavoCandidates(MirtZavoRefType type, const QList<MirtZavoCard>& cards);

// The card store's cached card under a key, or none; fetches nothing.
using MirtZavoCardLookup = std::function<std::optional<MirtZavoCard>(const QString& key)>;

// At most three cached cards for a message, one per item, in reference order.
QList<MirtZavoCard> mirtZavoVisibleCards(const QList<MirtZavoCardRef>& refs,
                                         const MirtZavoCardLookup& lookup);

// The hint shown while no cards are offered, or none when the query is searched.
std::optional<QString> mirtZavoTabHint(MirtZavoRefType type, QStringView query);

// Whether the typed reference may be rewritten to the type's canonical form.
bool mirtZavoShouldRewrite(QStringView text, const MirtZavoQuery& query, MirtZavoRefType type);

struct MirtZavoApplied {
    qsizetype caret = 0;
    QString text;

    bool operator==(const MirtZavoApplied&) const = default;
};

// Replaces the typed reference by "#" + label + number and one white space after it.
MirtZavoApplied mirtApplyZavoRef(QStringView text, const MirtZavoQuery& query, MirtZavoRefType type,
                                 QStringView no);

// The picked list with the reference moved (or added) to its end, one entry per type and number.
QList<MirtZavoRef> mirtAddPickedZavoRef(const QList<MirtZavoRef>& list, const MirtZavoRef& ref);

// The references still standing as tokens in the text, the later one per item winning; at most 10.
QList<MirtZavoRef> mirtKeepZavoRefs(QStringView text, const QList<MirtZavoRef>& refs);

// The project and the species that are not empty, joined by "・".
QString mirtZavoCardSub(const MirtZavoCard& card);
// The item's own page; base is the project system's web address.
QString mirtZavoCardHref(const MirtZavoCard& card, QStringView base);
