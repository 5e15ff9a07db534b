/*
 * Pure helpers for searching messages: one checks the query before it is sent, one joins a further
 * page to the list on screen, and one cuts a result text into plain and matching pieces. They
 * share the same trimming, so a query highlights without its outer blanks.
 */
#include "features/chat/logic/search/chat_search.h"

#include "foundation/text/text.h"

#include <QtCore/QSet>

std::optional<QString> normalizeMirtSearchQuery(QStringView text) {
    const QStringView q = mirtTrimmed(text);
    if (q.isEmpty() || mirtCodePointCount(q) > kMirtSearchQueryMax) return std::nullopt;
    return q.toString();
}

QList<MirtMessageView> appendMirtSearchPage(const QList<MirtMessageView>& shown,
                                            const QList<MirtMessageView>& page) {
    QSet<QString> seen;
    for (const auto& m : shown) seen.insert(m.id);
    QList<MirtMessageView> out = shown;
    for (const auto& m : page) {
        if (seen.contains(m.id)) continue;
        seen.insert(m.id);
        out.append(m);
    }
    return out;
}

QList<ChatHighlightSeg> splitChatHighlight(QStringView text, QStringView query) {
    QList<ChatHighlightSeg> out;
    if (text.isEmpty()) return out;
    const QStringView q = mirtTrimmed(query);
    if (q.isEmpty()) {
        out.append({text.toString(), false});
        return out;
    }
    // Both sides are lowered per window, while positions and pieces come from the original text,
    // which keeps its case.
    const QString lq = q.toString().toLower();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i + q.size() <= text.size()) {
        const QStringView window = text.sliced(i, q.size());
        if (window.toString().toLower() != lq) {
            ++i;
            continue;
        }
        if (start < i) out.append({text.sliced(start, i - start).toString(), false});
        out.append({window.toString(), true});
        // Jumping past the match prevents overlaps: "aa" in "aaa" gives a highlighted "aa" and a
        // plain "a".
        i = start = i + q.size();
    }
    if (start < text.size()) out.append({text.sliced(start).toString(), false});
    return out;
}
