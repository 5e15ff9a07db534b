/*
 * Sorts chat files into images and others, cleans the names their senders gave them, and picks
 * which stored files must go to get under a size. The functions share no state and delete nothing
 * themselves: eviction only returns indexes into the caller's list.
 */
#include "features/meeting/logic/mirt_meet_files.h"

#include "foundation/text/text.h"

using namespace Qt::StringLiterals;

MirtMeetFileKind mirtMeetFileKind(const QString& mime) {
    const QString type = mirtTrimmed(mime.toLower().section(u';', 0, 0)).toString();
    if (type == u"image/png"_s || type == u"image/jpeg"_s || type == u"image/gif"_s || type == u"image/webp"_s) {
        return MirtMeetFileKind::image;
    }
    return MirtMeetFileKind::file;
}

namespace {
bool meetDropsFromName(char32_t c) {
    return QChar::category(c) == QChar::Other_Control || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}
}  // namespace

QString mirtMeetFileName(const QString& raw) {
    QString kept;
    kept.reserve(raw.size());
    for (const QChar c : raw) {
        // Controls and these formatting characters are all single UTF-16 units.
        if (!meetDropsFromName(c.unicode())) kept += c;
    }
    QString name = mirtTrimmed(kept).toString();
    if (name.size() > 200) {
        name.truncate(200);
        // The cut at 200 can split a surrogate pair; dropping its first half leaves 199 units.
        if (name.back().isHighSurrogate()) name.chop(1);
    }
    return name.isEmpty() ? u"檔案"_s : name;
}

QList<qsizetype> mirtMeetFileEvictIndexes(const QList<std::optional<qint64>>& sizes, qint64 keep) {
    qint64 total = 0;
    for (const auto& s : sizes) total += s.value_or(0);
    QList<qsizetype> out;
    // Sizes 5, none, 4, 3 with keep 6 start at 12: index 0 leaves 7, index 1 is skipped, index 2
    // leaves 3, giving 0 and 2.
    for (qsizetype i = 0; i < sizes.size() && total > keep; ++i) {
        if (!sizes[i]) continue;
        out.append(i);
        total -= *sizes[i];
    }
    return out;
}
