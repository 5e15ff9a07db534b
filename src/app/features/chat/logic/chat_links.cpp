/*
 * Cuts a text into plain pieces and web links, in order. Addresses are found by pattern, trimmed
 * and checked, and the text between them goes through splitZavoRefs(), which may add targets and
 * references of its own.
 */
#include "features/chat/logic/chat_links.h"

#include "features/chat/logic/zavo/zavo_refs.h"
#include "foundation/text/text.h"

#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// Shorter than this is just a scheme and one letter ("http://a").
constexpr qsizetype kMinLinkLength = 9;

// A web address runs to white space, angle brackets, quotes or a full-width closing mark.
const QRegularExpression& urlPattern() {
    static const QRegularExpression re = mirtEcmaRegex(
        u"https?://[^\\s<>\"'\uFF09\u3011\u300D\u300F\uFF0C\u3002]+"_s,
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// These marks may occur inside an address, so they are cut only at its end; the full-width marks
// end the match in the pattern itself.
bool isTrailingPunctuation(QChar c) { return QStringView(u".,;:!?)]}").contains(c); }

void addPlain(QList<LinkSegment>& out, QStringView plain, std::optional<QChar> before,
              QStringView zavoBase, const QList<MirtZavoRef>& refs) {
    for (auto& piece : splitZavoRefs(plain, before, refs, zavoBase)) {
        std::optional<QUrl> target;
        if (piece.href) target = QUrl(*piece.href);
        out.append({std::move(piece.text), std::move(target), std::move(piece.ref)});
    }
}

}  // namespace

QList<LinkSegment> splitLinks(QStringView text, std::optional<QChar> before, QStringView zavoBase,
                              const QList<MirtZavoRef>& refs) {
    QList<LinkSegment> out;
    qsizetype pos = 0;
    auto it = urlPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        const qsizetype start = match.capturedStart();
        qsizetype end = match.capturedEnd();
        // No bracket balancing: a closing bracket at the end is always punctuation.
        while (end > start && isTrailingPunctuation(text[end - 1])) --end;
        const QStringView candidate = text.sliced(start, end - start);
        // A rejected candidate leaves pos where it was, so its text joins the next plain piece and
        // is not lost.
        if (candidate.size() < kMinLinkLength) continue;
        const QUrl url(candidate.toString());
        if (!url.isValid()) continue;
        if (start > pos) addPlain(out, text.sliced(pos, start - pos), before, zavoBase, refs);
        out.append({candidate.toString(), url, std::nullopt});
        // The next plain piece follows this link, so its preceding character is the link's last
        // one.
        before = candidate.back();
        pos = end;
    }
    if (pos < text.size()) addPlain(out, text.sliced(pos), before, zavoBase, refs);
    return out;
}
