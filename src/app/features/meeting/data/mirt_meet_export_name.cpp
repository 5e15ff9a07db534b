/*
 * Turns a download's content disposition, or a meeting's title, into the file name for exported
 * minutes. The header is tried in its extended form, then its plain form, and the winner is cut
 * down to a bare name. An empty result moves on to the caller's fallback, then to a fixed name, so
 * there is a name to give to the safe file-name rule at the end.
 */
#include "features/meeting/data/mirt_meet_export_name.h"

#include "features/chat/logic/files/mirt_safe_fs_name.h"
#include "foundation/text/text.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringDecoder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

int exportHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoded UTF-8; none for a broken escape or bytes that are not UTF-8.
std::optional<QString> exportPercentDecoded(const QString& text) {
    // Escapes stand for bytes, not characters, so decoding to text waits until all are joined:
    // "%E6%9C%83" becomes three bytes and then the one character "會".
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.append(in[i]);
            continue;
        }
        if (i + 2 >= in.size()) return std::nullopt;
        const int hi = exportHex(in[i + 1]);
        const int lo = exportHex(in[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.append(char(hi * 16 + lo));
        i += 2;
    }
    // Stateless makes a character cut off at the end an error; otherwise the decoder would hold
    // its bytes back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(out);
    if (decoder.hasError()) return std::nullopt;
    return decoded;
}

QString exportCleaned(const QString& raw) {
    QString name = mirtTrimmed(raw).toString();
    // Both separators count on any platform: "a\b/c.md" gives "c.md".
    const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    if (cut >= 0) name = name.mid(cut + 1);
    for (QChar& c : name) {
        if (c.unicode() <= 0x1f) c = u'_';
    }
    // Dropping trailing dots and spaces turns "." and ".." into an empty name, which sends the
    // caller to its fallback.
    qsizetype end = name.size();
    while (end > 0 && (name[end - 1] == u'.' || name[end - 1].isSpace())) --end;
    name.truncate(end);
    return mirtTrimmed(name).toString();
}

}  // namespace

QString mirtMeetExportFileName(const std::optional<QString>& disposition, const QString& fallback) {
    const QString header = disposition.value_or(QString());
    static const QRegularExpression extended(u"filename\\*\\s*=\\s*(?:UTF-8|utf-8)?''([^;]+)"_s,
                                             QRegularExpression::CaseInsensitiveOption);
    // The star in "filename*=" keeps this pattern from matching the extended form.
    static const QRegularExpression plain(u"filename\\s*=\\s*\"?([^\";]+)\"?"_s, QRegularExpression::CaseInsensitiveOption);
    std::optional<QString> found;
    if (const auto m = extended.match(header); m.hasMatch()) {
        // Literal quotes go before decoding, so an escaped %22 is still decoded as part of the
        // name.
        found = exportPercentDecoded(mirtTrimmed(m.captured(1)).toString().remove(u'"'));
    }
    // Also reached when the extended form was there but could not be decoded.
    if (!found) {
        if (const auto m = plain.match(header); m.hasMatch()) found = m.captured(1);
    }
    QString name = exportCleaned(found.value_or(QString()));
    if (name.isEmpty()) name = exportCleaned(fallback);
    if (name.isEmpty()) name = u"會議記錄"_s;
    if (!name.endsWith(u".md"_s, Qt::CaseInsensitive)) name += u".md"_s;
    return mirtMeetSafeFsName(name);
}

QString mirtMeetExportFallbackName(const QString& title, qint64 session) {
    const QString t = mirtTrimmed(title).toString();
    // arg() applies to the literal alone, so a "%1" inside the title stays as typed.
    return (t.isEmpty() ? u"會議"_s : t) + u"-第%1場會議記錄.md"_s.arg(session);
}
