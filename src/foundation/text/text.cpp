#include "foundation/text/text.h"

#include "foundation/errors/mirt_error.h"

#include <QtCore/QTextBoundaryFinder>

#include <algorithm>
#include <vector>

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
    for (qsizetype count = 0; i < text.size() && count < n; ++count) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() &&
                          text[i + 1].isLowSurrogate();
        i += pair ? 2 : 1;
    }
    return text.first(i).toString();
}

namespace {

// A regional indicator (half of a flag) at i, as a surrogate pair.
bool mirtRegionalIndicatorAt(QStringView text, qsizetype i) {
    if (i + 1 >= text.size() || !text[i].isHighSurrogate() || !text[i + 1].isLowSurrogate()) return false;
    const char32_t c = QChar::surrogateToUcs4(text[i], text[i + 1]);
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

// Qt's finder splits a flag that follows an emoji ("👦🇹🇼" comes out as three). Inside a run of
// regional indicators a boundary falls after every second one, counted from the run's start.
void mirtPairRegionalIndicators(QStringView text, QList<qsizetype>& bounds) {
    std::vector<bool> at(size_t(text.size()) + 1, false);
    for (qsizetype b : bounds) at[size_t(b)] = true;
    bool changed = false;
    for (qsizetype i = 0; i < text.size();) {
        if (!mirtRegionalIndicatorAt(text, i)) {
            ++i;
            continue;
        }
        qsizetype k = 1;
        for (i += 2; mirtRegionalIndicatorAt(text, i); i += 2, ++k) {
            const bool wanted = k % 2 == 0;
            changed = changed || at[size_t(i)] != wanted;
            at[size_t(i)] = wanted;
        }
    }
    if (!changed) return;
    bounds.clear();
    for (qsizetype i = 0; i <= text.size(); ++i)
        if (at[size_t(i)]) bounds.append(i);
}

}  // namespace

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
    mirtPairRegionalIndicators(text, out);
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

namespace {

bool droppedFromDisplay(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

QString mirtCleanDisplayText(QStringView text, qsizetype maxCodePoints) {
    QString kept;
    kept.reserve(std::min<qsizetype>(text.size(), 4 * maxCodePoints + 8));
    qsizetype codePoints = 0;
    bool cut = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        qsizetype units = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            c = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
            units = 2;
        }
        if (!droppedFromDisplay(c)) {
            // Stops reading early, so that a huge text costs no more than a short one.
            if (codePoints == maxCodePoints) {
                cut = true;
                break;
            }
            kept.append(text.mid(i, units));
            ++codePoints;
        }
        i += units - 1;
    }
    if (cut) kept = mirtTakeGraphemes(kept, std::max<qsizetype>(maxCodePoints - 1, 0)) + u'\u2026';
    return kept;
}

QString mirtSafeDisplayText(QStringView text, qsizetype maxCodePoints) {
    const QString kept = mirtCleanDisplayText(text, maxCodePoints);
    if (kept.isEmpty()) return kept;
    return QChar(0x2068) + kept + QChar(0x2069);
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
