#pragma once

#include "features/meeting/models/mirt_meeting_rec.h"

#include <QtCore/QList>
#include <QtCore/QString>

// The search over a meeting's transcripts: pure Qt Core, so that its benchmark builds alone.

// One piece of a transcript text as the search shows it.
struct MirtRecHighlightPart {
    QString text;
    bool hit = false;

    bool operator==(const MirtRecHighlightPart&) const = default;
    // "[text]" for a hit, the bare text otherwise.
    QString toString() const { return hit ? u'[' + text + u']' : text; }
};

// The trimmed query found as a literal, ignoring case, left to right without overlaps; the hits
// keep the text's own letter case. An empty text gives no part, a blank query the whole text.
QList<MirtRecHighlightPart> mirtRecHighlight(const QString& text, const QString& query);
// The hits of the trimmed query over every segment's text (0 for a blank query).
qsizetype mirtRecMatchCount(const QList<MirtTranscriptSegment>& segments, const QString& query);
