/*
 * Follows a project reference from typing to sending. mirtZavoQueryAt turns the text before the
 * caret into a query whose start and end offsets later tell mirtZavoShouldRewrite and
 * mirtApplyZavoRef which part of the text to judge or replace. Those offsets fit the text they
 * were taken from, so the same text has to be passed along with them. At sending, mirtKeepZavoRefs
 * scans the text again and drops picked references that no longer stand in it. A query without a
 * type is treated as ani throughout.
 */
#include "features/chat/logic/zavo/zavo_cards.h"

#include "features/chat/logic/zavo/zavo_refs.h"
#include "foundation/text/text.h"

#include <QtCore/QSet>
#include <QtCore/QUrl>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// True for an empty text as well, so an hiv query is already searched before a digit is typed.
bool allDigits(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return mirtIsAsciiDigit(c.unicode()); });
}

// The second part is an item id in mirtZavoVisibleCards but a number in mirtKeepZavoRefs, so keys
// from the two must not be mixed.
QString itemKey(MirtZavoRefType type, QStringView rest) {
    return mirtWireText(type) + u':' + rest.toString();
}

}  // namespace

std::optional<MirtZavoQuery> mirtZavoQueryAt(QStringView text, qsizetype caret) {
    const auto found = mirtTriggerBeforeCaret(text, caret, u'#');
    if (!found) return std::nullopt;
    const qsizetype at = found->at;
    caret = found->caret;
    const auto prev = at > 0 ? std::optional<QChar>(text[at - 1]) : std::nullopt;
    const auto beforePrev = at > 1 ? std::optional<QChar>(text[at - 2]) : std::nullopt;
    if (!mirtZavoPrevOk(u'#', prev, beforePrev)) return std::nullopt;
    // Takes what lies between "#" and the caret: with "#" at 4 and the caret at 8, three units
    // from offset 5. The length limit below applies after a label or letter has been split off.
    auto prefix = mirtZavoSplitPrefix(text.sliced(at + 1, caret - at - 1));
    if (mirtCodePointCount(prefix.no) > kMirtZavoQueryMax) return std::nullopt;
    return MirtZavoQuery{prefix.type, std::move(prefix.no), at, caret};
}

bool mirtZavoShouldSearch(MirtZavoRefType type, QStringView query) {
    if (!mirtZavoInfo(type).searchable) return false;
    if (type == MirtZavoRefType::hiv) return allDigits(query);
    return true;
}

QList<MirtZavoCard> mirtFilterZavoCandidates(MirtZavoRefType type,
                                             const QList<MirtZavoCard>& cards) {
    QList<MirtZavoCard> out;
    for (const auto& card : cards) {
        if (card.type == type && mirtIsZavoNo(type, card.no)) out.append(card);
    }
    return out;
}

QList<MirtZavoCard> mirtZavoVisibleCards(const QList<MirtZavoCardRef>& refs,
                                         const MirtZavoCardLookup& lookup) {
    QList<MirtZavoCard> out;
    QSet<QString> items;
    for (const auto& ref : refs) {
        // Tested before the lookup, so nothing is looked up once the places are filled. References
        // without a cached card take no place.
        if (out.size() >= kMirtZavoVisibleCards) break;
        auto card = lookup(ref.key());
        if (!card) continue;
        // Different reference keys can lead to the same item, so duplicates are recognised by the
        // card's type and id.
        const QString item = itemKey(card->type, QString::number(card->id));
        if (items.contains(item)) continue;
        items.insert(item);
        out.append(*std::move(card));
    }
    return out;
}

std::optional<QString> mirtZavoTabHint(MirtZavoRefType type, QStringView query) {
    if (mirtZavoShouldSearch(type, query)) return std::nullopt;
    const QString label = mirtZavoInfo(type).labelText();
    // A searchable type gets here when its query was refused, which happens for hiv with a
    // non-digit in it.
    if (mirtZavoInfo(type).searchable) return label + u"只能用編號搜尋"_s;
    return label + u"還不能搜尋，請直接輸入編號\n例如 #"_s + label + u"123"_s;
}

bool mirtZavoShouldRewrite(QStringView text, const MirtZavoQuery& query, MirtZavoRefType type) {
    if (type == query.type.value_or(MirtZavoRefType::ani)) return false;
    if (!mirtIsZavoNo(type, query.query)) return false;
    // With nothing after the query, the number cannot continue.
    if (query.end < 0 || query.end >= text.size()) return true;
    const char16_t next = text[query.end].unicode();
    // A letter, digit or hyphen right after the query means the caret stands inside a longer
    // number. In "#123" with the caret after the 2, rewriting "12" would tear off the 3.
    return !mirtIsAsciiAlnum(next) && next != u'-';
}

MirtZavoApplied mirtApplyZavoRef(QStringView text, const MirtZavoQuery& query, MirtZavoRefType type,
                                 QStringView no) {
    const qsizetype start = std::clamp<qsizetype>(query.start, 0, text.size());
    // Bounded below by start, so a reversed range becomes a plain insertion at start.
    const qsizetype end = std::clamp<qsizetype>(query.end, start, text.size());
    const QString inserted = mirtZavoCanonicalText(type, no);
    const QStringView tail = text.sliced(end);
    QString out;
    out.reserve(text.size() + inserted.size() + 1);
    out.append(text.first(start)).append(inserted);
    // White space that is already there, a line break included, serves as the separator and is not
    // doubled.
    if (tail.isEmpty() || !mirtIsSpace(tail[0].unicode())) out.append(u' ');
    out.append(tail);
    // The extra 1 steps over the separator, whether added or already present. With start 2 and an
    // inserted text of 5 units the caret lands at 8.
    return {start + inserted.size() + 1, out};
}

QList<MirtZavoRef> mirtAddPickedZavoRef(const QList<MirtZavoRef>& list, const MirtZavoRef& ref) {
    QList<MirtZavoRef> out;
    out.reserve(list.size() + 1);
    for (const auto& entry : list) {
        // The id is not compared, so picking the same type and number again replaces an entry that
        // held another id.
        if (entry.type != ref.type || entry.no != ref.no) out.append(entry);
    }
    out.append(ref);
    return out;
}

QList<MirtZavoRef> mirtKeepZavoRefs(QStringView text, const QList<MirtZavoRef>& refs) {
    if (refs.isEmpty()) return {};
    QSet<QString> standing;
    // Tokens carry the number without its label, letter or sigil, so a reference stands however
    // the text spells it.
    for (const auto& token : mirtZavoTokens(text)) standing.insert(itemKey(token.type, token.no));
    // Keyed by item; a later reference to the same item replaces the earlier one and its place.
    QList<std::pair<QString, MirtZavoRef>> kept;
    for (const auto& ref : refs) {
        const QString key = itemKey(ref.type, ref.no);
        if (!standing.contains(key)) continue;
        // For references A, B, A the result is B, A, with the data of the second A.
        kept.removeIf([&](const auto& entry) { return entry.first == key; });
        kept.append({key, ref});
    }
    QList<MirtZavoRef> out;
    // The limit counts from the front, so the references beyond the tenth are the ones left out.
    for (qsizetype i = 0; i < kept.size() && i < kMirtZavoRefsMax; ++i) out.append(kept[i].second);
    return out;
}

QString mirtZavoCardSub(const MirtZavoCard& card) {
    QStringList parts;
    if (!card.project.isEmpty()) parts.append(card.project);
    if (card.species && !card.species->isEmpty()) parts.append(*card.species);
    return parts.join(u"・"_s);
}

QString mirtZavoCardHref(const MirtZavoCard& card, QStringView base) {
    // A card's number comes from the server unchecked: escaped, it cannot add parameters to the
    // page address. Valid numbers (letters, digits, hyphens) are left as they are.
    const QString no = QString::fromLatin1(QUrl::toPercentEncoding(card.no));
    return mirtZavoDirectHref(card.type, card.id, no, base);
}
