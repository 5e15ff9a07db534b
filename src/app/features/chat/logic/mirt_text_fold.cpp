/*
 * Cuts a long text down to its folded head. The text is limited by lines first and by code points
 * second; then, if the cut fell inside a token, a broken address or reference at the end is
 * removed, and trailing white space goes last because that removal can expose more of it.
 */
#include "features/chat/logic/mirt_text_fold.h"

#include "features/chat/models/mirt_zavo.h"
#include "features/chat/models/protocol/mirt_request_bodies.h"
#include "foundation/text/text.h"

#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

constexpr int kFoldLines = 20;
constexpr qsizetype kFoldCodePoints = 1000;
constexpr qsizetype kHeadCodePoints = 600;

// "\z" rather than "$": the pattern must reach the very end, not stop before a final line feed.
const QRegularExpression& addressTailRe() {
    static const QRegularExpression re(u"(?:https?://|www\\.)[!-~]*\\z"_s,
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& referenceTailRe() {
    static const QRegularExpression re = [] {
        QStringList labels;
        // Labels are escaped so that a special character in one is matched literally. The pattern
        // is built once, on the first call.
        for (const auto& info : kMirtZavoTypes) labels.append(QRegularExpression::escape(info.labelText()));
        return QRegularExpression(u"(?:[#/!](?:"_s + labels.join(u'|') + u")?[A-Za-z0-9-]{0,20})+[.,:?]?\\z"_s);
    }();
    return re;
}

bool mayContinueToken(QChar c) { return (c >= u'!' && c <= u'~') || c == u'\uFF05'; }

// Removes the leftmost match of the pattern that reaches the end.
QStringView stripTail(QStringView text, const QRegularExpression& re) {
    const auto m = re.match(text);
    return m.hasMatch() ? text.first(m.capturedStart(0)) : text;
}

}  // namespace

QStringView mirtTrimmedEnd(QStringView text) {
    while (!text.isEmpty() && mirtIsSpace(text.back().unicode())) text.chop(1);
    return text;
}

std::optional<QString> mirtTextFoldHead(QStringView text) {
    qsizetype lineFeed = -1;
    for (int found = 0; found < kFoldLines; ++found) {
        lineFeed = text.indexOf(u'\n', lineFeed + 1);
        if (lineFeed < 0) break;
    }
    // After the loop lineFeed is the 20th line feed, or -1 when there are fewer. A text of 1000
    // code points stays whole, while 1001 fold to at most 600.
    if (lineFeed < 0 && mirtCodePointCount(text) <= kFoldCodePoints) return std::nullopt;
    const QStringView candidate = lineFeed < 0 ? text : text.first(lineFeed);
    const QString cut = mirtTakeRunes(candidate, kHeadCodePoints);
    QStringView head = cut;
    // If the first dropped character is a space or line feed, the last token is complete and
    // stays.
    if (cut.size() < text.size() && mayContinueToken(text[cut.size()])) {
        head = stripTail(stripTail(head, addressTailRe()), referenceTailRe());
        // The whole head was one broken token; showing it cut is better than showing nothing.
        if (head.isEmpty()) head = cut;
    }
    return mirtTrimmedEnd(head).toString();
}
