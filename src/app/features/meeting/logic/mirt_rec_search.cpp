/*
 * Finds a query in transcript texts, either cutting one text into hit and plain pieces or counting
 * hits over segments. Both functions trim the query and step over a whole hit, so their results
 * agree for the same text.
 */
#include "features/meeting/logic/mirt_rec_search.h"

QList<MirtRecHighlightPart> mirtRecHighlight(const QString& text, const QString& query) {
    if (text.isEmpty()) return {};
    const QString q = query.trimmed();
    if (q.isEmpty()) return {{text, false}};
    QList<MirtRecHighlightPart> parts;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(q, from, Qt::CaseInsensitive);
        if (at < 0) break;
        if (at > from) parts.append({text.mid(from, at - from), false});
        parts.append({text.mid(at, q.size()), true});
        // q is not empty here, so each round moves on and the loop ends. "aa" in "aaa" gives one
        // hit and the rest "a".
        from = at + q.size();
    }
    if (from < text.size()) parts.append({text.mid(from), false});
    return parts;
}

qsizetype mirtRecMatchCount(const QList<MirtTranscriptSegment>& segments, const QString& query) {
    const QString q = query.trimmed();
    if (q.isEmpty()) return 0;
    qsizetype count = 0;
    for (const auto& segment : segments) {
        for (qsizetype at = segment.text.indexOf(q, 0, Qt::CaseInsensitive); at >= 0;
             at = segment.text.indexOf(q, at + q.size(), Qt::CaseInsensitive)) {
            ++count;
        }
    }
    return count;
}
