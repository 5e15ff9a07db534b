#include "foundation/text/text.h"

#include "foundation/errors/mirt_error.h"

#include <QtCore/QTextBoundaryFinder>

#include <algorithm>

qsizetype mirtCodePointCount(QStringView text) {
    qsizetype n = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (QChar::isHighSurrogate(text[i].unicode()) && i + 1 < size &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i;
        }
        ++n;
    }
    return n;
}

QString mirtTakeCodePoints(QStringView text, qsizetype n) {
    qsizetype i = 0;
    for (qsizetype taken = 0; i < text.size() && taken < n; ++taken) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
        ++i;
    }
    return text.first(i).toString();
}

QList<qsizetype> mirtGraphemeBoundaries(QStringView text) {
    QList<qsizetype> out;
    out.append(0);
    if (text.isEmpty()) return out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype pos = 0;
    while ((pos = finder.toNextBoundary()) > 0) {
        out.append(pos);
        if (pos >= text.size()) break;
    }
    if (out.last() != text.size()) out.append(text.size());
    return out;
}

QString mirtTakeGraphemes(QStringView text, qsizetype maxCodePoints) {
    if (maxCodePoints <= 0) return {};
    if (mirtCodePointCount(text) <= maxCodePoints) return text.toString();
    const auto bounds = mirtGraphemeBoundaries(text);
    qsizetype total = 0;
    qsizetype end = 0;
    for (qsizetype i = 1; i < bounds.size(); ++i) {
        const auto cluster = text.mid(bounds[i - 1], bounds[i] - bounds[i - 1]);
        total += mirtCodePointCount(cluster);
        if (total > maxCodePoints) break;
        end = bounds[i];
    }
    return text.left(end).toString();
}

bool mirtIsSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

QString mirtSpaceClassChars() {
    return QStringLiteral(
        "\\t-\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
        "\\x{3000}\\x{FEFF}");
}

QStringView mirtTrimmed(QStringView text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    // None of the white space characters is outside the BMP.
    while (start < end && mirtIsSpace(text[start].unicode())) ++start;
    while (end > start && mirtIsSpace(text[end - 1].unicode())) --end;
    return text.mid(start, end - start);
}

std::optional<MirtCaretTrigger> mirtTriggerBeforeCaret(QStringView text, qsizetype caret,
                                                       char16_t trigger) {
    if (caret < 0) return std::nullopt;
    caret = std::min(caret, text.size());
    for (qsizetype at = caret - 1; at >= 0; --at) {
        const char16_t c = text[at].unicode();
        if (mirtIsSpace(c)) return std::nullopt;
        if (c == trigger) return MirtCaretTrigger{at, caret};
    }
    return std::nullopt;
}

QRegularExpression mirtEcmaRegex(const QString& pattern,
                                 QRegularExpression::PatternOptions options) {
    const QString chars = mirtSpaceClassChars();
    QString out;
    out.reserve(pattern.size() + 64);
    bool inClass = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == u'\\' && i + 1 < pattern.size()) {
            const QChar next = pattern[i + 1];
            ++i;
            if (next == u's') {
                out += inClass ? chars : u'[' + chars + u']';
            } else if (next == u'S') {
                if (inClass) throw MirtError(QStringLiteral("\\S inside a class is not supported"));
                out += QStringLiteral("[^") + chars + u']';
            } else {
                out += c;
                out += next;
            }
            continue;
        }
        if (c == u'[' && !inClass) {
            inClass = true;
        } else if (c == u']' && inClass) {
            inClass = false;
        }
        out += c;
    }
    QRegularExpression re(out, options);
    if (!re.isValid()) throw MirtError(QStringLiteral("bad pattern: ") + re.errorString());
    return re;
}
