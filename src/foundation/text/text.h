#pragma once

#include <QtCore/QList>
#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <optional>

// Text positions are UTF-16 code units (QString indices); these helpers count and cut by Unicode
// code points and grapheme clusters where a rule asks for them.

// Number of Unicode code points; an unpaired surrogate counts as one.
qsizetype mirtCodePointCount(QStringView text);

// The first n code points of text; a surrogate pair is never split, an unpaired surrogate counts
// as one. The whole text when it has no more than n.
QString mirtTakeCodePoints(QStringView text, qsizetype n);

// Grapheme-cluster boundaries as UTF-16 offsets, from 0 to text.size() inclusive.
QList<qsizetype> mirtGraphemeBoundaries(QStringView text);

// The longest start of text made of whole grapheme clusters with at most maxCodePoints code points.
QString mirtTakeGraphemes(QStringView text, qsizetype maxCodePoints);

// White space of the text rules: U+0009–U+000D, U+0020, U+00A0, U+1680, U+2000–U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000 and U+FEFF.
bool mirtIsSpace(char32_t c);
// The same set as the inside of a regular-expression character class.
QString mirtSpaceClassChars();

// Trims that white space from both ends.
QStringView mirtTrimmed(QStringView text);

// A text from outside (a name the server sent) made safe to show: control characters, line and
// paragraph separators and the explicit direction controls are dropped, and a text beyond
// maxCodePoints is cut to whole graphemes and ends in "…". Reads no further than it keeps.
QString mirtCleanDisplayText(QStringView text, qsizetype maxCodePoints = 80);
// The same, and a non-empty result wrapped in a first-strong isolate, so that its direction
// cannot reorder the text around it: for a line of our own that shows it.
QString mirtSafeDisplayText(QStringView text, qsizetype maxCodePoints = 80);

// The nearest `trigger` before the caret with no white space between them (the "@" or "#" of a
// word being typed), with the caret clamped to the end; none for a negative caret.
struct MirtCaretTrigger {
    qsizetype at = 0;
    qsizetype caret = 0;
};
std::optional<MirtCaretTrigger> mirtTriggerBeforeCaret(QStringView text, qsizetype caret,
                                                       char16_t trigger);

inline bool mirtIsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// ASCII letter or ASCII digit.
inline bool mirtIsAsciiAlnum(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || mirtIsAsciiDigit(c);
}

// ASCII letter, ASCII digit or "_".
inline bool mirtIsWordChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_';
}

// A pattern written with ECMAScript meanings: \s and \S stand for the white space above (also
// inside character classes, where \S is not supported), \d and \w stay ASCII-only. Compiled once
// per call site by keeping the result in a function-local static.
QRegularExpression mirtEcmaRegex(const QString& pattern,
                                 QRegularExpression::PatternOptions options = {});
