#pragma once

#include "features/chat/models/mirt_zavo.h"

#include <QtCore/QChar>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <optional>
#include <utility>

// Project-item tokens in chat texts ("#動物123", "#H45", "/45", "!A1-2"): finding them, splitting
// a text into plain and reference runs, and the item page addresses. Offsets are UTF-16 units.

// A reference token found in a text; the span includes "#" or the sigil.
struct MirtZavoToken {
    qsizetype start = 0;
    qsizetype end = 0;
    MirtZavoRefType type = MirtZavoRefType::ani;
    QString no;  // without "#", sigil, label or letter

    bool operator==(const MirtZavoToken&) const = default;
};

// A run of a text split for display: plain text (no href, no ref) or a reference.
struct ZavoSegment {
    QString text;
    std::optional<QString> href;
    std::optional<std::pair<QString, MirtZavoRefType>> ref;  // (number, type)

    bool operator==(const ZavoSegment&) const = default;
};

// The prefix of a hash token: the number and the type its label or letter names, if any.
struct MirtZavoPrefix {
    QString no;
    std::optional<MirtZavoRefType> type;

    bool operator==(const MirtZavoPrefix&) const = default;
};

// The tokens of a text in order; `before` is the character that precedes the text, if any.
QList<MirtZavoToken> mirtZavoTokens(QStringView text, std::optional<QChar> before = std::nullopt);

// Whether the number is valid for the type.
bool mirtIsZavoNo(MirtZavoRefType type, QStringView no);

// Splits the text after "#" into its number and the type a label or capital letter names.
MirtZavoPrefix mirtZavoSplitPrefix(QStringView rest);

// Whether a token starting with `first` may start after prev (and the character before prev).
bool mirtZavoPrevOk(QChar first, std::optional<QChar> prev, std::optional<QChar> beforePrev);

// Plain and reference runs for display. A token takes the page of the first listed reference with
// its type and number, else the lookup page by number. `base` is the project system's web address
// (scheme and host, no trailing slash).
QList<ZavoSegment> splitZavoRefs(QStringView text, std::optional<QChar> before,
                                 const QList<MirtZavoRef>& listed, QStringView base);

// The item's own page.
QString mirtZavoDirectHref(MirtZavoRefType type, qint64 id, QStringView no, QStringView base);
// The page for a token that no listed reference resolves.
QString mirtZavoLookupHref(MirtZavoRefType type, QStringView no, QStringView base);
