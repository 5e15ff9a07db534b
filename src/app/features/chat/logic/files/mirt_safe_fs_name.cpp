/*
 * Turns a text into a file-system name in fixed steps: replace unsafe characters, trim the end,
 * shorten, then handle empty and reserved names. The order matters: trimming comes before the
 * search for an extension, so the last dot is never the final character there, and the reserved
 * check sees the name after shortening.
 */
#include "features/chat/logic/files/mirt_safe_fs_name.h"

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kMaxUnits = 100;
constexpr qsizetype kMaxExtensionUnits = 16;

bool isUnsafe(QChar c) {
    switch (c.unicode()) {
        case u'\\':
        case u'/':
        case u':':
        case u'*':
        case u'?':
        case u'"':
        case u'<':
        case u'>':
        case u'|':
            return true;
        default:
            return false;
    }
}

QString cutUnits(QStringView text, qsizetype n) {
    QStringView head = text.first(std::min(n, text.size()));
    // A high surrogate at the end would have its low half past the cut, so the head gives up one
    // more unit.
    if (!head.isEmpty() && head.back().isHighSurrogate()) head.chop(1);
    return head.toString();
}

bool isLineTerminator(QChar c) {
    return c == u'\n' || c == u'\r' || c == u'\u2028' || c == u'\u2029';
}

// "^(?:con|prn|aux|nul|com[1-9]|lpt[1-9])(?:\..*)?$" without case (ASCII only), where "." does
// not cross a line terminator.
bool isReservedDeviceName(QStringView name) {
    // The first dot ends the base, so "con.tar.gz" has the base "con" and is reserved.
    const qsizetype dot = name.indexOf(u'.');
    const QStringView base = dot < 0 ? name : name.first(dot);
    if (dot >= 0 && std::any_of(name.begin() + dot, name.end(), isLineTerminator)) return false;
    if (base.size() != 3 && base.size() != 4) return false;
    QString lower;
    for (const QChar c : base) {
        if (c.unicode() > 0x7F) return false;
        lower += c.toLower();
    }
    if (lower == u"con"_s || lower == u"prn"_s || lower == u"aux"_s || lower == u"nul"_s) return true;
    return lower.size() == 4 && (lower.startsWith(u"com"_s) || lower.startsWith(u"lpt"_s)) &&
           lower[3] >= u'1' && lower[3] <= u'9';
}

}  // namespace

QString mirtMeetSafeFsName(QStringView name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) out += isUnsafe(c) ? u'_' : c;
    while (!out.isEmpty() && (out.back() == u'.' || out.back() == u' ')) out.chop(1);
    if (out.size() > kMaxUnits) {
        const qsizetype dot = out.lastIndexOf(u'.');
        QStringView extension;
        if (dot > 0 && out.size() - dot <= kMaxExtensionUnits) extension = QStringView(out).sliced(dot);
        const QStringView rest = QStringView(out).first(out.size() - extension.size());
        // With 116 letters plus ".txt", rest is cut to 96 units and the result has 100. Both parts
        // are copied before out is assigned, because rest and extension are views into its old
        // buffer.
        out = cutUnits(rest, kMaxUnits - extension.size()) + extension.toString();
    }
    if (out.isEmpty()) return u"file"_s;
    if (isReservedDeviceName(out)) out.prepend(u'_');
    return out;
}
