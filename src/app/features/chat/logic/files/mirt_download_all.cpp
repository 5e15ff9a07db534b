/*
 * Builds the texts and file names for saving a message's images. The summary joins one phrase for
 * each kind of problem that occurred. Names are cleaned, given an extension where they lack one,
 * then numbered until they clash with nothing in the folder or earlier in the list.
 */
#include "features/chat/logic/files/mirt_download_all.h"

#include "features/chat/logic/files/mirt_safe_fs_name.h"
#include "foundation/text/text.h"

#include <QtCore/QSet>

using namespace Qt::StringLiterals;

QString mirtDownloadImagesLabel(qint64 count) {
    if (count == 1) return u"下載照片"_s;
    return u"下載全部照片（"_s + QString::number(count) + u" 張）"_s;
}

QString mirtDownloadAllMessage(const MirtDownloadAllResult& result) {
    QStringList problems;
    if (!result.expired.isEmpty()) problems.append(QString::number(result.expired.size()) + u" 張已過期"_s);
    if (result.denied > 0) {
        problems.append(QString::number(result.denied) + u" 張連結已逾時，請重新整理後再試"_s);
    }
    if (result.failed > 0) problems.append(QString::number(result.failed) + u" 張無法取得，請稍後再試"_s);
    if (result.writeFailed > 0) {
        problems.append(QString::number(result.writeFailed) +
                        u" 張無法存入資料夾，請確認資料夾可寫入且空間足夠"_s);
    }
    const QString joined = problems.join(u"；"_s);
    // With something saved, the problems follow the count; with nothing saved, they explain the
    // failure, or a general retry text stands in when none was recorded.
    if (result.saved != 0) {
        const QString saved = u"已下載 "_s + QString::number(result.saved);
        return problems.isEmpty() ? saved + u" 張照片"_s : saved + u" 張；"_s + joined;
    }
    return problems.isEmpty() ? u"下載失敗，請稍後再試"_s : u"下載失敗："_s + joined;
}

namespace {

// ".png" for "image/png", ".svg" for "image/svg+xml", ".jpg" for jpeg and anything unusable.
QString extensionOfMime(const QString& mime) {
    const QString lower = mime.toLower();
    const qsizetype slash = lower.indexOf(u'/');
    if (slash < 0) return u".jpg"_s;
    QStringView subtype = QStringView(lower).sliced(slash + 1);
    if (const qsizetype next = subtype.indexOf(u'/'); next >= 0) subtype = subtype.first(next);
    // Cuts parameters and suffixes alike: "image/svg+xml;q=1" is first cut to "svg+xml", then to
    // "svg".
    for (const QChar stop : {QChar(u';'), QChar(u'+')}) {
        if (const qsizetype at = subtype.indexOf(stop); at >= 0) subtype = subtype.first(at);
    }
    if (subtype.isEmpty() || subtype == u"jpeg") return u".jpg"_s;
    QString ext = u"."_s;
    for (const QChar c : subtype) {
        // Other characters are dropped, so "image/x-icon" gives ".xicon"; when nothing is left,
        // the result is ".jpg".
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) ext += c;
    }
    return ext.size() > 1 ? ext : u".jpg"_s;
}

QString cleanName(const QString& name) {
    QString out = name;
    for (QChar& c : out) {
        // Control characters are replaced before trimming, so a name ending in a newline ends in
        // "_" instead of losing it.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = u'_';
    }
    return mirtTrimmed(out).toString();
}

bool isDotsOnly(const QString& name) {
    return std::all_of(name.begin(), name.end(), [](QChar c) { return c == u'.'; });
}

}  // namespace

QStringList mirtUniqueFsNames(const QList<MirtFsNameItem>& items, const QStringList& existing) {
    QSet<QString> taken;
    for (const auto& name : existing) taken.insert(name.toLower());
    QStringList out;
    out.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        const QString cleaned = cleanName(item.name);
        // A name that is empty or only dots is replaced by one built from the item's position: a
        // nameless third PNG becomes "照片-3.png".
        QString name = !cleaned.isEmpty() && !isDotsOnly(cleaned)
                           ? mirtMeetSafeFsName(cleaned)
                           : u"照片-"_s + QString::number(i + 1) + extensionOfMime(item.mime);
        // A dot in first place does not count as starting an extension, so ".env" sent as
        // image/png becomes ".env.png".
        if (name.lastIndexOf(u'.') <= 0) name += extensionOfMime(item.mime);
        QString candidate = name;
        // Each try starts again from name, giving "a (2).png" and then "a (3).png", not "a (2)
        // (3).png". Keys are lower case because some file systems ignore case.
        for (qint64 n = 2; taken.contains(candidate.toLower()); ++n) candidate = mirtNumberedFsName(name, n);
        taken.insert(candidate.toLower());
        out.append(candidate);
    }
    return out;
}

QString mirtNumberedFsName(const QString& name, qint64 n) {
    const QString number = u" ("_s + QString::number(n) + u')';
    const qsizetype dot = name.lastIndexOf(u'.');
    // "a.tar.gz" with 2 becomes "a.tar (2).gz", and ".env" becomes ".env (2)".
    if (dot > 0) return name.first(dot) + number + name.sliced(dot);
    return name + number;
}
