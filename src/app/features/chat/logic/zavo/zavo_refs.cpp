/*
 * Finds item references in a text by scanning from left to right, then builds page addresses for
 * them. mirtZavoTokens lets scanCandidate measure a possible token, checks the characters on both
 * sides with mirtZavoPrevOk and nextOk, works out type and number, and finally asks mirtIsZavoNo
 * whether that number fits the type. splitZavoRefs cuts the text at the resulting offsets, so its
 * segments joined together give the original text again. The label, letter and sigil of each type
 * come from the shared table kMirtZavoTypes, whose order decides which match is taken first.
 */
#include "features/chat/logic/zavo/zavo_refs.h"

#include "foundation/text/text.h"

using namespace Qt::StringLiterals;

namespace {

bool isAnyOf(char16_t c, std::u16string_view set) { return set.find(c) != std::u16string_view::npos; }

// End of "[A-Za-z0-9]+(-[A-Za-z0-9]+)*" starting at i, or i when there is no first run.
qsizetype scanRun(QStringView text, qsizetype i) {
    const qsizetype n = text.size();
    qsizetype j = i;
    while (j < n && mirtIsAsciiAlnum(text[j].unicode())) ++j;
    if (j == i) return i;
    // A hyphen is taken in only when a letter or digit follows. "A1-2-" therefore ends after the
    // 2, and "A1--2" ends after the 1.
    while (j + 1 < n && text[j] == u'-' && mirtIsAsciiAlnum(text[j + 1].unicode())) {
        j += 1;
        while (j < n && mirtIsAsciiAlnum(text[j].unicode())) ++j;
    }
    return j;
}

// The end of the candidate token at i, or i when none starts there.
qsizetype scanCandidate(QStringView text, qsizetype i) {
    const char16_t c = text[i].unicode();
    if (c == u'#') {
        for (const auto& info : kMirtZavoTypes) {
            const QStringView label(info.label.data(), qsizetype(info.label.size()));
            // The first label in table order that matches decides, so if one label were the
            // beginning of another, the longer one would have to come first.
            if (text.sliced(i + 1).startsWith(label)) {
                const qsizetype end = scanRun(text, i + 1 + label.size());
                if (end > i + 1 + label.size()) return end;
                break;  // a label without a run after it: no label form here
            }
        }
        // Also reached after the break above; a "#" without a letter or digit behind it then gives
        // no candidate.
        const qsizetype end = scanRun(text, i + 1);
        return end > i + 1 ? end : i;
    }
    if (c == u'/' || c == u'!') {
        const qsizetype end = scanRun(text, i + 1);
        return end > i + 1 ? end : i;
    }
    return i;
}

// Refuses a token that is really the beginning of something longer. A hyphen that scanRun left
// outside the token refuses it too, so "#12-" is no reference.
bool nextOk(QStringView text, qsizetype end) {
    if (end >= text.size()) return true;
    const char16_t next = text[end].unicode();
    if (mirtIsWordChar(next) || isAnyOf(next, u"/#%\uFF05-")) return false;
    // Punctuation may end a sentence or join a longer expression, and the character after it
    // decides: "#12." passes, "#12.5" does not.
    if (isAnyOf(next, u".,:?")) {
        return end + 1 >= text.size() || !mirtIsWordChar(text[end + 1].unicode());
    }
    return true;
}

}  // namespace

bool mirtIsZavoNo(MirtZavoRefType type, QStringView no) {
    switch (mirtZavoInfo(type).noKind) {
        case MirtZavoNoKind::id:
        case MirtZavoNoKind::num: {
            // One to ten digits without a leading zero, so "0" and "045" are both refused. Ten
            // digits can exceed a 32-bit integer.
            if (no.isEmpty() || no.size() > 10 || no[0] == u'0') return false;
            for (const QChar c : no) {
                if (!mirtIsAsciiDigit(c.unicode())) return false;
            }
            return true;
        }
        case MirtZavoNoKind::code: {
            if (no.isEmpty() || no.size() > 20) return false;
            bool digit = false;
            bool nonZero = false;
            // Starting as true refuses a leading hyphen with the same test that refuses two in a
            // row; the final check uses it to refuse a trailing one.
            bool afterHyphen = true;  // no leading hyphen
            for (const QChar ch : no) {
                const char16_t c = ch.unicode();
                if (c == u'-') {
                    if (afterHyphen) return false;
                    afterHyphen = true;
                    // A hyphen counts as non-zero content, so "0-0" is valid while "000" is not.
                    nonZero = true;
                    continue;
                }
                if (!mirtIsAsciiAlnum(c)) return false;
                afterHyphen = false;
                digit = digit || mirtIsAsciiDigit(c);
                nonZero = nonZero || c != u'0';
            }
            // At least one digit is required, which keeps plain words out: "A1-2" passes, "ABC"
            // does not.
            return !afterHyphen && digit && nonZero;
        }
    }
    return false;
}

MirtZavoPrefix mirtZavoSplitPrefix(QStringView rest) {
    for (const auto& info : kMirtZavoTypes) {
        const QStringView label(info.label.data(), qsizetype(info.label.size()));
        if (rest.startsWith(label)) return {rest.sliced(label.size()).toString(), info.type};
    }
    // A letter names a type only when a digit follows directly. "H45" can lose its letter, while
    // "HA45" stays whole and comes back without a type.
    if (rest.size() >= 2 && mirtIsAsciiDigit(rest[1].unicode())) {
        for (const auto& info : kMirtZavoTypes) {
            if (rest[0] == info.letter) return {rest.sliced(1).toString(), info.type};
        }
    }
    return {rest.toString(), std::nullopt};
}

bool mirtZavoPrevOk(QChar first, std::optional<QChar> prev, std::optional<QChar> beforePrev) {
    if (!prev) return true;
    const char16_t p = prev->unicode();
    // "#" is accepted after anything except word characters and this set, whereas the sigils below
    // are accepted only after white space or the listed punctuation.
    if (first == u'#') return !mirtIsWordChar(p) && !isAnyOf(p, u"#&/.=?!-");
    if (first == u'/' || first == u'!') {
        // "note:/45" and "http:/…" are paths, not tokens.
        if (p == u':' && beforePrev && mirtIsWordChar(beforePrev->unicode())) return false;
        return mirtIsSpace(p) ||
               isAnyOf(p, u",:;(\uFF08[\u3010\u300C\u300E\u300A\u3008{\u3001\uFF0C\uFF1A\uFF1B"
                          u"\u3002\uFF01\uFF1F\uFF09\u300D\u300F\u3011\u300B\u3009");
    }
    return false;
}

QList<MirtZavoToken> mirtZavoTokens(QStringView text, std::optional<QChar> before) {
    QList<MirtZavoToken> out;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype end = scanCandidate(text, i);
        // A real candidate ends beyond i, so both branches move the scan forward.
        if (end == i) {
            ++i;
            continue;
        }
        const QChar first = text[i];
        // The character handed in by the caller matters only for a token at offset 0, where the
        // text itself has nothing in front.
        const std::optional<QChar> prev = i > 0 ? std::optional<QChar>(text[i - 1]) : before;
        const std::optional<QChar> beforePrev =
            i > 1 ? std::optional<QChar>(text[i - 2]) : std::nullopt;
        if (mirtZavoPrevOk(first, prev, beforePrev) && nextOk(text, end)) {
            const QStringView body = text.sliced(i + 1, end - i - 1);
            MirtZavoRefType type = MirtZavoRefType::ani;
            QString no;
            if (first == u'#') {
                auto prefix = mirtZavoSplitPrefix(body);
                // A hash token without a label or letter is an ani reference.
                type = prefix.type.value_or(MirtZavoRefType::ani);
                no = std::move(prefix.no);
            } else {
                for (const auto& info : kMirtZavoTypes) {
                    if (info.sigil == first) {
                        type = info.type;
                        break;
                    }
                }
                no = body.toString();
            }
            // The number is judged last because its rule depends on the type. "#0" passes the scan
            // but is dropped here, as no kind of number accepts it.
            if (mirtIsZavoNo(type, no)) out.append(MirtZavoToken{i, end, type, std::move(no)});
        }
        i = end;  // a refused candidate is not searched again inside
    }
    return out;
}

namespace {

// Appends the value exactly as given, so escaping is the caller's task. Numbers taken from tokens
// consist of letters, digits and hyphens, and mirtZavoCardHref percent-encodes a card's number
// before it gets here.
QString page(QStringView base, QStringView path, QStringView value) {
    QString out;
    out.reserve(base.size() + path.size() + value.size());
    out.append(base).append(path).append(value);
    return out;
}

// The page of an item by its id, for every type but hiv (whose page also takes the number).
QStringView idPagePath(MirtZavoRefType type) {
    switch (type) {
        case MirtZavoRefType::ani:
            return u"/ani.php?action=one&id_ani=";
        case MirtZavoRefType::tarvex:
            return u"/tarvex.php?id=";
        case MirtZavoRefType::reimbr:
            return u"/acc.php?page=reimbrView&id=";
        case MirtZavoRefType::officialReceive:
            return u"/official.php?page=receive_list&id=";
        case MirtZavoRefType::hiv:
            // Both callers deal with hiv before asking for an id page; the return below the switch
            // still gives a path for it.
            break;
    }
    return u"/hiv.php?id=";
}

}  // namespace

QString mirtZavoDirectHref(MirtZavoRefType type, qint64 id, QStringView no, QStringView base) {
    const QString idText = QString::number(id);
    if (type == MirtZavoRefType::hiv) {
        // For number 45 and id 7 this gives base + "/hiv.php?no=45&id=7".
        return page(base, u"/hiv.php?no=", no) + u"&id="_s + idText;
    }
    return page(base, idPagePath(type), idText);
}

QString mirtZavoLookupHref(MirtZavoRefType type, QStringView no, QStringView base) {
    switch (type) {
        case MirtZavoRefType::hiv:
            return page(base, u"/hiv.php?no=", no);
        case MirtZavoRefType::tarvex:
            return page(base, u"/tarvex.php?no=", no);
        case MirtZavoRefType::ani:
        case MirtZavoRefType::reimbr:
        case MirtZavoRefType::officialReceive:
            break;
    }
    // The number of these types is the id itself.
    return page(base, idPagePath(type), no);
}

QList<ZavoSegment> splitZavoRefs(QStringView text, std::optional<QChar> before,
                                 const QList<MirtZavoRef>& listed, QStringView base) {
    QList<ZavoSegment> out;
    if (text.isEmpty()) return out;
    qsizetype plainStart = 0;
    for (const auto& token : mirtZavoTokens(text, before)) {
        // In "see #12 now" the token covers offsets 4 to 7, giving the runs "see ", "#12" and "
        // now". A token at the very start has no plain run before it, so no empty segment is made.
        if (token.start > plainStart) {
            out.append({text.sliced(plainStart, token.start - plainStart).toString(), {}, {}});
        }
        std::optional<QString> href;
        // A listed reference knows the item's id and can link straight to its page; a typed number
        // without one goes through the lookup page.
        for (const auto& ref : listed) {
            if (ref.type == token.type && ref.no == token.no) {
                href = mirtZavoDirectHref(ref.type, ref.id, ref.no, base);
                break;
            }
        }
        if (!href) href = mirtZavoLookupHref(token.type, token.no, base);
        out.append({text.sliced(token.start, token.end - token.start).toString(), std::move(href),
                    std::pair(token.no, token.type)});
        plainStart = token.end;
    }
    // Text after the last token, or the whole text when no token was found.
    if (plainStart < text.size()) out.append({text.sliced(plainStart).toString(), {}, {}});
    return out;
}
